// tallymate's bound on a server's keep-alives (tallymate/session.h) is
// counted from what the server does: the growths of a built block and its
// most entries come from the entry room both share (entry/block.h); these
// checks stop the build when the server's other numbers move away from it. The bound itself is
// tried against the real server in tallymate_test.cpp (TheLargestMergeNeedsItsWholeKeepAliveBound).
#include "session/pc_file_lock.h"
#include "tallymate/session.h"

namespace kesto {
namespace {

static_assert(kBlockGrowths == 3, "three growths: past 19488, 39488 and 59488 bytes");
static_assert(tallymate::kBusyFileKeepAlives == kLockPatienceMs / kLockKeepAliveMs);

}  // namespace
}  // namespace kesto
