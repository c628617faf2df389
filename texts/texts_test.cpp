/*
 * Checks the text units byte by byte, then the tables of pointers that the loaders build over
 * them, and last the console output of file errors and failed loads. The layout tests read the
 * units directly through unit_bytes and split_texts. The fixture tests set texts_.language, call a
 * loader and compare the tables, so the language must be set before the load. Some checks compare
 * the text and others the address, because the tables must point into the units or the resident
 * list. Output goes to a capturing platform, where standard output and error output are compared
 * separately.
 */
#include "texts/texts.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/posix_platform.h"
#include "tests/support/capturing_platform.h"
#include "tests/support/temp_dir.h"

// Expected texts are written as their code page 437 bytes. A hex escape
// followed by a letter a-f is closed by splitting the literal ("\x82" "crit").

namespace kesto {
namespace {

using Languages = std::initializer_list<std::uint8_t>;

using TextsPlatform = kesto::testing::CapturingPlatform;  // the console captured

// Copies a whole unit into a string, which can then be searched and compared like any other. A
// unit number that yields no bytes gives an empty string.
std::string unit_bytes(int unit) {
  std::size_t size = 0;
  const std::uint8_t* bytes = text_unit_bytes(unit, &size);
  if (bytes == nullptr) return "";
  // The size is passed because the units are full of zero bytes: building the string from the
  // pointer alone would stop at the first one.
  return std::string(reinterpret_cast<const char*>(bytes), size);
}

// The zero-terminated texts of unit from offset to its end; *unterminated is
// set when bytes follow the last zero.
std::vector<std::string> split_texts(const std::string& unit, std::size_t offset,
                                     bool* unterminated) {
  // Two zeros in a row give an empty text, which counts like any other. For example "ab\0\0c" from
  // offset 0 gives "ab" and "", and the leftover "c" sets the flag. The flag is set but not
  // cleared here, so the caller must start it at false.
  std::vector<std::string> texts;
  while (offset < unit.size()) {
    const std::size_t end = unit.find('\0', offset);
    if (end == std::string::npos) {
      *unterminated = true;
      break;
    }
    texts.push_back(unit.substr(offset, end - offset));
    offset = end + 1;
  }
  return texts;
}

// Tests the address, not the content: it fails for an equal text that lies elsewhere, such as in
// the resident list or the empty text that replaces a missing one. The position just past the last
// byte does not count as inside.
bool points_into_unit(const char* text, int unit) {
  std::size_t size = 0;
  const auto* bytes = reinterpret_cast<const char*>(text_unit_bytes(unit, &size));
  return text >= bytes && text < bytes + size;
}

// Gives each test a new TextState with language 0 and null tables, so nothing loaded by one test
// is seen by another. The platform pointer must be set before any load, since load_text_set
// dereferences it.
class TextsTest : public ::testing::Test {
 protected:
  TextsTest() : platform_(posix_) { texts_.platform = &platform_; }

  // Must stay declared before platform_: members are constructed in declaration order, and
  // platform_ is built from this one.
  PosixPlatform posix_;
  TextsPlatform platform_;
  TextState texts_;
};

// ------------------------------------------------------------ unit layout

std::string counted(std::string_view text, int zeros) {
  // One length byte, the text, then the given number of zeros. counted("QUIT", 2) is 1 + 4 + 2 = 7
  // bytes, which takes the menu table from offset 41 to 48. The length has to fit in one byte.
  std::string bytes(1, static_cast<char>(text.size()));
  bytes += text;
  bytes.append(static_cast<std::size_t>(zeros), '\0');
  return bytes;
}

// A value of 0 gives a string of length 1 that holds a zero byte, not an empty string, so it still
// advances the offset by one.
std::string one_byte(int value) {
  return std::string(1, static_cast<char>(value));
}

TEST(TextUnits, MenuBlockOfEverySetIsTheMenuTable) {
  struct Row {
    std::size_t offset;
    std::string bytes;
  };
  // The offsets are redundant on purpose: they follow from the lengths of the rows before, and the
  // loop below checks them. The last row starts at 213 and takes 1 + 9 bytes, which ends the block
  // at 223.
  const std::vector<Row> table = {
      {0, one_byte(48)},
      {1, counted("MERGE", 2)},
      {9, counted("TRANSMIT", 2)},
      {20, counted("RECEIVE", 2)},
      {30, counted("DEFAULTS", 2)},
      {41, counted("QUIT", 2)},
      {48, one_byte(0)},
      {49, one_byte(18)},
      {50, counted("TALLYMATE", 2)},
      {62, counted("PC", 2)},
      {67, one_byte(0)},
      {68, one_byte(19)},
      {69, counted("CURRENT", 2)},
      {79, counted("SAVED", 2)},
      {87, one_byte(0)},
      {88, one_byte(25)},
      {89, counted("TALLYMATE", 2)},
      {101, counted("PC", 2)},
      {106, counted("BOTH", 2)},
      {113, one_byte(0)},
      {114, one_byte(20)},
      {115, counted("ZENTA", 2)},
      {123, counted("SIDEKICK", 2)},
      {134, one_byte(0)},
      {135, counted("PC MEMORY FULL", 0)},
      {150, counted("press space key", 0)},
      {166, counted("PC DISK FULL", 0)},
      {179, counted("SERVER FAILURE", 0)},
      {194, counted("INVALID DIARY", 0)},
      {208, counted("FILE", 0)},
      {213, counted("Saving...", 0)},
  };
  std::string expected;
  for (const Row& row : table) {
    // Stops at the first row whose offset disagrees with the bytes gathered so far, so that a
    // wrong length is reported where it occurs and not as one long mismatch at the end.
    ASSERT_EQ(expected.size(), row.offset);
    expected += row.bytes;
  }
  ASSERT_EQ(expected.size(), kMenuBlockSize);

  // Units 1 to 3 are the text sets of the three languages. All are held to the same bytes, so the
  // menu block does not vary with the language.
  for (int unit = 1; unit <= 3; ++unit) {
    SCOPED_TRACE(unit);
    const std::string bytes = unit_bytes(unit);
    // Has to be an ASSERT: the lines below cut out the block and read the byte after it, which
    // needs a unit longer than the block.
    ASSERT_GT(bytes.size(), kMenuBlockSize);
    EXPECT_EQ(bytes.substr(0, kMenuBlockSize), expected);
    // The separating zero. The messages start one byte later, at the offset from which
    // use_text_set walks.
    EXPECT_EQ(bytes[kMenuBlockSize], '\0');
  }
}

TEST(TextUnits, EveryUnitHoldsExactlyItsTexts) {
  struct Case {
    int unit;
    std::size_t offset;
    std::size_t count;
  };
  // Unit 4 ends after its seven console texts because the English DOS error list is resident.
  // Units 5 and 6 carry their own list, which makes 7 + 89 = 96 texts.
  const Case cases[] = {
      {1, kMenuBlockSize + 1, kMessageCount},
      {2, kMenuBlockSize + 1, kMessageCount},
      {3, kMenuBlockSize + 1, kMessageCount},
      {4, 0, 7},
      {5, 0, 7 + kDosErrorCount},
      {6, 0, 7 + kDosErrorCount},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit);
    bool unterminated = false;
    const std::vector<std::string> texts = split_texts(unit_bytes(c.unit), c.offset, &unterminated);
    // Together with the count this rules out both missing texts and stray bytes: anything after
    // the last zero would set the flag, and any extra zero would add a text.
    EXPECT_FALSE(unterminated);
    EXPECT_EQ(texts.size(), c.count);
  }
}

TEST(TextUnits, UnitNumbersOutsideOneToSixGiveNothing) {
  for (int unit : {0, 7, -1, INT_MIN, INT_MAX}) {
    // Starts at a value other than 0, so the check below fails unless the call really writes the
    // size.
    std::size_t size = 99;
    EXPECT_EQ(text_unit_bytes(unit, &size), nullptr) << unit;
    EXPECT_EQ(size, 0u) << unit;
  }
}

TEST(TextUnits, ResidentTexts) {
  EXPECT_STREQ(english_dos_errors()[0], "Unknown error code");
  EXPECT_STREQ(english_dos_errors()[88], "Network device fault");
  EXPECT_STREQ(overlay_failure_text(0), "Failed to load language overlay");
  EXPECT_STREQ(overlay_failure_text(1), "Ne peut acceder au texte franwais");
  // Language 2 has no failure text of its own and shares the English one, as does the out-of-range
  // 200 below.
  EXPECT_STREQ(overlay_failure_text(2), "Failed to load language overlay");
  EXPECT_STREQ(overlay_failure_text(200), "Failed to load language overlay");
}

// ------------------------------------------------------------ text sets

TEST_F(TextsTest, MessagesOfEachLanguage) {
  struct Case {
    std::uint8_t language;
    int number;
    const char* text;
  };
  // A vector and not an array, because the rows common to all languages are appended below: 13
  // rows here plus 14 for each of 3 languages make 55.
  std::vector<Case> cases = {
      {0, MSG_ERROR_PREFIX, "*** ERROR *** "},
      {1, MSG_ERROR_PREFIX, "*** ERRUR *** "},
      {2, MSG_ERROR_PREFIX, "*** ERRGE *** "},
      {0, MSG_TEXT_TRUNCATED, "Text truncated"},
      {1, MSG_TEXT_TRUNCATED, "Le characteurs sont truncatmont"},
      {2, MSG_TEXT_TRUNCATED, "Die text ist truncauatelamant"},
      {0, MSG_PRESS_SPACE, "press space key"},
      {1, MSG_PRESS_SPACE, "pres key d'espac"},
      {2, MSG_PRESS_SPACE, "pone ein space"},
      {0, MSG_ALARM_TOO_EARLY, "Alarm must be less than 60 minutes early"},
      {0, MSG_INVALID_LANGUAGE, "Invalid Tallymate language, English used"},
      {0, MSG_OUTSIDE_SIDEKICK, "Entry outside Sidekick's range"},
      {0, MSG_WARNINGS, "WARNING(S)"},
  };
  struct Same {
    int number;
    const char* text;
  };
  const Same same_everywhere[] = {
      {MSG_WARNING_PREFIX, "*** WARNING *** "},
      {MSG_SUNDAY + 0, "Sun"},
      {MSG_SUNDAY + 1, "Mon"},
      {MSG_SUNDAY + 2, "Tue"},
      {MSG_SUNDAY + 3, "Wed"},
      {MSG_SUNDAY + 4, "Thu"},
      {MSG_SUNDAY + 5, "Fri"},
      {MSG_SUNDAY + 6, "Sat"},
      {MSG_TRANSMIT_OK, "TRANSMIT OK"},
      {MSG_RECEIVE_OK, "RECEIVE OK"},
      {MSG_MERGE_OK, "MERGE OK"},
      {MSG_MERGING + 0, "Merging..."},
      {MSG_MERGING + 1, "Sending..."},
      {MSG_MERGING + 2, "Receiving..."},
  };
  for (std::uint8_t language = 0; language <= 2; ++language) {
    for (const Same& row : same_everywhere) cases.push_back({language, row.number, row.text});
  }

  // One state throughout, so that each load must replace the table.
  for (std::uint8_t language : Languages{1, 0, 2, 1}) {
    // The order 1, 0, 2, 1 returns to French after the other two, so an entry left over from an
    // earlier load would show up as a wrong text or a pointer into another unit.
    texts_.language = language;
    ASSERT_TRUE(use_text_set(texts_).ok());
    const int unit = language + 1;
    // Compares addresses: text_set is the start of the unit itself, not a copy of its menu block.
    EXPECT_EQ(texts_.text_set, text_unit_bytes(unit, nullptr));
    for (const Case& c : cases) {
      if (c.language != language) continue;
      // The braces turn the language into an int. Streamed as std::uint8_t it would be printed as
      // a character and not as a number.
      SCOPED_TRACE(::testing::Message() << "language " << int{language} << " message " << c.number);
      EXPECT_STREQ(texts_.message_table[c.number], c.text);
      EXPECT_TRUE(points_into_unit(texts_.message_table[c.number], unit));
    }
  }
}

TEST_F(TextsTest, FrenchPressSpaceFillsAStatusLine) {
  texts_.language = 1;
  ASSERT_TRUE(use_text_set(texts_).ok());
  // The length is counted without the terminating zero.
  EXPECT_EQ(std::strlen(texts_.message_table[MSG_PRESS_SPACE]), 16u);
}

TEST_F(TextsTest, OtherLanguagesUseTheEnglishSets) {
  // unit_language maps each of these values to 0, so the messages come from unit 1 and the console
  // texts from unit 4, while texts_.language keeps the value that was set.
  for (std::uint8_t language : Languages{3, 7, 255}) {
    texts_.language = language;
    ASSERT_TRUE(use_text_set(texts_).ok());
    EXPECT_EQ(texts_.text_set, text_unit_bytes(1, nullptr));
    EXPECT_STREQ(texts_.message_table[MSG_ERROR_PREFIX], "*** ERROR *** ");
    ASSERT_TRUE(load_error_texts(texts_).ok());
    EXPECT_STREQ(texts_.error_texts[ERR_FILE_CREATION], "File creation error");
    // Code 4 is the telling entry, since its wording in the resident list differs from the one in
    // the German list.
    EXPECT_STREQ(dos_error_text(texts_, 4), "No many files opened");
  }
}

// ------------------------------------------------------------ error text sets

TEST_F(TextsTest, ConsoleTextsOfEachLanguage) {
  struct Case {
    std::uint8_t language;
    int number;
    const char* text;
  };
  const Case cases[] = {
      {0, ERR_FILE_CREATION, "File creation error"},
      {1, ERR_FILE_CREATION,
       "Erreur de cr\x82"
       "ation de fichier"},
      {2, ERR_FILE_CREATION, "File creation error"},
      {1, ERR_DISK_WRITE,
       "Erreur en \x82"
       "criture sur disque"},
      {2, ERR_FILE_CLOSE, "File close error"},
      {0, ERR_LINK, "Link error %d - aborting KESTO server\n"},
      {1, ERR_LINK, "Erreur lien %d - interruption du serveur KESTO\n"},
      {2, ERR_LINK, "Link error %d - aborting KESTO server\n"},
      {0, ERR_CRITICAL_HANDLER, "Failed to install critical error handler\n"},
      {1, ERR_CRITICAL_HANDLER,
       "L'installation du gestionnaire d'erreur critique a \x82"
       "chou\x82\n"},
      {2, ERR_CRITICAL_HANDLER, "Failed to install critical error handler\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "language " << int{c.language} << " text " << c.number);
    texts_.language = c.language;
    ASSERT_TRUE(load_error_texts(texts_).ok());
    EXPECT_STREQ(texts_.error_texts[c.number], c.text);
    // Error text units are language + 1 + 3 * 1, hence language + 4: French 1 gives unit 5.
    EXPECT_TRUE(points_into_unit(texts_.error_texts[c.number], c.language + 4));
  }
}

TEST_F(TextsTest, DosErrorEntriesOfEachLanguage) {
  struct Case {
    std::uint8_t language;
    int code;
    const char* text;
  };
  // Codes 2, 4, 8, 14, 37, 49, 83 and 88 appear for all three languages, so each reload is checked
  // from the start of the list to its last entry. An entry skipped or added in a unit would shift
  // every later text and fail the high codes.
  const Case cases[] = {
      {0, 2, "File not found"},
      {0, 4, "No many files opened"},
      {0, 8, "Insufficient memory"},
      {0, 14, "Error 14"},
      {0, 37, "Error 37"},
      {0, 49, "Error 49"},
      {0, 83, "Fail on INT 24"},
      {0, 88, "Network device fault"},
      {2, 2, "File not found"},
      {2, 4, "Too many files opened"},
      {2, 8, "Insufficient memory"},
      {2, 14, "Error 14"},
      {2, 37, "Error 37"},
      {2, 49, "Error 49"},
      {2, 83, "Fail on INT 24"},
      {2, 88, "Network device fault"},
      {1, 0, "Message d'erreur inconnu"},
      {1, 2, "Fichier non trouv\x82"},
      {1, 4, "Trop de fichiers ouverts"},
      {1, 8, "Espace m\x82moire insuffisant"},
      {1, 14, "R\x82serve"},
      {1, 16,
       "Tentative d'\x82"
       "ffacement du r\x82pertoire courant"},
      {1, 21, "Le disque n'est pas pr\x88t"},
      {1, 29,
       "Probl\x8Ame \x85 l'\x82"
       "criture"},
      {1, 37, "R\x82serve"},
      {1, 49, "R\x82serve"},
      {1, 52,
       "Nom d'acc\x8As r\x82seau d\x82j\x85 d\x82"
       "fini"},
      {1, 70, "Arr\x88t temporaire"},
      {1, 83, "Erreur sur INT 24"},
      {1, 87, "Param\x8Atre non valide"},
      {1, 88, "Erreur de p\x82riph\x82rique r\x82seau"},
  };
  // One state throughout: going back to English must bring back the
  // resident list, not leave the French entries in place.
  for (std::uint8_t language : Languages{1, 0, 2, 1, 0}) {
    texts_.language = language;
    ASSERT_TRUE(load_error_texts(texts_).ok());
    for (const Case& c : cases) {
      // One language is loaded at a time, so rows of the others are passed over until their turn.
      if (c.language != language) continue;
      SCOPED_TRACE(::testing::Message() << "language " << int{language} << " code " << c.code);
      EXPECT_STREQ(dos_error_text(texts_, c.code), c.text);
    }
  }
}

// The ranges that the lists give as "37 to 49" and the like: one entry per
// code, each English one with its own number.
TEST_F(TextsTest, NumberedAndReservedEntries) {
  // Both ends are included: the ranges cover 1 + 13 + 7 + 1 = 22 codes, each checked in three
  // languages.
  const std::pair<int, int> ranges[] = {{14, 14}, {37, 49}, {73, 79}, {81, 81}};
  for (std::uint8_t language : Languages{0, 1, 2}) {
    texts_.language = language;
    ASSERT_TRUE(load_error_texts(texts_).ok());
    for (const auto& [first, last] : ranges) {
      for (int e = first; e <= last; ++e) {
        const std::string expected = language == 1 ? "R\x82serve" : "Error " + std::to_string(e);
        // Compares content, not addresses, because expected is a std::string.
        EXPECT_EQ(dos_error_text(texts_, e), expected) << int{language} << " " << e;
      }
    }
  }
}

TEST_F(TextsTest, EnglishListIsResidentOthersComeFromTheirUnits) {
  texts_.language = 0;
  ASSERT_TRUE(load_error_texts(texts_).ok());
  for (int e = 0; e < kDosErrorCount; ++e) {
    // Both sides are plain char pointers, so this compares addresses: the entries must be the
    // resident texts themselves, not equal texts from elsewhere.
    EXPECT_EQ(texts_.dos_error_list[e], english_dos_errors()[e]) << e;
  }
  // The slot after the seven console texts is null for English and must not be printed. For the
  // other two languages it points to entry 0 of their list, as checked at the end of this test.
  EXPECT_EQ(texts_.error_texts[ERR_DOS_ERROR_LIST], nullptr);

  for (std::uint8_t language : Languages{1, 2}) {
    texts_.language = language;
    ASSERT_TRUE(load_error_texts(texts_).ok());
    for (int e = 0; e < kDosErrorCount; ++e) {
      EXPECT_TRUE(points_into_unit(texts_.dos_error_list[e], language + 4)) << e;
    }
    EXPECT_EQ(texts_.error_texts[ERR_DOS_ERROR_LIST], texts_.dos_error_list[0]);
  }
}

TEST_F(TextsTest, GermanListDiffersFromEnglishOnlyInEntryFour) {
  texts_.language = 2;
  ASSERT_TRUE(load_error_texts(texts_).ok());
  for (int e = 0; e < kDosErrorCount; ++e) {
    // Entry 4 is left out here and required to differ below, so the test fails both when another
    // entry changes and when this one becomes equal to the English text.
    if (e == 4) continue;
    EXPECT_STREQ(texts_.dos_error_list[e], english_dos_errors()[e]) << e;
  }
  EXPECT_STRNE(texts_.dos_error_list[4], english_dos_errors()[4]);
}

TEST_F(TextsTest, CodesOutsideTheListGiveEntryZero) {
  for (std::uint8_t language : Languages{0, 1, 2}) {
    texts_.language = language;
    ASSERT_TRUE(load_error_texts(texts_).ok());
    // 89 is the first code past the list and -1 the last one before it. The extreme ints check
    // that the bounds are tested on the code as given, without arithmetic that could overflow.
    for (int e : {-1, 89, 120, 255, INT_MIN, INT_MAX}) {
      EXPECT_EQ(dos_error_text(texts_, e), texts_.dos_error_list[0]) << int{language} << " " << e;
    }
  }
}

TEST_F(TextsTest, DosErrorTextBeforeAnyLoadUsesTheResidentList) {
  // No load has run, so every list entry is still null and dos_error_text turns to the resident
  // list. The range check comes first, so -5 becomes entry 0 there too.
  EXPECT_STREQ(dos_error_text(texts_, 2), "File not found");
  EXPECT_STREQ(dos_error_text(texts_, -5), "Unknown error code");
}

// ------------------------------------------------------------ print_file_error

TEST_F(TextsTest, PrintFileErrorCases) {
  // The error code e stands before the text number k here, the reverse of the argument order of
  // print_file_error. Both are ints, so the compiler would not notice a swap.
  struct Case {
    std::uint8_t language;
    int e;
    int k;
    const char* out;
    const char* err;
  };
  // The rows cover the three ways through the function: e equal to 0 prints nothing, k outside 0
  // to 3 prints nothing, and the rest print one message. English and the unknown language 9 put a
  // line feed first and use the error output; French and German use the standard output.
  const Case cases[] = {
      {0, 0, ERR_FILE_CREATION, "", ""},
      {1, 0, ERR_DISK_READ, "", ""},
      {2, 0, ERR_FILE_CLOSE, "", ""},
      {0, 2, ERR_FILE_CREATION, "", "\nFile creation error: File not found\n"},
      {0, 4, ERR_DISK_READ, "", "\nDisk read error: No many files opened\n"},
      {1, 4, ERR_DISK_READ, "Erreur en lecture du disque: Trop de fichiers ouverts\n", ""},
      {2, 4, ERR_DISK_READ, "Disk read error: Too many files opened\n", ""},
      {0, 8, ERR_DISK_WRITE, "", "\nDisk write error: Insufficient memory\n"},
      {1, 8, ERR_DISK_WRITE,
       "Erreur en \x82"
       "criture sur disque: Espace m\x82moire insuffisant\n",
       ""},
      {2, 83, ERR_FILE_CLOSE, "File close error: Fail on INT 24\n", ""},
      {0, 120, ERR_FILE_CLOSE, "", "\nFile close error: Unknown error code\n"},
      {1, 120, ERR_FILE_CLOSE, "Erreur de fermeture de fichier: Message d'erreur inconnu\n", ""},
      {2, 120, ERR_FILE_CREATION, "File creation error: Unknown error code\n", ""},
      {0, -3, ERR_DISK_READ, "", "\nDisk read error: Unknown error code\n"},
      {9, 2, ERR_FILE_CREATION, "", "\nFile creation error: File not found\n"},
      // Only texts 0 to 3 are file-error messages.
      {0, 2, ERR_DISK_SEEK, "", ""},
      {1, 2, -1, "", ""},
      {2, 2, ERR_LINK, "", ""},
      {0, 2, 1000, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "language " << int{c.language} << " e " << c.e << " k " << c.k);
    // Both captures are emptied so that each row sees its own output alone, including the rows
    // that expect none.
    platform_.out.clear();
    platform_.err.clear();
    texts_.language = c.language;
    // The result is ok even when nothing is printed: only a failed load of the error texts gives
    // another status.
    EXPECT_EQ(print_file_error(texts_, c.k, c.e), Status{});
    EXPECT_EQ(platform_.out, c.out);
    EXPECT_EQ(platform_.err, c.err);
  }
}

TEST_F(TextsTest, PrintFileErrorAfterAFailedOpen) {
  platform_.fail_file_call(FileCall::open, 1, EMFILE);
  const OpenResult opened = platform_.open_file("DIARY.TXT", FileAccess::read_only);
  // The injected EMFILE has to arrive as DOS error 4, or the message checked below would be the
  // wrong one. The code then goes to print_file_error exactly as the platform returned it.
  ASSERT_EQ(opened.dos_error, 4);
  // No error texts were loaded before this point; print_file_error loads the French ones itself.
  texts_.language = 1;
  EXPECT_EQ(print_file_error(texts_, ERR_DISK_READ, opened.dos_error), Status{});
  EXPECT_EQ(platform_.out, "Erreur en lecture du disque: Trop de fichiers ouverts\n");
  EXPECT_EQ(platform_.err, "");
}

TEST_F(TextsTest, PrintFileErrorAfterAFullDisk) {
  kesto::testing::TempDir dir;
  const int handle = platform_.create_file("FULL.TXT", CreateKind::in_place).handle;
  // Without a valid handle the write below would mean nothing, so the test ends here.
  ASSERT_GE(handle, 0);
  platform_.short_write(1);
  const IoResult written = platform_.write_file(handle, "0123456789", 10);
  // From here on the checks are EXPECTs, which let the test run on to discard_file even when one
  // fails.
  EXPECT_LT(written.count, 10u);
  EXPECT_TRUE(written.disk_full);
  texts_.language = 0;
  EXPECT_EQ(print_file_error(texts_, ERR_DISK_WRITE, written.dos_error), Status{});
  // This is the text that the lists give for code 8, so the full disk must reach print_file_error
  // as an error other than 0, which would print nothing.
  EXPECT_EQ(platform_.err, "\nDisk write error: Insufficient memory\n");
  EXPECT_EQ(platform_.out, "");
  platform_.discard_file(handle);
}

// ------------------------------------------------------------ failed loads

TEST_F(TextsTest, FailedLoadPrintsTheOverlayTextOfTheLanguageAsked) {
  struct Case {
    std::uint8_t language;
    int kind;
    int failing_unit;
    const char* out;
  };
  // failing_unit is language + 1 + 3 * kind: French error texts give 1 + 1 + 3 = 5. Language 9
  // tries unit 1 and gets the English failure text.
  const Case cases[] = {
      {1, kTextSetKind, 2, "Ne peut acceder au texte franwais\n"},
      {1, kErrorTextKind, 5, "Ne peut acceder au texte franwais\n"},
      {0, kTextSetKind, 1, "Failed to load language overlay\n"},
      {0, kErrorTextKind, 4, "Failed to load language overlay\n"},
      {2, kTextSetKind, 3, "Failed to load language overlay\n"},
      {2, kErrorTextKind, 6, "Failed to load language overlay\n"},
      {9, kTextSetKind, 1, "Failed to load language overlay\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "language " << int{c.language} << " kind " << c.kind);
    platform_.out.clear();
    platform_.fail_text_unit(c.failing_unit);
    // The language is passed as an argument while texts_.language stays 0, so the French rows show
    // that unit and failure text follow the argument.
    EXPECT_EQ(load_text_set(texts_, c.language, c.kind), Status::text_unit(c.failing_unit));
    EXPECT_EQ(platform_.out, c.out);
    EXPECT_EQ(platform_.err, "");
  }
}

TEST_F(TextsTest, OnlyTheUnitAskedForIsLoaded) {
  // Unit 2 is the French text set. English uses units 1 and 4 and German 3 and 6, so neither may
  // notice that it fails.
  platform_.fail_text_unit(2);
  for (std::uint8_t language : Languages{0, 2}) {
    texts_.language = language;
    EXPECT_TRUE(use_text_set(texts_).ok());
    EXPECT_TRUE(load_error_texts(texts_).ok());
  }
  EXPECT_EQ(platform_.out, "");
}

TEST_F(TextsTest, PrintFileErrorLoadsTheErrorTextsFirst) {
  platform_.fail_text_unit(5);
  texts_.language = 1;
  // With e equal to 0 there is no message to print, yet the failure is returned, because the load
  // comes before the check of e.
  EXPECT_EQ(print_file_error(texts_, ERR_DISK_READ, 0), Status::text_unit(5));
  EXPECT_EQ(platform_.out, "Ne peut acceder au texte franwais\n");
}

TEST_F(TextsTest, AFailedLoadLeavesTheTablesAsTheyWere) {
  texts_.language = 0;
  ASSERT_TRUE(use_text_set(texts_).ok());
  // The pointer is kept, not the text, so the check after the failed load proves that the entry
  // itself was not rewritten.
  const char* truncated = texts_.message_table[MSG_TEXT_TRUNCATED];
  const std::uint8_t* menu = texts_.text_set;
  platform_.fail_text_unit(3);
  // The language is already German when the load fails. use_text_set returns before it touches
  // message_table or text_set, which leaves English tables beside language 2.
  texts_.language = 2;
  EXPECT_EQ(use_text_set(texts_), Status::text_unit(3));
  EXPECT_EQ(texts_.message_table[MSG_TEXT_TRUNCATED], truncated);
  EXPECT_EQ(texts_.text_set, menu);
  EXPECT_EQ(platform_.out, "Failed to load language overlay\n");
}

}  // namespace
}  // namespace kesto
