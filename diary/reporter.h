// How the converters and the merge report a problem with the current input
// (the server state's packet and input_length). The warnings log implements it.
#pragma once

namespace kesto {

class Reporter {
 public:
  // A warning: the entry was stored altered or left out; the request goes on.
  virtual void report_warning(int message) = 0;
  // An error: the entry cannot be read. The 17th error of a request ends the
  // server (abort code 10) and does not return.
  virtual void report_error(int message) = 0;

 protected:
  ~Reporter() = default;
};

}  // namespace kesto
