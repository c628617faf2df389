// kesto: the diary link server. Its command line has only --help and
// --version; the link comes from KSLINK, the language from KSLANG.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "link/ending_signals.h"
#include "link/link.h"
#include "platform/posix_platform.h"
#include "platform/terminal_text.h"
#include "server/server_main.h"

namespace {

constexpr const char* kUsage = "usage: kesto [--help] [--version]\n";

constexpr const char* kDescription =
    "kesto: the PC side of the TALLYMATE diary link. It serves one link to the\n"
    "handheld (TRANSMIT, RECEIVE, MERGE, DEFAULTS) in the current directory and\n"
    "ends when the handheld closes the link.";

constexpr const char* kFooter =
    "Environment:\n"
    "  KSLINK      the link: fd:N, unix:PATH, tcp:PORT, tcp:HOST:PORT,\n"
    "              serial:DEVICE or serial:DEVICE@BAUD (default 9600 baud).\n"
    "              Unset or empty: the socket a service manager passes\n"
    "              (LISTEN_FDS: a connection, or a listening socket on which\n"
    "              one connection is accepted), else\n"
    "              unix:$XDG_RUNTIME_DIR/kesto.sock, else\n"
    "              unix:/tmp/kesto-UID/kesto.sock. TCP listens on 127.0.0.1\n"
    "              unless a host is named.\n"
    "  KSLANG      first language: francais/french, deutsch/german, else\n"
    "              English; the handheld's language byte overrides it.\n"
    "  KSDRIVE_X   the directory that drive X: stands for in PC file names.\n"
    "  KSBACKUPS   numbered backups NAME.~1~ ... kept when a file is replaced\n"
    "              (default 3, 0 for none).\n"
    "  KSSYNC      a program to run after each TRANSMIT or MERGE to the PC,\n"
    "              under the PC file's lock and before the status screen,\n"
    "              e.g. 'kesto-ical sync %f ~/.calendars/diary'. Split into\n"
    "              words without a shell ('...', \"...\", \\ quote; ~ is\n"
    "              $HOME; $ ` | & ; < > ( ) refused); %f is the PC file's\n"
    "              path as one word, %k its kind (text, sidekick), %% a %.\n"
    "              Stopped after 120 s; its failure never fails the request.\n"
    "  LC_ALL, LC_TIME, LANG  the locale of the date order and separators.\n"
    "Files (current directory): KESTO.TXT (defaults), KESTO.LOG (warnings).\n"
    "Exit status: 0 when the handheld ended the link between requests, 1 after\n"
    "a link error, a link cut in the middle of a request, SIGINT, SIGTERM or\n"
    "SIGHUP, or any other fatal end, 2 for a wrong command line or KSSYNC.\n"
    "See kesto(1).";

#ifndef KESTO_VERSION
#define KESTO_VERSION "unknown"
#endif

// Straight to the terminal: paths in the texts are the system's own, not
// code page 437, and any control character in them is shown, not obeyed.
void print_error_line(const std::string& text) {
  const std::string line = "kesto: " + kesto::visible_text(text) + "\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app(kDescription, "kesto");
  app.set_version_flag("--version", std::string("kesto ") + KESTO_VERSION);
  app.footer(kFooter);
  try {
    // --help and --version stand alone: with anything beside them the
    // command line is wrong.
    if (argc > 2)
      throw CLI::ExtrasError("kesto takes one option at most", CLI::ExitCodes::ExtrasError);
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    print_error_line(e.what());
    std::fputs(kUsage, stderr);
    return 2;
  }

  // SIGINT, SIGTERM and SIGHUP end the link, and the server with it.
  kesto::end_links_on_signals();
  kesto::PosixPlatform platform;
  platform.buffer_console();
  std::optional<std::vector<std::string>> sync_command = kesto::read_sync_command(platform);
  if (!sync_command) return kesto::EXIT_BAD_SETTING;
  auto link = kesto::open_link(
      std::getenv("KSLINK"), kesto::LinkSide::server,
      [](const std::string& address) { print_error_line("listening on " + address); });
  const int status = kesto::server_main(platform, *link, std::move(*sync_command));
  // Why the link could not be opened follows the link error the server printed.
  if (!link->open_problem().empty()) print_error_line(link->open_problem());
  return status;
}
