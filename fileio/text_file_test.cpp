// Text files: line reading with CR dropping and Ctrl-Z, line writing with
// CR LF translation, and every failure with its code and console message.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fileio/file_layer_fixture.h"

namespace kesto::testing {
namespace {

// Drives TextFile over a test platform that records write sizes, console text and live memory
// blocks, and that can be told to make a chosen file call or allocation fail. Tables of cases
// cover reading, writing and failed allocations, while single tests follow one file through open,
// read_line or write_line, and close. A failure has to be arranged before the call it is meant to
// hit. Because a failing call closes the file by itself, the tests then check the status together
// with what is left: the console, the directory and the live blocks.
const std::string kOld = "old line one\r\nold line two\r\n";

// ---- Reading ----

struct ReadCase {
  const char* label;
  // The raw bytes of the file, CRs and Ctrl-Z included.
  std::string disk;
  // What read_line should hand out, without line ends. An empty list means that the first read
  // already reports the end.
  std::vector<std::string> lines;
};
// gtest finds this overload through the namespace of ReadCase, so it has to stay beside the type.
// Without it a failing case would be printed as raw bytes of the struct.
void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.label;
}

class TextReadTest : public FileLayerTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(TextReadTest, ReadsTheLinesThenReportsTheEnd) {
  write_file("IN.TXT", GetParam().disk);
  EXPECT_EQ(read_lines("IN.TXT"), GetParam().lines);
  expect_silent();
  EXPECT_EQ(platform.live_allocations(), 0);  // the end of the file released the block
}

// The reader takes the file in chunks of 256 bytes. With k255 a following CR or LF is the last
// byte of the first chunk; k256 fills the chunk and is also the longest line allowed. Both must be
// defined above kReadCases, since globals in one source file are initialized in the order they are
// written.
const std::string k255(255, 'a');
const std::string k256(256, 'a');

// The sizes are chosen around the 256-byte chunk. In CtrlZInALaterChunk the Ctrl-Z has 200 + 2 +
// 100 = 302 bytes before it, so the second chunk holds it. In CrsDoNotCountTowardsTheLongestLine,
// 100 + 156 = 256 characters remain once three CRs are dropped. A chunk of CRs alone yields no
// characters and must not pass for the end of the file. "\x1a" stands apart from "abc" because a,
// b and c would be read as further hex digits.
const ReadCase kReadCases[] = {
    ReadCase{"LastLineWithoutLf", "first\r\nlast", {"first", "last"}},
    ReadCase{"LfWithoutCr", "a\nb\n", {"a", "b"}},
    ReadCase{"Exactly256Characters", k256 + "\r\nb\r\n", {k256, "b"}},
    ReadCase{"Exactly256AtTheEndWithoutLf", k256, {k256}},
    ReadCase{"CrInsideALine", "a\rb\r\n", {"ab"}}, ReadCase{"CrsAnywhere", "\ra\r\r\rb\r", {"ab"}},
    ReadCase{"CrsDoNotCountTowardsTheLongestLine",
             std::string(100, 'a') + "\r" + std::string(156, 'a') + "\r\r\nb",
             {k256, "b"}},
    ReadCase{"CtrlZMidFile", "one\r\ntwo\x1athree\r\nfour\r\n", {"one", "two"}},
    ReadCase{"CtrlZInALaterChunk",
             std::string(200, 'a') + "\r\n" + std::string(100, 'b') + "\x1a" + "junk\r\n",
             {std::string(200, 'a'), std::string(100, 'b')}},
    ReadCase{"CtrlZFirst",
             "\x1a"
             "abc\r\n",
             {}},
    ReadCase{"EmptyLines", "\r\n\r\nx\r\n\n", {"", "", "x", ""}}, ReadCase{"EmptyFile", "", {}},
    ReadCase{"OnlyCrChunkIsReadAgain", std::string(256, '\r') + "abc\r\n", {"abc"}},
    ReadCase{"OnlyCrChunksThenCtrlZ",
             std::string(600, '\r') + "\x1a"
                                      "abc\r\n",
             {}},
    ReadCase{"LineAcrossChunks",
             std::string(200, 'a') + "\r\n" + std::string(200, 'b'),
             {std::string(200, 'a'), std::string(200, 'b')}},
    ReadCase{"CrLfSplitAcrossChunks", k255 + "\r\nz", {k255, "z"}},
    // A line handed out where it lies in the chunk: its LF the chunk's last byte.
    ReadCase{"CrLfEndsTheChunk",
             "ab\r\n" + std::string(250, 'c') + "\r\nd\r\n",
             {"ab", std::string(250, 'c'), "d"}},
    ReadCase{"LfEndsTheChunk", k255 + "\nz\n", {k255, "z"}}};

// The last argument makes the name of each test. gtest wants these names unique and built from
// letters, digits and underscores, so a label must not hold a space.
INSTANTIATE_TEST_SUITE_P(Cases, TextReadTest, ::testing::ValuesIn(kReadCases),
                         case_label<ReadCase>);

TEST_F(FileLayerTest, LineOf257CharactersFailsSilentlyAndClosesTheFile) {
  // The same 257 characters, once ended by CR LF and once by the end of the file, so the limit has
  // to hold on both ways out of a line.
  for (const std::string& tail : {std::string("\r\nnext\r\n"), std::string()}) {
    write_file("LONG.TXT", k256 + "a" + tail);
    TextFile file(files);
    ASSERT_EQ(file.open("LONG.TXT", OPEN_READ), Status{});
    std::uint8_t line[kTextBufferSize];
    const ReadResult got = file.read_line(line, 256);
    EXPECT_EQ(got.status, Status::abort(FILE_FAILED));  // no DOS error behind it
    EXPECT_EQ(got.count, 0u);
    EXPECT_FALSE(file.is_open());
    expect_silent();  // so its message shows nothing
    EXPECT_EQ(platform.live_allocations(), 0);
  }
}

TEST_F(FileLayerTest, LineLongerThanTheMaximumGivesItsLengthAndCopiesNothing) {
  write_file("IN.TXT", "abcdefg\r\nmore\r\n");
  TextFile file(files);
  ASSERT_EQ(file.open("IN.TXT", OPEN_READ), Status{});
  std::uint8_t line[16];
  // The marker bytes reveal any write to the caller's buffer, even one that stays within the
  // maximum of 5.
  std::memset(line, '#', sizeof line);
  const ReadResult got = file.read_line(line, 5);
  EXPECT_EQ(got.status, Status::abort(FILE_LINE_TOO_LONG));
  // The full length without CR LF, not the maximum, so the caller learns how much room was needed.
  // A line over 256 characters gives a count of 0 instead.
  EXPECT_EQ(got.count, 7u);
  EXPECT_FALSE(file.is_open());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(line), sizeof line), std::string(16, '#'));
  expect_silent();
  EXPECT_EQ(platform.live_allocations(), 0);
}

// The upper edge of the maximum: 7 characters pass a limit of 7, as the CR and LF are not counted.
TEST_F(FileLayerTest, LineOfExactlyTheMaximumIsRead) {
  write_file("IN.TXT", "abcdefg\r\n");
  EXPECT_EQ(read_lines("IN.TXT", 7), std::vector<std::string>{"abcdefg"});
}

// A read error: its message, -68 with the DOS error, and the file closed,
// whether it meets the first chunk or one in the middle of a line (which
// is lost: the first chunk ends inside the second line).
TEST_F(FileLayerTest, ReadErrorPrintsDiskReadErrorAndClosesTheFile) {
  const struct {
    const char* label;
    std::string disk;
    // Counted from 1. In the second case "first" and its CR LF take 7 bytes, so the first read
    // brings only 249 of the 254 b's and the line needs read 2, which fails.
    int failing_read;
    std::vector<std::string> lines_before;
  } cases[] = {
      {"first chunk", "line\r\n", 1, {}},
      {"middle of a line", "first\r\n" + std::string(254, 'b') + "\r\n", 2, {"first"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The console text builds up over the rounds, and each round compares the whole of it.
    platform.err.clear();
    write_file("IN.TXT", c.disk);
    platform.fail_file_call(FileCall::read, c.failing_read, EIO);
    TextFile file(files);
    ASSERT_EQ(file.open("IN.TXT", OPEN_READ), Status{});
    std::uint8_t line[kTextBufferSize];
    std::vector<std::string> lines;
    ReadResult got;
    // The end of the file comes with a good status and at_end set, a failure with a bad status, so
    // both have to be tested to leave the loop.
    while ((got = file.read_line(line, 256)).status.ok() && !got.at_end) {
      lines.emplace_back(reinterpret_cast<const char*>(line), got.count);
    }
    EXPECT_EQ(lines, c.lines_before);
    // EIO is reported as DOS error 31, whose text is the "General failure" in the message below.
    EXPECT_EQ(got.status, Status::abort(FILE_FAILED, 31));
    EXPECT_FALSE(file.is_open());
    EXPECT_EQ(platform.err, "\nDisk read error: General failure\n");
    EXPECT_EQ(platform.out, "");
    EXPECT_EQ(platform.live_allocations(), 0);
  }
}

// Reading closes the file when it meets the end, so an error from that close has no other call to
// come back through than read_line.
TEST_F(FileLayerTest, FailedCloseAtTheEndIsTheReadsFailure) {
  write_file("IN.TXT", "x\r\n");
  platform.fail_file_call(FileCall::close, 1, EIO);
  TextFile file(files);
  ASSERT_EQ(file.open("IN.TXT", OPEN_READ), Status{});
  std::uint8_t line[kTextBufferSize];
  ASSERT_EQ(file.read_line(line, 256).count, 1u);
  const ReadResult end = file.read_line(line, 256);
  EXPECT_EQ(end.status, Status::abort(FILE_FAILED, 31));
  // With at_end left false, a caller cannot take the failed close for a normal end.
  EXPECT_FALSE(end.at_end);
  EXPECT_FALSE(file.is_open());
  EXPECT_EQ(platform.err, "\nFile close error: General failure\n");
  EXPECT_EQ(platform.live_allocations(), 0);
}

// ---- Writing ----

struct WriteCase {
  const char* label;
  std::vector<std::string> lines;
  std::string disk;
  // For example "one" gives 3 + 2 = 5 bytes in a single write.
  std::vector<std::size_t> writes;  // the sizes of the platform's writes: one a line
};
void PrintTo(const WriteCase& c, std::ostream* os) {
  *os << c.label;
}

class TextWriteTest : public FileLayerTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(TextWriteTest, TranslatesLineEndsAndWritesEachLineAtOnce) {
  write_lines("OUT.TXT", GetParam().lines);
  EXPECT_EQ(read_file("OUT.TXT"), GetParam().disk);
  // The contents on disk would be the same if a line went out in pieces; only the recorded sizes
  // show that it did not.
  EXPECT_EQ(platform.writes, GetParam().writes);
  expect_silent();
  EXPECT_EQ(platform.live_allocations(), 0);
}

// Puts the character after it at position 128: a CR of the line's own, an LF, or the CR that has
// to be added.
const std::string k127(127, 'a');

// An LF gets a CR only where none stands before it, so "a\nb" and "a\r\nb" both come to 6 bytes. A
// CR at the end of a line joins the line's own LF: "abc\r" gives 5 bytes, not 6. In AddedCrAt128
// the sum is 127 + 2 for the inner LF + 2 for the line end = 131.
const WriteCase kWriteCases[] = {
    WriteCase{"TwoLines", {"one", "two"}, "one\r\ntwo\r\n", {5, 5}},
    WriteCase{"EmptyLine", {""}, "\r\n", {2}},
    WriteCase{"Length255", {std::string(255, 'x')}, std::string(255, 'x') + "\r\n", {257}},
    WriteCase{"EndsInCr", {"abc\r"}, "abc\r\n", {5}},
    WriteCase{"LfInside", {"a\nb"}, "a\r\nb\r\n", {6}},
    WriteCase{"CrLfInside", {"a\r\nb"}, "a\r\nb\r\n", {6}},
    WriteCase{"LfFirst", {"\nab"}, "\r\nab\r\n", {6}},
    WriteCase{"CrLfAfter127", {k127}, k127 + "\r\n", {129}},
    WriteCase{"CrBeforeTheLfAt128", {k127 + "\r\nb"}, k127 + "\r\nb\r\n", {132}},
    WriteCase{"AddedCrAt128", {k127 + "\n"}, k127 + "\r\n\r\n", {131}},
    WriteCase{"AllLineFeeds",
              {std::string(255, '\n')},
              [] {
                std::string disk;
                // 255 LFs become 255 pairs and the line end adds one more: 256 pairs, or 512
                // bytes.
                for (int i = 0; i < 256; ++i) disk += "\r\n";
                return disk;
              }(),
              {512}}};

INSTANTIATE_TEST_SUITE_P(Cases, TextWriteTest, ::testing::ValuesIn(kWriteCases),
                         case_label<WriteCase>);

// The round trip does not keep the lines as given: an inner LF becomes a line end, and a CR at the
// end is lost.
TEST_F(FileLayerTest, LinesWrittenWithLineFeedsReadBackSplit) {
  write_lines("OUT.TXT", {"a\nb", "c\r", std::string(255, 'z')});
  EXPECT_EQ(read_lines("OUT.TXT"),
            (std::vector<std::string>{"a", "b", "c", std::string(255, 'z')}));
}

TEST_F(FileLayerTest, ReplacementShowsOnlyAfterTheClose) {
  write_file("DIARY.TXT", kOld);
  TextFile file(files);
  ASSERT_EQ(file.open("DIARY.TXT", OPEN_CREATE), Status{});
  ASSERT_EQ(file.write_line(bytes_of("new"), 3), Status{});
  // The new line is already written, yet the name still leads to the old contents until close puts
  // the new file in place.
  EXPECT_EQ(read_file("DIARY.TXT"), kOld);
  EXPECT_EQ(file.close(), Status{});
  EXPECT_FALSE(file.is_open());
  EXPECT_EQ(read_file("DIARY.TXT"), "new\r\n");
  EXPECT_EQ(read_file("DIARY.TXT.~1~"), kOld) << "the old file is the first backup";
  // The exact list also shows that no temporary file remains.
  EXPECT_EQ(directory_names(), (std::vector<std::string>{"DIARY.TXT", "DIARY.TXT.~1~"}));
  EXPECT_EQ(platform.live_allocations(), 0);
}

TEST_F(FileLayerTest, InPlaceFileHoldsEveryLineAfterEachWrite) {
  write_file("KESTO.LOG", kOld);
  TextFile file(files);
  ASSERT_EQ(file.open("KESTO.LOG", OPEN_CREATE, CreateKind::in_place), Status{});
  // Opening in place empties the file at once, unlike a replacement, which keeps the old contents
  // until the close.
  EXPECT_EQ(read_file("KESTO.LOG"), "");
  EXPECT_EQ(file.write_line(bytes_of("first"), 5), Status{});
  EXPECT_EQ(read_file("KESTO.LOG"), "first\r\n");
  EXPECT_EQ(file.write_line(bytes_of("second"), 6), Status{});
  EXPECT_EQ(read_file("KESTO.LOG"), "first\r\nsecond\r\n");
  EXPECT_EQ(file.close(), Status{});
}

// A replacement that fails leaves the old file exactly as it was and no
// temporary file beside it.
class FailedReplacementTest : public FileLayerTest {
 protected:
  void SetUp() override { write_file("DIARY.TXT", kOld); }
  // Call this only once the TextFile is closed, failed or destroyed, as an open one still holds
  // its block. The exact directory list rules out a backup as well as a temporary file.
  void expect_old_file_kept() {
    EXPECT_EQ(read_file("DIARY.TXT"), kOld);
    EXPECT_EQ(directory_names(), std::vector<std::string>{"DIARY.TXT"});
    EXPECT_EQ(platform.live_allocations(), 0);
  }
};

TEST_F(FailedReplacementTest, LineOf256BytesIsRefusedSilently) {
  TextFile file(files);
  ASSERT_EQ(file.open("DIARY.TXT", OPEN_CREATE), Status{});
  EXPECT_EQ(file.write_line(bytes_of("kept?"), 5), Status{});
  const std::string line(256, 'x');
  // The longest line that can be written is 255 bytes, one less than can be read. The refusal also
  // drops the line accepted before it, because the whole new file is given up.
  EXPECT_EQ(file.write_line(bytes_of(line), 256), Status::abort(FILE_FAILED));
  EXPECT_FALSE(file.is_open());
  expect_silent();
  expect_old_file_kept();
  // The layer closed the file: nothing more can be written.
  EXPECT_EQ(file.write_line(bytes_of("x"), 1), Status::abort(FILE_FAILED));
  expect_silent();
}

// The 200-byte line is the second write; half of it is stored.
TEST_F(FailedReplacementTest, FullDiskInALine) {
  platform.short_write(2);
  TextFile file(files);
  ASSERT_EQ(file.open("DIARY.TXT", OPEN_CREATE), Status{});
  EXPECT_EQ(file.write_line(bytes_of("line one"), 8), Status{});
  const std::string line(200, 'y');
  // A write that stores fewer bytes than asked counts as a full disk and gets its own code, with
  // DOS error 8, whose text is "Insufficient memory". An EIO gives FILE_FAILED instead.
  EXPECT_EQ(file.write_line(bytes_of(line), 200), Status::abort(FILE_DISK_FULL, 8));
  EXPECT_FALSE(file.is_open());
  EXPECT_EQ(platform.err, "\nDisk write error: Insufficient memory\n");
  EXPECT_EQ(platform.out, "");
  expect_old_file_kept();
}

TEST_F(FailedReplacementTest, WriteError) {
  platform.fail_file_call(FileCall::write, 1, EIO);
  TextFile file(files);
  ASSERT_EQ(file.open("DIARY.TXT", OPEN_CREATE), Status{});
  EXPECT_EQ(file.write_line(bytes_of("x"), 1), Status::abort(FILE_FAILED, 31));
  EXPECT_EQ(platform.err, "\nDisk write error: General failure\n");
  // No close comes before this check: the failed write must itself have closed and removed the new
  // file.
  expect_old_file_kept();
}

TEST_F(FailedReplacementTest, FailedClose) {
  platform.fail_file_call(FileCall::close, 1, EIO);
  TextFile file(files);
  ASSERT_EQ(file.open("DIARY.TXT", OPEN_CREATE), Status{});
  EXPECT_EQ(file.write_line(bytes_of("new"), 3), Status{});
  // Each write succeeded, so this is the last moment at which the replacement can fail; the old
  // file must not have been touched before it.
  EXPECT_EQ(file.close(), Status::abort(FILE_FAILED, 31));
  EXPECT_FALSE(file.is_open());
  EXPECT_EQ(platform.err, "\nFile close error: General failure\n");
  expect_old_file_kept();
}

TEST_F(FailedReplacementTest, AbandonRemovesTheNewFileWithoutAReport) {
  TextFile file(files);
  ASSERT_EQ(file.open("DIARY.TXT", OPEN_CREATE), Status{});
  EXPECT_EQ(file.write_line(bytes_of("new"), 3), Status{});
  // Gives up the file where close would put it in place of the old one.
  file.abandon();
  EXPECT_FALSE(file.is_open());
  expect_silent();
  expect_old_file_kept();
}

TEST_F(FailedReplacementTest, FileDroppedInTheMiddleOfAWrite) {
  {
    // The inner block makes the destructor run before the checks. A file destroyed while open has
    // to act like an abandoned one, not like a closed one.
    TextFile file(files);
    ASSERT_EQ(file.open("DIARY.TXT", OPEN_CREATE), Status{});
    EXPECT_EQ(file.write_line(bytes_of("new"), 3), Status{});
  }
  expect_silent();
  expect_old_file_kept();
}

// ---- Opening ----

TEST_F(FileLayerTest, MissingFileForReadingIsSilent) {
  TextFile file(files);
  // DOS error 2 is returned but not printed, so the caller decides whether a missing file matters.
  // A failed create, in the next test, does print its message.
  EXPECT_EQ(file.open("NONE.TXT", OPEN_READ), Status::abort(FILE_CANNOT_OPEN, 2));
  EXPECT_FALSE(file.is_open());
  expect_silent();
  EXPECT_EQ(platform.live_allocations(), 0);
}

TEST_F(FileLayerTest, CreateInAMissingDirectory) {
  TextFile file(files);
  EXPECT_EQ(file.open("NODIR\\OUT.TXT", OPEN_CREATE), Status::abort(FILE_FAILED, 3));
  EXPECT_EQ(platform.err, "\nFile creation error: Path not found\n");
  EXPECT_EQ(platform.out, "");
  EXPECT_EQ(platform.live_allocations(), 0);
}

struct AllocationCase {
  const char* label;
  OpenMode mode;
  CreateKind kind;
  // The expected code: FILE_CANNOT_OPEN when reading, FILE_FAILED for both ways of creating.
  std::int16_t code;
};
void PrintTo(const AllocationCase& c, std::ostream* os) {
  *os << c.label;
}

class TextAllocationTest : public FileLayerTest,
                           public ::testing::WithParamInterface<AllocationCase> {};

TEST_P(TextAllocationTest, NoBlockFailsAsIfRefusedAndLeavesTheFile) {
  write_file("FILE.TXT", kOld);
  // The first allocation is the one open makes for the file's block.
  platform.fail_allocation(1);
  TextFile file(files);
  EXPECT_EQ(file.open("FILE.TXT", GetParam().mode, GetParam().kind),
            Status::abort(GetParam().code));
  EXPECT_FALSE(file.is_open());
  expect_silent();  // the DOS error is 0
  // For InPlace this fixes an order: the block must be obtained before the file is emptied, or the
  // old lines would be gone.
  EXPECT_EQ(read_file("FILE.TXT"), kOld);
  EXPECT_EQ(directory_names(), std::vector<std::string>{"FILE.TXT"});
  EXPECT_EQ(platform.live_allocations(), 0);
  // Nothing was left open: the next open works.
  EXPECT_EQ(read_lines("FILE.TXT"), (std::vector<std::string>{"old line one", "old line two"}));
}

const AllocationCase kAllocationCases[] = {
    {"Read", OPEN_READ, CreateKind::replace, FILE_CANNOT_OPEN},
    {"Replace", OPEN_CREATE, CreateKind::replace, FILE_FAILED},
    {"InPlace", OPEN_CREATE, CreateKind::in_place, FILE_FAILED}};

INSTANTIATE_TEST_SUITE_P(Cases, TextAllocationTest, ::testing::ValuesIn(kAllocationCases),
                         case_label<AllocationCase>);

// Any number of text files is open at once, each with its own block.
TEST_F(FileLayerTest, TextFilesAreOpenSideBySide) {
  write_file("IN.TXT", "x\r\ny\r\n");
  // Held by pointer, so the TextFile objects stay where they are while the vector grows.
  std::vector<std::unique_ptr<TextFile>> open;
  for (int i = 0; i < 6; ++i) {
    open.push_back(std::make_unique<TextFile>(files));
    ASSERT_EQ(open.back()->open("IN.TXT", OPEN_READ), Status{});
  }
  std::uint8_t line[kTextBufferSize];
  for (const auto& file : open) {
    // Each file reads "x", which shows that they share neither position nor chunk.
    const ReadResult got = file->read_line(line, 256);
    ASSERT_EQ(got.count, 1u);
    EXPECT_EQ(line[0], 'x');
  }
  EXPECT_EQ(platform.live_allocations(), 6);
  // Destroys six files that still have a line unread; their blocks must be freed without a
  // message.
  open.clear();
  EXPECT_EQ(platform.live_allocations(), 0);
  expect_silent();
}

// read_line, write_line and flush need an open file, while close accepts one that was not opened,
// so cleanup code may call it regardless.
TEST_F(FileLayerTest, AFileNotOpenFailsWithoutAMessage) {
  TextFile file(files);
  std::uint8_t line[kTextBufferSize];
  EXPECT_EQ(file.read_line(line, 256).status, Status::abort(FILE_FAILED));
  EXPECT_EQ(file.write_line(bytes_of("x"), 1), Status::abort(FILE_FAILED));
  EXPECT_EQ(file.flush(), Status::abort(FILE_FAILED));
  EXPECT_EQ(file.close(), Status{}) << "nothing to close";
  expect_silent();
}

// ---- Messages in the other languages ----

TEST_F(FileLayerTest, FrenchMessagesGoToTheStandardOutput) {
  texts.language = 1;
  TextFile missing(files);
  EXPECT_EQ(missing.open("NODIR\\OUT.TXT", OPEN_CREATE), Status::abort(FILE_FAILED, 3));
  // Unlike the English text, this has no line break in front. The literals are cut after \x82
  // where an "a" or a "c" follows, since that letter would count as another hex digit.
  EXPECT_EQ(platform.out,
            "Erreur de cr\x82"
            "ation de fichier: Chemin d'acc\x8a"
            "s non trouv\x82\n");
  write_file("DIARY.TXT", kOld);
  // Drops the first message, so that the next comparison sees only the write error.
  platform.out.clear();
  platform.short_write(1);
  TextFile file(files);
  ASSERT_EQ(file.open("DIARY.TXT", OPEN_CREATE), Status{});
  EXPECT_EQ(file.write_line(bytes_of("x"), 1), Status::abort(FILE_DISK_FULL, 8));
  EXPECT_EQ(platform.out,
            "Erreur en \x82"
            "criture sur disque: Espace m\x82moire insuffisant\n");
  EXPECT_EQ(platform.err, "");
}

TEST_F(FileLayerTest, GermanMessagesGoToTheStandardOutputWithTheirOwnList) {
  texts.language = 2;
  // EMFILE on the first create comes back as DOS error 4. The expected text is in English, but it
  // goes to the standard output and has no line break in front.
  platform.fail_file_call(FileCall::create, 1, EMFILE);
  TextFile file(files);
  EXPECT_EQ(file.open("OUT.TXT", OPEN_CREATE), Status::abort(FILE_FAILED, 4));
  EXPECT_EQ(platform.out, "File creation error: Too many files opened\n");
  EXPECT_EQ(platform.err, "");
}

}  // namespace
}  // namespace kesto::testing
