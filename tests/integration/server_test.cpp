// The server spine end to end: start-up, the language handshake, the request
// loop, the progress texts, the menu block, link errors and the exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "link/frame.h"
#include "tests/integration/diary_fixture.h"
#include "tests/integration/harness.h"
#include "tests/support/loopback.h"
#include "tests/support/menu_block.h"
#include "tests/support/temp_dir.h"
#include "tests/support/waits.h"

namespace kesto::testing {
namespace {

const std::string kLinkErrorEnglish = "Link error -63 - aborting KESTO server\n";
const std::string kLinkErrorFrench = "Erreur lien -63 - interruption du serveur KESTO\n";

Bytes progress_reply(const std::string& text) {
  Bytes reply(2 + text.size());
  reply[0] = static_cast<std::uint8_t>(text.size() + 1);
  reply[1] = 12;
  std::copy(text.begin(), text.end(), reply.begin() + 2);
  return reply;
}

// A damaged frame: a packet whose FCS does not check.
const Bytes kDamagedFrame{0x7E, 0x50, 0x01, 0x02, 0x03, 0x7E};

// What the server prints when a damaged frame arrives in the given state.
std::string link_error_after(const ServerOptions& options, bool after_handshake) {
  ServerRun run(options);
  if (!after_handshake) {
    // The language byte has not arrived yet: KSLANG's language speaks.
    EXPECT_EQ(run.peer().receive().code, 0);
  }
  run.link().send_raw(kDamagedFrame.data(), kDamagedFrame.size());
  EXPECT_EQ(run.wait_exit(), 1);
  EXPECT_EQ(run.err(), "");
  return run.out();
}

struct KslangCase {
  const char* value;  // nullptr: unset
  std::string expected;
};

TEST(ServerStartUp, KslangChoosesTheLanguageOfMessagesBeforeTheHandshake) {
  const KslangCase cases[] = {
      {nullptr, kLinkErrorEnglish},
      {"", kLinkErrorEnglish},
      {"ENGLISH", kLinkErrorEnglish},
      {"fr", kLinkErrorEnglish},
      {"FRENCH", kLinkErrorFrench},
      {"Francais", kLinkErrorFrench},
      {"FRAN\x80"
       "AIS",
       kLinkErrorFrench},
      {"fran\x87"
       "ais",
       kLinkErrorFrench},
      {"fran\xC3\xA7"
       "ais",
       kLinkErrorFrench},
      {"FRAN\xC3\x87"
       "AIS",
       kLinkErrorFrench},
      {"Deutsch", kLinkErrorEnglish},  // the German set has the English link error
      {"GERMAN", kLinkErrorEnglish},
  };
  for (const KslangCase& c : cases) {
    ServerOptions options;
    options.handshake = false;
    if (c.value != nullptr) options.env["KSLANG"] = c.value;
    EXPECT_EQ(link_error_after(options, false), c.expected)
        << "KSLANG " << (c.value ? c.value : "(unset)");
  }
}

TEST(ServerStartUp, TheHandheldsLanguageByteOverridesKslang) {
  ServerOptions to_english;
  to_english.env["KSLANG"] = "francais";
  to_english.language = 0;
  EXPECT_EQ(link_error_after(to_english, true), kLinkErrorEnglish);

  ServerOptions to_french;
  to_french.env["KSLANG"] = "german";
  to_french.language = 1;
  EXPECT_EQ(link_error_after(to_french, true), kLinkErrorFrench);
}

TEST(ServerStartUp, AnEmptyLanguagePacketKeepsTheLanguageOfKslang) {
  ServerOptions options;
  options.env["KSLANG"] = "French";
  options.handshake = false;
  ServerRun run(options);
  run.expect_empty("ready");
  run.send_empty();
  run.expect_empty("language taken");
  run.link().send_raw(kDamagedFrame.data(), kDamagedFrame.size());
  EXPECT_EQ(run.wait_exit(), 1);
  EXPECT_EQ(run.out(), kLinkErrorFrench);
}

TEST(ServerRequests, ProgressTextsInEveryLanguage) {
  const std::string texts[] = {"Merging...", "Sending...", "Receiving..."};
  for (const std::uint8_t language : std::initializer_list<std::uint8_t>{0, 1, 2, 7}) {
    ServerOptions options;
    options.language = language;
    ServerRun run(options);
    for (std::uint8_t which = 0; which < 3; ++which) {
      run.send({14, which});
      run.expect(progress_reply(texts[which]), "progress text");
    }
    EXPECT_EQ(run.finish(), 0);
    EXPECT_EQ(run.out(), "");
  }
}

TEST(ServerRequests, WhatIsNotARequestGetsNoReply) {
  ServerRun run;
  const Bytes ignored[] = {{}, {0}, {6, 1, 2}, {16}, {255, 255}, {14, 3}, {14, 255}, {14}};
  for (const Bytes& packet : ignored) run.send(packet);
  // The next reply answers the next request: nothing came for the others.
  run.send({14, 1});
  run.expect(progress_reply("Sending..."));
  EXPECT_EQ(run.finish(), 0);
  EXPECT_EQ(run.out() + run.err(), "");
}

TEST(ServerRequests, TheMenuBlockInEveryLanguageThenAProgressText) {
  const Bytes menu = expected_menu_block();
  ASSERT_EQ(menu.size(), 223u);

  for (const std::uint8_t language : std::initializer_list<std::uint8_t>{0, 1, 2}) {
    ServerOptions options;
    options.language = language;
    ServerRun run(options);
    run.send({13});
    run.expect({0, 223}, "size packet");
    run.send_empty();
    run.expect(menu, "menu block");
    run.send_empty();
    run.expect_empty("end of block");
    run.send({14, 2});
    run.expect(progress_reply("Receiving..."));
    EXPECT_EQ(run.finish(), 0);
  }
}

TEST(ServerRequests, ALongestRequestIsTakenWhole) {
  // 260 bytes: RECEIVE with a 255-byte name, the whole of which names the
  // file (one character fewer names none).
  ServerRun run;
  const std::string name(255, 'X');
  write_file(run.path(name), "");
  run.send(HandheldPeer::receive_request(0, name));
  run.expect({0, 1}, "size packet");
  run.send_empty();
  run.expect({0}, "the empty block");
  run.send_empty();
  run.expect_empty("end of block");
  run.send_empty();
  EXPECT_EQ(run.peer().receive().bytes.size(), 35u);
  EXPECT_EQ(run.finish(), 0);
  EXPECT_EQ(run.out() + run.err(), "");
}

TEST(ServerRequests, TheFinalWaitEndsSilentlyOrTakesTheNextRequest) {
  ServerRun run;
  write_file(run.path("EMPTY.TXT"), "");
  const Bytes receive = HandheldPeer::receive_request(0, "EMPTY.TXT");
  for (int round = 0; round < 2; ++round) {
    run.send(receive);
    const Received block = run.peer().receive_block();
    ASSERT_TRUE(block.ok());
    EXPECT_EQ(block.bytes, Bytes{0});
    run.send_empty();  // acknowledges the block
    const Received status = run.peer().receive();
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status.bytes.size(), 35u);
    if (round == 0) run.send_empty();  // the final wait: the loop goes on
  }
  EXPECT_EQ(run.finish(), 0);  // the final wait meets the end of the link
  EXPECT_EQ(run.out() + run.err(), "");
}

// Packets longer than the request buffer's 260 bytes (but within the frame
// body limit) are cut to it, not taken as damage: a 300-byte RECEIVE names
// the file of its first 255 name characters, and a 1021-byte progress
// request is answered.
TEST(ServerRequests, APacketLongerThanTheRequestBufferIsCutToIt) {
  ServerRun run;
  write_file(run.path(std::string(255, 'X')), "");
  const Bytes receive = HandheldPeer::receive_request(0, std::string(295, 'X'));
  ASSERT_EQ(receive.size(), 300u);
  const Bytes frame = encode_frame(kFramePacket, receive.data(), receive.size());
  ASSERT_EQ(run.link().send_raw(frame.data(), frame.size()), 0);
  run.expect({0, 1}, "size packet");
  run.send_empty();
  run.expect({0}, "the empty block");
  run.send_empty();
  run.expect_empty("end of block");
  run.send_empty();
  EXPECT_EQ(run.peer().receive().bytes.size(), 35u);
  run.send_empty();  // the final wait

  Bytes progress(kMaxFrameBody - 3, 0);
  progress[0] = 14;
  progress[1] = 1;
  const Bytes longest = encode_frame(kFramePacket, progress.data(), progress.size());
  ASSERT_EQ(run.link().send_raw(longest.data(), longest.size()), 0);
  run.expect(progress_reply("Sending..."));
  EXPECT_EQ(run.finish(), 0);
  EXPECT_EQ(run.out() + run.err(), "");
}

// Only where the handheld may end the link (waiting for a request, at a
// request's final wait) is its end a normal one, with status 0; anywhere
// else the request was cut off: still no console message, but status 1.
TEST(ServerLink, TheLinkEndingInTheMiddleOfARequestEndsWithStatus1) {
  struct Case {
    const char* what;
    bool handshake;
    std::function<void(ServerRun&)> play;  // up to the point where the link ends
    int status;
  };
  const Case cases[] = {
      {"waiting for a request", true, [](ServerRun&) {}, 0},
      {"at the final wait of a defaults load", true,
       [](ServerRun& run) {
         run.send({8});
         run.expect_empty("no name");
         run.send_empty();
         run.expect_empty("no path");
       },
       0},
      {"in the handshake, before the language byte", false,
       [](ServerRun& run) { run.expect_empty("ready"); }, 1},
      {"between the two values of a defaults load", true,
       [](ServerRun& run) {
         run.send({8});
         run.expect_empty("no name");
       },
       1},
      {"in the middle of a block from the handheld", true,
       [](ServerRun& run) {
         run.send(HandheldPeer::transmit_request(600, 0, "D.TXT"));
         run.expect_empty("ready for the block");
         run.send(Bytes(255, 1));
         run.expect_empty("piece taken");
       },
       1},
      {"before the handheld has taken the block of a RECEIVE", true,
       [](ServerRun& run) {
         write_file(run.path("E.TXT"), "");
         run.send(HandheldPeer::receive_request(0, "E.TXT"));
         run.expect({0, 1}, "size packet");
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServerOptions options;
    options.handshake = c.handshake;
    ServerRun run(options);
    c.play(run);
    EXPECT_EQ(run.finish(), c.status);
    EXPECT_EQ(run.out() + run.err(), "");
    EXPECT_FALSE(file_exists(run.path("D.TXT")));
  }
}

TEST(ServerLink, ErrorsOfTheLinkEndTheServerWithTheirCode) {
  {
    ServerRun run;
    run.link().send_raw(kDamagedFrame.data(), kDamagedFrame.size());
    EXPECT_EQ(run.wait_exit(), 1);
    EXPECT_EQ(run.out(), kLinkErrorEnglish);
  }
  // An abort frame where a request was awaited.
  const std::pair<std::uint8_t, std::string> aborted[] = {
      {0, "Link error -62 - aborting KESTO server\n"},
      {1, "Erreur lien -62 - interruption du serveur KESTO\n"},
      {2, "Link error -62 - aborting KESTO server\n"},
  };
  for (const auto& [language, expected] : aborted) {
    ServerOptions options;
    options.language = language;
    ServerRun run(options);
    run.link().abort(-67);
    EXPECT_EQ(run.wait_exit(), 1);
    EXPECT_EQ(run.out(), expected);
    EXPECT_EQ(run.err(), "");
  }
}

TEST(ServerLink, ASendThatFindsTheLinkEndedIsALinkError) {
  for (const std::uint8_t language : std::initializer_list<std::uint8_t>{0, 1}) {
    ServerOptions options;
    options.language = language;
    ServerRun run(options);
    run.stop_reading();
    run.send({14, 0});
    EXPECT_EQ(run.wait_exit(), 1);
    EXPECT_EQ(run.out(), language == 0 ? "Link error -66 - aborting KESTO server\n"
                                       : "Erreur lien -66 - interruption du serveur KESTO\n");
  }
}

TEST(ServerStartUp, ACriticalErrorHandlerThatCannotBeInstalledEndsTheServerAtOnce) {
  for (const char* kslang : {"english", "francais"}) {
    ServerOptions options;
    options.faults = "handler=1";
    options.env["KSLANG"] = kslang;
    options.handshake = false;
    ServerRun run(options);
    EXPECT_EQ(run.peer().receive().code, LINK_ENDED) << "the link is not used";
    EXPECT_EQ(run.wait_exit(), 1);
    EXPECT_EQ(run.out(), kslang[0] == 'e'
                             ? "Failed to install critical error handler\n"
                             // The console shows the accents in UTF-8.
                             : "L'installation du gestionnaire d'erreur critique a \xC3\xA9"
                               "chou\xC3\xA9\n");
  }
}

// The link error of the handheld's rules on the standard output, then one
// line on the standard error that says why.
TEST(ServerLink, ALinkThatCannotBeOpenedFailsAtTheFirstSendAndSaysWhy) {
  struct Case {
    std::string kslink;
    std::string reason;
  } cases[] = {
      {"nonsense",
       "not a link; use fd:N, unix:PATH, tcp:PORT, tcp:HOST:PORT, serial:DEVICE or "
       "serial:DEVICE@BAUD"},
      {"fd:999", "descriptor 999 is not open"},
      {"tcp:notaport", "the port \"notaport\" is not a number from 1 to 65535"},
      {"tcp:70000", "the port \"70000\" is not a number from 1 to 65535"},
      {"serial:/nonexistent/tty", "there is no device /nonexistent/tty"},
      {"unix:/nonexistent/dir/kesto.sock",
       "cannot listen on /nonexistent/dir/kesto.sock: the directory /nonexistent/dir does not "
       "exist"},
  };
  for (const Case& c : cases) {
    ServerOptions options;
    options.kslink = c.kslink;
    options.connect = false;
    options.handshake = false;
    options.env["KSLANG"] = "francais";
    ServerRun run(options);
    EXPECT_EQ(run.wait_exit(), 1) << c.kslink;
    EXPECT_EQ(run.out(), "Erreur lien -65 - interruption du serveur KESTO\n") << c.kslink;
    EXPECT_EQ(run.err(), "kesto: KSLINK=" + c.kslink + ": " + c.reason + "\n");
  }
}

TEST(ServerCommandLine, HelpAndVersionPrintAndEndWithoutALink) {
  for (const char* option : {"--help", "-h", "--version"}) {
    ServerOptions options;
    options.args = {option};
    options.handshake = false;
    ServerRun run(options);
    EXPECT_EQ(run.wait_exit(), 0) << option;
    EXPECT_EQ(run.err(), "") << option;
    if (std::string(option) == "--version") {
      EXPECT_EQ(run.out(), "kesto " KESTO_VERSION_TEXT "\n");
    } else {
      // The help tells every variable the server reads, and the exit statuses.
      for (const char* word :
           {"KSLINK", "KSLANG", "KSDRIVE_X", "KSBACKUPS", "LC_TIME", "KESTO.TXT", "KESTO.LOG",
            "--version", "Exit status: 0", "2 for a wrong command line"}) {
        EXPECT_NE(run.out().find(word), std::string::npos) << word;
      }
    }
    // The socket pair stays silent: the server ends before its handshake.
    EXPECT_EQ(run.peer().receive().code, LINK_ENDED) << option;
  }
}

TEST(ServerCommandLine, AnyOtherArgumentIsAUsageErrorWithStatus2) {
  const std::vector<std::vector<std::string>> command_lines = {
      {"serve"}, {"--port=4000"}, {"-v"}, {"--version", "extra"}, {""}};
  for (const auto& args : command_lines) {
    ServerOptions options;
    options.args = args;
    options.handshake = false;
    ServerRun run(options);
    // The socket pair stays silent: no handshake, the server never starts.
    EXPECT_EQ(run.peer().receive().code, LINK_ENDED) << args[0];
    EXPECT_EQ(run.wait_exit(), 2) << args[0];
    EXPECT_EQ(run.out(), "") << args[0];
    const std::string err = run.err();
    EXPECT_EQ(err.rfind("kesto: ", 0), 0u) << err;
    EXPECT_TRUE(err.ends_with("\nusage: kesto [--help] [--version]\n")) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
  }
}

TEST(ServerTextUnits, AUnitThatCannotBeLoadedEndsTheServerWithItsOverlayText) {
  struct Case {
    const char* faults;
    const char* kslang;
    std::uint8_t language;
    bool after_handshake;  // else the unit fails at start-up, before the link is used
    std::string expected;
  } cases[] = {
      {"unit=1", "", 0, false, "Failed to load language overlay\n"},
      {"unit=2", "francais", 1, false, "Ne peut acceder au texte franwais\n"},
      // The handheld's language is loaded in the handshake.
      {"unit=3", "", 2, true, "Failed to load language overlay\n"},
      // The error texts are loaded only for a console message.
      {"unit=5", "", 1, true, "Ne peut acceder au texte franwais\n"},
  };
  for (const Case& c : cases) {
    ServerOptions options;
    options.faults = c.faults;
    options.env["KSLANG"] = c.kslang;
    options.handshake = false;
    ServerRun run(options);
    if (c.after_handshake) {
      run.expect_empty("ready");
      run.send({c.language});
      if (c.language == 1) {
        run.expect_empty("language taken");
        run.link().send_raw(kDamagedFrame.data(), kDamagedFrame.size());
      }
    }
    EXPECT_EQ(run.wait_exit(), 1) << c.faults;
    EXPECT_EQ(run.out(), c.expected) << c.faults;
    EXPECT_EQ(run.err(), "") << c.faults;
  }
}

void play_progress_texts(ServerRun& run, const std::string& listening);

// Waits until a socket file is at path, as a sign that the server listens
// there; false when none came within 30 s.
bool wait_for_socket(const std::string& path) {
  struct stat info;
  return wait_for_path(path, std::chrono::seconds(30), &info) && S_ISSOCK(info.st_mode);
}

ServerOptions unix_server_not_yet_connected(const std::string& socket_path) {
  ServerOptions options;
  options.kslink = "unix:" + socket_path;
  options.connect = false;
  options.handshake = false;
  return options;
}

// SIGINT, SIGTERM and SIGHUP end the server as the end of the link would:
// a replacement under way is abandoned (the old file stays, no temporary
// file is left), a socket file still waiting for the handheld is removed,
// and the exit status is 1. A receive that a signal ends is silent; a send
// (the handshake's first packet, when no handheld has come) shows -66.
TEST(ServerSignals, EndTheServerAsTheLinksEnd) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    {  // in the middle of a TRANSMIT, with the new file half written
      ServerRun run;
      write_file(run.path("DIARY.TXT"), "old\r\n");
      std::vector<Entry> entries;
      for (int i = 0; i < 60; ++i) {
        entries.push_back(Entry{90, 0, static_cast<std::uint8_t>(i / 24),
                                static_cast<std::uint8_t>(i % 24), 0, 0,
                                "Entry " + std::to_string(i)});
      }
      const Bytes block = make_block(entries);
      run.send(
          HandheldPeer::transmit_request(static_cast<std::uint16_t>(block.size()), 0, "DIARY.TXT"));
      ASSERT_EQ(run.peer().send_block(block), 0);
      run.expect({255, 255}, "the keep-alive before the 51st entry");
      ASSERT_EQ(kill(run.pid(), signal_number), 0);
      EXPECT_EQ(run.wait_exit(), 1);
      EXPECT_EQ(read_file(run.path("DIARY.TXT")), "old\r\n");
      EXPECT_EQ(directory_names(run.dir()), std::vector<std::string>{"DIARY.TXT"});
      EXPECT_EQ(run.out() + run.err(), "");
    }
    {  // waiting for a request
      ServerRun run;
      ASSERT_EQ(kill(run.pid(), signal_number), 0);
      EXPECT_EQ(run.wait_exit(), 1);
      EXPECT_EQ(run.out() + run.err(), "");
    }
    {  // listening on a unix: socket, no handheld yet
      TempDir sockets;
      const std::string socket_path = sockets.path() + "/kesto.sock";
      ServerRun run(unix_server_not_yet_connected(socket_path));
      ASSERT_TRUE(wait_for_socket(socket_path));
      ASSERT_EQ(kill(run.pid(), signal_number), 0);
      EXPECT_EQ(run.wait_exit(), 1);
      EXPECT_FALSE(file_exists(socket_path)) << "the socket file is removed";
      EXPECT_EQ(run.out(), "Link error -66 - aborting KESTO server\n");
      EXPECT_EQ(run.err(), "kesto: listening on unix:" + socket_path + "\n");
    }
  }
}

// A second server on a live server's unix: path says so and ends with
// status 1; the first keeps its socket and serves the handheld that comes.
// The second learns of the first from the lock alone: a probing connection
// would have been the first one's one link.
TEST(ServerTransports, ASecondServerOnALiveServersPathIsRefused) {
  TempDir sockets;
  const std::string socket_path = sockets.path() + "/kesto.sock";
  ServerRun first(unix_server_not_yet_connected(socket_path));
  ASSERT_TRUE(wait_for_socket(socket_path));
  {
    ServerRun second(unix_server_not_yet_connected(socket_path));
    EXPECT_EQ(second.wait_exit(), 1);
    EXPECT_EQ(second.err(), "kesto: KSLINK=unix:" + socket_path +
                                ": another server is already listening at " + socket_path + "\n");
    EXPECT_EQ(second.out(), "Link error -65 - aborting KESTO server\n");
  }
  std::unique_ptr<StreamLink> handheld =
      open_link(("unix:" + socket_path).c_str(), LinkSide::handheld);
  handheld->set_receive_timeout(10000);
  HandheldPeer peer(*handheld);
  const Received ready = peer.receive();
  EXPECT_TRUE(ready.ok() && ready.bytes.empty()) << "ready: " << ready.code;
  EXPECT_EQ(peer.send({0}), 0);
  const Received taken = peer.receive();
  EXPECT_TRUE(taken.ok() && taken.bytes.empty()) << "language taken: " << taken.code;
  EXPECT_EQ(peer.send({14, 1}), 0);
  EXPECT_EQ(peer.receive().bytes, progress_reply("Sending..."));
  handheld->close();
  EXPECT_EQ(first.wait_exit(), 0);
  EXPECT_EQ(first.out(), "");
  EXPECT_EQ(first.err(), "kesto: listening on unix:" + socket_path + "\n");
}

// A server that died (SIGKILL) leaves its socket file and its lock file; the
// next server on the path replaces the socket and serves.
TEST(ServerTransports, TheStaleSocketOfADeadServerIsReplaced) {
  TempDir sockets;
  const std::string socket_path = sockets.path() + "/kesto.sock";
  {
    ServerRun dead(unix_server_not_yet_connected(socket_path));
    ASSERT_TRUE(wait_for_socket(socket_path));
    ASSERT_EQ(kill(dead.pid(), SIGKILL), 0);
    EXPECT_EQ(dead.wait_exit(), 128 + SIGKILL);
  }
  ASSERT_TRUE(file_exists(socket_path));
  ServerOptions options;
  options.kslink = "unix:" + socket_path;
  ServerRun run(options);
  play_progress_texts(run, "kesto: listening on " + options.kslink + "\n");
}

// The handshake and the three progress texts over each transport. A server
// that listens says once, on the standard error, where.
void play_progress_texts(ServerRun& run, const std::string& listening) {
  run.send({14, 0});
  run.expect(progress_reply("Merging..."));
  run.send({14, 1});
  run.expect(progress_reply("Sending..."));
  run.send({14, 2});
  run.expect(progress_reply("Receiving..."));
  EXPECT_EQ(run.finish(), 0);
  EXPECT_EQ(run.out(), "");
  EXPECT_EQ(run.err(), listening);
}

TEST(ServerTransports, UnixSocket) {
  TempDir sockets;
  ServerOptions options;
  options.kslink = "unix:" + sockets.path() + "/kesto.sock";
  options.language = 2;
  ServerRun run(options);
  play_progress_texts(run, "kesto: listening on " + options.kslink + "\n");
}

TEST(ServerTransports, TcpOnLoopback) {
  const LoopbackPort loopback;
  const std::string port = std::to_string(loopback.port());
  ServerOptions options;
  options.kslink = "tcp:" + port;
  options.language = 1;
  ServerRun run(options);
  play_progress_texts(run, "kesto: listening on tcp:127.0.0.1:" + port + "\n");
}

TEST(ServerTransports, AnEmptyKslinkIsTheDefaultSocket) {
  TempDir runtime;
  const std::string address = "unix:" + runtime.path() + "/kesto.sock";
  ServerOptions options;
  options.env["XDG_RUNTIME_DIR"] = runtime.path();
  options.env["KSLINK"] = "";  // after the harness's own KSLINK, so it wins
  options.kslink = address;    // where the handheld side connects
  ServerRun run(options);
  play_progress_texts(run, "kesto: listening on " + address + "\n");
}

TEST(ServerTransports, SerialOnAPseudoTerminal) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  ServerOptions options;
  options.kslink = "serial:" + slave + "@19200";
  options.peer_fd = master;
  ServerRun run(options);
  run.send({14, 1});
  run.expect(progress_reply("Sending..."));
  // Closing the master hangs up the line: the link has ended.
  EXPECT_EQ(run.finish(), 0);
  EXPECT_EQ(run.out() + run.err(), "");
}

}  // namespace
}  // namespace kesto::testing
