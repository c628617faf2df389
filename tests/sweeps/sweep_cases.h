// The requests that the sweeps run: TRANSMIT, MERGE (to the PC and to both)
// and RECEIVE for both kinds of PC file, each defaults request and the file
// check, each with the files it starts from and the handheld's packets. The
// new file a request leaves is what its run without faults leaves (its
// content is the business of the request's own tests). The PC files and the
// blocks pass 16 KiB, so that a buffered file layer meets its buffer's end.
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
  bool past_buffer_edge = false;  // its PC file (old or new) is over 16 KiB
};

// Packets enough for every wait of the requests: a healthy run takes what it
// needs, and the server drops the rest as packets that are not requests.
inline constexpr int kEnoughPackets = 3000;

// The names of the cases (for the tests' parameters), and one case, built
// when asked for.
std::vector<std::string> sweep_case_names();
SweepCase sweep_case(const std::string& name);

// A case with its run without faults.
struct SweptRequest {
  SweepCase c;
  ServerEnd healthy;
  // The handheld packets of the healthy request, its final wait's included:
  // the script of every other run sends these and then closes the link.
  int length = 0;
};

// Runs the case without faults and checks that it did its work: an ordinary
// end, a quiet console, a new target file.
SweptRequest swept_request(const std::string& name);

// The handheld's script of the request: its packets, then the close.
HandheldScript script_of(const SweptRequest& r, int length, LinkEnd end = LinkEnd::close);

// What every run, faulted or cut or not, must have left: nothing allocated,
// no stray file, every file but the target as it was, the target byte for
// byte the old file or the whole new one (with the old one as its backup
// NAME.~1~). When the server sent all the healthy run's packets, the target
// must be the new one.
void check_files(const SweptRequest& r, const ServerEnd& end);

// True when the console (out) is the start of the healthy run's: the
// warnings shown up to the failure.
bool console_as_far_as(const SweptRequest& r, const std::string& out);

// True when the server's packets are the first of the healthy run's.
bool answered_as_far_as(const SweptRequest& r, const ServerEnd& end);

}  // namespace kesto::testing
