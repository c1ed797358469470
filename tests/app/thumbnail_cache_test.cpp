#include "app/thumbnail_cache.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace fennex {
namespace {

std::shared_ptr<const platform::Thumbnail> pictureOf(std::size_t bytes) {
  return std::make_shared<const platform::Thumbnail>(
      platform::Thumbnail{.bytes = std::string(bytes, 'p'), .mediaType = "image/jpeg"});
}

// Each entry below counts 10 bytes: a 4-byte address and a 6-byte picture.
TEST(ThumbnailCacheTest, TheByteBoundHoldsTheLeastRecentlyUsedLeavingFirst) {
  ThumbnailCache cache(30);
  const auto a = pictureOf(6);
  cache.add("/aaa", a);
  cache.add("/bbb", pictureOf(6));
  cache.add("/ccc", pictureOf(6));
  EXPECT_EQ(cache.bytes(), 30u);
  EXPECT_EQ(cache.find("/aaa").get(), a.get());  // now the most recently used: /bbb is the oldest

  cache.add("/ddd", pictureOf(6));
  EXPECT_EQ(cache.bytes(), 30u);
  EXPECT_EQ(cache.find("/bbb").get(), nullptr);
  EXPECT_EQ(cache.find("/aaa").get(), a.get());
  EXPECT_NE(cache.find("/ccc").get(), nullptr);
  EXPECT_NE(cache.find("/ddd").get(), nullptr);

  // A larger entry takes as many of the oldest as it needs: /aaa and /ccc (the finds above left
  // /ddd the most recently used) for 16 bytes.
  cache.add("/eee", pictureOf(12));
  EXPECT_EQ(cache.bytes(), 26u);
  EXPECT_EQ(cache.find("/aaa").get(), nullptr);
  EXPECT_EQ(cache.find("/ccc").get(), nullptr);
  EXPECT_NE(cache.find("/ddd").get(), nullptr);

  // A new picture for a kept address replaces it, counted once.
  const auto newer = pictureOf(2);
  cache.add("/ddd", newer);
  EXPECT_EQ(cache.bytes(), 16u + 6u);
  EXPECT_EQ(cache.find("/ddd").get(), newer.get());

  // One larger than the whole bound is not kept, and takes nothing out.
  cache.add("/fff", pictureOf(27));
  EXPECT_EQ(cache.find("/fff").get(), nullptr);
  EXPECT_EQ(cache.bytes(), 22u);
}

}  // namespace
}  // namespace fennex
