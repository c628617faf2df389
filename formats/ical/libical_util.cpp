#include "formats/ical/libical_util.h"

namespace kesto::ical {

void prepare_libical() {
  static const bool prepared = [] {
    icalerror_set_errors_are_fatal(0);
    return true;
  }();
  (void)prepared;
}

icaltimezone* zone_named(const std::string& name) {
  prepare_libical();
  if (name.empty()) return nullptr;
  return icaltimezone_get_builtin_timezone(name.c_str());
}

}  // namespace kesto::ical
