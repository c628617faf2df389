// Link cuts: every request with the handheld closing the link after its Kth
// packet, for every K from the handshake to past the request's final wait,
// and with a damaged frame or an abort frame as its Kth packet. The server
// ends as the link says: a link closed where the server waits at rest (for a
// request, or in a request's final wait) is the normal end of a run; closed
// in the middle of a request, a silent end with the fatal status; a damaged
// frame (-63) or an abort frame (-62) anywhere, the link error message and
// the fatal status. It never aborts a link that failed. Every file is byte
// for byte the old one or the complete new one, none is left behind, and no
// area is left allocated.
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "link/status.h"
#include "session/session.h"
#include "tests/sweeps/scripted_server.h"
#include "tests/sweeps/sweep_cases.h"

namespace kesto::testing {
namespace {

std::string link_error(int code) {
  return "Link error " + std::to_string(code) + " - aborting KESTO server\n";
}

// What every cut run shares: the files, no abort, the answer so far.
void check_cut_run(const SweptRequest& r, const ServerEnd& end) {
  check_files(r, end);
  EXPECT_FALSE(end.aborted) << "a failed link was aborted";
  EXPECT_FALSE(end.damaged_frame);
  EXPECT_EQ(end.err, "");
  EXPECT_TRUE(answered_as_far_as(r, end)) << "answered otherwise before the cut";
}

class LinkCut : public ::testing::TestWithParam<std::string> {};

TEST_P(LinkCut, TheServerEndsAsTheLinkSaysAndKeepsEveryFile) {
  const SweptRequest r = swept_request(GetParam());
  ASSERT_FALSE(HasFailure());
  // The handheld's packet 1 is the request, packet r.length the answer to the
  // final wait: the server takes both at rest.
  for (int k = 0; k <= r.length; ++k) {
    SCOPED_TRACE("closed after packet " + std::to_string(k));
    const ServerEnd end = run_scripted_server(r.c.files, script_of(r, k, LinkEnd::close));
    check_cut_run(r, end);
    EXPECT_EQ(end.receives, k + 1) << "the server read past the end";
    const bool at_rest = k == 0 || k + 1 >= r.length;
    EXPECT_EQ(end.exit_status, at_rest ? EXIT_LINK_ENDED : EXIT_FATAL);
    EXPECT_TRUE(console_as_far_as(r, end.out)) << "warnings shown: " << end.out;
    if (k >= r.length) {
      EXPECT_EQ(end.packets, r.healthy.packets);
    }
    if (HasFailure()) return;
  }
  for (const LinkEnd how : {LinkEnd::damaged, LinkEnd::abort}) {
    const int code = how == LinkEnd::damaged ? LINK_DAMAGED_FRAME : LINK_ABORTED;
    for (int k = 1; k <= r.length + 1; ++k) {
      SCOPED_TRACE(
          (how == LinkEnd::damaged ? "damaged frame as packet " : "abort frame as packet ") +
          std::to_string(k));
      const ServerEnd end = run_scripted_server(r.c.files, script_of(r, k, how));
      check_cut_run(r, end);
      EXPECT_EQ(end.receives, k) << "the server read past the failure";
      EXPECT_EQ(end.exit_status, EXIT_FATAL);
      const std::string message = link_error(code);
      const bool ends_with_message =
          end.out.size() >= message.size() &&
          end.out.compare(end.out.size() - message.size(), message.size(), message) == 0;
      EXPECT_TRUE(ends_with_message) << "console: " << end.out;
      if (ends_with_message) {
        EXPECT_TRUE(console_as_far_as(r, end.out.substr(0, end.out.size() - message.size())))
            << "warnings shown: " << end.out;
      }
      if (HasFailure()) return;
    }
  }
  std::cout << GetParam() << ": " << r.length << " handheld packets; " << 3 * r.length + 3
            << " runs\n";
}

INSTANTIATE_TEST_SUITE_P(Requests, LinkCut, ::testing::ValuesIn(sweep_case_names()),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

}  // namespace
}  // namespace kesto::testing
