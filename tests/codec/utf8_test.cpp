#include "codec/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace fennex::codec {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

struct RepairCase {
  std::string input;
  std::string repaired;
};

TEST(Utf8, RepairsEachBadByteAndKeepsWellFormedText) {
  const RepairCase cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"中文 😀 \u2028 \xEF\xBF\xBD", "中文 😀 \u2028 \xEF\xBF\xBD"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\x80", kFffd},                       // stray continuation byte
      {"\xC3\xA9\x80", "\xC3\xA9" + kFffd},  // one after a complete sequence
      {"\xFF", kFffd},                       // never valid
      {"a\xE4\xB8"
       "b",
       "a" + kFffd + kFffd + "b"},                          // cut-off three-byte sequence
      {"\xE4\xB8", kFffd + kFffd},                          // cut off at the very end
      {"\xC0\xAF", kFffd + kFffd},                          // overlong "/"
      {"\xE0\x80\xAF", kFffd + kFffd + kFffd},              // overlong, three bytes
      {"\xED\xA0\x80", kFffd + kFffd + kFffd},              // UTF-16 surrogate D800
      {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},  // above U+10FFFF
      {"\xF5\x80\x80\x80", kFffd + kFffd + kFffd + kFffd},  // a lead byte only for above U+10FFFF
      {"\xF0\x9F\x98", kFffd + kFffd + kFffd},              // emoji missing its last byte
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},             // U+10FFFF itself
      // The ends of each range of second bytes: U+0800, U+D7FF, U+E000, U+10000.
      {"\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80",
       "\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80"},
      {"\xE0\x9F\xBF", kFffd + kFffd + kFffd},              // U+07FF in three bytes
      {"\xF0\x8F\xBF\xBF", kFffd + kFffd + kFffd + kFffd},  // U+FFFF in four bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    EXPECT_EQ(toValidUtf8(c.input), c.repaired);
    EXPECT_EQ(isValidUtf8(c.input), c.input == c.repaired);
    EXPECT_TRUE(isValidUtf8(toValidUtf8(c.input)));
  }
}

}  // namespace
}  // namespace fennex::codec
