// The state file of a sync: every kind of line through format and parse,
// fields that need escaping, and the states that are refused.
#include "formats/ical/sync_state.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "entry/entry_value.h"
#include "entry/sort.h"
#include "formats/ical/ical_fixture.h"

namespace kesto::ical {
namespace {

using testing::entry;

// Builds the one state that the round trip, the look and the refusals all start from. It holds at
// least one of each repeated line (item, occ, held, unsynced, removed), with values picked to
// reach the escapes and the "-" fields. The tests compare literal pieces of its text, so a value
// changed here must be changed in their expectations too.
SyncState sample() {
  SyncState s;
  s.diary = "/home/me/My Diary/DIARY.TXT";
  s.vdir = "/home/me/.calendars/diary";
  s.shift_years = 28;
  s.diary_hash = 0x0123456789abcdefull;
  // The file name holds "%20" as plain bytes, so the state has to escape its "%" again; a reader
  // that unescaped twice would turn it into a space.
  s.items.push_back({"uid with space@x",
                     "uid%20with%20space@x.ics",
                     42,
                     "1f.2a.5f5e100.5f5e101",
                     true,
                     {{1, ":20260312T080000Z", record_of(entry(1998, 3, 12, 9, 0, "Team 100%"))},
                      {2, ";VALUE=DATE:20260319", record_of(entry(1998, 3, 19, 0, 0, "-"))}}});
  // The empty stamp and the empty start are both written "-", and both must come back as "", not
  // as a dash.
  s.items.push_back({"plain",
                     "plain.ics",
                     7,
                     "",
                     false,
                     {{1, "", record_of(entry(1998, 3, 12, 9, 0, "Caf\x82 \xE1", 16))}}});
  // The pairs count from 0, while an occurrence's event counts from 1: {0, 0} is the "Team 100%"
  // occurrence of the first item and {1, 0} the only one of "plain". Their order is part of the
  // state, since the vectors are compared element by element.
  s.held.push_back(
      {record_of(entry(1998, 3, 12, 9, 0, "Team 100%+Caf\x82 \xE1", 16)), {{0, 0}, {1, 0}}});
  s.held.push_back({record_of(entry(1998, 3, 19, 0, 0, "-")), {{0, 1}}});
  s.unsynced.push_back(record_of({0, 1, 30, 25, 61, 99, "odd\ttext\n"}));  // no valid date
  s.removed.push_back(record_of(entry(1998, 3, 20, 10, 0, "Gone")));
  return s;
}

TEST(SyncState, EveryLineKindRoundTripsAndReadsAsText) {
  const SyncState s = sample();
  const std::string text = format_state(s);
  std::string error;
  const std::optional<SyncState> back = parse_state(text, error);
  // An ASSERT, as the lines below dereference the optional.
  ASSERT_TRUE(back.has_value()) << error;
  EXPECT_EQ(*back, s);
  // Formatting what was parsed must give the same bytes, so that a state read and written again
  // unchanged does not drift.
  EXPECT_EQ(format_state(*back), text);
  EXPECT_NE(text.find("diary /home/me/My%20Diary/DIARY.TXT\n"), std::string::npos) << text;
  EXPECT_NE(text.find("item plain plain.ics 0000000000000007 - -\n"), std::string::npos) << text;
  // 42 is 2a in hex, padded with zeros to 16 digits.
  EXPECT_NE(text.find(" 000000000000002a 1f.2a.5f5e100.5f5e101 l\n"), std::string::npos) << text;
  EXPECT_NE(text.find("occ 1 :20260312T080000Z 1998-03-12 09:00 0 Team%20100%25\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("occ 1 - 1998-03-12 09:00 16 Caf%82%20%E1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("held 1998-03-12 09:00 16 Team%20100%25+Caf%82%20%E1 0.0 1.0\n"),
            std::string::npos)
      << text;
  // An entry whose text is a lone dash: unescaped, it would read back as the empty text.
  EXPECT_NE(text.find(" 1998-03-19 00:00 0 %2D\n"), std::string::npos) << text;
  // The month and day bytes count from 0, so 1 and 30 come out as 02 and 31. Neither the date nor
  // 25:61 is corrected or refused, as an unsynced entry must survive just as the diary has it.
  EXPECT_NE(text.find("unsynced 1900-02-31 25:61 99 odd%09text%0A\n"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 4), "end\n");
}

// A look at the state keeps the pair and each item's file and stamp, the
// escaped ones unescaped, and nothing of the entries.
TEST(SyncState, ALookKeepsThePairAndEachItemsFileAndStamp) {
  const SyncState s = sample();
  const std::string text = format_state(s);
  // The items are views into text or into look.owned, so text has to stay alive and unchanged
  // through the checks below.
  StateLook look;
  std::string error;
  ASSERT_TRUE(look_at_state(text, look, error)) << error;
  EXPECT_EQ(look.diary, s.diary);
  EXPECT_EQ(look.vdir, s.vdir);
  EXPECT_EQ(look.shift_years, 28);
  EXPECT_EQ(look.diary_hash, s.diary_hash);
  ASSERT_EQ(look.items.size(), 2u);
  EXPECT_EQ(look.items[0].file, "uid%20with%20space@x.ics");  // written uid%2520with...
  EXPECT_EQ(look.items[0].stamp, "1f.2a.5f5e100.5f5e101");
  EXPECT_EQ(look.items[1].file, "plain.ics");
  EXPECT_EQ(look.items[1].stamp, "");
}

TEST(SyncState, FieldsEscapeWhatWouldSplitThemAndNothingElse) {
  const struct {
    std::string raw, field;
  } cases[] = {{"", "-"},          {"-", "%2D"},           {"a b", "a%20b"},
               {"100%", "100%25"}, {"\x7f\xff", "%7F%FF"}, {"a-b.c@d", "a-b.c@d"}};
  // Each pair is tried in both directions, which also shows that no two of these raw fields share
  // a written form.
  for (const auto& c : cases) {
    EXPECT_EQ(escaped_field(c.raw), c.field);
    EXPECT_EQ(unescaped_field(c.field), c.raw);
  }
  // The empty field is refused because an empty value is written "-"; "%" and "%2" are cut
  // escapes, "%zz" has no hex digits, and the last two hold bytes that would have been escaped.
  for (const char* bad : {"", "%", "%2", "%zz", "a b", "\xff"}) {
    EXPECT_FALSE(unescaped_field(bad).has_value()) << bad;
  }
}

TEST(SyncState, WhatIsNoWholeStateOfThisVersionIsRefused) {
  const std::string good = format_state(sample());
  // Finds the first match anywhere in the text, not only at a line's start. That works while no
  // earlier field of the sample contains the word, so a path with "shift" in it would make the
  // cases cut in the wrong place.
  const auto line = [&](const std::string& start) { return good.find(start); };
  // Each damaged text differs from the good one in one spot, so that the reason is unambiguous.
  // Cutting 4 bytes drops "end\n", cutting 1 only its newline; "5.0" names a sixth item where
  // there are two, and 256 is one more than the alarm byte holds.
  const struct {
    std::string text;
    const char* why;
  } cases[] = {
      {"", "empty"},
      {"something else\n", "not a sync state"},
      {"kesto-vdir-sync 2\n" + good.substr(good.find('\n') + 1), "version 2"},
      {good.substr(0, good.size() - 4), "no end line"},
      {good.substr(0, good.size() - 1), "its last line has no end"},
      {good + "item x x.ics 0000000000000000 - -\n", "lines after the end"},
      {good.substr(0, line("held ")) + "held 1998-03-12 09:00 0 X 5.0\n" +
           good.substr(line("held ")),
       "an occurrence that is not there"},
      {good.substr(0, line("item ")) + "occ 1 - 1998-03-12 09:00 0 X\n" +
           good.substr(line("item ")),
       "an occurrence before any item"},
      {good.substr(0, line("unsynced")) + "unsynced 1998-03-12 9:00 0 X\n" +
           good.substr(line("unsynced")),
       "a bad entry"},
      {good.substr(0, line("held ")) + "held 1998-03-12 09:00 0 %ZZ 0.0\n" +
           good.substr(line("held ")),
       "a bad entry"},
      {good.substr(0, line("removed")) + "removed 1998-03-12 09:00 256 X\n" +
           good.substr(line("removed")),
       "a bad entry"},
      {good.substr(0, line("occ ")) + "occ 0 - 1998-03-12 09:00 0 X\n" + good.substr(line("occ ")),
       "a bad occurrence"},
      {good.substr(0, line("item ")) + "item x x.ics 00000000000000zz - -\n" +
           good.substr(line("item ")),
       "a bad item"},
      {good.substr(0, good.size() - 4) + "\nend\n", "not a line of the state"},
      {good.substr(0, line("shift")) + "shift x\n" +
           good.substr(good.find('\n', line("shift")) + 1),
       "no shift line"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(parse_state(c.text, error).has_value()) << c.why;
    // Only a part of the message is compared, leaving its other wording free; the look's error
    // below must match the whole of it.
    EXPECT_NE(error.find(c.why), std::string::npos) << c.why << ": " << error;
    // A look refuses what a whole reading refuses, for the same reason.
    StateLook look;
    std::string looked;
    EXPECT_FALSE(look_at_state(c.text, look, looked)) << c.why;
    EXPECT_EQ(looked, error) << c.why;
  }
}

TEST(SyncState, EachPairHasAFileOfItsOwnUnderTheStateHome) {
  const char* saved_xdg = std::getenv("XDG_STATE_HOME");
  const char* saved_home = std::getenv("HOME");
  // Copied before the first setenv, which may invalidate what getenv returned; afterwards the
  // pointers serve only to tell whether the variables were set.
  const std::string xdg = saved_xdg ? saved_xdg : "", home = saved_home ? saved_home : "";
  setenv("XDG_STATE_HOME", "/state", 1);
  const std::string a = state_file_of("/d/DIARY.TXT", "/c/diary");
  // rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(a.rfind("/state/kesto/sync-", 0), 0u) << a;
  EXPECT_EQ(a.substr(a.size() - 6), ".state");
  // One path of the pair changes at a time, showing that the name depends on both.
  EXPECT_NE(state_file_of("/d/DIARY.TXT", "/c/work"), a);
  EXPECT_NE(state_file_of("/d/OTHER.TXT", "/c/diary"), a);
  setenv("XDG_STATE_HOME", "relative", 1);  // ignored, as the XDG rules say
  setenv("HOME", "/home/me", 1);
  EXPECT_EQ(state_file_of("/d/DIARY.TXT", "/c/diary").rfind("/home/me/.local/state/kesto/", 0), 0u);
  unsetenv("XDG_STATE_HOME");
  unsetenv("HOME");
  EXPECT_EQ(state_file_of("/d/DIARY.TXT", "/c/diary"), "");
  // The environment belongs to the whole process, so later tests would see what is left here. A
  // variable that was not set before stays unset from above. The checks are EXPECTs, which do not
  // return early and skip this.
  if (saved_xdg) setenv("XDG_STATE_HOME", xdg.c_str(), 1);
  if (saved_home) setenv("HOME", home.c_str(), 1);
}

}  // namespace
}  // namespace kesto::ical
