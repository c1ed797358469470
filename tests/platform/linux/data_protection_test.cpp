/*
 * Checks sealing a text for the current user and opening it again, with the key kept in a file in
 * the data folder. All fixtures point APPDATA at a temporary folder; one forces the key file, the
 * other leaves the choice automatic and offers bus addresses where no service answers. A sealed
 * text is an envelope that starts with a marker: text without it comes back unchanged, while a
 * damaged envelope gives cannotOpen and no text. The time limit and the memory of a silent service
 * outlast a single call, so the bus tests reset both.
 */
#include "platform/data_protection.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"
#include "support/test_files.hpp"

namespace fennex::platform {
namespace {

namespace fs = std::filesystem;
using Status = Unprotected::Status;

using test::contentsOf;
using test::modeOf;
using test::ScopedEnv;

// Every test has its own data folder.
class ProtectionTest : public ::testing::Test {
 protected:
  fs::path keyFile() const { return root_ / "Fennex" / "protection.key"; }

  // The order matters: root_ needs folder_, and appData_ needs root_. Destruction runs in reverse,
  // so the variable's guard ends before the folder does.
  const test::TempFolder folder_{"fennex-protect"};
  const fs::path root_ = folder_.path();
  const ScopedEnv appData_{"APPDATA", root_.c_str()};
};

// The key lives in the key file, never in a real keyring.
class KeyFileProtectionTest : public ProtectionTest {
 protected:
  ScopedEnv forceFile_{"FENNEX_KEY_STORE", "file"};
};

TEST_F(KeyFileProtectionTest, RoundTripsAnyTextWithoutShowingIt) {
  const std::string texts[] = {
      "sk-live-0123456789",
      "",
      "密钥 with blanks and a line end \n",
      std::string("bytes\0\xff\x01", 8),
      std::string(5000, 'k'),
  };
  for (const std::string& text : texts) {
    auto sealed = protectForUser(text);
    ASSERT_TRUE(sealed.has_value()) << sealed.error();
    ASSERT_FALSE(sealed->empty());
    EXPECT_EQ((*sealed)[0], '\0') << "the marker starts with a byte no text key holds";
    // The empty text is found in any string, so it has to be left out of this search.
    if (text.size() > 4) {
      EXPECT_EQ(sealed->find(text), std::string::npos);
    }
    Unprotected opened = unprotectForUser(*sealed);
    EXPECT_EQ(opened.status, Status::opened);
    EXPECT_EQ(opened.text, text);
  }
  // A fresh nonce every time: sealing the same text twice differs.
  EXPECT_NE(protectForUser("same").value(), protectForUser("same").value());
}

TEST_F(KeyFileProtectionTest, KeyFileIsPrivateAndSaysSoOnceOnStandardError) {
  ::testing::internal::CaptureStderr();
  auto sealed = protectForUser("sk-secret-value");
  std::string diagnostics = ::testing::internal::GetCapturedStderr();

  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  EXPECT_EQ(modeOf(keyFile()), 0600u);
  EXPECT_EQ(modeOf(root_ / "Fennex"), 0700u);
  std::string keyText = contentsOf(keyFile());
  // The key is stored as 64 lower-case hex digits, 32 bytes in all, with no line end after them.
  EXPECT_EQ(keyText.size(), 64u);
  EXPECT_EQ(keyText.find_first_not_of("0123456789abcdef"), std::string::npos);

  EXPECT_EQ(std::count(diagnostics.begin(), diagnostics.end(), '\n'), 1) << diagnostics;
  EXPECT_NE(diagnostics.find(keyFile().string()), std::string::npos) << diagnostics;
  EXPECT_EQ(diagnostics.find(keyText), std::string::npos) << "the key itself is never shown";
  EXPECT_EQ(diagnostics.find("sk-secret-value"), std::string::npos);

  // The same key serves later seals.
  ASSERT_TRUE(protectForUser("again").has_value());
  // A second seal that wrote a new key would make every earlier envelope impossible to open.
  EXPECT_EQ(contentsOf(keyFile()), keyText);
}

TEST_F(KeyFileProtectionTest, TextWithoutTheMarkerIsNotProtected) {
  // None of these starts with the zero byte that opens an envelope, so each is handed back as it
  // is, line end included.
  for (const std::string text : {"sk-plain-key\n", "", "FNXP"}) {
    Unprotected result = unprotectForUser(text);
    EXPECT_EQ(result.status, Status::notProtected) << text;
    EXPECT_EQ(result.text, text);
  }
}

TEST_F(KeyFileProtectionTest, EnvelopesThatNoKeyOfThisUserOpens) {
  auto sealed = protectForUser("sk-secret-value");
  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  const std::string envelope = *sealed;

  struct Case {
    const char* what;
    std::string stored;
  };
  std::string flippedBody = envelope;
  // XOR with a nonzero value always changes the byte, so neither damaged copy can equal the
  // envelope by chance.
  flippedBody[envelope.size() - 20] ^= 0x01;
  std::string flippedTag = envelope;
  flippedTag.back() ^= 0x40;
  const Case damaged[] = {
      {"a flipped ciphertext byte", flippedBody},
      {"a flipped tag byte", flippedTag},
      {"cut short", envelope.substr(0, envelope.size() - 1)},
      {"only the marker and nonce", envelope.substr(0, 18)},
  };
  for (const Case& c : damaged) {
    Unprotected result = unprotectForUser(c.stored);
    EXPECT_EQ(result.status, Status::cannotOpen) << c.what;
    EXPECT_EQ(result.text, "") << c.what;
  }

  // Another user's key, then no key at all.
  std::ofstream(keyFile(), std::ios::trunc) << std::string(64, 'a');
  // Sixty-four hex digits have the form of a real key, so it is the wrong key that fails here, not
  // its format. The seal above used the right key in this same process, so opening must go by the
  // file's present contents.
  EXPECT_EQ(unprotectForUser(envelope).status, Status::cannotOpen);
  fs::remove(keyFile());
  Unprotected noKey = unprotectForUser(envelope);
  EXPECT_EQ(noKey.status, Status::cannotOpen);
  EXPECT_FALSE(fs::exists(keyFile())) << "opening never makes a key";
}

// With no Secret Service on the bus the key goes to the key file, and a bus that never answers
// costs no more than the time limit.
class SilentBusTest : public ProtectionTest {
 protected:
  void SetUp() override {
    ProtectionTest::SetUp();
    setSecretServiceTimeLimit(std::chrono::milliseconds(300));
  }
  // Both settings are made through free functions and outlive the fixture, so without this a later
  // test would inherit the short limit or skip the bus.
  void TearDown() override {
    setSecretServiceTimeLimit(std::chrono::milliseconds(2000));
    forgetSilentSecretService();
    if (listener_ >= 0) ::close(listener_);
    ProtectionTest::TearDown();
  }

  // A socket that takes connections but never says a word.
  std::string silentBusAddress() {
    fs::path socketPath = root_ / "bus";
    // Call this once per test: listener_ holds a single descriptor, and a second bind to the same
    // path would fail.
    listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte less than the array is copied, and the zeroed struct supplies the terminator.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The kernel completes connections into the backlog without an accept(), so the client
    // connects and then waits for a reply that never comes.
    EXPECT_EQ(::listen(listener_, 8), 0);
    return "unix:path=" + socketPath.string();
  }

  // Null clears the variable, so the store is chosen automatically and the bus is tried before the
  // key file.
  ScopedEnv automaticStore_{"FENNEX_KEY_STORE", nullptr};
  int listener_ = -1;
};

TEST_F(SilentBusTest, FallsBackToTheKeyFileWithinTheTimeLimit) {
  struct Case {
    const char* what;
    std::string busAddress;
  };
  const Case cases[] = {
      {"no bus at the address", "unix:path=" + (root_ / "nobody-here").string()},
      {"a bus that never answers", silentBusAddress()},
  };
  for (const Case& c : cases) {
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", c.busAddress.c_str());
    // Each case must start with no key file and no remembered silence; otherwise the second would
    // skip its bus, and the notice on standard error would not be tested afresh.
    fs::remove_all(root_ / "Fennex");
    forgetSilentSecretService();

    auto started = std::chrono::steady_clock::now();
    ::testing::internal::CaptureStderr();
    auto sealed = protectForUser("sk-secret-value");
    std::optional<Unprotected> opened;
    if (sealed) opened = unprotectForUser(*sealed);
    std::string diagnostics = ::testing::internal::GetCapturedStderr();
    auto took = std::chrono::steady_clock::now() - started;

    // The capture of standard error has ended by now, so an early return here leaves nothing
    // redirected. This check also guards opened, which stays empty when sealing failed.
    ASSERT_TRUE(sealed.has_value()) << c.what << ": " << sealed.error();
    EXPECT_EQ(opened->status, Status::opened) << c.what;
    EXPECT_EQ(opened->text, "sk-secret-value") << c.what;
    EXPECT_EQ(modeOf(keyFile()), 0600u) << c.what;
    EXPECT_NE(diagnostics.find("no Secret Service answered"), std::string::npos)
        << c.what << ": " << diagnostics;
    // The bus library's own wait is 25 s: only a fall-back that ignored the limit takes that
    // long, while a tight bound would time the machine's load.
    EXPECT_LT(took, std::chrono::seconds(10)) << c.what;
  }
}

TEST_F(SilentBusTest, OnlyTheFirstUseWaitsForASecretServiceThatNeverAnswers) {
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", silentBusAddress().c_str());
  forgetSilentSecretService();
  ::testing::internal::CaptureStderr();
  auto started = std::chrono::steady_clock::now();
  auto first = protectForUser("sk-first");
  const auto firstTook = std::chrono::steady_clock::now() - started;

  started = std::chrono::steady_clock::now();
  auto second = protectForUser("sk-second");
  std::optional<Unprotected> opened;
  if (second) opened = unprotectForUser(*second);
  // The span covers a seal and an open. Either one asking the bus again would add the full 300 ms,
  // so a total below that shows that neither did.
  const auto laterTook = std::chrono::steady_clock::now() - started;
  (void)::testing::internal::GetCapturedStderr();

  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(opened->text, "sk-second");
  // The bound sits 50 ms under the limit of 300 ms, which leaves room for timer rounding yet still
  // proves a real wait.
  EXPECT_GE(firstTook, std::chrono::milliseconds(250)) << "the first use asks and waits";
  // Asking again would wait out the whole limit.
  EXPECT_LT(laterTook, std::chrono::milliseconds(300)) << "later uses remember the silence";
}

}  // namespace
}  // namespace fennex::platform
