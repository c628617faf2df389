/*
 * Fronts libical with lookups that return plain pointers and finished vectors, so that callers
 * never hold a half-done iteration. Zone lookup runs the one-time setup itself; the two collectors
 * leave it to the caller.
 */
#include "formats/ical/libical_util.h"

namespace kesto::ical {

void prepare_libical() {
  // The initializer of a function-local static runs once, even when several threads arrive
  // together.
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

std::vector<icalproperty*> properties_of(icalcomponent* c, icalproperty_kind kind) {
  std::vector<icalproperty*> v;
  for (icalproperty* p = icalcomponent_get_first_property(c, kind); p;
       p = icalcomponent_get_next_property(c, kind)) {
    v.push_back(p);
  }
  return v;
}

std::vector<icalcomponent*> components_of(icalcomponent* c, icalcomponent_kind kind) {
  std::vector<icalcomponent*> v;
  for (icalcomponent* k = icalcomponent_get_first_component(c, kind); k;
       k = icalcomponent_get_next_component(c, kind)) {
    v.push_back(k);
  }
  return v;
}

}  // namespace kesto::ical
