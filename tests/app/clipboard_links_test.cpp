/*
 * Checks that the app finds links in the clipboard's text, both called directly and through the
 * operation the page uses. Each test puts a text or an error into the shared context_, then reads
 * through the app and compares the links. Captured standard error and the context's events show
 * what was reported along the way.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/data_store_fixture.hpp"
#include "app/operations.hpp"

namespace fennex::data_store_test {
namespace {

using Links = std::vector<std::string>;

TEST_F(DataStoreTest, ClipboardLinksAreReadAfreshAtEachCallAndTheTextIsNeverLogged) {
  const auto app = startApp("http://127.0.0.1:9", context_);
  // The first address stands in the text twice but is expected once, and the last is followed
  // directly by a Chinese full stop that must not become part of it.
  const std::string share =
      "7.43 复制打开抖音，看看【小鱼的作品】夏日海边 https://v.douyin.com/AbC12/ 复制此链接，"
      "https://v.douyin.com/AbC12/ 再看 https://b23.tv/x。";

  ::testing::internal::CaptureStderr();
  context_.putOnClipboard(share);
  EXPECT_EQ(app->ReadClipboardLinks(), (Links{"https://v.douyin.com/AbC12/", "https://b23.tv/x"}));
  context_.putOnClipboard("只有文字");
  EXPECT_EQ(app->ReadClipboardLinks(), Links{});
  context_.putOnClipboard(std::string());  // no text on the clipboard
  EXPECT_EQ(app->ReadClipboardLinks(), Links{});
  // Capture began before the first read, so this covers all three reads above.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  // Through the page's call, as the bridge answers it.
  context_.putOnClipboard("看 https://b23.tv/y");
  // Looks the operation up by name; if none matches, the error value makes the assertion below
  // fail with "not registered".
  const Outcome answered = [&] {
    for (const Operation& op : operationsOf(*app))
      if (op.name == "ReadClipboardLinks") return op.invoke(nlohmann::json::array());
    return Outcome(std::unexpected(std::string("not registered")));
  }();
  ASSERT_TRUE(answered.has_value()) << answered.error();
  EXPECT_EQ(answered->dump(), R"(["https://b23.tv/y"])");
  EXPECT_TRUE(context_.events().empty());
}

TEST_F(DataStoreTest, AClipboardThatCannotBeReadGivesNoLinksAndOneDiagnosticLine) {
  const auto app = startApp("http://127.0.0.1:9", context_);
  context_.putOnClipboard(std::unexpected(std::string("the clipboard's owner did not answer")));
  ::testing::internal::CaptureStderr();
  // The caller gets the same empty list as for a text without links; just the diagnostic line
  // tells the two apart.
  EXPECT_EQ(app->ReadClipboardLinks(), Links{});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "clipboard: not read: the clipboard's owner did not answer\n");
  EXPECT_TRUE(context_.events().empty()) << "the page asked on its own; no message box for this";
}

// No shell yet: nothing to read through, and nothing to fail on.
TEST_F(DataStoreTest, ClipboardLinksBeforeStartUpAreNone) {
  // Built directly, without handing it context_ as startApp does above, so the link put there next
  // must not turn up.
  App app(AppSettings{.serviceUrl = "http://127.0.0.1:9", .dataFolder = folder()});
  context_.putOnClipboard("https://b23.tv/x");
  EXPECT_EQ(app.ReadClipboardLinks(), Links{});
}

}  // namespace
}  // namespace fennex::data_store_test
