/*
 * Appends one JSON line per parse request to a file, replacing the key by its SHA-256 before
 * anything is written. open() creates the file if needed and hands the descriptor to a
 * ParseRecorder, which closes it when destroyed. record() may be called from several threads,
 * since a mutex guards the writing.
 */
#include "tools/standin/parse_recorder.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "codec/json_text.hpp"

namespace fennex::standin {

std::string sha256Hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // Failure gives an empty string, which a real digest, 64 characters long, cannot be.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
    return {};
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0x5b becomes "5" and then "b".
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0x0f];
  }
  return text;
}

std::expected<std::unique_ptr<ParseRecorder>, std::string> ParseRecorder::open(
    const std::string& path) {
  // Existing lines are kept, and a newly created file is readable and writable by its owner only.
  int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (descriptor < 0) return std::unexpected(path + ": " + std::strerror(errno));
  return std::make_unique<ParseRecorder>(OpenedFile{descriptor});
}

ParseRecorder::~ParseRecorder() {
  ::close(descriptor_);
}

std::expected<void, std::string> ParseRecorder::record(const std::optional<std::string>& queryLink,
                                                       const std::optional<std::string>& bodyLink,
                                                       const std::optional<std::string>& sign) {
  auto textOrNull = [](const std::optional<std::string>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
  };
  // ordered_json keeps the fields in this order. A value that is absent is written as null.
  nlohmann::ordered_json line = {
      {"query_link", textOrNull(queryLink)},
      {"body_link", textOrNull(bodyLink)},
      {"sign_sha256", sign ? nlohmann::ordered_json(sha256Hex(*sign)) : nullptr},
  };
  auto text = codec::compactJson(line) + "\n";

  // Held across the whole loop, because a line may need several writes and another thread's line
  // must not land between them.
  std::lock_guard lock(writeMutex_);
  std::string_view rest = text;
  while (!rest.empty()) {
    auto written = ::write(descriptor_, rest.data(), rest.size());
    // A signal interrupted the call before anything was written, so the same bytes are tried
    // again.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return std::unexpected(std::string("record file: ") + std::strerror(errno));
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace fennex::standin
