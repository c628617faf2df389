// tallymate diary export, import and sync: the handheld's diary (the store)
// to and from iCalendar, and kept in step with a vdir, through formats/ical.
#pragma once

#include <string>

#include "tallymate/client.h"

namespace kesto::tallymate {

// Writes the store's diary as an iCalendar file ("-": standard output);
// zone "" writes floating local times, else the zone's TZID and VTIMEZONE.
int command_diary_export(const ClientOptions& options, const std::string& file,
                         const std::string& zone);

// Merges the events of an iCalendar file ("-": standard input) into the
// store: entries at the same time are combined as by MERGE, so importing the
// same file twice adds nothing. zone "": the local time zone of TZ.
int command_diary_import(const ClientOptions& options, const std::string& file,
                         const std::string& zone);

// Syncs the store with a vdir both ways (formats/ical/vdir_sync.h), under
// the store's lock; the store is replaced as every command replaces it. One
// line for each change on standard output (with dry_run, what it would do),
// reports and a summary on standard error. Exit: 0 in step, 1 in step with
// reports, 2 refused (a guard, without force) or a failure.
struct DiarySync {
  std::string vdir;
  int shift_years = 0;
  bool dry_run = false;
  bool force = false;
};
int command_diary_sync(const ClientOptions& options, const DiarySync& sync);

}  // namespace kesto::tallymate
