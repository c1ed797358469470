#pragma once

// The data store tests' fixture: a data folder of each test's own, the key sealed away from any
// real keyring, and the system's words for the failures the tests provoke.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "app/context_slot.hpp"
#include "app/data_store.hpp"
#include "base/utf8_path.hpp"
#include "platform/atomic_file.hpp"
#include "support/file_errors.hpp"
#include "support/recording_context.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"
#include "support/test_files.hpp"

namespace fennex::data_store_test {

namespace fs = std::filesystem;
using test::contentsOf;
using test::ScopedEnv;
using testing::RecordedEvent;
using testing::RecordingContext;

inline void writeFile(const fs::path& path, std::string_view contents) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

using test::isAFolderError;
using test::notAFolderError;

// Each test has its own data folder (APPDATA points at it, as it does on Windows) and keeps the
// key away from any real keyring: in the key file on Linux, with DPAPI on Windows.
class DataStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    appData_.emplace("APPDATA", utf8FromPath(root_).c_str());
    slot_.publish(context_);
    store_ = std::make_unique<DataStore>(folder(), slot_);
    store_->loadKey();
  }

  // An App over the same data folder, as a run of the program has it.
  std::unique_ptr<App> startApp(const std::string& serviceUrl, Context& context) const {
    auto app = std::make_unique<App>(AppSettings{.serviceUrl = serviceUrl,
                                                 .dataFolder = folder(),
                                                 .http = {.noProxy = "127.0.0.1,localhost"}});
    app->startup(context);
    return app;
  }

  fs::path folder() const { return root_ / "Fennex"; }
  fs::path credentials() const { return folder() / "credentials"; }
  fs::path history() const { return folder() / "history.json"; }
  fs::path settings() const { return folder() / "settings.json"; }

  const test::TempFolder scratch_{"fennex-store"};
  const fs::path root_ = scratch_.path();
  std::optional<ScopedEnv> appData_;
  ScopedEnv keyStore_{"FENNEX_KEY_STORE", "file"};
  RecordingContext context_;
  ContextSlot slot_;
  std::unique_ptr<DataStore> store_;
};

}  // namespace fennex::data_store_test
