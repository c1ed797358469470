/*
 * Opens a new file and hands its native handle to one OutputFile, which closes it when destroyed.
 */
#include "platform/output_file.hpp"

#include <utility>

namespace fennex::platform {

std::expected<OutputFile, CreateFileError> OutputFile::createNew(const std::filesystem::path& path,
                                                                 std::filesystem::path shownAs) {
  if (shownAs.empty()) shownAs = path;
  auto opened = openNative(path, shownAs);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return OutputFile(*opened, path, std::move(shownAs));
}

// Leaves kClosed in the source, whose destructor still calls close(), so the handle keeps one
// owner.
OutputFile::OutputFile(OutputFile&& other) noexcept
    : native_(std::exchange(other.native_, kClosed)),
      path_(std::move(other.path_)),
      shownAs_(std::move(other.shownAs_)),
      removeOnClose_(other.removeOnClose_) {}

// Drops a late write error; call close() first to see it.
OutputFile::~OutputFile() {
  (void)close();
}

}  // namespace fennex::platform
