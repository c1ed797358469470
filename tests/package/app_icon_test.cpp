#include "resources/app_icon.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

std::vector<unsigned char> readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The embedded bytes are the icon file exactly: no terminator appended, nothing cut off, so
// the window icon is the same picture the package installs.
TEST(AppIcon, EmbedsTheIconFileByteForByte) {
  const auto expected = readFile(FENNEX_APP_ICON_FILE);
  ASSERT_FALSE(expected.empty()) << "cannot read " << FENNEX_APP_ICON_FILE;
  const auto icon = fennex::resources::appIconPng();
  ASSERT_EQ(icon.size(), expected.size());
  EXPECT_TRUE(std::equal(icon.begin(), icon.end(), expected.begin()));
}

TEST(AppIcon, IsA256By256Png) {
  const auto icon = fennex::resources::appIconPng();
  ASSERT_GE(icon.size(), 24u);
  const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), icon.begin()));
  // IHDR follows the signature: width and height as big-endian 32-bit numbers.
  auto be32 = [&](std::size_t at) {
    return (unsigned{icon[at]} << 24) | (unsigned{icon[at + 1]} << 16) |
           (unsigned{icon[at + 2]} << 8) | unsigned{icon[at + 3]};
  };
  EXPECT_EQ(be32(16), 256u);
  EXPECT_EQ(be32(20), 256u);
}

}  // namespace
