// The least an export in C++ can cost: a program that loads the shared C++
// library and sets up its standard streams and locale (as every program
// that includes <iostream> does with GCC's library before GCC 13, and as
// kesto-ical's command line, CLI11, needs), then writes one line through
// stdio and ends. calcurse_bench.py runs it beside calcurse's export.
#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  const std::string line = std::string(argc > 1 ? argv[1] : "BEGIN:VCALENDAR") + "\r\n";
  return std::fputs(line.c_str(), stdout) < 0 ? 1 : 0;
}
