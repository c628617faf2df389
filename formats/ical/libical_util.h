// Small helpers over libical's C interface shared by export and import.
#pragma once

#include <libical/ical.h>

#include <memory>
#include <string>
#include <vector>

namespace kesto::ical {

struct ComponentFree {
  void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using Component = std::unique_ptr<icalcomponent, ComponentFree>;

// Sets libical up once per process: errors are values, never fatal.
void prepare_libical();

// The zone of a name such as Europe/Berlin, or nullptr.
icaltimezone* zone_named(const std::string& name);

// The properties of a kind of c, and its components of a kind, gathered
// before any other lookup: libical keeps one iterator per component, and a
// lookup of another kind between get_first and get_next starts it anew.
std::vector<icalproperty*> properties_of(icalcomponent* c, icalproperty_kind kind);
std::vector<icalcomponent*> components_of(icalcomponent* c, icalcomponent_kind kind);

}  // namespace kesto::ical
