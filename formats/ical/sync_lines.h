// What a sync did (vdir_sync.h), as the programs that run it print it:
// kesto-ical sync for a PC file, tallymate diary sync for the handheld's
// store.
#pragma once

#include <string>

#include "formats/ical/vdir_sync.h"

namespace kesto::ical {

// One change as a line, the diary named diary_name: "+ DIARY.TXT
// 1998-03-12 [2026] 09:00  Dentist [alarm 15 min early]  (item UID: new in
// the calendar)"; the year in brackets is the calendar's, with a shift.
std::string change_line(const SyncChange& change, const std::string& diary_name, int shift_years);

// The summary of a sync that ended in step: "DIARY.TXT: 1 entry put in, 0
// taken out; VDIR: 2 items made, 0 deleted, 0 occurrences excluded", or that
// both are in step with nothing to change.
std::string sync_summary(const SyncResult& result, const std::string& diary_name,
                         const std::string& vdir_name);

}  // namespace kesto::ical
