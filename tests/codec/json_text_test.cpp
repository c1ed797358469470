/*
 * Fixes the exact bytes that compactJson and indentedJson write for strings, numbers and nested
 * documents. One table of strings serves two tests: the first compares the output with expected
 * text, the second reads it back with another parser. sampleDocument likewise feeds both layouts,
 * which must differ in white space alone.
 */
#include "codec/json_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "codec/utf8.hpp"

namespace fennex::codec {
namespace {

using Json = nlohmann::ordered_json;

// The input may hold NUL or broken UTF-8; a literal with a NUL needs an explicit length or it
// would be cut there. The quoted text is the complete output, outer quotes included.
struct QuoteCase {
  std::string input;
  std::string quoted;  // with <, >, &, U+2028, U+2029 and control characters escaped
};

const QuoteCase kQuoteCases[] = {
    {"", R"("")"},
    {"a b #/%+?=", R"("a b #/%+?=")"},
    {R"(<a href="x">&</a>)", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
    {R"(back\slash)", R"("back\\slash")"},
    {"line\nfeed\rreturn\ttab", R"("line\nfeed\rreturn\ttab")"},
    {"\b\f\x01\x1f", R"("\u0008\u000c\u0001\u001f")"},
    {std::string("nul\0byte", 8), R"("nul\u0000byte")"},
    {"\x7f", "\"\x7f\""},
    {"复制打开抖音 😀", "\"复制打开抖音 😀\""},
    {"a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
    {"a\xFF"
     "b",
     R"("a\ufffdb")"},
    {"\xE4\xB8", R"("\ufffd\ufffd")"},
    {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},  // a real U+FFFD stays raw
    {"https://v.douyin.com/x/?a=1&b=2", R"("https://v.douyin.com/x/?a=1\u0026b=2")"},
};

TEST(JsonText, QuotesStringsWithHtmlSafeEscapes) {
  for (const auto& c : kQuoteCases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    EXPECT_EQ(compactJson(Json(c.input)), c.quoted);
  }
}

// Invalid bytes cannot survive the trip, so the reference is the input after toValidUtf8: the byte
// FF is written as the escape for U+FFFD and reads back as that character.
TEST(JsonText, QuotedStringsReadBackAsTheRepairedText) {
  // nlohmann's strict parser as the independent reader.
  for (const auto& c : kQuoteCases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    const Json parsed = Json::parse(compactJson(Json(c.input)));
    EXPECT_EQ(parsed.get<std::string>(), toValidUtf8(c.input));
  }
}

// The single escape sits between two long runs, so text lost or doubled on either side of it shows
// up.
TEST(JsonText, LongPlainRunsSurviveNextToEscapes) {
  const std::string run(100'000, 'A');
  EXPECT_EQ(compactJson(Json(run + "&" + run)), "\"" + run + "\\u0026" + run + "\"");
}

TEST(JsonText, NumbersAsJavaScriptPrintsThem) {
  // Expected texts are node's String(x) for the same doubles.
  const std::pair<double, const char*> cases[] = {
      {0.0, "0"},
      {1.0, "1"},
      {100.0, "100"},
      {1.0 / 3 * 100, "33.33333333333333"},
      {100.0 / 3, "33.333333333333336"},
      {0.1 + 0.2, "0.30000000000000004"},
      {12.5, "12.5"},
      {99.99999999999999, "99.99999999999999"},
      {1.0 / 3, "0.3333333333333333"},
      {0.000123, "0.000123"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {-2.5e-8, "-2.5e-8"},
      {5e-324, "5e-324"},
      {9007199254740992.0, "9007199254740992"},
      {1e20, "100000000000000000000"},
      {123456789012345678901.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {1180591620717411303424.0, "1.1805916207174113e+21"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const auto& [value, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(compactJson(Json(value)), text);
    EXPECT_EQ(std::strtod(compactJson(Json(value)).c_str(), nullptr), value);
  }
  // Negative zero keeps its sign; there is no JSON for NaN or infinities, which become null.
  EXPECT_EQ(compactJson(Json(-0.0)), "-0");
  EXPECT_EQ(compactJson(Json(std::numeric_limits<double>::quiet_NaN())), "null");
  EXPECT_EQ(compactJson(Json(-std::numeric_limits<double>::infinity())), "null");
}

Json sampleDocument() {
  Json doc = Json::object();
  doc["text"] = "a<b";
  doc["count"] = -3;
  // This is 18446744073709551615, above the int64 maximum and not exact in a double, so it comes
  // out right only if written as an unsigned integer.
  doc["big"] = std::numeric_limits<std::uint64_t>::max();
  doc["ratio"] = 1.0 / 3 * 100;
  doc["whole"] = 50.0;
  doc["flags"] = Json::array({true, false, nullptr});
  doc["empty_list"] = Json::array();
  doc["empty_object"] = Json::object();
  // A list holding one object whose member k is another list, which takes the indented form four
  // levels deep.
  doc["nested"] = Json::array({Json::object({{"k", Json::array({1})}})});
  return doc;
}

TEST(JsonText, CompactFormHasNoWhiteSpace) {
  EXPECT_EQ(compactJson(sampleDocument()),
            R"({"text":"a\u003cb","count":-3,"big":18446744073709551615,"ratio":33.33333333333333,)"
            R"("whole":50,"flags":[true,false,null],"empty_list":[],"empty_object":{},)"
            R"("nested":[{"k":[1]}]})");
  EXPECT_EQ(compactJson(Json()), "null");
  EXPECT_EQ(compactJson(Json::array()), "[]");
}

TEST(JsonText, IndentedFormMatchesMarshalIndent) {
  EXPECT_EQ(indentedJson(sampleDocument()),
            "{\n"
            "  \"text\": \"a\\u003cb\",\n"
            "  \"count\": -3,\n"
            "  \"big\": 18446744073709551615,\n"
            "  \"ratio\": 33.33333333333333,\n"
            "  \"whole\": 50,\n"
            "  \"flags\": [\n"
            "    true,\n"
            "    false,\n"
            "    null\n"
            "  ],\n"
            "  \"empty_list\": [],\n"
            "  \"empty_object\": {},\n"
            "  \"nested\": [\n"
            "    {\n"
            "      \"k\": [\n"
            "        1\n"
            "      ]\n"
            "    }\n"
            "  ]\n"
            "}");
  // Empty containers stay on one line at the top level just as they do inside a document, and no
  // newline follows the value.
  EXPECT_EQ(indentedJson(Json::array()), "[]");
  EXPECT_EQ(indentedJson(Json::object()), "{}");
  EXPECT_EQ(indentedJson(Json("x")), "\"x\"");
}

// The key holds an ampersand, a newline and an invalid byte, so it needs both the escapes and the
// UTF-8 repair.
TEST(JsonText, KeysAreEscapedLikeValues) {
  Json doc = Json::object();
  doc["a&b\n\xFF"] = 1;
  EXPECT_EQ(compactJson(doc), R"({"a\u0026b\n\ufffd":1})");
}

}  // namespace
}  // namespace fennex::codec
