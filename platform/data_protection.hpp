#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

// Seals small secrets (the stored API key) so that only the current user can open them.
//
// On Windows a sealed text is a DPAPI blob (CryptProtectData, current user); the time-limit
// functions below do nothing there.
//
// On Linux a sealed text is an AES-256-GCM envelope: a format marker (it begins with a NUL byte,
// which no text key holds), a 12-byte nonce, the ciphertext and the 16-byte tag. The 256-bit key is
// random per user and lives in the desktop's Secret Service (schema "io.fennex.DataProtection").
// When no Secret Service answers within the time limit, or when FENNEX_KEY_STORE=file is set
// (tests), the key lives instead in "protection.key" inside the data folder, readable by the user
// alone (0600), and one line on standard error says so. The key never appears in any output.
namespace fennex::platform {

struct Unprotected {
  enum class Status {
    opened,        // text holds what was sealed
    notProtected,  // no marker (Linux) or DPAPI blob header (Windows): the content was stored as
                   // plain text and is its own value
    cannotOpen,    // sealed, but this user cannot open it (another user or machine, a lost
                   // keyring, a damaged blob)
  };
  Status status = Status::cannotOpen;
  std::string text;
};

// Seals `text`, creating the user's key on first use. Errors are the system's own texts.
std::expected<std::string, std::string> protectForUser(std::string_view text);

// Opens what protectForUser made. Never creates a key.
Unprotected unprotectForUser(std::string_view stored);

// How long a Secret Service call may take before the key file is used instead (2 s unless set;
// libsecret can hang when the session bus does not answer). Tests shorten it.
void setSecretServiceTimeLimit(std::chrono::milliseconds limit);

// Once no Secret Service has answered, the key file serves for the rest of the run without
// asking again, so that only the first save or read waits. Tests start afresh with this.
void forgetSilentSecretService();

}  // namespace fennex::platform
