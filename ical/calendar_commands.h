// kesto-ical import and sync, the commands that read iCalendar (through
// libical): each returns the program's exit status (converter.h).
#pragma once

#include "ical/command_util.h"

namespace kesto::ical {

int run_import(const CommandOptions& o);
int run_sync(const CommandOptions& o);

}  // namespace kesto::ical
