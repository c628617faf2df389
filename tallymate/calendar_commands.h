// tallymate diary export and diary import: the handheld's diary (the store)
// to and from iCalendar, through the converter of formats/ical.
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

}  // namespace kesto::tallymate
