#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

// Small pictures of media for the link list, made by the system's own decoder: gdk-pixbuf on
// Linux, the Windows Imaging Component on Windows (with libwebp where it has no WebP decoder).
namespace fennex::platform {

// The formats a thumbnail is made of. Anything else (SVG, TGA, XPM, BMP, HTML) is refused before a
// decoder sees it: hostile bytes reach only these parsers.
enum class PictureFormat { jpeg, png, gif, webp, avif, heif };

// The format the bytes begin with, by their signature alone (media hosts often declare
// application/octet-stream); nullopt for anything that is none of the above.
std::optional<PictureFormat> sniffPictureFormat(std::string_view bytes);

// Whether the bytes hold the whole of a picture of that format, by the container's own framing: a
// JPEG's end-of-image marker after its scans, a PNG's IEND chunk, a GIF's trailer, the length a
// WebP's RIFF header names (AVIF and HEIF: always true, their decoders tell). Decoders show a
// picture cut short without complaint, its missing part grey or empty; such a picture is refused
// instead.
bool pictureIsWhole(std::string_view bytes, PictureFormat format);

struct ThumbnailLimits {
  int longestSide = 160;                  // never scaled up: a smaller picture keeps its size
  std::uint64_t maxPixels = 100'000'000;  // read from the header, before anything is decoded
};

struct Thumbnail {
  std::string bytes;      // JPEG, or PNG when the picture has transparent pixels
  std::string mediaType;  // "image/jpeg" or "image/png"
  int width = 0;
  int height = 0;
};

struct ThumbnailFailure {
  enum class Kind {
    tooLarge,     // the header names more pixels than the limit allows
    undecodable,  // not an allowed format, or the decoder refused the bytes (truncated, corrupt)
  };
  Kind kind = Kind::undecodable;
  std::string reason;  // one line for the caller's answer, e.g. "20000 x 20000 pixels is over ..."
};

// Decodes `bytes` (the first frame of a GIF) with the decoder of its sniffed format only, when the
// system has one, and scales it with a smoothing filter to fit `limits.longestSide` on its longer
// side, keeping its proportions (each side at least 1 px). Safe to call from any thread, from
// several at once.
std::expected<Thumbnail, ThumbnailFailure> makeThumbnail(std::string_view bytes,
                                                         const ThumbnailLimits& limits = {});

// Whether this system's decoder reads the format (JPEG, PNG and GIF always; WebP through the
// installed loader or libwebp; AVIF and HEIF where the system has them).
bool canDecode(PictureFormat format);

}  // namespace fennex::platform
