#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/ascii.hpp"
#include "base/percent.hpp"
#include "base/wide_text.hpp"

namespace fennex::base {
namespace {

// Header names, schemes and tokens fold A-Z only: the characters 0x20 apart that are not letters,
// and bytes beyond ASCII (Latin-1 and UTF-8 capitals), must stay distinct.
TEST(Ascii, FoldsOnlyAsciiLetters) {
  struct Case {
    std::string_view text;
    std::string_view other;
    bool equal;
    bool textStartsWithOther;
  };
  const Case cases[] = {
      {"Content-LENGTH", "content-length", true, true},
      {"AZ", "az", true, true},
      {"@[\\]^_", "`{|}~\x7f", false, false},
      {"\xC0", "\xE0", false, false},          // À and à in Latin-1
      {"\xC3\x84", "\xC3\xA4", false, false},  // Ä and ä in UTF-8
      {"HTTPS://host", "https://", false, true},
      {"http", "https://", false, false},  // a prefix longer than the text
      {"abc", "", false, true},
      {"", "", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + std::string(c.other));
    EXPECT_EQ(equalsIgnoringCase(c.text, c.other), c.equal);
    EXPECT_EQ(equalsIgnoringCase(c.other, c.text), c.equal);
    EXPECT_EQ(startsWithIgnoringCase(c.text, c.other), c.textStartsWithOther);
  }
}

// The characters just outside each hex range are where an off-by-one would show.
TEST(Percent, HexDigitsAndTheirNeighbours) {
  const std::pair<char, int> cases[] = {
      {'0', 0},  {'9', 9},  {'a', 10},  {'f', 15},    {'A', 10},    {'F', 15},
      {'/', -1}, {':', -1}, {'`', -1},  {'g', -1},    {'@', -1},    {'G', -1},
      {' ', -1}, {'%', -1}, {'\0', -1}, {'\xff', -1}, {'\xb0', -1},
  };
  for (const auto& [c, value] : cases) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(c)));
    EXPECT_EQ(hexDigitValue(c), value);
  }
}

TEST(Percent, DecodesEscapesAndRefusesBrokenOnes) {
  struct Case {
    std::string_view text;
    bool plusIsSpace;
    std::optional<std::string> decoded;
  };
  const Case cases[] = {
      {"a%2Fb%2fc", false, "a/b/c"},
      {"%e4%B8%Ad", false, "中"},
      {"%00%FF", false, std::string("\0\xff", 2)},
      {"%2541", false, "%41"},  // a decoded '%' starts no new escape
      {"a+b%2B", false, "a+b+"},
      {"a+b%2B", true, "a b+"},
      {"", false, ""},
      {"%", false, std::nullopt},
      {"a%4", false, std::nullopt},
      {std::string_view("a%41", 3), false, std::nullopt},  // ends inside the escape
      {"%%41", false, std::nullopt},
      {"%41%", false, std::nullopt},
      {"%/0", false, std::nullopt},
      {"%0:", false, std::nullopt},
      {"%G0", true, std::nullopt},
      {"%0g", true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.plusIsSpace ? " (form)" : ""));
    EXPECT_EQ(percentDecode(c.text, c.plusIsSpace), c.decoded);
  }
}

// The Windows boundary: what the system hands back must come out as the same UTF-8, and broken
// input must become U+FFFD once per broken sequence, never vanish or swallow its neighbours.
TEST(WideText, RoundTripsAndReplacesBrokenSequences) {
  struct Case {
    std::string_view utf8;
    std::u16string_view utf16;
    std::string_view back;  // UTF-8 again
  };
  const Case cases[] = {
      {"", u"", ""},
      {"download_001.mp4", u"download_001.mp4", "download_001.mp4"},
      {"张 三\\数据", u"张 三\\数据", "张 三\\数据"},
      {"\xF0\x9F\x8E\xAC", u"\U0001F3AC", "\xF0\x9F\x8E\xAC"},  // outside the BMP: a pair
      // The first and last code point of each length.
      {"\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
       u"\u0080\u07FF\u0800\uFFFF\U00010000\U0010FFFF",
       "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
      {"a\xFF\x62", u"a\uFFFDb", "a\xEF\xBF\xBD\x62"},  // \x62: a plain "b" would join the \xFF
      {"\xE5\xBC", u"\uFFFD", "\xEF\xBF\xBD"},          // cut short at the end
      {"\xE5\xBCx", u"\uFFFDx", "\xEF\xBF\xBDx"},       // cut short, then ASCII kept
      {"\xE5\xBC\xE5\xBC\x80", u"\uFFFD开", "\xEF\xBF\xBD开"},    // cut short by the next character
      {"\xC0\xAF", u"\uFFFD\uFFFD", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
      {"\xED\xA0\x80", u"\uFFFD", "\xEF\xBF\xBD"},                // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD", "\xEF\xBF\xBD"},            // beyond U+10FFFF
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.utf8)));
    EXPECT_EQ(utf16FromUtf8(c.utf8), c.utf16);
    EXPECT_EQ(utf8FromUtf16(c.utf16), c.back);
  }
  // An unpaired surrogate from the system.
  EXPECT_EQ(utf8FromUtf16(u"x\xD800y"), "x\xEF\xBF\xBDy");
  EXPECT_EQ(utf8FromUtf16(std::u16string(1, static_cast<char16_t>(0xDC00))), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace fennex::base
