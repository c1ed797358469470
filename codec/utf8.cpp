#include "codec/utf8.hpp"

#include "base/utf8.hpp"

namespace fennex::codec {

bool isValidUtf8(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size();) {
    // Either rule: the first broken byte ends the check.
    const base::DecodedUtf8 next = base::decodeUtf8(text, i, base::Utf8Repair::eachByte);
    if (!next.wellFormed) return false;
    i += next.length;
  }
  return true;
}

std::string toValidUtf8(std::string_view text) {
  if (isValidUtf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  for (std::size_t i = 0; i < text.size();) {
    // Each bad byte once: the JSON reader repairs text with this, as the writer escapes it.
    const base::DecodedUtf8 next = base::decodeUtf8(text, i, base::Utf8Repair::eachByte);
    if (next.wellFormed) {
      out.append(text, i, next.length);
    } else {
      base::appendUtf8(out, next.codePoint);
    }
    i += next.length;
  }
  return out;
}

}  // namespace fennex::codec
