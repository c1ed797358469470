#include "platform/picture_thumbnail.hpp"

#include <windows.h>

#include <ocidl.h>  // IPropertyBag2, after windows.h, which it builds on
#include <wincodec.h>

#include <webp/decode.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/unique_handle.hpp"
#include "platform/windows/com.hpp"

namespace fennex::platform {

namespace {

using win32::ComPtr;
template <class T>
using Result = std::expected<T, ThumbnailFailure>;

std::unexpected<ThumbnailFailure> undecodable(std::string reason) {
  return std::unexpected(ThumbnailFailure{ThumbnailFailure::Kind::undecodable, std::move(reason)});
}

std::unexpected<ThumbnailFailure> failed(std::string_view what, HRESULT result) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(result));
  return undecodable(std::string(what) + " failed (" + code + ")");
}

const char* nameOf(PictureFormat format) {
  switch (format) {
    case PictureFormat::jpeg:
      return "JPEG";
    case PictureFormat::png:
      return "PNG";
    case PictureFormat::gif:
      return "GIF";
    case PictureFormat::webp:
      return "WebP";
    case PictureFormat::avif:
      return "AVIF";
    case PictureFormat::heif:
      return "HEIF";
  }
  std::unreachable();
}

const GUID& containerFormat(PictureFormat format) {
  switch (format) {
    case PictureFormat::jpeg:
      return GUID_ContainerFormatJpeg;
    case PictureFormat::png:
      return GUID_ContainerFormatPng;
    case PictureFormat::gif:
      return GUID_ContainerFormatGif;
    case PictureFormat::webp:
      return GUID_ContainerFormatWebp;
    // AVIF is HEIF with AV1 pictures; Windows reads it through its HEIF codec when the AV1
    // extension is installed.
    case PictureFormat::avif:
    case PictureFormat::heif:
      return GUID_ContainerFormatHeif;
  }
  std::unreachable();
}

Result<ComPtr<IWICImagingFactory>> imagingFactory() {
  ComPtr<IWICImagingFactory> factory;
  // The first factory: Windows 7 has no other, and it has every call used here.
  const HRESULT created = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                           __uuidof(IWICImagingFactory), factory.putVoid());
  if (FAILED(created)) return failed("starting the Windows Imaging Component", created);
  return factory;
}

// A decoded picture's pixels and what they are read from, kept alive together: WIC decodes lazily,
// so the frame reads the stream over the caller's bytes until the last pixel is copied.
struct Picture {
  ComPtr<IWICStream> stream;
  ComPtr<IWICBitmapDecoder> decoder;
  ComPtr<IWICBitmapSource> pixels;
  UINT width = 0;
  UINT height = 0;
};

std::optional<ThumbnailFailure> overLimit(std::uint64_t width, std::uint64_t height,
                                          const ThumbnailLimits& limits) {
  if (width * height <= limits.maxPixels) return std::nullopt;
  return ThumbnailFailure{ThumbnailFailure::Kind::tooLarge,
                          std::to_string(width) + " x " + std::to_string(height) +
                              " pixels is over the limit of " + std::to_string(limits.maxPixels) +
                              " pixels"};
}

// The size the decoder read from the header, before a pixel is decoded.
Result<void> checkSize(UINT width, UINT height, const ThumbnailLimits& limits) {
  if (width == 0 || height == 0) return undecodable("the picture has no pixels");
  if (auto over = overLimit(width, height, limits)) return std::unexpected(std::move(*over));
  return {};
}

// Wine's PNG and GIF decoders decode every pixel as they open a picture, before its size can be
// asked: the size these formats keep at a fixed place of their header is checked before any
// decoder sees the bytes. What is not there is left for the decoder to refuse.
std::optional<ThumbnailFailure> headerOverLimit(PictureFormat format, std::string_view bytes,
                                                const ThumbnailLimits& limits) {
  const auto byte = [&](std::size_t at) -> std::uint64_t {
    return static_cast<unsigned char>(bytes[at]);
  };
  // The first chunk is IHDR: its length (13), its name, then width and height big-endian.
  if (format == PictureFormat::png && bytes.size() >= 24 && bytes.substr(12, 4) == "IHDR") {
    const auto bigEndian = [&](std::size_t at) {
      return byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
    };
    return overLimit(bigEndian(16), bigEndian(20), limits);
  }
  // The logical screen, little-endian, right after the signature.
  if (format == PictureFormat::gif && bytes.size() >= 10) {
    return overLimit(byte(6) | byte(7) << 8, byte(8) | byte(9) << 8, limits);
  }
  return std::nullopt;
}

// The first frame (a GIF's first) through the decoder made for the picture's own format.
Result<Picture> firstFrame(IWICImagingFactory& factory, ComPtr<IWICBitmapDecoder> decoder,
                           std::string_view bytes, const ThumbnailLimits& limits) {
  Picture picture;
  picture.decoder = std::move(decoder);
  HRESULT result = factory.CreateStream(picture.stream.put());
  // The stream only reads the bytes; its interface is not const-correct.
  auto* data = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
  if (SUCCEEDED(result)) {
    result = picture.stream->InitializeFromMemory(data, static_cast<DWORD>(bytes.size()));
  }
  if (SUCCEEDED(result)) {
    result = picture.decoder->Initialize(picture.stream.get(), WICDecodeMetadataCacheOnDemand);
  }
  ComPtr<IWICBitmapFrameDecode> frame;
  if (SUCCEEDED(result)) result = picture.decoder->GetFrame(0, frame.put());
  if (SUCCEEDED(result)) result = frame->GetSize(&picture.width, &picture.height);
  if (FAILED(result)) return failed("reading the picture's header", result);
  if (auto fits = checkSize(picture.width, picture.height, limits); !fits) {
    return std::unexpected(fits.error());
  }
  picture.pixels = std::move(frame);
  return picture;
}

// WebP where WIC has no decoder for it (Wine; Windows without the WebP extension): libwebp
// decodes the whole picture, which WIC then takes as a bitmap of its own.
Result<Picture> webpPicture(IWICImagingFactory& factory, std::string_view bytes,
                            const ThumbnailLimits& limits) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  int width = 0;
  int height = 0;
  if (WebPGetInfo(data, bytes.size(), &width, &height) == 0) {
    return undecodable("libwebp cannot read the WebP header");
  }
  Picture picture;
  picture.width = static_cast<UINT>(width);
  picture.height = static_cast<UINT>(height);
  if (auto fits = checkSize(picture.width, picture.height, limits); !fits) {
    return std::unexpected(fits.error());
  }
  const std::uint64_t stride = std::uint64_t{picture.width} * 4;
  if (stride * picture.height > UINT_MAX) {
    return std::unexpected(ThumbnailFailure{ThumbnailFailure::Kind::tooLarge,
                                            "the WebP picture is over 4 GiB once decoded"});
  }
  const base::UniqueHandle<std::uint8_t, WebPFree> pixels(
      WebPDecodeBGRA(data, bytes.size(), &width, &height));
  if (!pixels) return undecodable("libwebp cannot decode the WebP picture");
  ComPtr<IWICBitmap> bitmap;
  const HRESULT copied = factory.CreateBitmapFromMemory(
      picture.width, picture.height, GUID_WICPixelFormat32bppBGRA, static_cast<UINT>(stride),
      static_cast<UINT>(stride * picture.height), pixels.get(), bitmap.put());
  if (FAILED(copied)) return failed("taking the WebP pixels", copied);
  picture.pixels = std::move(bitmap);
  return picture;
}

Result<Picture> decode(IWICImagingFactory& factory, PictureFormat format, std::string_view bytes,
                       const ThumbnailLimits& limits) {
  if (auto over = headerOverLimit(format, bytes, limits)) return std::unexpected(std::move(*over));
  ComPtr<IWICBitmapDecoder> decoder;
  const HRESULT created = factory.CreateDecoder(containerFormat(format), nullptr, decoder.put());
  if (SUCCEEDED(created)) return firstFrame(factory, std::move(decoder), bytes, limits);
  if (format == PictureFormat::webp) return webpPicture(factory, bytes, limits);
  return failed(std::string("finding a ") + nameOf(format) + " decoder", created);
}

// Fits the longer side to `longestSide`, never scaling up, each side at least 1 px.
std::pair<UINT, UINT> fittedSize(UINT width, UINT height, int longestSide) {
  const std::uint64_t longest = std::max(width, height);
  const std::uint64_t side = static_cast<std::uint64_t>(std::max(longestSide, 1));
  if (longest <= side) return {width, height};
  const auto scaled = [&](UINT length) {
    return static_cast<UINT>(std::max<std::uint64_t>(1, (length * side + longest / 2) / longest));
  };
  return {scaled(width), scaled(height)};
}

Result<ComPtr<IWICBitmapSource>> converted(IWICImagingFactory& factory, IWICBitmapSource& source,
                                           const WICPixelFormatGUID& format) {
  ComPtr<IWICFormatConverter> converter;
  HRESULT result = factory.CreateFormatConverter(converter.put());
  if (SUCCEEDED(result)) {
    result = converter->Initialize(&source, format, WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeCustom);
  }
  if (FAILED(result)) return failed("converting the pixels", result);
  return ComPtr<IWICBitmapSource>(std::move(converter));
}

Result<ComPtr<IWICBitmapSource>> scaled(IWICImagingFactory& factory, IWICBitmapSource& source,
                                        UINT width, UINT height) {
  // High-quality cubic (Windows 10; MinGW's header lacks its name), else Fant, which every
  // version has.
  const WICBitmapInterpolationMode modes[] = {static_cast<WICBitmapInterpolationMode>(4),
                                              WICBitmapInterpolationModeFant};
  HRESULT result = E_FAIL;
  for (const WICBitmapInterpolationMode mode : modes) {
    ComPtr<IWICBitmapScaler> scaler;
    result = factory.CreateBitmapScaler(scaler.put());
    if (SUCCEEDED(result)) result = scaler->Initialize(&source, width, height, mode);
    if (SUCCEEDED(result)) return ComPtr<IWICBitmapSource>(std::move(scaler));
  }
  return failed("scaling the picture", result);
}

// The thumbnail's pixels as 32-bit BGRA rows, top down; decoding happens here.
Result<std::vector<BYTE>> thumbnailPixels(IWICImagingFactory& factory, Picture& picture, UINT width,
                                          UINT height) {
  // Converted before scaling, so that the filter blends colours, never palette indices.
  auto source = converted(factory, *picture.pixels.get(), GUID_WICPixelFormat32bppBGRA);
  if (!source) return std::unexpected(source.error());
  if (width != picture.width || height != picture.height) {
    source = scaled(factory, *source->get(), width, height);
    if (!source) return std::unexpected(source.error());
  }
  const UINT stride = width * 4;
  std::vector<BYTE> pixels(std::size_t{stride} * height);
  const HRESULT copied =
      (*source)->CopyPixels(nullptr, stride, static_cast<UINT>(pixels.size()), pixels.data());
  if (FAILED(copied)) return failed("decoding the picture", copied);
  return pixels;
}

bool anyTransparent(const std::vector<BYTE>& bgra) {
  for (std::size_t alpha = 3; alpha < bgra.size(); alpha += 4) {
    if (bgra[alpha] != 255) return true;
  }
  return false;
}

// The whole of a memory stream.
Result<std::string> streamBytes(IStream& stream) {
  STATSTG status{};
  HRESULT result = stream.Stat(&status, STATFLAG_NONAME);
  if (SUCCEEDED(result) && status.cbSize.QuadPart > ULONG_MAX) result = E_OUTOFMEMORY;
  std::string bytes;
  if (SUCCEEDED(result)) {
    bytes.resize(static_cast<std::size_t>(status.cbSize.QuadPart));
    result = stream.Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  }
  ULONG read = 0;
  if (SUCCEEDED(result))
    result = stream.Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
  if (SUCCEEDED(result) && read != bytes.size()) result = E_UNEXPECTED;
  if (FAILED(result)) return failed("reading the encoded thumbnail", result);
  return bytes;
}

// JPEG quality 0.85 where the encoder takes the option; its default otherwise.
void askForQuality(IPropertyBag2& options) {
  PROPBAG2 option{};
  option.pstrName = const_cast<LPOLESTR>(L"ImageQuality");
  VARIANT value{};
  value.vt = VT_R4;
  value.fltVal = 0.85F;
  (void)options.Write(1, &option, &value);
}

Result<std::string> encode(IWICImagingFactory& factory, std::vector<BYTE>& bgra, UINT width,
                           UINT height, bool asPng) {
  ComPtr<IWICBitmap> bitmap;
  HRESULT result =
      factory.CreateBitmapFromMemory(width, height, GUID_WICPixelFormat32bppBGRA, width * 4,
                                     static_cast<UINT>(bgra.size()), bgra.data(), bitmap.put());
  ComPtr<IStream> stream;
  if (SUCCEEDED(result)) result = CreateStreamOnHGlobal(nullptr, TRUE, stream.put());
  ComPtr<IWICBitmapEncoder> encoder;
  if (SUCCEEDED(result)) {
    result = factory.CreateEncoder(asPng ? GUID_ContainerFormatPng : GUID_ContainerFormatJpeg,
                                   nullptr, encoder.put());
  }
  if (SUCCEEDED(result)) result = encoder->Initialize(stream.get(), WICBitmapEncoderNoCache);
  ComPtr<IWICBitmapFrameEncode> frame;
  ComPtr<IPropertyBag2> options;
  if (SUCCEEDED(result)) result = encoder->CreateNewFrame(frame.put(), options.put());
  if (SUCCEEDED(result) && !asPng && options) askForQuality(*options.get());
  if (SUCCEEDED(result)) result = frame->Initialize(options.get());
  if (SUCCEEDED(result)) result = frame->SetSize(width, height);
  // The encoder answers with the nearest format it writes (24-bit BGR for JPEG).
  WICPixelFormatGUID format = asPng ? GUID_WICPixelFormat32bppBGRA : GUID_WICPixelFormat24bppBGR;
  if (SUCCEEDED(result)) result = frame->SetPixelFormat(&format);
  if (FAILED(result)) return failed("starting the thumbnail's encoder", result);

  ComPtr<IWICBitmapSource> source(std::move(bitmap));
  if (!IsEqualGUID(format, GUID_WICPixelFormat32bppBGRA)) {
    auto inFormat = converted(factory, *source.get(), format);
    if (!inFormat) return std::unexpected(inFormat.error());
    source = std::move(*inFormat);
  }
  result = frame->WriteSource(source.get(), nullptr);
  if (SUCCEEDED(result)) result = frame->Commit();
  if (SUCCEEDED(result)) result = encoder->Commit();
  if (FAILED(result)) return failed("encoding the thumbnail", result);
  return streamBytes(*stream.get());
}

}  // namespace

std::expected<Thumbnail, ThumbnailFailure> makeThumbnail(std::string_view bytes,
                                                         const ThumbnailLimits& limits) {
  const std::optional<PictureFormat> format = sniffPictureFormat(bytes);
  if (!format) return undecodable("not a JPEG, PNG, GIF, WebP, AVIF or HEIF picture");
  if (bytes.size() > MAXDWORD) return undecodable("the picture is over 4 GiB");

  const win32::ComOnThisThread com;
  if (!com.usable()) return failed("starting COM on this thread", com.result());
  auto factory = imagingFactory();
  if (!factory) return std::unexpected(factory.error());

  auto picture = decode(*factory->get(), *format, bytes, limits);
  if (!picture) return std::unexpected(picture.error());
  // Checked after the size, which refuses a huge picture whatever follows its header: a decoder may
  // show a picture cut short, its missing part grey.
  if (!pictureIsWhole(bytes, *format)) return undecodable("the picture is truncated");
  const auto [width, height] = fittedSize(picture->width, picture->height, limits.longestSide);
  auto pixels = thumbnailPixels(*factory->get(), *picture, width, height);
  if (!pixels) return std::unexpected(pixels.error());

  const bool asPng = anyTransparent(*pixels);
  auto encoded = encode(*factory->get(), *pixels, width, height, asPng);
  if (!encoded) return std::unexpected(encoded.error());
  return Thumbnail{std::move(*encoded), asPng ? "image/png" : "image/jpeg", static_cast<int>(width),
                   static_cast<int>(height)};
}

bool canDecode(PictureFormat format) {
  switch (format) {
    case PictureFormat::jpeg:
    case PictureFormat::png:
    case PictureFormat::gif:
    case PictureFormat::webp:  // libwebp where WIC has no decoder
      return true;
    case PictureFormat::avif:
    case PictureFormat::heif:
      break;
  }
  // Codecs from the Store come and go: asked each time.
  const win32::ComOnThisThread com;
  if (!com.usable()) return false;
  auto factory = imagingFactory();
  if (!factory) return false;
  ComPtr<IWICBitmapDecoder> decoder;
  return SUCCEEDED((*factory)->CreateDecoder(containerFormat(format), nullptr, decoder.put()));
}

}  // namespace fennex::platform
