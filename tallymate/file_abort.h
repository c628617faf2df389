// What a file abort of the server (abort codes -67, -68 and -70) means for
// the PC file of the request, in words for the user: which file, in which
// directory the server works, and why, where tallymate can know it.
#pragma once

#include <cstdint>
#include <string>

namespace kesto::tallymate {

// The PC file of a request and what the request does with it.
struct PcFileUse {
  std::string name;       // as the request names it (a DOS name); "" for none
  bool read = false;      // RECEIVE, MERGE, the file check
  bool written = false;   // TRANSMIT, MERGE to the PC or both
  bool sidekick = false;  // a Sidekick file, which the server opens to read and write
};

// A sentence for the abort with code of a request on use, or "" when code is
// not a file's or the request names no file. directory is where the server
// works when tallymate knows it (a server of its own: the absolute --pc-dir),
// else "". With the directory known, a look at the file gives the cause that
// can be seen from outside: no such file, a directory, no permission, a
// directory on the way that does not exist. console_line, when not "", is
// what the server printed about it ("File creation error: Access denied").
// For example:
//   the PC file NOPE.TXT, in the server's directory /home/me/pc, cannot be
//   opened for reading: there is no such file
std::string explain_file_abort(std::int16_t code, const PcFileUse& use,
                               const std::string& directory, const std::string& console_line);

}  // namespace kesto::tallymate
