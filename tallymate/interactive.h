// Interactive mode: the handheld's menus, built from the server's menu block
// in the session's language, driven by keys from standard input. Each menu
// takes the number of an item or its first letter; Escape goes back to the
// main menu; the end of the input quits.
#pragma once

#include "tallymate/client.h"
#include "tallymate/keys.h"

namespace kesto::tallymate {

// Runs menus until QUIT or the end of the input; the exit status of the
// session: 0, or that of the request that ended it (an abort ends the
// server, a failed link ends the session).
int run_interactive(const ClientOptions& options, KeyInput& keys);

}  // namespace kesto::tallymate
