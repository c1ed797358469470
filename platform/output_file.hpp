#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

// A file written from its start by one owner: the downloads' files.
namespace fennex::platform {

struct CreateFileError {
  bool nameTaken = false;  // createNew found the name in use
  std::string message;     // "open /x/a.mp4: permission denied"
};

class OutputFile {
 public:
  // The file at `path`, created or emptied, readable and writable as the user's defaults allow.
  static std::expected<OutputFile, CreateFileError> replace(const std::filesystem::path& path);

  // A new file at `path`; fails with nameTaken when something already has that name. Exclusive
  // creation claims the name, so two writers never share one.
  static std::expected<OutputFile, CreateFileError> createNew(const std::filesystem::path& path);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  const std::filesystem::path& path() const { return path_; }

  // Removes the file when it is closed: for a transfer that failed part-way.
  void removeOnClose() { removeOnClose_ = true; }

  // Writes all of `bytes`, or names the error.
  std::expected<void, std::string> write(std::span<const char> bytes);

  // Late write-back errors (a full disk) surface here; closing twice is harmless.
  std::expected<void, std::string> close();

 private:
  // A file descriptor on Linux, a HANDLE on Windows; kClosed when closed.
  using Native = std::intptr_t;
  static constexpr Native kClosed = -1;

  OutputFile(Native native, std::filesystem::path path) : native_(native), path_(std::move(path)) {}

  // Each system's open: created or emptied, or (exclusive) created new.
  static std::expected<Native, CreateFileError> openNative(const std::filesystem::path& path,
                                                           bool exclusive);

  Native native_;
  std::filesystem::path path_;
  bool removeOnClose_ = false;
};

}  // namespace fennex::platform
