#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

// The downloads' files: written from their start by one owner under a name of their own, and given
// the name the user sees only once whole.
namespace fennex::platform {

struct CreateFileError {
  bool nameTaken = false;  // the name asked for is in use
  std::string message;     // "open /x/a.mp4: permission denied"
};

class OutputFile {
 public:
  // A new file at `path`, readable and writable as the user's defaults allow; fails with
  // nameTaken when something already has that name. Exclusive creation claims the name, so two
  // writers never share one. Error texts name `shownAs`, the file the user knows of (`path` when
  // empty).
  static std::expected<OutputFile, CreateFileError> createNew(const std::filesystem::path& path,
                                                              std::filesystem::path shownAs = {});

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  const std::filesystem::path& path() const { return path_; }

  // Removes the file when it is closed: for a transfer that failed or was cancelled.
  void removeOnClose() { removeOnClose_ = true; }

  // Writes all of `bytes`, or names the error.
  std::expected<void, std::string> write(std::span<const char> bytes);

  // Late write-back errors (a full disk) surface here; closing twice is harmless.
  std::expected<void, std::string> close();

 private:
  // A file descriptor on Linux, a HANDLE on Windows; kClosed when closed.
  using Native = std::intptr_t;
  static constexpr Native kClosed = -1;

  OutputFile(Native native, std::filesystem::path path, std::filesystem::path shownAs)
      : native_(native), path_(std::move(path)), shownAs_(std::move(shownAs)) {}

  // Each system's exclusive open.
  static std::expected<Native, CreateFileError> openNative(const std::filesystem::path& path,
                                                           const std::filesystem::path& shownAs);

  Native native_;
  std::filesystem::path path_;
  std::filesystem::path shownAs_;
  bool removeOnClose_ = false;
};

// Gives the closed file `from` the name `to` in one step, flushed through to the disk on Windows.
// With `replace`, whatever had that name is replaced; without, the move fails with nameTaken and
// `to` is left alone (Linux: renameat2 with RENAME_NOREPLACE; Windows: MoveFileExW without
// MOVEFILE_REPLACE_EXISTING). Error texts read "rename <to>: <reason>"; `from` stays on failure.
std::expected<void, CreateFileError> moveFile(const std::filesystem::path& from,
                                              const std::filesystem::path& to, bool replace);

}  // namespace fennex::platform
