// The rules by which the defaults requests take the handheld name (line 1 of
// KESTO.TXT) and the PC path (line 2), as one table of lines and the values
// taken from them: shared by the unit tests of the scans
// (requests/defaults_test.cpp) and the requests played against the real
// server (tests/integration/defaults_test.cpp), so that both hold the
// server to the same rules.
#pragma once

#include <string>
#include <vector>

namespace kesto::testing {

struct DefaultsRuleCase {
  std::string line;
  std::string value;  // what the request sends of it
};

// A letter, then letters and digits, at most 8, after the leading bytes 0 to 32.
inline const std::vector<DefaultsRuleCase>& default_name_cases() {
  static const std::vector<DefaultsRuleCase> cases = {
      {"   diary7 old", "diary7"},
      {"7abc", ""},
      {"_abc", ""},
      {"ABCDEFGHIJK", "ABCDEFGH"},
      {"abcdefg9", "abcdefg9"},
      {"x1y2z3w4v5", "x1y2z3w4"},
      {"ab-cd", "ab"},
      {"Q", "Q"},
      {"", ""},
      {"   ", ""},
      {"\t\x01 Name", "Name"},
      {"\x82te", ""},  // code page 437 e-acute is no ASCII letter
      {"te\x82", "te"},
      {std::string(256, 'N'), "NNNNNNNN"},
  };
  return cases;
}

// The rest of the line after the leading bytes 0 to 32, at most 80 bytes,
// each "\" sent as "/".
inline const std::vector<DefaultsRuleCase>& default_path_cases() {
  static const std::string hundred = std::string(60, 'x') + std::string(40, 'y');
  static const std::vector<DefaultsRuleCase> cases = {
      {"  D:\\DATA\\MY.TXT", "D:/DATA/MY.TXT"},
      {"D:\\X  ", "D:/X  "},  // blanks after the path are sent
      {" a b\\c", "a b/c"},
      {"already/slashed", "already/slashed"},
      {hundred, hundred.substr(0, 80)},
      {std::string(256, '\\'), std::string(80, '/')},
      {"", ""},
      {"  \t ", ""},
  };
  return cases;
}

}  // namespace kesto::testing
