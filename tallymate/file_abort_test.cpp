/*
 * Checks the whole sentence that explain_file_abort builds. The first test gives it a real
 * temporary directory, so that its look at the file system finds a cause or finds none; the second
 * leaves the directory unknown, or uses codes and requests that get no sentence.
 */
#include "tallymate/file_abort.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "link/protocol.h"
#include "tests/support/temp_dir.h"

namespace kesto::tallymate {
namespace {

// The braces fill PcFileUse in field order: name, read, written, sidekick.
PcFileUse reading(const std::string& name) {
  return {name, true, false, false};
}
PcFileUse writing(const std::string& name) {
  return {name, false, true, false};
}

TEST(ExplainFileAbort, NamesTheFileTheDirectoryAndWhatALookSees) {
  testing::TempDir dir;
  // The directory is ADIR on disk but one case asks for adir, so a name must be found whatever its
  // case.
  ASSERT_EQ(mkdir((dir.path() + "/ADIR").c_str(), 0700), 0);
  std::ofstream(dir.path() + "/DIARY.TXT") << "15-01-88 Fri\r\n";
  const std::string in = "in the server's directory " + dir.path() + ", ";
  struct Case {
    std::int16_t code;
    PcFileUse use;
    const char* sentence;  // after "the PC file NAME, "
  };
  // DIARY.TXT exists and can be read and written, so the look finds nothing and the sentence ends
  // without a cause. A full disk is already the cause, and no look is made.
  const Case cases[] = {
      {ABORT_FILE_CANNOT_OPEN, reading("NOPE.TXT"),
       "cannot be opened for reading: there is no such file"},
      {ABORT_FILE_CANNOT_OPEN, reading("adir"), "cannot be opened for reading: it is a directory"},
      {ABORT_FILE_FAILED, writing("ADIR"), "cannot be written: it is a directory"},
      {ABORT_FILE_FAILED, writing("NODIR\\X.TXT"),
       "cannot be written: a directory on its way does not exist"},
      {ABORT_FILE_FAILED, {"DIARY.TXT", true, true, false}, "cannot be read or written"},
      {ABORT_FILE_FAILED, reading("diary.txt"), "cannot be read"},
      {ABORT_DISK_FULL, writing("DIARY.TXT"), "cannot be written: the disk is full"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(explain_file_abort(c.code, c.use, dir.path(), ""),
              "the PC file " + c.use.name + ", " + in + c.sentence)
        << c.use.name;
  }
}

TEST(ExplainFileAbort, TheServersLineAndAnUnknownDirectory) {
  EXPECT_EQ(explain_file_abort(ABORT_FILE_FAILED, writing("OUT.TXT"), "",
                               "File creation error: Access denied"),
            "the PC file OUT.TXT, in the server's directory, cannot be written; the server says "
            "\"File creation error: Access denied\"");
  // NOPE.TXT gets no cause here: without a directory there is nowhere to look.
  EXPECT_EQ(explain_file_abort(ABORT_FILE_CANNOT_OPEN, reading("NOPE.TXT"), "", ""),
            "the PC file NOPE.TXT, in the server's directory, cannot be opened for reading");
  // Aborts that are not a file's, and requests without a file.
  EXPECT_EQ(explain_file_abort(ABORT_DIARY_ERRORS, reading("BAD.TXT"), "/tmp", ""), "");
  EXPECT_EQ(explain_file_abort(ABORT_OUT_OF_MEMORY, reading("BAD.TXT"), "/tmp", ""), "");
  // The code is a file's, but the empty name alone makes the result "".
  EXPECT_EQ(explain_file_abort(ABORT_FILE_CANNOT_OPEN, {}, "/tmp", ""), "");
}

}  // namespace
}  // namespace kesto::tallymate
