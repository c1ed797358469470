#pragma once

#include <cstdint>
#include <string_view>

namespace fennex {

// Which of a work's lists an address is in: a work has one cover, then its images, then its
// videos, and the page lists them in that order.
enum class MediaKind { cover, image, video };

constexpr std::string_view kindName(MediaKind kind) {
  switch (kind) {
    case MediaKind::cover:
      return "cover";
    case MediaKind::image:
      return "image";
    case MediaKind::video:
      return "video";
  }
  return "image";
}

// Where an address sits in its work: its kind and its number among the work's addresses of that
// kind, from 1 (the cover is 1). 0 means the place is not known.
struct MediaPlace {
  MediaKind kind = MediaKind::image;
  std::int64_t number = 0;

  bool operator==(const MediaPlace&) const = default;
};

}  // namespace fennex
