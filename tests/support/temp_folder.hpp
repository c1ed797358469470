#pragma once

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#ifdef _WIN32
#include <random>
#endif

namespace fennex::test {

// A fresh folder "<prefix>-XXXXXX" in the system's temporary folder, private to the user (mkdtemp
// makes it 0700; on Windows the temporary folder lies in the user's private profile), removed with
// everything in it when its owner goes.
class TempFolder {
 public:
  // Throws std::system_error (std::filesystem::filesystem_error on Windows) when no folder can be
  // made.
  explicit TempFolder(std::string_view prefix) {
#ifdef _WIN32
    // No mkdtemp here: random names until create_directory makes a new one (it reports an
    // existing folder as false and throws on real errors).
    std::random_device random;
    for (int attempt = 0; path_.empty(); ++attempt) {
      if (attempt == 100) {
        throw std::system_error(EEXIST, std::generic_category(), "no fresh temporary folder");
      }
      const auto candidate = std::filesystem::temp_directory_path() /
                             (std::string(prefix) + "-" + std::to_string(random()));
      if (std::filesystem::create_directory(candidate)) path_ = candidate;
    }
#else
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    path_ = pattern;
#endif
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const {
    return path_;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace fennex::test
