/*
 * Seals and opens small texts with AES-256-GCM under one key per user. Sealing gets the key from
 * the Secret Service or the key file, making and storing one if needed, then builds the envelope.
 * Opening tries the Secret Service's key first and the file's second, because either may have
 * sealed the text. Both directions share a flag that remembers an unanswered lookup, and both skip
 * the Secret Service while the environment forces the key file.
 */
#include "platform/data_protection.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "base/unique_handle.hpp"
#include "platform/linux/secret_service_key.hpp"
#include "platform/linux/user_key_file.hpp"

namespace fennex::platform {
namespace {

// The envelope: marker, nonce, ciphertext, tag. The marker is also the authenticated data, so a
// future format cannot be opened as this one.
constexpr std::string_view kMarker{"\0FNXP\x01", 6};
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

// A 256-bit key, wiped when it goes.
struct Key {
  std::array<unsigned char, kKeySize> bytes{};
  Key() = default;
  Key(const Key&) = default;
  Key& operator=(const Key&) = default;
  ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

using CipherContext = base::UniqueHandle<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

// Atomic, like the flag below, because lookups read it without holding keyCreationMutex.
std::atomic<long long> secretServiceLimitMs{2000};
// Set when a lookup found no Secret Service (silent, or no bus at all); never cleared in a run.
std::atomic<bool> secretServiceSilent{false};

// Serialises making the user's key, so that two first seals cannot each make one.
std::mutex keyCreationMutex;

std::chrono::milliseconds secretServiceLimit() {
  return std::chrono::milliseconds(secretServiceLimitMs.load());
}

bool keyFileForced() {
  const char* store = std::getenv("FENNEX_KEY_STORE");
  return store != nullptr && std::string_view(store) == "file";
}

// Asks the Secret Service for the key, unless one has already been found missing in this run.
secret_service::Lookup lookupUserKey() {
  // Returns before any call is made, so a silent service costs its time limit once rather than on
  // each seal or open.
  if (secretServiceSilent.load()) return {};
  secret_service::Lookup found = secret_service::lookupKey(secretServiceLimit());
  if (!found.answered) secretServiceSilent.store(true);
  return found;
}

void reportKeyFile() {
  const char* reason =
      keyFileForced() ? "FENNEX_KEY_STORE=file is set" : "no Secret Service answered";
  std::fprintf(stderr, "data protection: %s; the key is kept in %s (readable by this user only)\n",
               reason, user_key_file::location().c_str());
}

// Appends the oldest queued OpenSSL error, then empties the queue so that a later failure does not
// report a leftover from this one.
std::string opensslError(std::string_view what) {
  std::string text = "data protection: ";
  text += what;
  if (unsigned long code = ERR_get_error(); code != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text += ": ";
    text += buffer;
  }
  ERR_clear_error();
  return text;
}

// Two lower-case hex digits per byte, high half first: 0xa5 becomes "a5", and 32 bytes make 64
// characters. decodeKey accepts exactly this form.
std::string encodeKey(const Key& key) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : key.bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0f];
  }
  return text;
}

// Reverses encodeKey. Line ends at the tail are dropped first; any other length than 64 or any
// character outside 0-9 and a-f, upper case included, gives nullopt instead of a partial key.
std::optional<Key> decodeKey(std::string_view text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (text.size() != kKeySize * 2) return std::nullopt;
  Key key;
  for (std::size_t i = 0; i < kKeySize; ++i) {
    int high = digit(text[2 * i]);
    int low = digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // For "a5" high is 10 and low is 5, so the byte is 10 * 16 + 5 = 165.
    key.bytes[i] = static_cast<unsigned char>(high << 4 | low);
  }
  return key;
}

std::expected<Key, std::string> randomKey() {
  Key key;
  if (RAND_bytes(key.bytes.data(), static_cast<int>(key.bytes.size())) != 1) {
    return std::unexpected(opensslError("no random key"));
  }
  return key;
}

std::expected<Key, std::string> keyFromFile() {
  if (auto text = user_key_file::read()) {
    if (auto key = decodeKey(*text)) return *key;
  }
  auto fresh = randomKey();
  if (!fresh) return fresh;
  // The key is handed out only after it has been written: text sealed with a key that was not kept
  // could not be opened again.
  if (auto written = user_key_file::write(encodeKey(*fresh)); !written) {
    return std::unexpected(written.error());
  }
  return fresh;
}

// The key to seal with, made on first use: from the Secret Service when one answers, else from
// the key file.
std::expected<Key, std::string> keyForSealing() {
  // Held across lookup and store, so a second caller waits and then finds the key the first one
  // stored.
  std::lock_guard lock(keyCreationMutex);
  if (!keyFileForced()) {
    secret_service::Lookup found = lookupUserKey();
    if (found.answered) {
      if (found.secret) {
        if (auto key = decodeKey(*found.secret)) return *key;
      }
      auto fresh = randomKey();
      if (!fresh) return fresh;
      // A fresh key counts only once the service has stored it; if storing fails, it is discarded
      // and the key file is used instead.
      if (secret_service::storeKey(encodeKey(*fresh), secretServiceLimit())) return fresh;
    }
  }
  reportKeyFile();
  return keyFromFile();
}

std::expected<std::string, std::string> seal(const Key& key, std::string_view text) {
  // OpenSSL takes lengths as int. Leaving room for the tag keeps both the text and the sealed size
  // within that range.
  if (text.size() > INT_MAX - kTagSize) return std::unexpected("data protection: text too long");
  std::string envelope(kMarker);
  // The nonce is generated in place behind the marker. A 5-byte text ends up as 6 + 12 + 5 + 16 =
  // 39 bytes.
  envelope.resize(kMarker.size() + kNonceSize);
  auto* nonce = reinterpret_cast<unsigned char*>(envelope.data() + kMarker.size());
  // Each seal needs a new nonce: repeating one under the same key breaks GCM's secrecy and its
  // protection against forgery.
  if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) {
    return std::unexpected(opensslError("no random nonce"));
  }
  CipherContext context(EVP_CIPHER_CTX_new());
  std::string sealed(text.size() + kTagSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  int length = 0;
  int finalLength = 0;
  // The order matters: the marker goes in first, with a null output, as authenticated data, then
  // the text, and the tag exists only after the final step. No nonce length is set because 12
  // bytes is GCM's default. The tag lands directly behind the ciphertext.
  if (!context ||
      EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) != 1 ||
      EVP_EncryptUpdate(context.get(), nullptr, &length,
                        reinterpret_cast<const unsigned char*>(kMarker.data()),
                        static_cast<int>(kMarker.size())) != 1 ||
      EVP_EncryptUpdate(context.get(), out, &length,
                        reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size())) != 1 ||
      EVP_EncryptFinal_ex(context.get(), out + length, &finalLength) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          out + text.size()) != 1) {
    return std::unexpected(opensslError("cannot encrypt"));
  }
  // This may reallocate the envelope, so the nonce pointer must not be used from here on.
  envelope += sealed;
  OPENSSL_cleanse(sealed.data(), sealed.size());
  return envelope;
}

// Expects an envelope at least as long as marker, nonce and tag together, which unprotectForUser
// checks; a shorter one would make the size subtraction wrap. A wrong key and altered bytes both
// give nullopt.
std::optional<std::string> open(const Key& key, std::string_view envelope) {
  auto bytes = [](std::string_view part) {
    return reinterpret_cast<const unsigned char*>(part.data());
  };
  std::string_view nonce = envelope.substr(kMarker.size(), kNonceSize);
  std::string_view body = envelope.substr(kMarker.size() + kNonceSize);
  std::string_view ciphertext = body.substr(0, body.size() - kTagSize);
  std::string tag(body.substr(ciphertext.size()));
  std::string text(ciphertext.size(), '\0');
  CipherContext context(EVP_CIPHER_CTX_new());
  int length = 0;
  int finalLength = 0;
  // The update step already writes plaintext, but only the final step compares the tag, so the
  // text must not be used unless the whole chain succeeds.
  bool opened =
      context &&
      EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(),
                         bytes(nonce)) == 1 &&
      EVP_DecryptUpdate(context.get(), nullptr, &length, bytes(kMarker),
                        static_cast<int>(kMarker.size())) == 1 &&
      EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(text.data()), &length,
                        bytes(ciphertext), static_cast<int>(ciphertext.size())) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                          tag.data()) == 1 &&
      EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(text.data()) + length,
                          &finalLength) == 1;
  // A key that does not fit is an ordinary outcome here; errors left queued would otherwise turn
  // up in a later opensslError text.
  ERR_clear_error();
  if (!opened) return std::nullopt;
  return text;
}

}  // namespace

std::expected<std::string, std::string> protectForUser(std::string_view text) {
  auto key = keyForSealing();
  if (!key) return std::unexpected(key.error());
  return seal(*key, text);
}

Unprotected unprotectForUser(std::string_view stored) {
  using Status = Unprotected::Status;
  if (!stored.starts_with(kMarker)) return {Status::notProtected, std::string(stored)};
  // The shortest envelope, for an empty text, is 6 + 12 + 16 = 34 bytes. This check is what lets
  // open() slice without testing lengths.
  if (stored.size() < kMarker.size() + kNonceSize + kTagSize) return {Status::cannotOpen, {}};

  bool secretServiceAnswered = false;
  if (!keyFileForced()) {
    secret_service::Lookup found = lookupUserKey();
    secretServiceAnswered = found.answered;
    // A missing, malformed or unsuitable key does not end the attempt; the key file is still tried
    // below.
    if (found.secret) {
      if (auto key = decodeKey(*found.secret)) {
        if (auto text = open(*key, stored)) return {Status::opened, std::move(*text)};
      }
    }
  }
  // A key made while the Secret Service was away lives in the file.
  if (!secretServiceAnswered) reportKeyFile();
  if (auto keyText = user_key_file::read()) {
    if (auto key = decodeKey(*keyText)) {
      if (auto text = open(*key, stored)) return {Status::opened, std::move(*text)};
    }
  }
  return {Status::cannotOpen, {}};
}

void setSecretServiceTimeLimit(std::chrono::milliseconds limit) {
  secretServiceLimitMs.store(limit.count());
}

void forgetSilentSecretService() {
  // The next lookup asks the Secret Service again and may wait up to the time limit.
  secretServiceSilent.store(false);
}

}  // namespace fennex::platform
