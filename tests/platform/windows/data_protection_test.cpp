/*
 * Seals texts with protectForUser and opens them with unprotectForUser, checking the three
 * outcomes: opened, cannotOpen and notProtected. The leading bytes decide whether a text is
 * treated as a blob at all. A recognised but damaged blob yields no text and one line on stderr,
 * while anything else comes back unchanged and silently.
 */
#include "platform/data_protection.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>

namespace fennex::platform {
namespace {

using Status = Unprotected::Status;

// Version 1 and the DPAPI provider GUID, as every blob of Windows' CryptProtectData begins;
// Wine's has its own marker in the GUID's place.
const std::string kBlobVersion("\x01\x00\x00\x00", 4);
const std::string kProvider("\xd0\x8c\x9d\xdf\x01\x15\xd1\x11\x8c\x7a\x00\xc0\x4f\xc2\x97\xeb", 16);
const std::string kWineProvider("Wine Crypt32 ok\0", 16);
// Wine's ntdll exports this function and Windows' own does not, so its presence selects the
// expected marker. These constants are initialised from top to bottom, so kBlobHeader has to stay
// below the ones it uses.
const bool underWine =
    GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
const std::string kBlobHeader = kBlobVersion + (underWine ? kWineProvider : kProvider);

TEST(DataProtection, RoundTripsAnyTextWithoutShowingIt) {
  const std::string texts[] = {
      "sk-live-0123456789",
      "",
      "密钥 with blanks and a line end \n",
      std::string("bytes\0\xff\x01", 8),
      std::string(5000, 'k'),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 20));
    const auto sealed = protectForUser(text);
    ASSERT_TRUE(sealed.has_value()) << sealed.error();
    EXPECT_TRUE(sealed->starts_with(kBlobHeader));
    // Searching for an empty string succeeds at position 0, so the check would fail for the empty
    // text.
    if (!text.empty()) {
      EXPECT_EQ(sealed->find(text), std::string::npos) << "the text shows in the clear";
    }
    const Unprotected opened = unprotectForUser(*sealed);
    EXPECT_EQ(opened.status, Status::opened);
    EXPECT_EQ(opened.text, text);
  }
}

TEST(DataProtection, ADamagedBlobCannotBeOpenedAndSaysSoInOneLine) {
  const std::string key = "sk-secret-never-shown";
  const auto sealed = protectForUser(key);
  ASSERT_TRUE(sealed.has_value()) << sealed.error();

  std::string flipped = *sealed;
  // XOR with a non-zero value changes the byte whatever it was, so this copy is sure to differ
  // from the sealed one.
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x5a);
  // The header stays intact in all three, so they must be reported as blobs that cannot be opened
  // and not handed back as plain text keys.
  const std::string damaged[] = {
      flipped,
      sealed->substr(0, sealed->size() - 1),
      kBlobHeader,
  };
  for (const std::string& stored : damaged) {
    SCOPED_TRACE(stored.size());
    testing::internal::CaptureStderr();
    const Unprotected result = unprotectForUser(stored);
    // Capturing ends before the checks, so that their own output cannot mix with the diagnostics
    // being counted.
    const std::string diagnostics = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.status, Status::cannotOpen);
    EXPECT_TRUE(result.text.empty());
    EXPECT_EQ(std::count(diagnostics.begin(), diagnostics.end(), '\n'), 1) << diagnostics;
    EXPECT_TRUE(diagnostics.ends_with("\n")) << diagnostics;
    EXPECT_EQ(diagnostics.find(key), std::string::npos);
  }
}

TEST(DataProtection, AnythingButABlobIsAPlainTextKey) {
  // The full header is 20 bytes, 4 of version and 16 of marker, so 19 falls one short. The next
  // text has the right version and is longer than 20 bytes, so only its marker tells it apart.
  const std::string texts[] = {
      "",
      "sk-plain-key",
      "密钥",
      kBlobHeader.substr(0, 19),  // too short to be a blob
      std::string("\x01\x00\x00\x00", 4) + "not the provider GUID",
      std::string("\0FNXP\x01", 6) + "a Linux envelope",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    testing::internal::CaptureStderr();
    const Unprotected result = unprotectForUser(text);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(result.status, Status::notProtected);
    EXPECT_EQ(result.text, text);
  }
}

}  // namespace
}  // namespace fennex::platform
