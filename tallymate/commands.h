// The commands of tallymate. Each prints what it has to say (text, or one
// JSON document with --json) and returns its exit status.
#pragma once

#include <optional>
#include <string>

#include "tallymate/client.h"

namespace kesto::tallymate {

// A command that cannot go on: why on standard error (shown visibly), and
// with --json the document {"command", "ok": false, "error", "exit"}.
// Returns status.
int fail_command(const ClientOptions& options, const char* command, int status,
                 const std::string& why);

// The store commands (no server involved).
int command_diary_list(const ClientOptions& options);
int command_diary_add(const ClientOptions& options, const std::string& date,
                      const std::string& time, const std::string& text,
                      std::optional<int> alarm_minutes);
int command_diary_remove(const ClientOptions& options, int number);
// Clears the diary; a damaged store is kept beside it first (its name is
// told), so that clear is the way out of a store no other command takes.
int command_diary_clear(const ClientOptions& options);
// Tells whether the store is sound, or names its first bad entry (its
// number and field): exit 0 or EXIT_BAD_INPUT.
int command_diary_check(const ClientOptions& options);

// The requests, on connection: opened first when it is not open yet, and
// closed at the end unless it stays open for more (a session).
int command_menu(const ClientOptions& options, Connection& connection);
int command_transmit(const ClientOptions& options, Connection& connection,
                     const std::string& pc_file);
int command_receive(const ClientOptions& options, Connection& connection,
                    const std::string& pc_file);
int command_merge(const ClientOptions& options, Connection& connection, const std::string& pc_file,
                  std::uint8_t destination);
int command_check(const ClientOptions& options, Connection& connection, const std::string& pc_file);
int command_defaults(const ClientOptions& options, Connection& connection);
int command_set_name(const ClientOptions& options, Connection& connection, const std::string& name);
int command_set_path(const ClientOptions& options, Connection& connection, const std::string& path);

// Checks of the values set-name and set-path save: nullopt with a message
// when the server would not give the value back as it was saved.
std::optional<std::string> default_name_value(const std::string& utf8, std::string& error);
std::optional<std::string> default_path_value(const std::string& utf8, std::string& error);

}  // namespace kesto::tallymate
