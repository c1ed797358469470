// Runs inside a private session bus with a fresh, unlocked gnome-keyring
// (tests/platform/suite.cmake starts one and sets FENNEX_TEST_SECRET_SERVICE=1); anywhere else
// these tests skip themselves.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/unique_handle.hpp"
#include "platform/data_protection.hpp"
#include "support/temp_folder.hpp"

namespace fennex::platform {
namespace {

namespace fs = std::filesystem;
using Status = Unprotected::Status;

// The lambda starts from a zeroed struct and fills one attribute slot, so the null name in the
// next slot ends the list for libsecret. Being static, the schema is built once and keeps its
// address for the calls that take a pointer to it.
const SecretSchema& keySchema() {
  static const SecretSchema schema = [] {
    SecretSchema made{};
    made.name = "io.fennex.DataProtection";
    // With no flags set, a lookup also compares the schema name, so an item with the same purpose
    // stored under another schema does not match.
    made.flags = SECRET_SCHEMA_NONE;
    made.attributes[0] = {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return made;
  }();
  return schema;
}

// What the keyring holds for our schema, straight from libsecret.
using ErrorPtr = base::UniqueHandle<GError, g_error_free>;
using SecretPtr = base::UniqueHandle<gchar, secret_password_free>;

// An empty result means the keyring has no such item. A failed lookup returns null as well but
// sets the error, which the expectation turns into a test failure, so the two are not confused.
std::optional<std::string> storedKey() {
  GError* rawError = nullptr;
  const SecretPtr secret(secret_password_lookup_sync(&keySchema(), nullptr, &rawError, "purpose",
                                                     "user-key", nullptr));
  const ErrorPtr error(rawError);
  EXPECT_EQ(error.get(), nullptr) << (error ? error->message : "");
  if (!secret) return std::nullopt;
  return std::string(secret.get());
}

// Removing an entry that is not there sets no error, so the fixture can call this on an empty
// keyring. The return value, which would be false then, is left unread.
void forgetKey() {
  GError* rawError = nullptr;
  secret_password_clear_sync(&keySchema(), nullptr, &rawError, "purpose", "user-key", nullptr);
  const ErrorPtr error(rawError);
  EXPECT_EQ(error.get(), nullptr) << (error ? error->message : "");
}

class SecretServiceProtection : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* inKeyring = std::getenv("FENNEX_TEST_SECRET_SERVICE");
    if (inKeyring == nullptr || std::string(inKeyring) != "1") {
      // Skipping returns from SetUp and keeps the test body from running, so outside the private
      // session nothing reaches forgetKey and a user's own keyring entry stays.
      GTEST_SKIP() << "needs the keyring session of tests/platform/suite.cmake";
    }
    root_ = folder_.emplace("fennex-keyring").path();
    ::setenv("APPDATA", root_.c_str(), 1);
    ::unsetenv("FENNEX_KEY_STORE");
    forgetKey();
  }

  std::optional<test::TempFolder> folder_;  // made only when the keyring is there
  fs::path root_;
};

TEST_F(SecretServiceProtection, KeepsTheKeyInTheKeyringAndRoundTrips) {
  ::testing::internal::CaptureStderr();
  auto sealed = protectForUser("sk-keyring-secret");
  // Taken before the assertions, because a failing ASSERT returns from the test and would leave
  // stderr captured.
  std::string diagnostics = ::testing::internal::GetCapturedStderr();

  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  EXPECT_EQ(diagnostics, "") << "no fallback when the Secret Service answers";
  EXPECT_FALSE(fs::exists(root_ / "Fennex" / "protection.key"));
  std::optional<std::string> key = storedKey();
  ASSERT_TRUE(key.has_value()) << "the key was not stored in the keyring";
  EXPECT_EQ(key->size(), 64u);

  Unprotected opened = unprotectForUser(*sealed);
  EXPECT_EQ(opened.status, Status::opened);
  EXPECT_EQ(opened.text, "sk-keyring-secret");

  // Later seals use the same key.
  auto again = protectForUser("second");
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(storedKey(), key);
  EXPECT_EQ(unprotectForUser(*again).text, "second");
}

TEST_F(SecretServiceProtection, ALostKeyringEntryLeavesTheEnvelopeClosed) {
  auto sealed = protectForUser("sk-keyring-secret");
  ASSERT_TRUE(sealed.has_value()) << sealed.error();

  forgetKey();
  Unprotected lost = unprotectForUser(*sealed);
  EXPECT_EQ(lost.status, Status::cannotOpen);
  EXPECT_EQ(lost.text, "");
  // Checked before the next seal, which stores a key again.
  EXPECT_FALSE(storedKey().has_value()) << "opening never makes a key";

  // Sealing again makes a new key, which the old envelope does not fit.
  auto fresh = protectForUser("new");
  ASSERT_TRUE(fresh.has_value()) << fresh.error();
  EXPECT_EQ(unprotectForUser(*fresh).status, Status::opened);
  EXPECT_EQ(unprotectForUser(*sealed).status, Status::cannotOpen);
}

}  // namespace
}  // namespace fennex::platform
