#include "platform/output_file.hpp"

#include <utility>

namespace fennex::platform {

std::expected<OutputFile, CreateFileError> OutputFile::replace(const std::filesystem::path& path) {
  auto opened = openNative(path, /*exclusive=*/false);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return OutputFile(*opened, path);
}

std::expected<OutputFile, CreateFileError> OutputFile::createNew(
    const std::filesystem::path& path) {
  auto opened = openNative(path, /*exclusive=*/true);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return OutputFile(*opened, path);
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : native_(std::exchange(other.native_, kClosed)),
      path_(std::move(other.path_)),
      removeOnClose_(other.removeOnClose_) {}

OutputFile::~OutputFile() {
  (void)close();
}

}  // namespace fennex::platform
