// The end of the server: what each kind of failure shows, sends and leaves.
#include <gtest/gtest.h>

#include <string>

#include "server/server_main.h"
#include "server/server_main_internal.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/session_fixture.h"

namespace kesto {
namespace {

using testing::read_file;
using testing::SessionFixture;

// The log open with one report, as in the middle of a request.
void open_log_with_a_report(SessionFixture& f) {
  const std::uint8_t input[] = {'l', 'i', 'n', 'e'};
  ASSERT_TRUE(f.session.log.report_warning(MSG_TEXT_TRUNCATED, input).ok());
  f.platform.out.clear();
}

const std::string kLoggedReport = "line\r\n*** WARNING *** Text truncated\r\n";

TEST(EndServer, EachFailureEndsWithItsExitStatusItsWordsAndItsAbortCode) {
  const struct {
    Status failure;
    int exit_status;
    std::string out;
    std::int16_t abort_code;  // 0: no abort frame
  } cases[] = {
      {Status::link_ended(), EXIT_LINK_ENDED, "", 0},
      {Status::link_cut(), EXIT_FATAL, "", 0},
      {Status::link(LINK_IO_ERROR), EXIT_FATAL, "Link error -64 - aborting KESTO server\n", 0},
      {Status::link(LINK_ENDED), EXIT_FATAL, "Link error -66 - aborting KESTO server\n", 0},
      {Status::abort(ABORT_OUT_OF_MEMORY), EXIT_FATAL, "", ABORT_OUT_OF_MEMORY},
      {Status::abort(ABORT_DIARY_ERRORS), EXIT_FATAL, "", ABORT_DIARY_ERRORS},
      {Status::abort(FILE_DISK_FULL), EXIT_FATAL, "", FILE_DISK_FULL},
      {Status::abort(FILE_CANNOT_OPEN, 2), EXIT_FATAL, "", FILE_CANNOT_OPEN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(describe(c.failure));
    SessionFixture f;
    open_log_with_a_report(f);
    EXPECT_EQ(end_server(f.session, c.failure), c.exit_status);
    EXPECT_EQ(f.platform.out, c.out);
    EXPECT_EQ(f.platform.err, "");
    EXPECT_FALSE(f.session.log.is_open());
    EXPECT_EQ(read_file("KESTO.LOG"), kLoggedReport);
    f.server_link->close();
    const Received r = f.peer.receive();
    if (c.abort_code != 0) {
      EXPECT_EQ(r.code, LINK_ABORTED);
      EXPECT_EQ(r.abort_code, c.abort_code);
    } else {
      EXPECT_EQ(r.code, LINK_ENDED) << "nothing sent";
    }
  }
}

// Lines of the log held back when a request fails were written before the
// failure: when they cannot be stored, the request ends as that write
// would have ended it (the code and message of a failed write), whatever
// failed after it; the log keeps what fitted.
TEST(EndServer, ALogThatCannotBeStoredEndsTheRequestWithItsWriteFailure) {
  for (const Status& failure : {Status::abort(ABORT_DIARY_ERRORS), Status::abort(FILE_FAILED, 31),
                                Status::abort(ABORT_OUT_OF_MEMORY)}) {
    SCOPED_TRACE(describe(failure));
    SessionFixture f;
    open_log_with_a_report(f);
    {
      testing::FileSizeLimit guard(4);
      ASSERT_TRUE(guard.ok());
      EXPECT_EQ(end_server(f.session, failure), EXIT_FATAL);
    }
    EXPECT_EQ(f.platform.out, "");
    EXPECT_EQ(f.platform.err, "\nDisk write error: Insufficient memory\n");
    EXPECT_FALSE(f.session.log.is_open());
    EXPECT_EQ(read_file("KESTO.LOG"), kLoggedReport.substr(0, 4));
    f.server_link->close();
    const Received r = f.peer.receive();
    EXPECT_EQ(r.code, LINK_ABORTED);
    EXPECT_EQ(r.abort_code, FILE_DISK_FULL);
  }
}

TEST(EndServer, AFailedCloseOfTheLogIsShown) {
  SessionFixture f;
  open_log_with_a_report(f);
  f.platform.fail_file_call(FileCall::close, 1, EIO);
  EXPECT_EQ(end_server(f.session, Status::abort(ABORT_OUT_OF_MEMORY)), EXIT_FATAL);
  EXPECT_EQ(f.platform.out, "");
  EXPECT_EQ(f.platform.err, "\nFile close error: General failure\n");
}

TEST(EndServer, ATextUnitThatCannotBeLoadedEndsWithoutAnotherWord) {
  SessionFixture f;
  open_log_with_a_report(f);
  f.platform.fail_file_call(FileCall::close, 1, EIO);  // would show, were the log closed
  EXPECT_EQ(end_server(f.session, Status::text_unit(4)), EXIT_FATAL);
  EXPECT_EQ(f.platform.out, "");
  EXPECT_EQ(f.platform.err, "");
  f.server_link->close();
  EXPECT_EQ(f.peer.receive().code, LINK_ENDED) << "nothing sent";
}

TEST(EndServer, TheLinkErrorTextOfALinkErrorCannotBeLoaded) {
  SessionFixture f(1);
  f.platform.fail_text_unit(5);
  EXPECT_EQ(end_server(f.session, Status::link(LINK_DAMAGED_FRAME)), EXIT_FATAL);
  EXPECT_EQ(f.platform.out, "Ne peut acceder au texte franwais\n");
}

}  // namespace
}  // namespace kesto
