#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/data_store_fixture.hpp"

namespace fennex::data_store_test {
namespace {

const RecordedEvent kDamageNotice{"AppError", "下载记录已损坏, 已另存并重新开始"};

TEST_F(DataStoreTest, ADamagedRecordIsToldOnceThePageListensForErrorsAndOnlyOnce) {
  writeFile(folder() / "library.db", std::string(8192, 'g'));  // no database at all
  ::testing::internal::CaptureStderr();  // the record's own line about setting the file aside
  const auto app = startApp("http://127.0.0.1:9", context_);
  ::testing::internal::GetCapturedStderr();

  app->pageSubscribed("DownloadProgress");
  app->pageSubscribed("AppSuccess");
  EXPECT_TRUE(context_.events().empty()) << "told only to a listener of errors";
  app->pageSubscribed("AppError");
  app->pageSubscribed("AppError");  // a page loaded again subscribes again
  EXPECT_EQ(context_.events(), std::vector<RecordedEvent>{kDamageNotice});
}

TEST_F(DataStoreTest, ASoundRecordIsNeverToldOf) {
  const auto app = startApp("http://127.0.0.1:9", context_);
  app->pageSubscribed("AppError");
  EXPECT_TRUE(context_.events().empty());
}

}  // namespace
}  // namespace fennex::data_store_test
