// The whole server (server_main) run in the test's own process on a socket
// pair, against a scripted handheld: one that sends its request, its block
// and then answers every packet of the server with an empty one plays the
// same packets whatever the server does. The handheld writes each packet just
// before the server's receive that takes it (and reads what the server sent
// so far), so the socket never holds more than a frame or two each way. No
// thread, no timing: each run is a plain call.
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
  close,    // after its last packet it closes the link
  damaged,  // its last packet is a damaged frame (a bad frame check)
  abort,    // its last packet is an abort frame
};

struct HandheldScript {
  // After the language byte: the request and the block's pieces; past them
  // the handheld answers with empty packets.
  std::vector<Bytes> packets;
  int length = 0;  // the packets it sends in all (its last one is the end's)
  LinkEnd end = LinkEnd::close;
  std::int16_t abort_code = 99;  // of LinkEnd::abort
};

struct ServerEnd {
  int exit_status = -1;
  std::vector<Bytes> packets;  // sent after the handshake, up to the end or the abort
  bool aborted = false;        // an abort frame came last
  std::int16_t abort_code = 0;
  bool damaged_frame = false;  // something the server sent did not decode
  std::string out;             // the console, code page 437
  std::string err;
  std::map<std::string, std::string> files;  // the directory after the run
  long live_allocations = 0;                 // platform areas not released
  int receives = 0;                          // the server's receives after the handshake
  int receives_by_last_send = 0;             // of them, those made before its last send
};

// Runs the server once in a fresh directory holding files. arrange sets the
// platform's faults; inspect reads it after the run (before it goes).
ServerEnd run_scripted_server(const std::map<std::string, std::string>& files,
                              const HandheldScript& script,
                              const std::function<void(CapturingPlatform&)>& arrange = {},
                              const std::function<void(CapturingPlatform&)>& inspect = {});

// The handheld's packets of a request with a block: the request, then the
// block in pieces of kPieceSize (one empty piece for an empty block).
std::vector<Bytes> request_with_block(const Bytes& request, const Bytes& block);

// The files of a directory (regular files, by name), read whole.
std::map<std::string, std::string> files_in(const std::string& directory);

}  // namespace kesto::testing
