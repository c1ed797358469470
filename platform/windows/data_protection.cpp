#include "platform/data_protection.hpp"

// clang-format off
#include "platform/windows/win32.hpp"  // windows.h before the headers that build on it
#include <dpapi.h>
// clang-format on

#include <array>
#include <cstdio>
#include <cstring>
#include <limits>

namespace fennex::platform {
namespace {

// What every DPAPI blob begins with: version 1 (a little-endian DWORD) and the provider GUID
// {df9d8cd0-1501-11d1-8c7a-00c04fc297eb} as it lies in memory. No text key starts like this.
constexpr std::array<unsigned char, 4> kBlobVersion{0x01, 0x00, 0x00, 0x00};
constexpr std::array<unsigned char, 16> kProvider{
    0xd0, 0x8c, 0x9d, 0xdf, 0x01, 0x15, 0xd1, 0x11,  // Data1, Data2, Data3
    0x8c, 0x7a, 0x00, 0xc0, 0x4f, 0xc2, 0x97, 0xeb,  // Data4
};
// Wine's DPAPI writes its own 16-byte marker where Windows has the GUID; a key saved under Wine
// must open there too.
constexpr std::string_view kWineProvider{"Wine Crypt32 ok\0", 16};

bool looksSealed(std::string_view stored) {
  if (stored.size() < kBlobVersion.size() + kProvider.size()) return false;
  if (std::memcmp(stored.data(), kBlobVersion.data(), kBlobVersion.size()) != 0) return false;
  const std::string_view provider = stored.substr(kBlobVersion.size(), kProvider.size());
  return std::memcmp(provider.data(), kProvider.data(), kProvider.size()) == 0 ||
         provider == kWineProvider;
}

// Owns what DPAPI returns, wiping it first since it may hold the key in the clear.
class LocalBlob {
 public:
  LocalBlob() = default;
  ~LocalBlob() {
    if (blob.pbData != nullptr) {
      SecureZeroMemory(blob.pbData, blob.cbData);
      LocalFree(blob.pbData);
    }
  }
  LocalBlob(const LocalBlob&) = delete;
  LocalBlob& operator=(const LocalBlob&) = delete;

  std::string bytes() const { return {reinterpret_cast<const char*>(blob.pbData), blob.cbData}; }

  DATA_BLOB blob{0, nullptr};
};

DATA_BLOB viewOf(std::string_view data) {
  // DPAPI takes a non-const pointer but only reads its input.
  return {static_cast<DWORD>(data.size()), reinterpret_cast<BYTE*>(const_cast<char*>(data.data()))};
}

// The system's text on one line, so that the diagnostic stays a single line.
std::string systemText(DWORD code) {
  std::string text = std::system_category().message(static_cast<int>(code));
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

}  // namespace

std::expected<std::string, std::string> protectForUser(std::string_view text) {
  if (text.size() > std::numeric_limits<DWORD>::max()) {
    return std::unexpected("data protection: the text is too long");
  }
  DATA_BLOB input = viewOf(text);
  LocalBlob sealed;
  if (CryptProtectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                       &sealed.blob) == 0) {
    return std::unexpected("data protection: " + systemText(GetLastError()));
  }
  return sealed.bytes();
}

Unprotected unprotectForUser(std::string_view stored) {
  using Status = Unprotected::Status;
  if (!looksSealed(stored)) return {Status::notProtected, std::string(stored)};
  DATA_BLOB input = viewOf(stored.substr(0, std::numeric_limits<DWORD>::max()));
  LocalBlob opened;
  if (CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                         &opened.blob) == 0) {
    // Another user's or another machine's blob, or a damaged one: say so, never show its bytes.
    const DWORD error = GetLastError();
    std::fprintf(stderr, "data protection: the stored key cannot be opened by this user: %s\n",
                 systemText(error).c_str());
    return {Status::cannotOpen, {}};
  }
  return {Status::opened, opened.bytes()};
}

// DPAPI has no service to wait for.
void setSecretServiceTimeLimit(std::chrono::milliseconds /*limit*/) {}

void forgetSilentSecretService() {}

}  // namespace fennex::platform
