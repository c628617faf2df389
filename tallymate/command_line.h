// tallymate's command line: the options that every command shares, one
// subcommand for each command, and `tallymate session`, whose lines are
// commands of the same form, run one after another over one link session.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesto::tallymate {

// The words of a session's line, split as a POSIX shell splits them without
// expanding anything: blanks (spaces, tabs) between words; '...' keeps every
// character; "..." keeps every character but a backslash before ", \, $ or
// `, which stands for that character; a backslash elsewhere keeps the next
// character. nullopt, with error saying why, for a quote left open or a
// backslash at the end.
std::optional<std::vector<std::string>> split_command_words(std::string_view line,
                                                            std::string& error);

// Parses the command line and runs its command; returns the exit status. A
// command line that cannot be parsed is reported on standard error, with the
// program's name like every other message, and gives EXIT_BAD_INPUT.
// version is what --version prints.
int run_command_line(int argc, char** argv, const char* version);

}  // namespace kesto::tallymate
