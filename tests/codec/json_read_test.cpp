/*
 * Checks where JSON reading is lenient and where it is strict. parseFirstJsonValue and
 * parseJsonDocument both return an optional that is empty when the text is refused; they differ in
 * what may follow the value. The results are ordered_json, which keeps members in a definite
 * order, and that order decides which one findMember returns when several keys match a field under
 * keyMatchesField.
 */
#include "codec/json_read.hpp"

#include <gtest/gtest.h>

#include <string>

namespace fennex::codec {
namespace {

using Json = nlohmann::ordered_json;

// Each value is dumped back as compact text, which shows where reading stopped: 200abc ends at the
// first letter and gives 200.
TEST(JsonRead, FirstValueIgnoresWhatFollows) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"a":1} trailing words)", R"({"a":1})"},
      {R"({"a":1}{"b":2})", R"({"a":1})"},
      {" \n[1,2]]]", "[1,2]"},
      {"200abc", "200"},
      {"null,", "null"},
      {R"("text"  "more")", R"("text")"},
  };
  for (const auto& [text, first] : cases) {
    SCOPED_TRACE(text);
    const auto value = parseFirstJsonValue(text);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->dump(), first);
  }
}

// Leniency about trailing text does not extend to the first value itself, so both readers are held
// to the same refusals.
TEST(JsonRead, TextsThatDoNotStartWithAValueAreRefused) {
  const std::string cases[] = {
      "",
      "   ",
      "{",
      R"({"a":})",
      "<html><body>Bad gateway</body></html>",
      "tru",
      "-",
      R"({"a":"unterminated)",
      "\xEF\xBB\xBF{}",  // a byte order mark is refused
      "{\"a\":\"raw\ncontrol\"}",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_FALSE(parseFirstJsonValue(text).has_value());
    EXPECT_FALSE(parseJsonDocument(text).has_value());
  }
}

TEST(JsonRead, DocumentAllowsWhiteSpaceButNoTrailingData) {
  EXPECT_EQ(parseJsonDocument(" \r\n\t[ 1 , {\"a\" : null} ]\n ")->dump(), R"([1,{"a":null}])");
  EXPECT_FALSE(parseJsonDocument("[1] x").has_value());
  EXPECT_FALSE(parseJsonDocument("[1][2]").has_value());
}

// Bad bytes are replaced one for one, so the cut-off character E4 B8 gives two U+FFFD, while a
// lone surrogate escape gives a single one.
TEST(JsonRead, BadTextInsideStringsReadsAsReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"\"a\xFF"
       "b\"",
       "a" + fffd + "b"},
      {"\"\xE4\xB8\"", fffd + fffd},
      {R"("\ud800")", fffd},                                   // lone high surrogate
      {R"("\udc00x")", fffd + "x"},                            // lone low surrogate
      {R"("\ud800\ud800\ude00")", fffd + "\xF0\x90\x88\x80"},  // the second pairs up
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},               // a proper pair is kept
      {R"("\\ud800")", R"(\ud800)"},  // an escaped backslash, not an escape
      {R"("q\"\ud800")", "q\"" + fffd},
      {R"("1e400")", "1e400"},  // a number inside a string is text
  };
  for (const auto& [text, decoded] : cases) {
    SCOPED_TRACE(text);
    const auto value = parseFirstJsonValue(text);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->get<std::string>(), decoded);
  }
}

// A double ends near 1.8e308, so 1e400 does not fit. The member stays a float that reads as 0, and
// code after it is still 200; failing on the range would lose the whole text.
TEST(JsonRead, NumberTooLargeForADoubleOnlySpoilsItsOwnMember) {
  const auto value = parseFirstJsonValue(R"({"big":1e400,"neg":-25e399,"tiny":1e-400,"code":200})");
  ASSERT_TRUE(value.has_value());
  EXPECT_TRUE((*value)["big"].is_number_float());
  EXPECT_EQ((*value)["big"].get<double>(), 0.0);
  EXPECT_TRUE((*value)["neg"].is_number_float());
  EXPECT_EQ((*value)["tiny"].get<double>(), 0.0);
  EXPECT_EQ((*value)["code"].get<int>(), 200);

  const std::string hugeInteger(400, '9');
  const auto list = parseJsonDocument("[" + hugeInteger + ", 7]");
  ASSERT_TRUE(list.has_value());
  EXPECT_TRUE((*list)[0].is_number_float());
  EXPECT_EQ((*list)[1].get<int>(), 7);
}

// Case is ignored, but separators and spaces count. Folding goes beyond ASCII: the two bytes C5 BF
// match the single letter s, so key and field may match with different lengths.
TEST(JsonRead, KeyMatchingFollowsGoStructFields) {
  struct Case {
    std::string key;
    std::string field;
    bool matches;
  };
  const Case cases[] = {
      {"code", "code", true},
      {"CODE", "code", true},
      {"Cover_URL", "cover_url", true},
      {"coverurl", "cover_url", false},
      {"cover-url", "cover_url", false},
      {"code ", "code", false},
      {"cod", "code", false},
      {"c0de", "code", false},
      {"me\xC5\xBF\xC5\xBF"
       "age",
       "message", true},  // U+017F folds to s
      {"\xE2\x84\xAA"
       "ind",
       "kind", true},  // U+212A folds to k
      {"\xC5\xBF", "t", false},
      {"\xC3\xA9", "e", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " / " + c.field);
    EXPECT_EQ(keyMatchesField(c.key, c.field), c.matches);
  }
}

// The third case depends on where a repeated key ends up. If code kept its first place when 3
// replaced 1, CODE would be the last match and the result would be 2.
TEST(JsonRead, LastMatchingMemberInTheTextWins) {
  const std::pair<std::string, int> cases[] = {
      {R"({"Code":1,"code":2})", 2},
      {R"({"code":2,"Code":1})", 1},
      {R"({"code":1,"CODE":2,"code":3})", 3},  // a repeated exact key moves to its last place
      {R"({"other":9,"cOdE":4,"rest":0})", 4},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    const auto value = parseFirstJsonValue(text);
    ASSERT_TRUE(value.has_value());
    const Json* member = findMember(*value, "code");
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->get<int>(), expected);
  }
  EXPECT_EQ(findMember(Json::parse(R"({"codes":1})"), "code"), nullptr);
  EXPECT_EQ(findMember(Json::parse(R"([{"code":1}])"), "code"), nullptr);
  EXPECT_EQ(findMember(Json("code"), "code"), nullptr);
}

}  // namespace
}  // namespace fennex::codec
