#include "app/file_naming.hpp"

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "base/utf8_path.hpp"
#include "base/wide_text.hpp"

namespace fennex {
namespace {

// Beyond this a name no longer fits Linux's 255-byte limit with " (n)" and ".part" added, and long
// names are unwieldy anywhere.
constexpr std::size_t kMaxNameBytes = 150;

// The number as the default names write it: zero-padded to at least three digits.
std::string numberText(std::int64_t number) {
  char text[32];
  std::snprintf(text, sizeof text, "%03lld", static_cast<long long>(number));
  return text;
}

std::size_t utf8Bytes(char32_t c) {
  return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

std::size_t utf16Units(char32_t c) {
  return c < 0x10000 ? 1 : 2;
}

// What Windows refuses in a name, control characters (C0, DEL, C1), and the bidirectional
// overrides and isolates, which would let a title make the name display with another extension.
bool isUnsafe(char32_t c) {
  constexpr std::u32string_view kForbidden = U"<>:\"/\\|?*";
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || kForbidden.find(c) != std::u32string_view::npos ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool isTrimmed(char32_t c) {
  return c == U' ' || c == U'.';
}

// Windows strips trailing blanks and dots from a name, and a leading dot hides a file on Linux.
void trim(std::u32string& text) {
  while (!text.empty() && isTrimmed(text.back())) text.pop_back();
  std::size_t first = 0;
  while (first < text.size() && isTrimmed(text[first])) ++first;
  text.erase(0, first);
}

// `raw` as a part of a file name: unsafe characters and broken UTF-8 become "_", each run of white
// space one blank, and the ends trimmed.
std::u32string cleanPart(std::string_view raw) {
  std::u32string out;
  bool inSpace = false;
  while (!raw.empty()) {
    // A broken sequence becomes one "_", whatever its length.
    const auto next = base::decodeUtf8(raw, 0, base::Utf8Repair::eachSequence);
    raw.remove_prefix(next.length);
    if (next.wellFormed && base::isWhiteSpace(next.codePoint)) {
      if (!inSpace) out.push_back(U' ');
      inSpace = true;
      continue;
    }
    inSpace = false;
    out.push_back(!next.wellFormed || isUnsafe(next.codePoint) ? U'_' : next.codePoint);
  }
  trim(out);
  return out;
}

// Room left for a name's parts, counted both ways.
struct Budget {
  std::size_t bytes;
  std::size_t units;

  bool holds(char32_t c) const { return utf8Bytes(c) <= bytes && utf16Units(c) <= units; }
  void take(char32_t c) {
    bytes -= utf8Bytes(c);
    units -= utf16Units(c);
  }
  // Takes `text` whole when it fits; false, taking nothing, when it does not.
  bool takeWhole(std::u32string_view text) {
    Budget left = *this;
    for (char32_t c : text) {
      if (!left.holds(c)) return false;
      left.take(c);
    }
    *this = left;
    return true;
  }
};

// The longest start of `part` that fits, whole characters only, trimmed again since the cut may
// end on a blank or a dot.
std::u32string cutToFit(const std::u32string& part, Budget budget) {
  std::u32string kept;
  for (char32_t c : part) {
    if (!budget.holds(c)) break;
    budget.take(c);
    kept.push_back(c);
  }
  trim(kept);
  return kept;
}

std::string utf8Of(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) base::appendUtf8(out, c);
  return out;
}

// How far the part of `name` before its first dot reaches, when that part (blanks after it aside)
// is a device name Windows reserves; 0 otherwise.
std::size_t reservedNameLength(std::string_view name) {
  static constexpr std::array<std::string_view, 32> kReserved = {
      "CON",  "PRN",  "AUX",  "NUL",  "CONIN$", "CONOUT$", "COM0", "COM1", "COM2", "COM3", "COM4",
      "COM5", "COM6", "COM7", "COM8", "COM9",   "LPT0",    "LPT1", "LPT2", "LPT3", "LPT4", "LPT5",
      "LPT6", "LPT7", "LPT8", "LPT9", "COM¹",   "COM²",    "COM³", "LPT¹", "LPT²", "LPT³"};
  std::string_view first = name.substr(0, name.find('.'));
  while (!first.empty() && first.back() == ' ') first.remove_suffix(1);
  for (std::string_view reserved : kReserved) {
    if (base::equalsIgnoringCase(first, reserved)) return first.size();
  }
  return 0;
}

// "<author>_<title><tail>" cut to `budget`: the title first, then the author. Empty when neither
// part is left.
std::u32string joinParts(std::u32string author, std::u32string title, std::u32string_view tail,
                         Budget budget) {
  if (!budget.takeWhole(tail)) return {};
  if (!title.empty()) {
    Budget left = budget;
    const bool authorFits = author.empty() || (left.takeWhole(author) && left.takeWhole(U"_"));
    title = authorFits ? cutToFit(title, left) : std::u32string();
  }
  if (title.empty()) author = cutToFit(author, budget);
  if (author.empty() && title.empty()) return {};
  std::u32string name = author;
  if (!author.empty() && !title.empty()) name += U'_';
  name += title;
  name += tail;
  return name;
}

// "<author>_<title><tail>", cleaned, cut to `room` and kept off the names Windows reserves; empty
// when neither part is left.
std::string safeWorkName(const WorkInfo& work, std::u32string_view tail, std::size_t room) {
  const std::u32string author = cleanPart(work.author);
  const std::u32string title = cleanPart(work.title);
  // A reserved name needs one more character: cut one shorter when that would overflow.
  const Budget limit{kMaxNameBytes, room};
  for (std::size_t spare = 0; spare <= 1 && spare <= room; ++spare) {
    const std::u32string name =
        joinParts(author, title, tail, Budget{limit.bytes - spare, limit.units - spare});
    if (name.empty()) break;
    const std::string text = utf8Of(name);
    const std::size_t reserved = reservedNameLength(text);
    if (reserved == 0) return text;
    Budget left = limit;
    if (left.takeWhole(name) && left.holds(U'_')) {
      std::string guarded = text.substr(0, reserved);
      guarded += '_';
      guarded += std::string_view(text).substr(reserved);
      return guarded;
    }
  }
  return {};
}

}  // namespace

std::string defaultFileName(bool video, std::int64_t number) {
  return "download_" + numberText(number) + (video ? ".mp4" : ".jpg");
}

std::string extensionForContentType(std::string_view contentType) {
  struct Type {
    std::string_view media;
    std::string_view extension;
  };
  static constexpr Type kTypes[] = {
      {"image/jpeg", ".jpg"}, {"image/png", ".png"},   {"image/webp", ".webp"},
      {"image/gif", ".gif"},  {"image/avif", ".avif"}, {"image/heic", ".heic"},
      {"video/mp4", ".mp4"},  {"video/webm", ".webm"}, {"video/quicktime", ".mov"},
  };
  std::string_view media = contentType.substr(0, contentType.find(';'));
  constexpr std::string_view kBlanks = " \t";
  const std::size_t first = media.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  media = media.substr(first, media.find_last_not_of(kBlanks) - first + 1);
  for (const Type& type : kTypes) {
    if (base::equalsIgnoringCase(media, type.media)) return std::string(type.extension);
  }
  return {};
}

std::size_t fileNameRoom(const std::filesystem::path& folder,
                         std::optional<std::size_t> pathLimit) {
  if (!pathLimit) return std::numeric_limits<std::size_t>::max();
  // The downloads' longest " (n)" variant, " (10000)", and the ".part" a transfer writes to.
  constexpr std::size_t kLongestVariant = 8;
  constexpr std::size_t kPartSuffix = 5;
  // Enough for "_NNN.ext" and a few characters; a folder that leaves less gets this much anyway,
  // and creating the file then fails with the system's words.
  constexpr std::size_t kLeast = 24;
  const std::string text = utf8FromPath(folder);
  const std::size_t units = base::utf16FromUtf8(text).size();
  const bool endsInSeparator = text.ends_with('\\') || text.ends_with('/');
  const std::size_t taken = units + (endsInSeparator ? 0 : 1) + kLongestVariant + kPartSuffix;
  return taken + kLeast >= *pathLimit ? kLeast : *pathLimit - taken;
}

std::string workFileName(const WorkInfo& work, std::int64_t number, std::string_view extension,
                         std::size_t room) {
  // The extension is one of ours (a media type's or the probe's), used as given.
  std::u32string tail = U"_";
  for (char c : numberText(number)) tail.push_back(static_cast<unsigned char>(c));
  std::string_view rest = extension;
  while (!rest.empty()) {
    const auto next = base::decodeUtf8(rest, 0, base::Utf8Repair::eachSequence);
    rest.remove_prefix(next.length);
    tail.push_back(next.codePoint);
  }
  std::string name = safeWorkName(work, tail, room);
  if (name.empty()) return "download_" + numberText(number) + std::string(extension);
  return name;
}

std::string workFolderName(const WorkInfo& work, std::size_t room) {
  return safeWorkName(work, U"", room);
}

}  // namespace fennex
