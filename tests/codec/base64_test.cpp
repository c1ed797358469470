#include "codec/base64.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <utility>

namespace fennex::codec {
namespace {

// The independent reference: a strict decoder written from RFC 4648, section 4, letter by letter
// rather than through a table. It accepts only the canonical text of some bytes (length a
// multiple of 4, "=" only as the last one or two letters, pad bits zero), so an encoding that
// decodes back to its input is the one and only correct encoding of it.
std::optional<int> letterValue(char letter) {
  if (letter >= 'A' && letter <= 'Z') return letter - 'A';
  if (letter >= 'a' && letter <= 'z') return letter - 'a' + 26;
  if (letter >= '0' && letter <= '9') return letter - '0' + 52;
  if (letter == '+') return 62;
  if (letter == '/') return 63;
  return std::nullopt;
}

std::optional<std::string> strictDecode(const std::string& text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
    ++padding;
  }
  std::string bytes;
  unsigned bits = 0;
  int bitCount = 0;
  for (std::size_t i = 0; i + padding < text.size(); ++i) {
    auto value = letterValue(text[i]);
    if (!value) return std::nullopt;
    bits = (bits << 6) | static_cast<unsigned>(*value);
    bitCount += 6;
    if (bitCount >= 8) {
      bitCount -= 8;
      bytes += static_cast<char>((bits >> bitCount) & 0xFF);
      bits &= (1u << bitCount) - 1;
    }
  }
  // What is left over pads the last byte out to a letter: it must be zero bits, and padding
  // must make up exactly the missing letters.
  if (bits != 0) return std::nullopt;
  if (padding != (3 - bytes.size() % 3) % 3) return std::nullopt;
  return bytes;
}

std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(byte(random));
  return bytes;
}

// RFC 4648, section 10, and vectors that reach every letter of the alphabet and every padding.
const std::pair<std::string, std::string> kVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {std::string("\0\xFF\xFE", 3), "AP/+"},  // the two non-alphanumeric letters
    {"\xFF", "/w=="},
    {"\xFF\xFF", "//8="},
    {"\xFF\xFE\xFD\xFC\xFB\xFA\xF9", "//79/Pv6+Q=="},
    // The 64 letters in order, one per 6 bits (the length keeps the leading NUL).
    {std::string(
         "\x00\x10\x83\x10\x51\x87\x20\x92\x8B\x30\xD3\x8F\x41\x14\x93\x51\x55\x97\x61\x96\x9B\x71"
         "\xD7\x9F\x82\x18\xA3\x92\x59\xA7\xA2\x9A\xAB\xB2\xDB\xAF\xC3\x1C\xB3\xD3\x5D\xB7\xE3\x9E"
         "\xBB\xF3\xDF\xBF",
         48),
     "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"},
};

TEST(Base64, KnownVectorsAndTheReferenceAgreesWithThem) {
  for (const auto& [bytes, text] : kVectors) {
    SCOPED_TRACE(text);
    EXPECT_EQ(base64Encode(bytes), text) << testing::PrintToString(bytes);
    EXPECT_EQ(strictDecode(text), bytes);
  }
  // The reference refuses what is not canonical, so a sloppy encoding cannot pass through it.
  for (const char* bad : {"Zg=", "Zh==", "Zm9=", "Zg==Zg==", "Z===", "Zm9v\n", "Zm-v", "Zm_v"}) {
    EXPECT_EQ(strictDecode(bad), std::nullopt) << bad;
  }
}

TEST(Base64, EveryLengthEncodesCanonicallyAndReadsBack) {
  std::string bytes;
  const std::string pool = randomBytes(200, 20250307);
  for (std::size_t length = 0; length <= pool.size(); ++length) {
    SCOPED_TRACE(length);
    bytes.assign(pool, 0, length);
    const std::string encoded = base64Encode(bytes);
    EXPECT_EQ(encoded.size(), 4 * ((length + 2) / 3));
    EXPECT_EQ(strictDecode(encoded), bytes);
  }
}

TEST(Base64, WholeImageWithoutLineBreaks) {
  const std::string image = randomBytes(3 * 1024 * 1024 + 1, 7);
  const std::string encoded = base64Encode(image);
  EXPECT_EQ(encoded.size(), 4 * ((image.size() + 2) / 3));
  EXPECT_EQ(encoded.find('\n'), std::string::npos);
  // A plain comparison: a failing EXPECT_EQ would diff megabytes.
  EXPECT_TRUE(strictDecode(encoded) == image);
}

}  // namespace
}  // namespace fennex::codec
