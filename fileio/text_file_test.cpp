// Text files: line reading with CR dropping and Ctrl-Z, line writing with
// CR LF translation, and every failure with its code and console message.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "fileio/file_layer_fixture.h"

namespace kesto::testing {
namespace {

const std::string kOld = "old line one\r\nold line two\r\n";

// ---- Reading ----

struct ReadCase {
  const char* label;
  std::string disk;
  std::vector<std::string> lines;
};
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

const std::string k255(255, 'a');
const std::string k256(256, 'a');

const ReadCase kReadCases[] = {
    ReadCase{"LastLineWithoutLf", "first\r\nlast", {"first", "last"}},
    ReadCase{"LfWithoutCr", "a\nb\n", {"a", "b"}},
    ReadCase{"Exactly256Characters", k256 + "\r\nb\r\n", {k256, "b"}},
    ReadCase{"Exactly256AtTheEndWithoutLf", k256, {k256}},
    ReadCase{"CrInsideALine", "a\rb\r\n", {"ab"}},
    ReadCase{"CrsAnywhere", "\ra\r\r\rb\r", {"ab"}},
    ReadCase{"CtrlZMidFile", "one\r\ntwo\x1athree\r\nfour\r\n", {"one", "two"}},
    ReadCase{"CtrlZInALaterChunk",
             std::string(200, 'a') + "\r\n" + std::string(100, 'b') + "\x1a" + "junk\r\n",
             {std::string(200, 'a'), std::string(100, 'b')}},
    ReadCase{"CtrlZFirst",
             "\x1a"
             "abc\r\n",
             {}},
    ReadCase{"EmptyLines", "\r\n\r\nx\r\n\n", {"", "", "x", ""}},
    ReadCase{"EmptyFile", "", {}},
    ReadCase{"OnlyCrChunkIsReadAgain", std::string(256, '\r') + "abc\r\n", {"abc"}},
    ReadCase{"OnlyCrChunksThenCtrlZ",
             std::string(600, '\r') + "\x1a"
                                      "abc\r\n",
             {}},
    ReadCase{"LineAcrossChunks",
             std::string(200, 'a') + "\r\n" + std::string(200, 'b'),
             {std::string(200, 'a'), std::string(200, 'b')}},
    ReadCase{"CrLfSplitAcrossChunks", k255 + "\r\nz", {k255, "z"}}};

INSTANTIATE_TEST_SUITE_P(Cases, TextReadTest, ::testing::ValuesIn(kReadCases),
                         case_label<ReadCase>);

TEST_F(FileLayerTest, LineOf257CharactersFailsSilentlyAndClosesTheFile) {
  for (const std::string& tail : {std::string("\r\nnext\r\n"), std::string()}) {
    write_file("LONG.TXT", k256 + "a" + tail);
    files.file_error = 0;
    const std::int16_t handle = files.open_text_file("LONG.TXT", OPEN_READ);
    ASSERT_GT(handle, 0);
    std::uint8_t line[kTextBufferSize];
    EXPECT_EQ(files.read_text_line(handle, line, 256), 0);
    expect_failure(FILE_FAILED);
    expect_silent();  // no DOS error behind it, so its message shows nothing
    EXPECT_EQ(platform.live_allocations(), 0);
  }
}

TEST_F(FileLayerTest, LineLongerThanTheMaximumGivesItsLengthAndCopiesNothing) {
  write_file("IN.TXT", "abcdefg\r\nmore\r\n");
  const std::int16_t handle = files.open_text_file("IN.TXT", OPEN_READ);
  std::uint8_t line[16];
  std::memset(line, '#', sizeof line);
  EXPECT_EQ(files.read_text_line(handle, line, 5), 7);
  expect_failure(FILE_LINE_TOO_LONG);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(line), sizeof line), std::string(16, '#'));
  expect_silent();
  EXPECT_EQ(platform.live_allocations(), 0);
}

TEST_F(FileLayerTest, LineOfExactlyTheMaximumIsRead) {
  write_file("IN.TXT", "abcdefg\r\n");
  EXPECT_EQ(read_lines("IN.TXT", 7), std::vector<std::string>{"abcdefg"});
}

TEST_F(FileLayerTest, ReadErrorPrintsDiskReadErrorAndClosesTheFile) {
  write_file("IN.TXT", "line\r\n");
  platform.fail_file_call(FileCall::read, 1, EIO);
  const std::int16_t handle = files.open_text_file("IN.TXT", OPEN_READ);
  std::uint8_t line[kTextBufferSize];
  EXPECT_EQ(files.read_text_line(handle, line, 256), 0);
  expect_failure(FILE_FAILED);
  EXPECT_EQ(platform.err, "\nDisk read error: General failure\n");
  EXPECT_EQ(platform.out, "");
  EXPECT_EQ(platform.live_allocations(), 0);
}

TEST_F(FileLayerTest, ReadErrorInTheMiddleOfALineLosesThatLine) {
  // The first chunk ends inside the second line; the second read fails.
  write_file("IN.TXT", "first\r\n" + std::string(254, 'b') + "\r\n");
  platform.fail_file_call(FileCall::read, 2, EIO);
  const std::int16_t handle = files.open_text_file("IN.TXT", OPEN_READ);
  std::uint8_t line[kTextBufferSize];
  ASSERT_EQ(files.read_text_line(handle, line, 256), 5);
  EXPECT_EQ(files.file_error, 0);
  EXPECT_EQ(files.read_text_line(handle, line, 256), 0);
  expect_failure(FILE_FAILED);
  EXPECT_EQ(platform.err, "\nDisk read error: General failure\n");
}

TEST_F(FileLayerTest, FailedCloseAtTheEndGivesMinusOne) {
  write_file("IN.TXT", "x\r\n");
  platform.fail_file_call(FileCall::close, 1, EIO);
  const std::int16_t handle = files.open_text_file("IN.TXT", OPEN_READ);
  std::uint8_t line[kTextBufferSize];
  ASSERT_EQ(files.read_text_line(handle, line, 256), 1);
  EXPECT_EQ(files.read_text_line(handle, line, 256), -1);
  expect_failure(FILE_FAILED);
  EXPECT_EQ(platform.err, "\nFile close error: General failure\n");
  EXPECT_EQ(platform.live_allocations(), 0);
}

// ---- Writing ----

struct WriteCase {
  const char* label;
  std::vector<std::string> lines;
  std::string disk;
  std::vector<std::size_t> pieces;  // the sizes of the system writes
};
void PrintTo(const WriteCase& c, std::ostream* os) {
  *os << c.label;
}

class TextWriteTest : public FileLayerTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(TextWriteTest, TranslatesLineEndsAndWritesInPieces) {
  write_lines("OUT.TXT", GetParam().lines);
  EXPECT_EQ(read_file("OUT.TXT"), GetParam().disk);
  EXPECT_EQ(platform.writes, GetParam().pieces);
  expect_silent();
  EXPECT_EQ(platform.live_allocations(), 0);
}

const std::string k127(127, 'a');

const WriteCase kWriteCases[] = {
    WriteCase{"TwoLines", {"one", "two"}, "one\r\ntwo\r\n", {5, 5}},
    WriteCase{"EmptyLine", {""}, "\r\n", {2}},
    WriteCase{"Length255", {std::string(255, 'x')}, std::string(255, 'x') + "\r\n", {128, 128, 1}},
    WriteCase{"EndsInCr", {"abc\r"}, "abc\r\n", {5}},
    WriteCase{"LfInside", {"a\nb"}, "a\r\nb\r\n", {6}},
    WriteCase{"CrLfInside", {"a\r\nb"}, "a\r\nb\r\n", {6}},
    WriteCase{"LfFirst", {"\nab"}, "\r\nab\r\n", {6}},
    WriteCase{"FillsOnePiece", {std::string(126, 'c')}, std::string(126, 'c') + "\r\n", {128}},
    WriteCase{"CrLfAcrossPieces", {k127}, k127 + "\r\n", {128, 1}},
    // The CR that keeps the LF single stands in the piece before it.
    WriteCase{"CrEndsAPiece", {k127 + "\r\nb"}, k127 + "\r\nb\r\n", {128, 4}},
    WriteCase{"AddedCrEndsAPiece", {k127 + "\n"}, k127 + "\r\n\r\n", {128, 3}},
    WriteCase{"AllLineFeeds",
              {std::string(255, '\n')},
              [] {
                std::string disk;
                for (int i = 0; i < 256; ++i) disk += "\r\n";
                return disk;
              }(),
              {128, 128, 128, 128}}};

INSTANTIATE_TEST_SUITE_P(Cases, TextWriteTest, ::testing::ValuesIn(kWriteCases),
                         case_label<WriteCase>);

TEST_F(FileLayerTest, LinesWrittenWithLineFeedsReadBackSplit) {
  write_lines("OUT.TXT", {"a\nb", "c\r", std::string(255, 'z')});
  EXPECT_EQ(read_lines("OUT.TXT"),
            (std::vector<std::string>{"a", "b", "c", std::string(255, 'z')}));
}

TEST_F(FileLayerTest, ReplacementShowsOnlyAfterTheClose) {
  write_file("DIARY.TXT", kOld);
  const std::int16_t handle = files.open_text_file("DIARY.TXT", OPEN_CREATE);
  ASSERT_GT(handle, 0);
  files.write_text(handle, bytes_of("new"), 3);
  EXPECT_EQ(read_file("DIARY.TXT"), kOld);
  files.close_text_file(handle);
  EXPECT_EQ(files.file_error, 0);
  EXPECT_EQ(read_file("DIARY.TXT"), "new\r\n");
  EXPECT_EQ(read_file("DIARY.TXT.~1~"), kOld) << "the old file is the first backup";
  EXPECT_EQ(directory_names(), (std::vector<std::string>{"DIARY.TXT", "DIARY.TXT.~1~"}));
  EXPECT_EQ(platform.live_allocations(), 0);
}

TEST_F(FileLayerTest, InPlaceFileHoldsEveryLineAfterEachWrite) {
  write_file("KESTO.LOG", kOld);
  const std::int16_t handle = files.open_text_file("KESTO.LOG", OPEN_CREATE, CreateKind::in_place);
  ASSERT_GT(handle, 0);
  EXPECT_EQ(read_file("KESTO.LOG"), "");
  files.write_text(handle, bytes_of("first"), 5);
  EXPECT_EQ(read_file("KESTO.LOG"), "first\r\n");
  files.write_text(handle, bytes_of("second"), 6);
  EXPECT_EQ(read_file("KESTO.LOG"), "first\r\nsecond\r\n");
  files.close_text_file(handle);
  EXPECT_EQ(files.file_error, 0);
}

// A replacement that fails leaves the old file exactly as it was and no
// temporary file beside it.
class FailedReplacementTest : public FileLayerTest {
 protected:
  void SetUp() override { write_file("DIARY.TXT", kOld); }
  void expect_old_file_kept() {
    EXPECT_EQ(read_file("DIARY.TXT"), kOld);
    EXPECT_EQ(directory_names(), std::vector<std::string>{"DIARY.TXT"});
    EXPECT_EQ(platform.live_allocations(), 0);
  }
};

TEST_F(FailedReplacementTest, LineOf256BytesIsRefusedSilently) {
  const std::int16_t handle = files.open_text_file("DIARY.TXT", OPEN_CREATE);
  files.write_text(handle, bytes_of("kept?"), 5);
  const std::string line(256, 'x');
  EXPECT_EQ(files.write_text(handle, bytes_of(line), 256), -1);
  expect_failure(FILE_FAILED);
  expect_silent();
  expect_old_file_kept();
  // The layer closed the file: the handle is dead.
  files.file_error_code = 0;
  files.write_text(handle, bytes_of("x"), 1);
  EXPECT_EQ(files.file_error_code, FILE_FAILED);
}

TEST_F(FailedReplacementTest, NegativeLengthIsRefused) {
  const std::int16_t handle = files.open_text_file("DIARY.TXT", OPEN_CREATE);
  EXPECT_EQ(files.write_text(handle, bytes_of("x"), -1), -1);
  expect_failure(FILE_FAILED);
  expect_old_file_kept();
}

TEST_F(FailedReplacementTest, FullDiskInTheMiddleOfALine) {
  // Write 1 is the first line; the 200-byte line needs writes 2 and 3.
  platform.short_write(3);
  const std::int16_t handle = files.open_text_file("DIARY.TXT", OPEN_CREATE);
  EXPECT_EQ(files.write_text(handle, bytes_of("line one"), 8), 8);
  EXPECT_EQ(files.file_error, 0);
  const std::string line(200, 'y');
  EXPECT_EQ(files.write_text(handle, bytes_of(line), 200), -1);
  expect_failure(FILE_DISK_FULL);
  EXPECT_EQ(platform.err, "\nDisk write error: Insufficient memory\n");
  EXPECT_EQ(platform.out, "");
  expect_old_file_kept();
}

TEST_F(FailedReplacementTest, WriteError) {
  platform.fail_file_call(FileCall::write, 1, EIO);
  const std::int16_t handle = files.open_text_file("DIARY.TXT", OPEN_CREATE);
  EXPECT_EQ(files.write_text(handle, bytes_of("x"), 1), -1);
  expect_failure(FILE_FAILED);
  EXPECT_EQ(platform.err, "\nDisk write error: General failure\n");
  expect_old_file_kept();
}

TEST_F(FailedReplacementTest, FailedClose) {
  platform.fail_file_call(FileCall::close, 1, EIO);
  const std::int16_t handle = files.open_text_file("DIARY.TXT", OPEN_CREATE);
  files.write_text(handle, bytes_of("new"), 3);
  files.close_text_file(handle);
  expect_failure(FILE_FAILED);
  EXPECT_EQ(platform.err, "\nFile close error: General failure\n");
  expect_old_file_kept();
}

TEST_F(FailedReplacementTest, DiscardAbandonsTheNewFileWithoutAReport) {
  const std::int16_t handle = files.open_text_file("DIARY.TXT", OPEN_CREATE);
  files.write_text(handle, bytes_of("new"), 3);
  files.discard_text_file(handle);
  EXPECT_EQ(files.file_error, 0);
  expect_silent();
  expect_old_file_kept();
}

TEST_F(FailedReplacementTest, LayerDestroyedInTheMiddleOfAWrite) {
  {
    FileLayer layer(platform, texts);
    const std::int16_t handle = layer.open_text_file("DIARY.TXT", OPEN_CREATE);
    layer.write_text(handle, bytes_of("new"), 3);
  }
  expect_old_file_kept();
}

// ---- Opening ----

TEST_F(FileLayerTest, MissingFileForReadingIsSilent) {
  EXPECT_EQ(files.open_text_file("NONE.TXT", OPEN_READ), -1);
  expect_failure(FILE_CANNOT_OPEN);
  expect_silent();
  EXPECT_EQ(platform.live_allocations(), 0);
}

TEST_F(FileLayerTest, CreateInAMissingDirectory) {
  EXPECT_EQ(files.open_text_file("NODIR\\OUT.TXT", OPEN_CREATE), -1);
  expect_failure(FILE_FAILED);
  EXPECT_EQ(platform.err, "\nFile creation error: Path not found\n");
  EXPECT_EQ(platform.out, "");
  EXPECT_EQ(platform.live_allocations(), 0);
}

struct AllocationCase {
  const char* label;
  int mode;
  CreateKind kind;
  std::int16_t code;
};
void PrintTo(const AllocationCase& c, std::ostream* os) {
  *os << c.label;
}

class TextAllocationTest : public FileLayerTest,
                           public ::testing::WithParamInterface<AllocationCase> {};

TEST_P(TextAllocationTest, NoBlockFailsAsIfRefusedAndLeavesTheFile) {
  write_file("FILE.TXT", kOld);
  platform.fail_allocation(1);
  EXPECT_EQ(files.open_text_file("FILE.TXT", GetParam().mode, GetParam().kind), -1);
  expect_failure(GetParam().code);
  expect_silent();  // the DOS error is 0
  EXPECT_EQ(read_file("FILE.TXT"), kOld);
  EXPECT_EQ(directory_names(), std::vector<std::string>{"FILE.TXT"});
  EXPECT_EQ(platform.live_allocations(), 0);
  // Nothing was left open: the next open works.
  files.file_error = 0;
  EXPECT_EQ(read_lines("FILE.TXT"), (std::vector<std::string>{"old line one", "old line two"}));
}

const AllocationCase kAllocationCases[] = {
    {"Read", OPEN_READ, CreateKind::replace, FILE_CANNOT_OPEN},
    {"Replace", OPEN_CREATE, CreateKind::replace, FILE_FAILED},
    {"InPlace", OPEN_CREATE, CreateKind::in_place, FILE_FAILED}};

INSTANTIATE_TEST_SUITE_P(Cases, TextAllocationTest, ::testing::ValuesIn(kAllocationCases),
                         case_label<AllocationCase>);

TEST_F(FileLayerTest, TextHandlesCountFromOneAndRunOut) {
  write_file("IN.TXT", "x\r\n");
  std::vector<std::int16_t> handles;
  for (int i = 0; i < 4; ++i) handles.push_back(files.open_text_file("IN.TXT", OPEN_READ));
  EXPECT_EQ(handles, (std::vector<std::int16_t>{1, 2, 3, 4}));
  EXPECT_EQ(files.open_text_file("IN.TXT", OPEN_READ), -1);
  expect_failure(FILE_CANNOT_OPEN);
  files.close_text_file(2);
  files.file_error = 0;
  EXPECT_EQ(files.open_text_file("IN.TXT", OPEN_READ), 2);
  EXPECT_EQ(files.file_error, 0);
}

TEST_F(FileLayerTest, UnknownHandlesAndModesFailWithoutAMessage) {
  std::uint8_t line[kTextBufferSize];
  const auto check = [&](auto&& call) {
    files.file_error = 0;
    files.file_error_code = 0;
    call();
    expect_failure(FILE_FAILED);
  };
  check([&] { EXPECT_EQ(files.read_text_line(-1, line, 256), 0); });
  check([&] { EXPECT_EQ(files.read_text_line(1, line, 256), 0); });
  check([&] { EXPECT_EQ(files.write_text(5, bytes_of("x"), 1), -1); });
  check([&] { files.close_text_file(0); });
  check([&] { EXPECT_EQ(files.open_text_file("OUT.TXT", 2), -1); });
  expect_silent();
  EXPECT_FALSE(file_exists("OUT.TXT"));
}

// ---- Messages in the other languages ----

TEST_F(FileLayerTest, FrenchMessagesGoToTheStandardOutput) {
  texts.language = 1;
  EXPECT_EQ(files.open_text_file("NODIR\\OUT.TXT", OPEN_CREATE), -1);
  EXPECT_EQ(platform.out,
            "Erreur de cr\x82"
            "ation de fichier: Chemin d'acc\x8a"
            "s non trouv\x82\n");
  write_file("DIARY.TXT", kOld);
  platform.out.clear();
  platform.short_write(1);
  const std::int16_t handle = files.open_text_file("DIARY.TXT", OPEN_CREATE);
  files.write_text(handle, bytes_of("x"), 1);
  EXPECT_EQ(files.file_error_code, FILE_DISK_FULL);
  EXPECT_EQ(platform.out,
            "Erreur en \x82"
            "criture sur disque: Espace m\x82moire insuffisant\n");
  EXPECT_EQ(platform.err, "");
}

TEST_F(FileLayerTest, GermanMessagesGoToTheStandardOutputWithTheirOwnList) {
  texts.language = 2;
  platform.fail_file_call(FileCall::create, 1, EMFILE);
  EXPECT_EQ(files.open_text_file("OUT.TXT", OPEN_CREATE), -1);
  EXPECT_EQ(platform.out, "File creation error: Too many files opened\n");
  EXPECT_EQ(platform.err, "");
}

}  // namespace
}  // namespace kesto::testing
