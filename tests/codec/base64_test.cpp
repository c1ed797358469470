#include "codec/base64.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <random>
#include <string>

namespace fennex::codec {
namespace {

// OpenSSL as the independent reference.
std::string opensslEncode(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::string opensslDecode(const std::string& text) {
  std::unique_ptr<EVP_ENCODE_CTX, decltype(&EVP_ENCODE_CTX_free)> ctx(EVP_ENCODE_CTX_new(),
                                                                      &EVP_ENCODE_CTX_free);
  std::string out(text.size(), '\0');
  int written = 0;
  int tail = 0;
  EVP_DecodeInit(ctx.get());
  if (EVP_DecodeUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &written,
                       reinterpret_cast<const unsigned char*>(text.data()),
                       static_cast<int>(text.size())) < 0 ||
      EVP_DecodeFinal(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + written, &tail) !=
          1) {
    return "<invalid>";
  }
  out.resize(static_cast<std::size_t>(written + tail));
  return out;
}

TEST(Base64, KnownVectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0\xFF\xFE", 3), "AP/+"},  // the two non-alphanumeric letters
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64Encode(bytes), text) << testing::PrintToString(bytes);
  }
}

TEST(Base64, AgreesWithOpenSslOnEveryLengthAndReadsBack) {
  std::mt19937 random(20250307);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string bytes;
  for (std::size_t length = 0; length <= 200; ++length) {
    SCOPED_TRACE(length);
    const std::string encoded = base64Encode(bytes);
    EXPECT_EQ(encoded, opensslEncode(bytes));
    EXPECT_EQ(opensslDecode(encoded), bytes);
    bytes += static_cast<char>(byte(random));
  }
}

TEST(Base64, WholeImageWithoutLineBreaks) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string image(3 * 1024 * 1024 + 1, '\0');
  for (char& c : image) c = static_cast<char>(byte(random));
  const std::string encoded = base64Encode(image);
  EXPECT_EQ(encoded.size(), 4 * ((image.size() + 2) / 3));
  EXPECT_EQ(encoded.find('\n'), std::string::npos);
  // Plain comparisons: a failing EXPECT_EQ would diff megabytes.
  EXPECT_TRUE(encoded == opensslEncode(image));
  EXPECT_TRUE(opensslDecode(encoded) == image);
}

}  // namespace
}  // namespace fennex::codec
