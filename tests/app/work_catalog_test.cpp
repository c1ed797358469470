#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/work_catalog.hpp"

namespace fennex {
namespace {

Response answer(std::int64_t code, const std::string& author, const std::string& title,
                std::string cover, std::optional<std::vector<std::string>> images,
                std::optional<std::vector<std::string>> videos) {
  return Response{.code = code,
                  .message = "",
                  .data = {.platform = "douyin",
                           .title = title,
                           .author = author,
                           .coverUrl = std::move(cover),
                           .videoUrls = std::move(videos),
                           .imageUrls = std::move(images)}};
}

// "author/title" of the work an address belongs to; "(none)" when unknown.
std::string workName(const WorkCatalog& catalog, const std::string& address) {
  const std::optional<WorkInfo> work = catalog.workOf(address);
  if (!work) return "(none)";
  return work->author + "/" + work->title;
}

TEST(WorkCatalog, KnowsEveryAddressOfTheLastWorkThatNamedIt) {
  WorkCatalog catalog;
  catalog.remember(
      answer(200, "小鱼", "夏日海边", "https://m.example/cover",
             std::vector<std::string>{"https://m.example/1", "", "https://m.example/2"},
             std::vector<std::string>{"https://m.example/v"}));
  // A later work that shares an image and its cover.
  catalog.remember(answer(200, "大鱼", "冬日", "https://m.example/cover",
                          std::vector<std::string>{"https://m.example/2"}, std::nullopt));
  // Answers that are no success name no work, whatever data they carry.
  catalog.remember(
      answer(500, "坏", "坏", "https://m.example/bad", std::nullopt,
             std::vector<std::string>{"https://m.example/1", "https://m.example/bad-video"}));
  catalog.remember(answer(0, "空", "空", "https://m.example/v", std::nullopt, std::nullopt));

  struct Case {
    const char* address;
    const char* work;
  };
  const Case cases[] = {
      {"https://m.example/1", "小鱼/夏日海边"},
      {"https://m.example/v", "小鱼/夏日海边"},
      {"https://m.example/2", "大鱼/冬日"},
      {"https://m.example/cover", "大鱼/冬日"},
      {"https://m.example/bad", "(none)"},
      {"https://m.example/bad-video", "(none)"},
      {"", "(none)"},
      {"https://m.example/other", "(none)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(workName(catalog, c.address), c.work) << "address: " << c.address;
  }
  EXPECT_EQ(catalog.workOf("https://m.example/1")->platform, "douyin");
}

TEST(WorkCatalog, ParsesAndDownloadsMayUseItAtOnce) {
  WorkCatalog catalog;
  constexpr int kWorks = 200;
  std::thread reader([&] {
    for (int i = 0; i < kWorks; ++i) (void)catalog.workOf("https://m.example/" + std::to_string(i));
  });
  std::thread writer([&] {
    for (int i = 0; i < kWorks; ++i) {
      const std::string n = std::to_string(i);
      catalog.remember(
          answer(200, "a" + n, "t" + n, "https://m.example/" + n, std::nullopt, std::nullopt));
    }
  });
  writer.join();
  reader.join();
  for (int i = 0; i < kWorks; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(workName(catalog, "https://m.example/" + n), "a" + n + "/t" + n);
  }
}

}  // namespace
}  // namespace fennex
