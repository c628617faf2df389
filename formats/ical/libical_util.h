// Small helpers over libical's C interface shared by export and import.
#pragma once

#include <libical/ical.h>

#include <memory>
#include <string>

namespace kesto::ical {

struct ComponentFree {
  void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using Component = std::unique_ptr<icalcomponent, ComponentFree>;

// Sets libical up once per process: errors are values, never fatal.
void prepare_libical();

// The zone of a name such as Europe/Berlin, or nullptr.
icaltimezone* zone_named(const std::string& name);

}  // namespace kesto::ical
