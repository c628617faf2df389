// kesto-ical: see ical/converter.h and kesto-ical --help.
#include "ical/converter.h"

int main(int argc, char** argv) {
  return kesto::ical::run_converter(argc, argv);
}
