// tallymate: the handheld's side of the KESTO link, for a person and for
// scripts. Keeps the handheld's diary in a store file and runs the requests
// of the TALLYMATE against a kesto server.
#include "tallymate/command_line.h"

int main(int argc, char** argv) {
  return kesto::tallymate::run_command_line(argc, argv, "tallymate " KESTO_VERSION);
}
