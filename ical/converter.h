// kesto-ical: PC diary files of either kind to and from iCalendar.
#pragma once

namespace kesto::ical {

inline constexpr int kExitOk = 0;
inline constexpr int kExitReported = 1;  // some events or entries were not kept whole
inline constexpr int kExitFailed = 2;    // bad usage, or input that cannot be read

int run_converter(int argc, char** argv);

}  // namespace kesto::ical
