// A text diary file as entries: written entries take the old file's place
// only on commit; an object let go before it leaves the old file.
#include "formats/text/text_diary_file.h"

#include <gtest/gtest.h>

#include "formats/text/text_diary_fixture.h"

namespace kesto::testing {
namespace {

// Month and day count from zero: 2 and 11 are March 12th, which the tests below see in the file as
// 12/03/87.
const Entry kLunch{87, 2, 11, 12, 30, 0, "Lunch"};

class TextDiaryFileTest : public ::testing::Test {
 protected:
  // The returned object is built directly in the caller's variable, with no copy or move, so what
  // writer_ was given as file_ stays the caller's own member.
  TextDiaryFile make() {
    return TextDiaryFile(f.session.files, f.session.log, f.session.texts, f.session.country);
  }
  SessionFixture f{0, country(1, '/')};
};

TEST_F(TextDiaryFileTest, ACommittedFileTakesTheOldOnesPlace) {
  write_file("DIARY.TXT", "old\r\n");
  TextDiaryFile file = make();
  ASSERT_TRUE(file.open("DIARY.TXT", OPEN_CREATE).ok());
  // The temporary record lives until the end of the full expression, so the pointer stays valid
  // throughout write_entry.
  ASSERT_TRUE(file.write_entry(make_entry(kLunch).data()).ok());
  EXPECT_TRUE(file.commit().ok());
  EXPECT_EQ(read_file("DIARY.TXT"), "12/03/87 Thu\r\n  12:30 Lunch\r\n");
}

TEST_F(TextDiaryFileTest, AnUncommittedFileIsAbandonedAndTheOldOneStays) {
  write_file("DIARY.TXT", "old\r\n");
  {
    // The inner scope destroys the file without commit, before the checks below look at the
    // directory.
    TextDiaryFile file = make();
    ASSERT_TRUE(file.open("DIARY.TXT", OPEN_CREATE).ok());
    ASSERT_TRUE(file.write_entry(make_entry(kLunch).data()).ok());
  }
  EXPECT_EQ(read_file("DIARY.TXT"), "old\r\n");
  EXPECT_EQ(directory_names(f.dir.path()), std::vector<std::string>{"DIARY.TXT"})
      << "the new file is removed";
  EXPECT_EQ(f.platform.live_allocations(), 0);
}

TEST_F(TextDiaryFileTest, ReadsEntriesUntilTheEndAndClosesTheFile) {
  write_file("DIARY.TXT", "12/03/87 Thu\r\n  12:30 Lunch\r\n\r\n  13:00 Walk(A)\r\n");
  TextDiaryFile file = make();
  ASSERT_TRUE(file.open("DIARY.TXT", OPEN_READ).ok());
  Block block(f.platform);
  BlockBuilder builder(block, nullptr);
  ASSERT_TRUE(builder.start().ok());
  bool at_end = false;
  int reads = 0;
  while (!at_end) {
    ASSERT_TRUE(file.append_next_entry(builder, at_end).ok());
    ++reads;
  }
  builder.finish();
  EXPECT_EQ(reads, 5);  // four lines and the end
  // The date line and the blank line append no entry. Walk still gets March 12th, because reader_
  // keeps the date across calls, and its "(A)" becomes the 1 before the text.
  EXPECT_EQ(parse_block(block.data(), block.size()),
            (std::vector<Entry>{kLunch, Entry{87, 2, 11, 13, 0, 1, "Walk"}}));
  EXPECT_EQ(f.platform.live_allocations(), 1) << "only the block";
}

TEST_F(TextDiaryFileTest, AFailedReadEndsWithItsStatus) {
  write_file("DIARY.TXT", "12/03/87 Thu\r\n");
  TextDiaryFile file = make();
  ASSERT_TRUE(file.open("DIARY.TXT", OPEN_READ).ok());
  Block block(f.platform);
  BlockBuilder builder(block, nullptr);
  ASSERT_TRUE(builder.start().ok());
  f.platform.fail_file_call(FileCall::read, 1, EIO);
  bool at_end = false;
  EXPECT_EQ(file.append_next_entry(builder, at_end), Status::abort(FILE_FAILED, 31));
  // append_next_entry sets at_end even when the read fails, so a caller's loop must test the
  // status first; at_end alone would keep it reading.
  EXPECT_FALSE(at_end);
  EXPECT_EQ(f.platform.err, "\nDisk read error: General failure\n");
}

}  // namespace
}  // namespace kesto::testing
