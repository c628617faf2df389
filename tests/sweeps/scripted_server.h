// The whole server (server_main) run in the test's own process on a socket
// pair, with the handheld's packets written beforehand: a handheld that sends
// its request, its block and then answers every packet of the server with an
// empty one plays the same packets whatever the server does, so they can be
// queued before the server starts, and what the server sent is read once it
// has ended. No thread, no timing: each run is a plain call.
//
// The platform is a capturing, fault-injecting one over the real platform, in
// a fresh current directory; a test sets its faults before the run and reads
// its counts after it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "handheld/peer.h"
#include "tests/support/capturing_platform.h"

namespace kesto::testing {

// How the handheld's side ends after the packets it sends.
enum class LinkEnd {
  close,    // it closes the link (the server's next receive finds its end)
  damaged,  // its last packet is replaced by a damaged frame (bad frame check)
  abort,    // its last packet is replaced by an abort frame
};

struct HandheldScript {
  std::vector<Bytes> packets;  // after the handshake: the request, the block's pieces
  int answers = 0;             // empty packets after them (surplus ones are never read)
  LinkEnd end = LinkEnd::close;
  std::int16_t abort_code = 99;  // of LinkEnd::abort
};

struct ServerEnd {
  int exit_status = -1;
  std::vector<Bytes> packets;  // sent after the handshake, up to the end or the abort
  bool aborted = false;        // an abort frame came last
  std::int16_t abort_code = 0;
  std::string out;  // the console, code page 437
  std::string err;
  std::map<std::string, std::string> files;  // the directory after the run
  long live_allocations = 0;                 // platform areas not released
  int receives = 0;  // the server's receives after the handshake (cut or not)
};

// Called before each of the server's receives after the handshake (numbered
// from 1), with the directory as it is at that moment.
using BeforeReceive = std::function<void(int number)>;

// Runs the server once in a fresh directory holding files. arrange sets the
// platform's faults; inspect reads it after the run (before it goes).
ServerEnd run_scripted_server(const std::map<std::string, std::string>& files,
                              const HandheldScript& script,
                              const std::function<void(CapturingPlatform&)>& arrange = {},
                              const std::function<void(CapturingPlatform&)>& inspect = {},
                              const BeforeReceive& before_receive = {});

// The handheld's packets of a request with a block: the request, then the
// block in pieces of kPieceSize (one empty piece for an empty block).
std::vector<Bytes> request_with_block(const Bytes& request, const Bytes& block);

// The files of a directory (regular files, by name), read whole.
std::map<std::string, std::string> files_in(const std::string& directory);

}  // namespace kesto::testing
