// The requests that the sweeps run: TRANSMIT, MERGE to the PC and RECEIVE
// for both kinds of PC file, and each defaults request, each with the files
// it starts from and the handheld's packets. The new file a request leaves
// is what its run without faults leaves (its content is the business of the
// request's own tests).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/sweeps/scripted_server.h"

namespace kesto::testing {

struct SweepCase {
  std::string what;
  std::map<std::string, std::string> files;  // before the request
  std::vector<Bytes> packets;                // the request (and its block)
  std::string target;                        // the file it replaces, "" for none
  // Answers other than the healthy run's that also end a run normally: LOAD
  // with KESTO.TXT unreadable answers as if there were none.
  std::vector<std::vector<Bytes>> other_answers;
};

// Empty packets enough for every wait of the requests below.
inline constexpr int kAnswers = 200;

std::vector<SweepCase> sweep_cases();

}  // namespace kesto::testing
