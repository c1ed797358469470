#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// The record file of the stand-in service: one JSON line per parse request, so that tests can see
// what a client sent. The key itself is never written, only its SHA-256.
namespace fennex::standin {

// Lower-case hexadecimal SHA-256 of the bytes.
std::string sha256Hex(std::string_view bytes);

class ParseRecorder {
 public:
  // Opens (creating if needed) the file for appending.
  static std::expected<std::unique_ptr<ParseRecorder>, std::string> open(const std::string& path);

  // For open() only: takes over an open descriptor.
  struct OpenedFile {
    int descriptor;
  };
  explicit ParseRecorder(OpenedFile file) : descriptor_(file.descriptor) {}
  ~ParseRecorder();
  ParseRecorder(const ParseRecorder&) = delete;
  ParseRecorder& operator=(const ParseRecorder&) = delete;

  // Appends {"query_link":...,"body_link":...,"sign_sha256":...}; an absent value is null.
  // The error text when the line could not be written. Any thread may call it.
  std::expected<void, std::string> record(const std::optional<std::string>& queryLink,
                                          const std::optional<std::string>& bodyLink,
                                          const std::optional<std::string>& sign);

 private:
  const int descriptor_;   // owned; closed by the destructor
  std::mutex writeMutex_;  // keeps lines whole when requests arrive together
};

}  // namespace fennex::standin
