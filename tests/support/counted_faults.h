// SQLite's counted-fault loop: the work runs with its Nth call of one kind
// failing, for N = 1, 2, 3 ... until a run completes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace kesto::testing {

// Calls run(n) for n = 1, 2, ... up to limit; run plays the work with the
// nth call failing, checks what it left, and returns true when the work
// completed. The loop stops at the first run that completes with n past
// at_least (a fault that some runs never reach still counts up to it), or
// at the first run that fails a check (one is enough to see). Returns the
// number of runs; a loop that never completes fails the test.
template <class Run>
int counted_fault_loop(const std::string& what, int limit, int at_least, Run&& run) {
  const bool failed_before = ::testing::Test::HasFailure();
  for (int n = 1; n <= limit; ++n) {
    if (run(n) && n > at_least) return n;
    if (!failed_before && ::testing::Test::HasFailure()) return n;
  }
  ADD_FAILURE() << what << ": the work never completed in " << limit << " runs";
  return limit;
}

template <class Run>
int counted_fault_loop(const std::string& what, int limit, Run&& run) {
  return counted_fault_loop(what, limit, 0, std::forward<Run>(run));
}

}  // namespace kesto::testing
