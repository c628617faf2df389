// KSSYNC: a program that the server runs after a TRANSMIT or a MERGE to the
// PC has put a PC file in place, before the status screen, under the PC
// file's lock, typically
//
//   KSSYNC='kesto-ical sync %f ~/.calendars/diary --shift-years 28'
//
// so that a RECEIVE that follows in the same link session gets the synced
// file. KSSYNC is the user's (the unit's or the environment's), never the
// handheld's, and no shell runs it: it is split into words once, when the
// server starts, by these rules:
//
//   - blanks (spaces, tabs, line feeds) separate words;
//   - '...' keeps everything in it as it is;
//   - "..." keeps everything in it but \" \\ \$ \` (the character after the
//     backslash); a $ or ` in it is refused;
//   - \ outside quotes keeps the next character as it is;
//   - $ ` | & ; < > ( ) outside quotes are refused: they would need a shell;
//   - ~ at the start of a word, alone or before a /, is $HOME (~user is
//     refused); nothing else is expanded (no variables, no wildcards);
//   - in every word, quoted or not, %f is the PC file's host path (absolute),
//     %k its kind (text or sidekick) and %% a percent sign; any other % is
//     refused.
//
// So a word holds %f whole: whatever name the handheld sent, the path is one
// argument and can change nothing of what runs. A KSSYNC that breaks a rule
// is refused when the server starts (it ends with status 2).
//
// The program runs as the platform runs programs (child_programs.h):
// /dev/null as its standard input, the server's console as its output, and
// the PC file's lock handed down (KESTO_LOCK_FD), so that a kesto-ical sync
// works under it at once. While it runs the handheld's link is kept alive
// (a keep-alive each second); after kSyncPatienceMs it is asked to end, and
// killed kSyncStopGraceMs later (link/protocol.h). A sync that fails, reports
// or is stopped is told on the console and never fails the request: the PC
// file is already in place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/status.h"
#include "session/session.h"

namespace kesto {

// KSSYNC split into words by the rules above, % sequences kept for
// kssync_arguments. An empty or blank KSSYNC gives no words (no sync).
// nullopt, with error saying what is wrong and where, when it breaks a rule.
std::optional<std::vector<std::string>> split_kssync(std::string_view text, const std::string& home,
                                                     std::string& error);

// The words with %f, %k and %% put in. REQUIRES: words from split_kssync.
std::vector<std::string> kssync_arguments(const std::vector<std::string>& words,
                                          const std::string& pc_file, std::uint8_t kind);

// Runs session.sync_command (nothing when it is empty) for the PC file that
// the lock (a handle of Platform::lock_file) holds, of the request's kind,
// and waits for it with keep-alives as above. ok unless the link failed
// during a keep-alive (the program is then stopped); the sync's own
// outcome is only told on the console.
Status run_kssync(Session& session, int lock, std::uint8_t kind);

}  // namespace kesto
