/*
 * Tests RegexObject, which runs a pattern over a GBK text and keeps every match, its groups and
 * their byte offsets for later reads. Search takes the pattern, the subject and flags for case,
 * multi-line, global search and a quote marker. Reads then come from MatchText, SubMatchText,
 * MatchCount and Replace, with matches and groups numbered from 1. The cases cover stored patterns
 * over fixture pages, byte positions after two-byte characters, empty texts, dialect rules,
 * refused patterns, copies, and a match limit on runaway backtracking.
 */
#include "script/regex_object.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "script_test_support.h"
#include "text/charset.h"

namespace morvane {
namespace {

using test::G;
using test::ReadFixture;

// The patterns the resolvers and the fetcher pass, with every flag omitted.
const std::string kHostPattern = R"((http[s]*\://.*?)/)";
// The groups take the uid, then the first and third quoted arguments of the call. [\s\S]*? lets
// the gap cross line breaks, which "." cannot, as the last page case shows.
const std::string kChengtongPattern =
    R"(abuse\?uid\=(.*?)&[\s\S]*?free\_down\('(.*?)',\s0,\s'(.*?)')";
const std::string kFramePattern = R"re(ifr2"\sname="[\s\S]*?"\ssrc="\/(.*?)")re";
// Four lazy groups, each the quoted value after "= '", with any text, line breaks included,
// between them.
const std::string kFormPattern =
    R"(=\s'(.*?)';[\S\s]*?=\s'(.*?)'[\S\s]*?=\s'(.*?)'[\S\s]*?=\s'(.*?)')";
// Takes the name after charset=, skipping one optional non-word character such as a quote. [-\w]+
// stops at the first byte that is not an ASCII letter, digit, "_" or "-".
const std::string kCharsetPattern = R"(<meta.+?charset=[^\w]?([-\w]+))";

TEST(RegexObjectTest, SystemPatternsOverPages) {
  const struct {
    const char* what;
    std::string pattern;
    Text subject;
    std::vector<Text> groups;  // empty: no match expected
  } cases[] = {
      {"host of a share address",
       kHostPattern,
       "https://url89.ctfile.com/f/1234-5678-9a0b?p=1",
       {"https://url89.ctfile.com"}},
      {"chengtong page, line breaks in the gap",
       kChengtongPattern,
       ReadFixture("chengtong_share.html"),
       {"1234567", "987654321", "7d9e1f0a3b5c"}},
      {"lanzou share page frame",
       kFramePattern,
       ReadFixture("lanzou_share.html"),
       {"fn?UDZTblhvCjdQAF1tVTYANgNqU2EAbgBpVGYBalMx"}},
      {"lanzou frame page form values",
       kFormPattern,
       ReadFixture("lanzou_frame.html"),
       {"downprocess", "123456789", "VDNWOgswBDMGCVNjU2BSMl", "Zb5n"}},
      {"meta charset in capitals",
       kCharsetPattern,
       R"(<HTML><HEAD><META HTTP-EQUIV="Content-Type" CONTENT="text/html; CHARSET=gb2312">)",
       {"gb2312"}},
      {"html5 meta charset", kCharsetPattern, R"(<meta charset="utf-8" />)", {"utf-8"}},
      // \w stays ASCII: the name ends where the Chinese title begins.
      {"charset followed by Chinese", kCharsetPattern, G("<meta charset=gbk中文标题>"), {"gbk"}},
      {"'.' stops at CR", kCharsetPattern, "<meta name=a\r\ncharset=utf-8>", {}},
      {"'.' cannot span the chengtong gap",
       R"(abuse\?uid\=(.*?)&.*?free\_down\('(.*?)',\s0,\s'(.*?)')",
       ReadFixture("chengtong_share.html"),
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RegexObject regex;
    // Search returns true for an accepted pattern even when nothing matches, so the no-match cases
    // pass this check and then expect zero matches.
    ASSERT_TRUE(regex.Search(c.pattern, c.subject));
    if (c.groups.empty()) {
      EXPECT_EQ(regex.MatchCount(), 0);
      EXPECT_EQ(regex.SubMatchText(1, 1), "");
      continue;
    }
    EXPECT_EQ(regex.MatchCount(), 1);
    // SubMatchCount counts the groups in the pattern, and the group texts are read from the first
    // match.
    EXPECT_EQ(regex.SubMatchCount(), static_cast<int>(c.groups.size()));
    for (std::size_t i = 0; i < c.groups.size(); ++i) {
      EXPECT_EQ(regex.SubMatchText(1, static_cast<int>(i + 1)), c.groups[i]) << "group " << i + 1;
    }
  }
}

TEST(RegexObjectTest, PositionsAreGbkByteOffsets) {
  // The chengtong fixture has Chinese text before the match, so the byte
  // offset is larger than the character offset.
  const Text page = ReadFixture("chengtong_share.html");
  RegexObject regex;
  ASSERT_TRUE(regex.Search(kChengtongPattern, page));
  // Preset to -9 so each check shows that the call wrote the position.
  Position position = -9;
  EXPECT_EQ(regex.MatchText(1, &position).substr(0, 17), "abuse?uid=1234567");
  // These are byte offsets into the GBK page, which page.find gives directly.
  EXPECT_EQ(position, static_cast<Position>(page.find("abuse?uid=")));
  EXPECT_EQ(regex.SubMatchText(1, 3, &position), "7d9e1f0a3b5c");
  EXPECT_EQ(position, static_cast<Position>(page.find("7d9e1f0a3b5c")));

  // The offset of the text itself, also where a search for the text from
  // the match's character offset would start inside a two-byte character
  // or find an earlier copy of it.
  const struct {
    const char* what;
    Text pattern;
    Text subject;
    bool caseSensitive;
    int subIndex;  // 0: the whole match
    Text text;
    Position position;
  } cases[] = {
      {"after one Chinese character", "abc", G("中abc"), false, 0, "abc", 2},
      {"after two Chinese characters", "abc", G("中文abc中"), false, 0, "abc", 4},
      {"group after Chinese text", G("c(中)"), G("中文abc中"), false, 1, G("中"), 7},
      {"group later than an equal text", "x(a)", "axa", false, 1, "a", 2},
      {"case-insensitive after a capital", "x$", G("中中Xx"), false, 0, "x", 5},
      {"case-sensitive", "x$", G("中中Xx"), true, 0, "x", 5},
  };
  // Each case needs the offset of the text in bytes. In the first case, one two-byte character
  // puts abc at 2. In "axa", the group a sits at 2, although a plain search for "a" would find 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RegexObject object;
    ASSERT_TRUE(object.Search(c.pattern, c.subject, c.caseSensitive));
    ASSERT_GE(object.MatchCount(), 1);
    position = -9;
    const Text text = c.subIndex == 0 ? object.MatchText(1, &position)
                                      : object.SubMatchText(1, c.subIndex, &position);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(position, c.position);
  }
}

// An empty text is found wherever a byte search for it starts, and the first
// position is what such a search reports: 0, unless the subject has no byte
// at or after the start of the match (or, without a match, of the subject).
TEST(RegexObjectTest, EmptyTextsReadPositionZero) {
  // Far from any real group index, so the table can use it to mark a read with MatchText.
  constexpr int kWholeMatch = -100;  // read with MatchText
  const struct {
    const char* what;
    Text pattern;
    Text subject;
    int matchIndex;
    int subIndex;
    Position position;
  } cases[] = {
      {"group that took no part", "(x)?b", "ab", 1, 1, 0},
      {"group that took no part, after Chinese text", G("(x)?文"), G("中文中"), 1, 1, 0},
      {"group that took no part in a later match", R"((\d)-(\d)(x)?)", "1-2x 3-4x 5-6", 3, 3, 0},
      {"group that matched nothing", "a(x*)b", "zzab", 1, 1, 0},
      {"empty match at the end", "$", "abc", 1, kWholeMatch, 0},
      {"empty match after Chinese text", "$", G("中文"), 1, kWholeMatch, 0},
      {"group beyond the pattern", "(b)", "ab", 1, 2, 0},
      {"group 0", "(b)", "ab", 1, 0, 0},
      {"match beyond the last", "b", "abc", 2, kWholeMatch, 0},
      {"match 0", "b", "abc", 0, kWholeMatch, 0},
      {"group of a match beyond the last", "(b)", "ab", 2, 1, 0},
      {"no match at all", "(z)", "ab", 1, 1, 0},
      {"rejected pattern", "(", "ab", 1, 1, 0},
      // Nothing at or after the start.
      {"empty match in an empty subject", "^", "", 1, kWholeMatch, -2},
      {"group that took no part in an empty subject", "^(x)?", "", 1, 1, -2},
      {"no match in an empty subject", "(z)", "", 1, 1, -2},
  };
  // Every case reads an empty text, and the position is preset to -9 to show that the call sets
  // it: to 0, or to -2 when the subject is empty.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RegexObject regex;
    // The result is ignored, because a refused pattern must still give empty reads.
    regex.Search(c.pattern, c.subject);
    Position position = -9;
    const Text text = c.subIndex == kWholeMatch
                          ? regex.MatchText(c.matchIndex, &position)
                          : regex.SubMatchText(c.matchIndex, c.subIndex, &position);
    EXPECT_EQ(text, "");
    EXPECT_EQ(position, c.position);
  }
  // A RegexObject that never searched reads like a search in an empty subject.
  RegexObject fresh;
  Position position = -9;
  EXPECT_EQ(fresh.SubMatchText(1, 1, &position), "");
  EXPECT_EQ(position, -2);
}

TEST(RegexObjectTest, DialectDetails) {
  const struct {
    const char* what;
    Text pattern;
    Text subject;
    bool caseSensitive;
    bool multiline;
    Text firstMatch;  // empty: no match expected
  } cases[] = {
      {"'.' takes a whole Chinese character", G("中(.)文"), G("中国文"), false, true, G("中国文")},
      {"\\w is ASCII only", R"(\w+)", G("中文abc_1"), false, true, "abc_1"},
      {"\\s is ASCII only", R"(a\sb)", G("a　b"), false, true, ""},
      {"ignore case by default", "ABC", "xabcx", false, true, "abc"},
      {"case-sensitive when asked", "ABC", "xabcx", true, true, ""},
      {"multi-line by default", "^b$", "a\nb\nc", false, true, "b"},
      {"single line when asked", "^b$", "a\nb\nc", false, false, ""},
      {"$ before CR", "a$", "a\r\nb", false, true, "a"},
      {"escaped punctuation is literal", R"(\:\=\_\/\'\?)", R"(x:=_/'?)", false, true, R"(:=_/'?)"},
      {"[-\\w] with a leading hyphen", R"([-\w]+)", "  x-y_z ", false, true, "x-y_z"},
      {"\\u escapes a UTF-16 unit", R"(\u4e2d)", G("a中"), false, true, G("中")},
      {"lazy span over 100 KB", R"(<b>[\s\S]*?</b>)", "<b>" + std::string(100000, '\n') + "</b>",
       false, true, "<b>" + std::string(100000, '\n') + "</b>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RegexObject regex;
    ASSERT_TRUE(regex.Search(c.pattern, c.subject, c.caseSensitive, c.multiline));
    EXPECT_EQ(regex.MatchCount(), c.firstMatch.empty() ? 0 : 1);
    // Each case checks only the first match. An empty firstMatch means no match at all, so
    // MatchText(1) must then be empty too.
    EXPECT_EQ(regex.MatchText(1), c.firstMatch);
  }
}

TEST(RegexObjectTest, RejectedPatternsGiveNeutralValues) {
  for (const char* pattern : {"(abc", "a)", "[a", "*a", "a{2,1}", R"(\C)", R"(x\)"}) {
    SCOPED_TRACE(pattern);
    RegexObject regex;
    // Every pattern here is refused, and afterwards all reads give zero or empty text, Replace
    // included.
    EXPECT_FALSE(regex.Search(pattern, "abc a) [a"));
    EXPECT_EQ(regex.MatchCount(), 0);
    EXPECT_EQ(regex.SubMatchCount(), 0);
    EXPECT_EQ(regex.MatchText(1), "");
    EXPECT_EQ(regex.Replace("x"), "");
    // The engine holds the pattern even when it rejects it.
    EXPECT_EQ(regex.GetPattern(), pattern);
  }
  RegexObject fresh;
  EXPECT_EQ(fresh.GetPattern(), "");
  EXPECT_EQ(fresh.MatchCount(), 0);
  EXPECT_EQ(fresh.Replace("x"), "");
}

TEST(RegexObjectTest, IndexesOutOfRangeGiveEmptyText) {
  RegexObject regex;
  // Gives two matches, "1-2" and "3-4x", with three groups each; the third group took part only in
  // the second match.
  ASSERT_TRUE(regex.Search(R"((\d)-(\d)(x)?)", "1-2 3-4x"));
  ASSERT_EQ(regex.MatchCount(), 2);
  EXPECT_EQ(regex.SubMatchCount(), 3);
  EXPECT_EQ(regex.SubMatchText(2, 3), "x");
  EXPECT_EQ(regex.SubMatchText(1, 3), "");  // optional group that took no part
  EXPECT_EQ(regex.SubMatchText(1, 4), "");
  EXPECT_EQ(regex.SubMatchText(0, 1), "");
  EXPECT_EQ(regex.SubMatchText(3, 1), "");
  EXPECT_EQ(regex.SubMatchText(1, 0), "");
  EXPECT_EQ(regex.SubMatchText(-1, 1), "");
  EXPECT_EQ(regex.MatchText(0), "");
  EXPECT_EQ(regex.MatchText(3), "");
  Position position = 0;
  // 3-4x begins at byte 4 of "1-2 3-4x".
  EXPECT_EQ(regex.MatchText(2, &position), "3-4x");
  EXPECT_EQ(position, 4);

  // A pattern that matches nothing is still accepted, so Search returns true.
  ASSERT_TRUE(regex.Search("nothing", "abc"));
  EXPECT_EQ(regex.MatchCount(), 0);
  EXPECT_EQ(regex.SubMatchCount(), 0);
  EXPECT_EQ(regex.SubMatchText(1, 1), "");
}

TEST(RegexObjectTest, SecondSearchLeavesNoTrace) {
  RegexObject regex;
  ASSERT_TRUE(regex.Search(R"((a)(b)(c))", "abc abc abc"));
  ASSERT_EQ(regex.MatchCount(), 3);
  // After three matches with three groups each, the second search must show only its own one match
  // and one group.
  ASSERT_TRUE(regex.Search(R"(x(y))", "xy"));
  EXPECT_EQ(regex.MatchCount(), 1);
  EXPECT_EQ(regex.SubMatchCount(), 1);
  EXPECT_EQ(regex.SubMatchText(1, 2), "");
  EXPECT_EQ(regex.SubMatchText(2, 1), "");
  // Replace works on the new subject "xy", whose one match becomes "-".
  EXPECT_EQ(regex.Replace("-"), "-");
  // A refused pattern after a good search also clears the matches.
  EXPECT_FALSE(regex.Search("(", "xy"));
  EXPECT_EQ(regex.MatchCount(), 0);
}

TEST(RegexObjectTest, QuoteMarker) {
  const Text subject = R"(<a name="file" href="/d/1">)";
  const Text pattern = G("name=#引号(.*?)#引号");
  RegexObject regex;
  // The last argument turns the marker text in the pattern into a double quote, and GetPattern
  // returns the pattern as rewritten.
  ASSERT_TRUE(regex.Search(pattern, subject, false, true, true, true));
  EXPECT_EQ(regex.SubMatchText(1, 1), "file");
  EXPECT_EQ(regex.GetPattern(), R"re(name="(.*?)")re");
  // Without the flag the marker is matched as plain text, so nothing matches and the pattern is
  // stored as given.
  ASSERT_TRUE(regex.Search(pattern, subject));
  EXPECT_EQ(regex.MatchCount(), 0);
  EXPECT_EQ(regex.GetPattern(), pattern);
}

TEST(RegexObjectTest, Replace) {
  const struct {
    const char* what;
    Text pattern;
    Text subject;
    bool global;
    Text replacement;
    Text expected;
  } cases[] = {
      {"global removes every match", "an", "banana", true, "", "ba"},
      {"non-global replaces the first", "an", "banana", false, "", "bana"},
      {"groups", R"((\w+)@(\w+))", "x a@b y c@d", true, "$2 at $1", "x b at a y d at c"},
      {"whole match and dollar", "o", "foo", true, "[$&$$]", "f[o$][o$]"},
      {"group beyond the pattern stays literal", "(o)", "fo", true, "$1$2$x$", "fo$2$x$"},
      {"Chinese", G("中"), G("中a中"), true, G("文"), G("文a文")},
      {"empty matches advance a whole character", "x*", G("axxb中"), true, "-", G("-a--b-中-")},
      {"an empty match after the start is found once", "(?=b)", "aab", true, "-", "aa-b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RegexObject regex;
    // The fifth argument of Search chooses a global search. Replace then rewrites that search's
    // subject, where $n stands for a group, $& for the whole match and $$ for a dollar, and a
    // group number past the pattern stays literal.
    ASSERT_TRUE(regex.Search(c.pattern, c.subject, false, true, c.global));
    // Each replacement runs twice to show that Replace reads the stored matches without changing
    // them.
    EXPECT_EQ(regex.Replace(c.replacement), c.expected);
    EXPECT_EQ(regex.Replace(c.replacement), c.expected) << "readers change nothing";
  }
}

TEST(RegexObjectTest, EmptyMatchesEndTheGlobalLoop) {
  RegexObject regex;
  ASSERT_TRUE(regex.Search("x*", G("axxb中")));
  // Over a, xx, b and the two-byte character, x* gives five matches: empty before a, xx, empty
  // before b, empty before the character and empty at the end. No empty match falls inside the
  // character.
  ASSERT_EQ(regex.MatchCount(), 5);
  EXPECT_EQ(regex.MatchText(2), "xx");
  EXPECT_EQ(regex.MatchText(5), "");
  ASSERT_TRUE(regex.Search("", "abc"));
  // The empty pattern matches at each of the four positions, 0 to 3, of abc.
  EXPECT_EQ(regex.MatchCount(), 4);
}

TEST(RegexObjectTest, CopiesShareMatchesAndKeepTheirSubject) {
  RegexObject original;
  ASSERT_TRUE(original.Search(R"((\d+))", "a12b345"));
  RegexObject copy(original);
  // The original searches again, and the copy must keep its matches, its pattern and its own
  // subject.
  ASSERT_TRUE(original.Search("z", "zzz"));
  EXPECT_EQ(copy.MatchCount(), 2);
  EXPECT_EQ(copy.SubMatchText(2, 1), "345");
  // Replace uses the copy's subject a12b345, so both digit runs become #.
  EXPECT_EQ(copy.Replace("#"), "a#b#");
  EXPECT_EQ(copy.GetPattern(), R"((\d+))");
  RegexObject assigned;
  assigned = copy;
  Position position = 0;
  EXPECT_EQ(assigned.MatchText(2, &position), "345");
  EXPECT_EQ(position, 4);
  RegexObject moved(std::move(assigned));
  EXPECT_EQ(moved.MatchCount(), 2);
}

TEST(RegexObjectTest, MatchLimitEndsPathologicalSearches) {
  const struct {
    const char* pattern;
    Text subject;
    int matches;  // found before the limit
  } cases[] = {
      {"(a+)+$", std::string(40, 'a') + "b", 0},
      {"(x+x+)+y", std::string(40, 'x') + "zy", 0},
      {"(a|aa)+$", std::string(60, 'a') + "b", 0},
      {"c|(a+)+$", "c" + std::string(40, 'a') + "b", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    RegexObject regex;
    // Each subject ends so that the nested quantifiers backtrack exponentially. The limit ends the
    // search, which still reports success and keeps the matches found before it; in the last case,
    // c matches at the start first.
    EXPECT_TRUE(regex.Search(c.pattern, c.subject));
    EXPECT_EQ(regex.MatchCount(), c.matches);
  }
}

TEST(RegexObjectTest, BrokenGbkSubjectIsSafe) {
  // 81 22 is no GBK character: the lead byte alone becomes a replacement
  // character and the quote stays a quote, at its own byte.
  RegexObject regex;
  // The subject is a lone lead byte, a quote, b, and a trailing lead byte with nothing after it.
  ASSERT_TRUE(regex.Search("(.)b", "\x81\"b\xD6"));
  EXPECT_EQ(regex.SubMatchText(1, 1), "\"");
  Position position = 0;
  EXPECT_EQ(regex.MatchText(1, &position), "\"b");
  // Position 1 is the quote's own byte, right after the lone lead byte.
  EXPECT_EQ(position, 1);
  EXPECT_EQ(regex.SubMatchText(1, 1, &position), "\"");
  EXPECT_EQ(position, 1);
}

}  // namespace
}  // namespace morvane
