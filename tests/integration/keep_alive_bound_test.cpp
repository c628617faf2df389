// tallymate's bound on a server's keep-alives (tallymate/session.h) is
// counted from what the server does; these checks stop the build when the
// server's own numbers move away from it. The bound itself is tried against
// the real server in tallymate_test.cpp (TheLargestMergeNeedsItsWholeKeepAliveBound).
#include "entry/block.h"
#include "entry/entry.h"
#include "session/pc_file_lock.h"
#include "tallymate/session.h"

namespace kesto {
namespace {

// How often a built block grows on its way to the largest one.
constexpr int growths_of_a_built_block() {
  std::size_t capacity = kBlockStep;
  int growths = 0;
  while (kMaxBuiltBlockSize > capacity - kBlockReserve) {
    capacity += kBlockStep;
    ++growths;
  }
  return growths;
}

static_assert(tallymate::kBlockGrowths == growths_of_a_built_block());
static_assert(tallymate::kMostBlockEntries ==
              static_cast<int>((kMaxBuiltBlockSize - 1) / (kEntryHeadSize + 1)));
static_assert(tallymate::kBusyFileKeepAlives == kLockPatienceMs / kLockKeepAliveMs);

}  // namespace
}  // namespace kesto
