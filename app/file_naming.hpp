#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

// How saved media files are named: by row number, or after the work they came from.
namespace fennex {

// The work a media address belongs to, as the parse answer named it.
struct WorkInfo {
  std::string platform;
  std::string author;
  std::string title;
};

// "download_007.mp4" for a video, "download_1000.jpg" for anything else: the number zero-padded
// to at least three digits.
std::string defaultFileName(bool video, std::int64_t number);

// The extension, dot included, that a media type names (".jpg" for "image/jpeg; q=1"); empty when
// the type is not one of the media types we name.
std::string extensionForContentType(std::string_view contentType);

// How many UTF-16 units a file name may take in `folder` so that the whole path, with a " (n)"
// variant and ".part" added, stays within `pathLimit` UTF-16 units (the system's longest path).
// No limit without one.
std::size_t fileNameRoom(const std::filesystem::path& folder, std::optional<std::size_t> pathLimit);

// "<author>_<title>_<NNN><extension>" ("小鱼_夏日海边_003.jpg"), made a safe file name on Linux and
// Windows and cut to fit `room` UTF-16 units; an empty author or title leaves its part out, and
// with neither the name is "download_<NNN><extension>". `extension` includes its dot.
std::string workFileName(const WorkInfo& work, std::int64_t number, std::string_view extension,
                         std::size_t room = std::numeric_limits<std::size_t>::max());

// "<author>_<title>" ("小鱼_夏日海边"), the folder a work's files go into, under the same rules as
// workFileName and cut to `room` UTF-16 units; empty when neither part is left.
std::string workFolderName(const WorkInfo& work,
                           std::size_t room = std::numeric_limits<std::size_t>::max());

}  // namespace fennex
