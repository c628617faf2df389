/*
 * Checks that FaultPlatform breaks the calls a fault names and leaves the others to the real
 * platform below it. The fixture opens a reader and a writer directly on that real platform and
 * wraps the platform in faults. Handles pass freely between the two, so a test can break a call
 * through one and clean up through the other without adding to the counts under test. Tests that
 * need fresh counters build a FaultPlatform of their own over the same base; it then takes over
 * the base's disk calls until it is destroyed.
 */
#include "tests/support/fault_platform.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/posix_platform.h"
#include "tests/support/temp_dir.h"

namespace kesto {
namespace {

using testing::file_exists;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

class FaultPlatformTest : public ::testing::Test {
 protected:
  // The members below are built before this body runs, so dir and posix are ready here. Both
  // handles come from posix rather than faults, which leaves the open and create counts of faults
  // at 0 when a test starts.
  FaultPlatformTest() {
    write_file("A.TXT", "abcdefgh");
    reader = posix.open_file("A.TXT", FileAccess::read_only).handle;
    writer = posix.create_file("B.TXT", CreateKind::in_place).handle;
  }

  // One call of this kind through the fault platform: true when it succeeded.
  bool call(FileCall kind) { return call(faults, kind) == 0; }
  // The DOS error of the call, 0 when it succeeded.
  int call(FaultPlatform& through, FileCall kind) {
    char buffer[2];
    switch (kind) {
      case FileCall::open: {
        const OpenResult opened = through.open_file("A.TXT", FileAccess::read_only);
        posix.discard_file(opened.handle);
        return opened.dos_error;
      }
      case FileCall::create: {
        const OpenResult created = through.create_file("C.TXT", CreateKind::replace);
        // Discarding ends the replacement without a close, so no C.TXT appears and the close count
        // stays as it was.
        posix.discard_file(created.handle);
        return created.dos_error;
      }
      case FileCall::read:
        return through.read_file(reader, buffer, 1).dos_error;
      case FileCall::write:
        return through.write_file(writer, "xy", 2).dos_error;
      case FileCall::close:
        // The file is opened on posix so that the close alone reaches the fault platform. With
        // "open=1:EIO,close=2:EDQUOT" the open fault is therefore never met here, and the second
        // close gives 8.
        return through.close_file(posix.open_file("A.TXT", FileAccess::read_only).handle).dos_error;
      case FileCall::disk_read:
      case FileCall::disk_write:
        break;  // the real platform's system calls: see BreaksTheDiskReadsAndWrites
      case FileCall::sync:
      case FileCall::link:
      case FileCall::rename:
        break;  // calls inside a replacement's close: see
                // BreaksTheSyncLinksAndRenamesOfAReplacement
      case FileCall::directory:
      case FileCall::lock:
        break;  // calls of the resolution and the locks: see their own tests
    }
    // Not a DOS error code: a kind that this helper does not make counts as a failure rather than
    // as a silent success.
    return -1;
  }

  // The order of these members matters. They are destroyed in reverse, and the destructor of
  // faults calls use_disk_calls on posix, so posix must be declared before it.
  TempDir dir;
  PosixPlatform posix;
  FaultPlatform faults{posix};
  int reader = -1;
  int writer = -1;
};

// Each row makes four calls of one kind and expects an error at the nth alone. For
// "write=3:ENOSPC" the results are 0, 0, 8, 0. The rows with two faults show that kinds are
// counted apart: a read fault does not move or trigger the count of opens. In "open=2:13" the
// errno is given as a number, 13 being EACCES, hence DOS error 5.
TEST_F(FaultPlatformTest, ConfiguredCallFailsOnlyAtItsCount) {
  const struct {
    const char* faults;
    FileCall kind;
    int nth;
    int dos_error;
  } cases[] = {
      {"open=1:ENOENT", FileCall::open, 1, 2},
      {"create=1:EACCES", FileCall::create, 1, 5},
      {"read=2:EIO", FileCall::read, 2, 31},
      {"write=3:ENOSPC", FileCall::write, 3, 8},
      {"close=1:EIO", FileCall::close, 1, 31},
      {"open=2:13", FileCall::open, 2, 5},
      {"read=4:EROFS,open=3:EMFILE", FileCall::open, 3, 4},
      {"open=1:EIO,close=2:EDQUOT", FileCall::close, 2, 8},
  };
  for (const auto& c : cases) {
    FaultPlatform fresh(posix);
    ASSERT_TRUE(fresh.configure(c.faults)) << c.faults;
    for (int n = 1; n <= 4; ++n) {
      EXPECT_EQ(call(fresh, c.kind), n == c.nth ? c.dos_error : 0) << c.faults << ", call " << n;
    }
  }
}

// With "open=3+:EMFILE" calls 1 and 2 succeed and calls 3 to 5 fail. Allocations and short writes
// keep state of their own, so they are checked apart from the table.
TEST_F(FaultPlatformTest, APersistentFaultFailsItsCallAndEveryOneAfterIt) {
  const struct {
    const char* faults;
    FileCall kind;
    int from;
  } cases[] = {
      {"write=2+:ENOSPC", FileCall::write, 2},
      {"read=1+:EIO", FileCall::read, 1},
      {"open=3+:EMFILE", FileCall::open, 3},
  };
  for (const auto& c : cases) {
    FaultPlatform fresh(posix);
    ASSERT_TRUE(fresh.configure(c.faults)) << c.faults;
    for (int n = 1; n <= 5; ++n) {
      EXPECT_EQ(call(fresh, c.kind) == 0, n < c.from) << c.faults << ", call " << n;
    }
  }
  FaultPlatform memory(posix);
  ASSERT_TRUE(memory.configure("alloc=2+"));
  void* first = memory.allocate(8);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(memory.allocate(8), nullptr);
  // Allocations and reallocations share one count, so this is the third call and is refused too. A
  // refused reallocate leaves the old area alive, which is why first must still be released to
  // bring the live count to 0.
  EXPECT_EQ(memory.reallocate(first, 16), nullptr);
  memory.release(first);
  EXPECT_EQ(memory.live_allocations(), 0);

  FaultPlatform disk(posix);
  disk.short_write(1, Persistence::from_then_on);
  EXPECT_EQ(disk.write_file(writer, "abcd", 4).count, 2u);
  const IoResult again = disk.write_file(writer, "abcd", 4);
  EXPECT_EQ(again.count, 2u);
  EXPECT_TRUE(again.disk_full);
  EXPECT_EQ(again.dos_error, 8);
}

// One platform takes all the lists in turn, so a fault left behind by one list would show in the
// writes that follow.
TEST_F(FaultPlatformTest, MalformedListsSetNoFault) {
  for (const char* list : {"open",
                           "open=",
                           "open=1",
                           "open=1:",
                           "open=0:EIO",
                           "open=x:EIO",
                           "open=1:ENOPE",
                           "open=1:-5",
                           "open=1:EIO:2",
                           "seek=1:EIO",
                           "link=1",
                           "rename=0:EIO",
                           "short=0",
                           "short=x",
                           "alloc=",
                           "unit=7",
                           "unit=-1",
                           ",",
                           "write=1:EIO,",
                           ",write=1:EIO",
                           "write=1:EIO,,read=1:EIO",
                           "write=1:EIO,bogus",
                           "write=1:EIO short=1",
                           "write=12345678901:EIO",
                           "write=+:EIO",
                           "write=1++:EIO",
                           "unit=1+",
                           "handler=1+"}) {
    EXPECT_FALSE(faults.configure(list)) << list;
    // Several lists start or end with a valid "write=1:EIO". Had configure set that fault before
    // it met the malformed part, this write would be the first one counted and would fail.
    EXPECT_TRUE(call(FileCall::write)) << list;
  }
  EXPECT_TRUE(faults.configure(""));
  EXPECT_TRUE(call(FileCall::write));
}

// Half is rounded down: 7 bytes asked store 7 / 2 = 3, "abc". The write after it is whole again,
// so the file reads "1234", "abc", "Z".
TEST_F(FaultPlatformTest, ShortWriteStoresHalfAndReportsAFullDisk) {
  ASSERT_TRUE(faults.configure("short=2"));
  EXPECT_EQ(faults.write_file(writer, "1234", 4).count, 4u);
  const IoResult short_one = faults.write_file(writer, "abcdefg", 7);
  EXPECT_EQ(short_one.count, 3u);
  EXPECT_TRUE(short_one.disk_full);
  EXPECT_EQ(short_one.dos_error, 8);
  const IoResult next = faults.write_file(writer, "Z", 1);
  EXPECT_EQ(next.count, 1u);
  EXPECT_TRUE(next.ok());
  // The writer is closed before the file is read back, and on posix, so the close does not pass
  // through the faults.
  EXPECT_TRUE(posix.close_file(writer).ok());
  EXPECT_EQ(read_file("B.TXT"), "1234abcZ");
}

// EIO, unlike ENOSPC, must not be reported as a full disk. The file ends up holding "5" alone,
// which shows that no byte of the failed write reached it.
TEST_F(FaultPlatformTest, FailedWriteStoresNothing) {
  faults.fail_file_call(FileCall::write, 1, EIO);
  const IoResult failed = faults.write_file(writer, "1234", 4);
  EXPECT_EQ(failed.dos_error, 31);
  EXPECT_FALSE(failed.disk_full);
  EXPECT_EQ(faults.write_file(writer, "5", 1).count, 1u);
  EXPECT_TRUE(posix.close_file(writer).ok());
  EXPECT_EQ(read_file("B.TXT"), "5");
}

// The call is broken before it reaches the file, so the read position stays at 0 and the next read
// still gets the first byte of A.TXT.
TEST_F(FaultPlatformTest, AnInjectedErrorIsThatCallsResultAlone) {
  faults.fail_file_call(FileCall::read, 1, ENOENT);
  char buffer[1];
  const IoResult failed = faults.read_file(reader, buffer, 1);
  EXPECT_EQ(failed.dos_error, 2);
  EXPECT_EQ(failed.count, 0u);
  const IoResult next = faults.read_file(reader, buffer, 1);
  EXPECT_TRUE(next.ok());
  EXPECT_EQ(next.count, 1u);
  EXPECT_EQ(buffer[0], 'a') << "the failed read consumed nothing";
}

// Two writes are made before the fault is set. If setting it did not restart the count, the next
// write would be number 3 and a fault at 1 would never strike.
TEST_F(FaultPlatformTest, CountsStartWhenTheFaultIsSet) {
  EXPECT_TRUE(call(FileCall::write));
  EXPECT_TRUE(call(FileCall::write));
  faults.fail_file_call(FileCall::write, 1, EIO);
  EXPECT_FALSE(call(FileCall::write));
  EXPECT_TRUE(call(FileCall::write));
}

// The new data reach A.TXT only when a replacement is closed, so a failed close must leave the old
// text. The handle has to end all the same: asked directly, the real platform answers DOS error 6,
// invalid handle.
TEST_F(FaultPlatformTest, FailedCloseOfAReplacementEndsItAndKeepsTheOldFile) {
  faults.fail_file_call(FileCall::close, 1, EIO);
  const int handle = faults.create_file("A.TXT", CreateKind::replace).handle;
  EXPECT_EQ(faults.write_file(handle, "new", 3).count, 3u);
  EXPECT_EQ(faults.close_file(handle).dos_error, 31);
  EXPECT_EQ(read_file("A.TXT"), "abcdefgh");
  char buffer[1];
  EXPECT_EQ(posix.read_file(handle, buffer, 1).dos_error, 6) << "the handle's use has ended";
}

// A replacement over A.TXT with backups on: a hard link of the old file, its
// rename to A.TXT.~1~, then the rename of the new file onto A.TXT.
TEST_F(FaultPlatformTest, BreaksTheSyncLinksAndRenamesOfAReplacement) {
  // Each row gives a fault list, then whether A.TXT must hold the new text after the close and
  // whether a backup must exist. In "rename=2:EXDEV" rename 1 has already made the backup and
  // rename 2 is the one onto A.TXT, so the close fails with both the old file and its backup in
  // place.
  struct Case {
    const char* faults;
    bool replaced;
    bool backed_up;
  } cases[] = {
      // No hard link: the old file itself becomes the backup.
      {"link=1:EPERM", true, true},
      // The linked backup's rename fails: the old file itself is moved.
      {"rename=1:EIO", true, true},
      // The last rename: the old file stays, and so does its backup.
      {"rename=2:EXDEV", false, true},
      {"link=2:EPERM,rename=3:EIO", true, true},  // counts that are never reached
      // The new data cannot be put on disk: the old file stays, and no backup is made.
      {"sync=1:EIO", false, false},
      {"sync=2:EIO", true, true},
  };
  // Drops a value inherited from the environment, so that the expected backups do not depend on
  // where the test is run.
  unsetenv("KSBACKUPS");
  for (const Case& c : cases) {
    // Each row starts from the same state. A backup left by the row before would make the
    // "sync=1:EIO" row, which expects none, fail.
    write_file("A.TXT", "old");
    unlink("A.TXT.~1~");
    // Built inside the loop for two reasons: its counts start at 0 for each row, and its
    // destructor gives posix its own disk calls back.
    FaultPlatform fresh(posix);
    ASSERT_TRUE(fresh.configure(c.faults)) << c.faults;
    const int handle = fresh.create_file("A.TXT", CreateKind::replace).handle;
    EXPECT_EQ(fresh.write_file(handle, "new", 3).count, 3u);
    EXPECT_EQ(fresh.close_file(handle).ok(), c.replaced) << c.faults;
    EXPECT_EQ(read_file("A.TXT"), c.replaced ? "new" : "old") << c.faults;
    EXPECT_EQ(access("A.TXT.~1~", F_OK) == 0, c.backed_up) << c.faults;
    if (c.backed_up) {
      EXPECT_EQ(read_file("A.TXT.~1~"), "old") << c.faults;
    }
  }
  // Without the fault platform, the replacements are the real platform's own again.
  write_file("A.TXT", "old");
  const int handle = posix.create_file("A.TXT", CreateKind::replace).handle;
  EXPECT_EQ(posix.write_file(handle, "new", 3).count, 3u);
  EXPECT_TRUE(posix.close_file(handle).ok());
  EXPECT_EQ(read_file("A.TXT.~1~"), "old");
}

// The system reads and writes of the real platform, buffered or not: a
// failed one is the read's or write's error (a full disk a short count).
TEST_F(FaultPlatformTest, BreaksTheDiskReadsAndWrites) {
  {
    // The handle has no buffer, so each write_file makes one disk write. The second fails and "cd"
    // is lost, but it is still counted, which gives 3 calls and the text "abef".
    FaultPlatform fresh(posix);
    ASSERT_TRUE(fresh.configure("diskwrite=2:EIO"));
    const int handle = fresh.create_file("W.TXT", CreateKind::in_place).handle;
    EXPECT_EQ(fresh.write_file(handle, "ab", 2).count, 2u);
    EXPECT_EQ(fresh.write_file(handle, "cd", 2).dos_error, 31);
    EXPECT_EQ(fresh.write_file(handle, "ef", 2).count, 2u);
    EXPECT_EQ(fresh.calls_made(FileCall::disk_write), 3);
    EXPECT_TRUE(fresh.close_file(handle).ok());
    EXPECT_EQ(read_file("W.TXT"), "abef");
  }
  {
    FaultPlatform fresh(posix);
    ASSERT_TRUE(fresh.configure("diskwrite=1+:ENOSPC"));
    const int handle = fresh.create_file("F.TXT", CreateKind::replace).handle;
    // With a buffer the write itself succeeds, since nothing has gone to the disk yet. The error
    // comes out at the flush, the first call here that has to write.
    fresh.use_buffer(handle);
    EXPECT_EQ(fresh.write_file(handle, "held", 4).count, 4u) << "held back in the buffer";
    const IoResult flushed = fresh.flush_file(handle);
    EXPECT_TRUE(flushed.disk_full);
    EXPECT_EQ(flushed.dos_error, 8);
    fresh.discard_file(handle);
    EXPECT_FALSE(file_exists("F.TXT"));
  }
  {
    FaultPlatform fresh(posix);
    ASSERT_TRUE(fresh.configure("diskread=1:EIO"));
    char buffer[8];
    // The reader was opened on posix before this platform existed. Its reads break all the same,
    // because the fault sits in the system calls of posix and not in the handle. The retry returns
    // "ab", so the failed read did not move the position.
    EXPECT_EQ(fresh.read_file(reader, buffer, 2).dos_error, 31);
    EXPECT_EQ(fresh.read_file(reader, buffer, 2).count, 2u);
    EXPECT_EQ(std::string(buffer, 2), "ab");
  }
}

// A reallocate of nullptr counts as an allocation and adds a live area. One that resizes an area
// uses up a count but leaves the number of live areas alone.
TEST_F(FaultPlatformTest, RefusesTheNthAllocationAndCountsLiveAreas) {
  ASSERT_TRUE(faults.configure("alloc=3"));
  void* first = faults.allocate(10);
  void* second = faults.reallocate(nullptr, 10);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(faults.live_allocations(), 2);
  EXPECT_EQ(faults.reallocate(first, 1000), nullptr) << "the third";
  // The refused call left first valid, so the same pointer is passed again; this is the fourth
  // call and the fault at 3 is spent.
  first = faults.reallocate(first, 1000);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(faults.live_allocations(), 2);
  faults.release(first);
  // Releasing nullptr must not lower the live count, which goes from 2 to 1 through first alone.
  faults.release(nullptr);
  EXPECT_EQ(faults.live_allocations(), 1);
  faults.release(second);
  EXPECT_EQ(faults.live_allocations(), 0);
}

TEST_F(FaultPlatformTest, FailsTheChosenTextUnit) {
  ASSERT_TRUE(faults.configure("unit=5"));
  for (int unit = 1; unit <= 6; ++unit) EXPECT_EQ(faults.load_text_unit(unit), unit != 5);
  // Unit 0 clears the fault, so unit 5 loads again. Unit 7 is refused by the real platform, which
  // shows that units other than the failing one are passed on.
  faults.fail_text_unit(0);
  EXPECT_TRUE(faults.load_text_unit(5));
  EXPECT_FALSE(faults.load_text_unit(7)) << "the base refuses it";
}

}  // namespace
}  // namespace kesto
