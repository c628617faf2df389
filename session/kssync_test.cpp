/*
 * Checks the splitting rules, the refusals and the filling in of arguments as plain string
 * functions, without starting a program. The first two tests run tables of cases through
 * split_kssync; the last feeds its words on to kssync_arguments, as the server does.
 */
#include "session/kssync.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/protocol.h"

namespace kesto {
namespace {

using Words = std::vector<std::string>;

// KSSYNC as the user writes it, and the words the server runs.
TEST(Kssync, SplitsIntoWordsWithoutAShell) {
  // The texts are C++ literals, so their backslashes are doubled: the splitter sees "\n" in the
  // second case as two characters, not as a line feed.
  struct Case {
    const char* text;
    Words words;
  } cases[] = {
      {"kesto-ical sync %f ~/.calendars/diary --shift-years 28",
       {"kesto-ical", "sync", "%f", "/home/u/.calendars/diary", "--shift-years", "28"}},
      {"'a b' \"c \\\"d\\\" \\$x \\`y\\` \\\\ \\n\" e\\ f",
       {"a b", "c \"d\" $x `y` \\ \\n", "e f"}},
      {"  prog\t'%%f'\n", {"prog", "%%f"}},
      {"", {}},
      {" \t ", {}},
      {"~", {"/home/u"}},
      {"x a~b '~/q' \"~\" \\~", {"x", "a~b", "~/q", "~", "~"}},
      {"x 'it''s' \"\"", {"x", "its", ""}},
      {"x '$(rm -rf ~); `id` | a & b > c'", {"x", "$(rm -rf ~); `id` | a & b > c"}},
      {"x *.ics ?", {"x", "*.ics", "?"}},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto words = split_kssync(c.text, "/home/u", error);
    // Must stop the test on failure, because the next line dereferences the optional.
    ASSERT_TRUE(words.has_value()) << c.text << ": " << error;
    EXPECT_EQ(*words, c.words) << c.text;
  }
}

// What would need a shell, or is not ours, is refused with what and where.
TEST(Kssync, RefusesWhatItCannotMeanAsWritten) {
  // error is a fragment that the message must contain, so a case may check the reason alone or the
  // position as well. In "sync %f; rm x" the ; has offset 7, hence character 8.
  struct Case {
    const char* text;
    // Varies because an empty or relative home must make a leading ~ fail.
    const char* home;
    const char* error;
  } cases[] = {
      {"sync %f; rm x", "/h", "a ; would need a shell; quote it or leave it out (at character 8)"},
      {"sync %f | tee log", "/h", "a | would need a shell"},
      {"sync $HOME/cal", "/h", "a $ would need a shell"},
      {"sync `pwd`", "/h", "a ` would need a shell"},
      {"sync > log", "/h", "a > would need a shell"},
      {"sync < in", "/h", "a < would need a shell"},
      {"(sync)", "/h", "a ( would need a shell; quote it or leave it out (at character 1)"},
      {"sync &", "/h", "a & would need a shell"},
      {"sync \"$HOME\"", "/h", "a $ in \"...\" would need a shell; write \\$"},
      {"sync \"`id`\"", "/h", "a ` in \"...\" would need a shell"},
      {"sync 'open", "/h", "a ' is left open (at character 6)"},
      {"sync \"open", "/h", "a \" is left open (at character 6)"},
      {"sync x\\", "/h", "a \\ ends it (at character 7)"},
      {"sync ~root/cal", "/h", "~user is not expanded"},
      {"sync ~/cal", "", "a ~ stands for HOME, and HOME is no absolute directory"},
      {"sync ~/cal", "relative", "HOME is no absolute directory"},
      {"sync %s", "/h", "the word \"%s\" holds a % other than %f, %k and %%"},
      {"sync 100%", "/h", "the word \"100%\" holds a %"},
      {"sync '%F'", "/h", "holds a % other than"},
      {"'' %f", "/h", "the program's name is empty"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(split_kssync(c.text, c.home, error).has_value()) << c.text;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.text << ": " << error;
  }
}

// %f is the whole path in one argument, whatever it holds (a % of its own
// included); %k the kind; %% a percent sign.
TEST(Kssync, PutsThePathInWhole) {
  std::string error;
  // value() throws when the text is refused, which fails the test before words is used.
  const auto words =
      split_kssync("sync %f --kind %k --file=%f '100%%' %%f", "/home/u", error).value();
  // Holds blanks, shell characters and a %f of its own: a second split or a second filling in
  // would change it.
  const std::string path = "/d/-rf; $(touch X) `id` 50%f.TXT";
  // '100%%' comes out as 100%, and %%f as a literal %f rather than the path.
  EXPECT_EQ(kssync_arguments(words, path, FILE_KIND_TEXT),
            (Words{"sync", path, "--kind", "text", "--file=" + path, "100%", "%f"}));
  // Index 3 is the word after --kind, where %k was.
  EXPECT_EQ(kssync_arguments(words, "/d/A.SK", FILE_KIND_SIDEKICK)[2 + 1], "sidekick");
  EXPECT_EQ(kssync_arguments(words, "/d/A.SK", 7)[3], "sidekick");  // any kind but 0
}

}  // namespace
}  // namespace kesto
