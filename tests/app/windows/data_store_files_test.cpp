// clang-format off
#include <windows.h>  // before dpapi.h, which builds on it
#include <dpapi.h>
// clang-format on

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/data_store_fixture.hpp"
#include "platform/data_folder.hpp"

// What only Windows has: the key sealed with DPAPI for the current user, the data folder under
// APPDATA alone.
namespace fennex::data_store_test {
namespace {

// The bytes DPAPI gives back for `sealed`, or nullopt when this user cannot open them.
std::optional<std::string> openWithDpapi(std::string_view sealed, std::string_view entropy = {}) {
  DATA_BLOB input{static_cast<DWORD>(sealed.size()),
                  reinterpret_cast<BYTE*>(const_cast<char*>(sealed.data()))};
  DATA_BLOB extra{static_cast<DWORD>(entropy.size()),
                  reinterpret_cast<BYTE*>(const_cast<char*>(entropy.data()))};
  DATA_BLOB output{0, nullptr};
  if (!CryptUnprotectData(&input, nullptr, entropy.empty() ? nullptr : &extra, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN, &output)) {
    return std::nullopt;
  }
  std::string text(reinterpret_cast<const char*>(output.pbData), output.cbData);
  LocalFree(output.pbData);
  return text;
}

// `text` sealed by DPAPI for this user with an extra secret the program does not know: a blob of
// the right form that the program's own call cannot open, as another user's would be.
std::string sealWithSecret(std::string_view text, std::string_view secret) {
  DATA_BLOB input{static_cast<DWORD>(text.size()),
                  reinterpret_cast<BYTE*>(const_cast<char*>(text.data()))};
  DATA_BLOB extra{static_cast<DWORD>(secret.size()),
                  reinterpret_cast<BYTE*>(const_cast<char*>(secret.data()))};
  DATA_BLOB output{0, nullptr};
  EXPECT_TRUE(CryptProtectData(&input, nullptr, &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                               &output));
  if (output.pbData == nullptr) return {};
  std::string sealed(reinterpret_cast<const char*>(output.pbData), output.cbData);
  LocalFree(output.pbData);
  return sealed;
}

TEST_F(DataStoreTest, TheStoredKeyIsADpapiBlobThatThisUserOpens) {
  const std::string key = "sk-0123456789abcdef";
  ASSERT_TRUE(store_->setApikey(key).has_value());

  const std::string stored = contentsOf(credentials());
  EXPECT_EQ(stored.find(key), std::string::npos);
  EXPECT_EQ(openWithDpapi(stored), key);
}

TEST_F(DataStoreTest, CredentialsThisUserCannotOpenGiveTheEmptyKeyAndOneLine) {
  const std::string secret = "sk-secret-value";
  ASSERT_TRUE(store_->setApikey(secret).has_value());
  const std::string ours = contentsOf(credentials());
  struct Case {
    const char* what;
    std::string stored;
  };
  const std::string foreign = sealWithSecret(secret, "another user's secret");
  ASSERT_EQ(openWithDpapi(foreign, "another user's secret"), secret) << "a sound blob";
  const std::vector<Case> cases = {
      {"sealed with a secret the program lacks", foreign},
      {"our blob cut short", ours.substr(0, ours.size() - 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(credentials(), c.stored);

    ::testing::internal::CaptureStderr();
    const std::string key = store_->storedApikey();
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(key, "");
    EXPECT_NE(diagnostics.find("cannot be opened"), std::string::npos) << diagnostics;
    EXPECT_EQ(diagnostics.find(secret), std::string::npos);
    EXPECT_EQ(contentsOf(credentials()), c.stored) << "reading leaves the file alone";
  }
}

TEST_F(DataStoreTest, TheFilesFollowAppDataOrElseTheCurrentFolder) {
  struct Case {
    fs::path appData;  // under the test's folder; empty: unset
    fs::path expectedFolder;
  };
  const fs::path chinese = pathFromUtf8("应用 数据 (用户)");
  const Case cases[] = {
      {chinese, chinese / "Fennex"},
      {{}, fs::path("cwd") / "Fennex"},
  };
  const fs::path previous = fs::current_path();
  fs::create_directory(root_ / "cwd");
  fs::current_path(root_ / "cwd");
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8FromPath(c.expectedFolder));
    const std::string value = utf8FromPath(root_ / c.appData);
    ScopedEnv appData("APPDATA", c.appData.empty() ? nullptr : value.c_str());

    // The program hands its store the platform's data folder.
    DataStore store(platform::dataFolder(), slot_);
    ASSERT_TRUE(store.clearHistory().has_value());
    ASSERT_TRUE(store.setApikey("sk-x").has_value());
    EXPECT_EQ(contentsOf(root_ / c.expectedFolder / "history.json"), "[]");
    EXPECT_TRUE(fs::exists(root_ / c.expectedFolder / "credentials"));
    EXPECT_EQ(store.storedApikey(), "sk-x");
  }
  fs::current_path(previous);
  EXPECT_FALSE(fs::exists(folder())) << "nothing landed under APPDATA's old value";
}

}  // namespace
}  // namespace fennex::data_store_test
