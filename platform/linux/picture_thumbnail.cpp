#include "platform/picture_thumbnail.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "base/unique_handle.hpp"
#include "platform/linux/glib_handles.hpp"

namespace fennex::platform {

namespace {

using Loader = glib::Object<GdkPixbufLoader>;
using Pixbuf = glib::Object<GdkPixbuf>;
using FormatList = base::UniqueHandle<GSList, g_slist_free>;

// Until the loader has named the picture's size, bytes go in pieces this small, so that a header
// naming too many pixels is refused before the rest is handed over.
constexpr std::size_t kHeaderPiece = 4096;
constexpr const char* kJpegQuality = "85";

const char* loaderName(PictureFormat format) {
  switch (format) {
    case PictureFormat::jpeg:
      return "jpeg";
    case PictureFormat::png:
      return "png";
    case PictureFormat::gif:
      return "gif";
    case PictureFormat::webp:
      return "webp";
    case PictureFormat::avif:
      return "avif";
    case PictureFormat::heif:
      return "heif";
  }
  return "";
}

// The loaders gdk-pixbuf found when it first looked; they do not change while the program runs.
const std::set<std::string, std::less<>>& installedLoaders() {
  static const std::set<std::string, std::less<>> names = [] {
    std::set<std::string, std::less<>> found;
    const FormatList formats(gdk_pixbuf_get_formats());
    for (const GSList* item = formats.get(); item != nullptr; item = item->next) {
      auto* format = static_cast<GdkPixbufFormat*>(item->data);
      if (gdk_pixbuf_format_is_disabled(format)) continue;
      const glib::Memory<gchar> name(gdk_pixbuf_format_get_name(format));
      if (name) found.emplace(name.get());
    }
    return found;
  }();
  return names;
}

std::unexpected<ThumbnailFailure> failure(ThumbnailFailure::Kind kind, std::string reason) {
  return std::unexpected(ThumbnailFailure{kind, std::move(reason)});
}

std::unexpected<ThumbnailFailure> undecodable(std::string_view what, const GError* error) {
  std::string reason(what);
  if (error != nullptr && error->message != nullptr) {
    reason += ": ";
    reason += error->message;
  }
  // One line, whatever the decoder's message holds.
  std::ranges::replace_if(
      reason, [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return failure(ThumbnailFailure::Kind::undecodable, std::move(reason));
}

// What the "size-prepared" handler learns and decides, on the calling thread's stack.
struct SizeCheck {
  std::uint64_t maxPixels = 0;
  int reduceTo = 0;  // > 0: ask the loader for a picture this long on its longer side
  bool known = false;
  bool refused = false;
  int width = 0;
  int height = 0;
};

void onSizePrepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
  auto& check = *static_cast<SizeCheck*>(data);
  check.known = true;
  check.width = width;
  check.height = height;
  if (width <= 0 || height <= 0 ||
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > check.maxPixels) {
    // A zero size tells the decoder that it will be closed at once: it allocates nothing (but for
    // the WebP loader, which ignores it: see webpCanvas).
    check.refused = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
    return;
  }
  const int longer = std::max(width, height);
  if (check.reduceTo > 0 && longer > check.reduceTo) {
    const double factor = static_cast<double>(check.reduceTo) / longer;
    gdk_pixbuf_loader_set_size(loader, std::max(1, static_cast<int>(std::lround(width * factor))),
                               std::max(1, static_cast<int>(std::lround(height * factor))));
  }
}

std::uint32_t littleEndian(std::string_view bytes, std::size_t at, std::size_t count) {
  std::uint32_t value = 0;
  for (std::size_t i = count; i-- > 0;) {
    value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
  }
  return value;
}

// The canvas a WebP's first chunk names. The WebP loader allocates the whole picture as soon as it
// knows its size, whatever "size-prepared" asks, so its size is checked before the loader sees a
// byte.
std::optional<std::pair<std::uint64_t, std::uint64_t>> webpCanvas(std::string_view bytes) {
  if (bytes.size() < 30) return std::nullopt;
  const std::string_view chunk = bytes.substr(12, 4);
  if (chunk == "VP8X") {  // extended: 24-bit sizes less one
    return std::pair{littleEndian(bytes, 24, 3) + 1ULL, littleEndian(bytes, 27, 3) + 1ULL};
  }
  if (chunk == "VP8L") {  // lossless: a signature byte, then 14-bit sizes less one
    const std::uint32_t packed = littleEndian(bytes, 21, 4);
    return std::pair{(packed & 0x3FFFU) + 1ULL, (packed >> 14 & 0x3FFFU) + 1ULL};
  }
  if (chunk == "VP8 ") {  // lossy: a frame tag, a start code, then 14-bit sizes
    return std::pair{littleEndian(bytes, 26, 2) & 0x3FFFULL,
                     littleEndian(bytes, 28, 2) & 0x3FFFULL};
  }
  return std::nullopt;
}

bool hasTransparentPixels(const GdkPixbuf* pixbuf) {
  if (!gdk_pixbuf_get_has_alpha(pixbuf)) return false;
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const auto channels = static_cast<std::size_t>(gdk_pixbuf_get_n_channels(pixbuf));
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  for (int y = 0; y < height; ++y) {
    const guint8* row = pixels + static_cast<std::size_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      if (row[static_cast<std::size_t>(x) * channels + 3] < 255) return true;
    }
  }
  return false;
}

// The picture's size scaled to fit `longestSide`, never enlarged, each side at least 1 px.
std::pair<int, int> fittedSize(int width, int height, int longestSide) {
  const int longer = std::max(width, height);
  if (longer <= longestSide) return {width, height};
  const double factor = static_cast<double>(longestSide) / longer;
  return {std::max(1, static_cast<int>(std::lround(width * factor))),
          std::max(1, static_cast<int>(std::lround(height * factor)))};
}

std::unexpected<ThumbnailFailure> tooLarge(std::uint64_t width, std::uint64_t height,
                                           std::uint64_t maxPixels) {
  return failure(ThumbnailFailure::Kind::tooLarge,
                 std::to_string(width) + " x " + std::to_string(height) +
                     " pixels is over the limit of " + std::to_string(maxPixels));
}

std::expected<Pixbuf, ThumbnailFailure> decode(std::string_view bytes, PictureFormat format,
                                               const ThumbnailLimits& limits, int longestSide) {
  if (format == PictureFormat::webp) {
    if (const auto canvas = webpCanvas(bytes);
        canvas && canvas->first * canvas->second > limits.maxPixels) {
      return tooLarge(canvas->first, canvas->second, limits.maxPixels);
    }
  }
  GError* rawError = nullptr;
  // The one loader of the sniffed format: no other parser sees the bytes.
  const Loader loader(gdk_pixbuf_loader_new_with_type(loaderName(format), &rawError));
  const glib::Error openError(rawError);
  if (!loader) return undecodable("no decoder for this picture", openError.get());

  SizeCheck check{.maxPixels = limits.maxPixels};
  // A JPEG decoder scales by 1/2, 1/4 or 1/8 while it decodes, which makes big photos fast; twice
  // the thumbnail's size leaves the final filter enough to smooth.
  if (format == PictureFormat::jpeg) check.reduceTo = 2 * std::min(longestSide, 1 << 20);
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(onSizePrepared), &check);

  const auto* data = reinterpret_cast<const guchar*>(bytes.data());
  std::size_t at = 0;
  bool written = true;
  glib::Error writeError;
  while (at < bytes.size() && !check.refused) {
    const std::size_t piece =
        check.known ? bytes.size() - at : std::min(kHeaderPiece, bytes.size() - at);
    rawError = nullptr;
    written = gdk_pixbuf_loader_write(loader.get(), data + at, piece, &rawError);
    writeError.reset(rawError);
    at += piece;
    if (!written) break;
  }
  // A loader must be closed before it is let go, whatever happened.
  rawError = nullptr;
  const bool closed = gdk_pixbuf_loader_close(loader.get(), &rawError);
  const glib::Error closeError(rawError);

  if (check.refused) {
    if (check.width <= 0 || check.height <= 0) {
      return failure(ThumbnailFailure::Kind::undecodable, "the picture names no size");
    }
    return tooLarge(static_cast<std::uint64_t>(check.width),
                    static_cast<std::uint64_t>(check.height), limits.maxPixels);
  }
  // The decoders take a picture cut short for a whole one.
  if (!pictureIsWhole(bytes, format)) {
    return failure(ThumbnailFailure::Kind::undecodable, "the picture is cut short");
  }
  if (!written) return undecodable("the picture is corrupt", writeError.get());
  if (!closed) return undecodable("the picture is truncated or corrupt", closeError.get());
  GdkPixbuf* picture = gdk_pixbuf_loader_get_pixbuf(loader.get());  // the first frame of a GIF
  if (picture == nullptr) return undecodable("the decoder made no picture", nullptr);
  // Photos name their orientation; the thumbnail shows them upright. A new reference either way.
  Pixbuf upright(gdk_pixbuf_apply_embedded_orientation(picture));
  if (!upright) return undecodable("the picture could not be turned upright", nullptr);
  return upright;
}

std::expected<std::string, ThumbnailFailure> encode(GdkPixbuf* pixbuf, const char* type) {
  gchar* rawBuffer = nullptr;
  gsize size = 0;
  GError* rawError = nullptr;
  const bool saved =
      std::string_view(type) == "jpeg"
          ? gdk_pixbuf_save_to_buffer(pixbuf, &rawBuffer, &size, type, &rawError, "quality",
                                      kJpegQuality, nullptr)
          : gdk_pixbuf_save_to_buffer(pixbuf, &rawBuffer, &size, type, &rawError, nullptr);
  const glib::Memory<gchar> buffer(rawBuffer);
  const glib::Error error(rawError);
  if (!saved || !buffer) return undecodable("the thumbnail could not be written", error.get());
  return std::string(buffer.get(), size);
}

}  // namespace

std::expected<Thumbnail, ThumbnailFailure> makeThumbnail(std::string_view bytes,
                                                         const ThumbnailLimits& limits) {
  const auto format = sniffPictureFormat(bytes);
  if (!format) {
    return failure(ThumbnailFailure::Kind::undecodable,
                   "not a JPEG, PNG, GIF, WebP, AVIF or HEIF picture");
  }
  if (!canDecode(*format)) {
    return failure(ThumbnailFailure::Kind::undecodable,
                   std::string("this system has no ") + loaderName(*format) + " decoder");
  }
  const int longestSide = std::max(1, limits.longestSide);
  auto picture = decode(bytes, *format, limits, longestSide);
  if (!picture) return std::unexpected(std::move(picture.error()));

  const auto [width, height] = fittedSize(gdk_pixbuf_get_width(picture->get()),
                                          gdk_pixbuf_get_height(picture->get()), longestSide);
  Pixbuf scaled(gdk_pixbuf_scale_simple(picture->get(), width, height, GDK_INTERP_BILINEAR));
  if (!scaled) return undecodable("no memory to scale the picture", nullptr);

  const bool transparent = hasTransparentPixels(scaled.get());
  auto bytesOut = encode(scaled.get(), transparent ? "png" : "jpeg");
  if (!bytesOut) return std::unexpected(std::move(bytesOut.error()));
  return Thumbnail{.bytes = std::move(*bytesOut),
                   .mediaType = transparent ? "image/png" : "image/jpeg",
                   .width = width,
                   .height = height};
}

bool canDecode(PictureFormat format) {
  return installedLoaders().contains(std::string_view(loaderName(format)));
}

}  // namespace fennex::platform
