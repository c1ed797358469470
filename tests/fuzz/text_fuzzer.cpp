// Byte-level codecs on any input: base64, the UTF-8 decoder, checks and repairs, the UTF-16
// conversions, and JSON string literals.

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "base/wide_text.hpp"
#include "codec/base64.hpp"
#include "codec/json_read.hpp"
#include "codec/json_text.hpp"
#include "codec/utf8.hpp"
#include "fuzz_check.hpp"

namespace {

using namespace fennex::base;
using namespace fennex::codec;

// OpenSSL's encoder as the independent reference (the same alphabet and padding, no line breaks).
std::string referenceBase64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// The well-formed sequence at text[pos], decoded from the bit patterns rather than the table of
// valid second bytes the decoder uses; length 0 for a bad lead or continuation byte, a cut-off
// sequence, an overlong form, a surrogate or anything above U+10FFFF.
struct Reference {
  std::size_t length;
  std::uint32_t rune;
};

Reference reference(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t length = 0;
  std::uint32_t rune = 0;
  if (lead < 0x80) return {1, lead};
  if ((lead & 0xE0) == 0xC0) {
    length = 2, rune = lead & 0x1Fu;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, rune = lead & 0x0Fu;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, rune = lead & 0x07u;
  } else {
    return {0, 0};
  }
  if (text.size() - pos < length) return {0, 0};
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[pos + k]);
    if ((next & 0xC0) != 0x80) return {0, 0};
    rune = rune << 6 | (next & 0x3Fu);
  }
  const std::uint32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
  if (rune < smallest || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return {0, 0};
  return {length, rune};
}

// The bytes one U+FFFD stands for when broken sequences count once: a lead byte C2 to F4 with the
// continuation bytes after it, up to the length it announces; any other byte alone.
std::size_t brokenSequenceLength(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  const std::size_t announced = lead < 0xC2 || lead > 0xF4 ? 1
                                : lead < 0xE0              ? 2
                                : lead < 0xF0              ? 3
                                                           : 4;
  std::size_t length = 1;
  while (length < announced && pos + length < text.size() &&
         (static_cast<unsigned char>(text[pos + length]) & 0xC0) == 0x80) {
    ++length;
  }
  return length;
}

void checkBase64(std::string_view bytes) {
  FUZZ_CHECK(base64Encode(bytes) == referenceBase64(bytes));
}

// Both repair rules, and the UTF-16 conversions on the way.
void checkUtf8(std::string_view text) {
  constexpr std::string_view kFffd = "\xEF\xBF\xBD";
  std::string eachByte;
  bool valid = true;
  for (std::size_t i = 0; i < text.size();) {
    const Reference expected = reference(text, i);
    const DecodedUtf8 decoded = decodeUtf8(text, i, Utf8Repair::eachByte);
    FUZZ_CHECK(decoded.wellFormed == (expected.length != 0));
    if (expected.length == 0) {
      FUZZ_CHECK(decoded.length == 1 && decoded.codePoint == 0xFFFD);
      valid = false;
      eachByte += kFffd;
      ++i;
    } else {
      FUZZ_CHECK(decoded.length == expected.length && decoded.codePoint == expected.rune);
      eachByte.append(text, i, expected.length);
      i += expected.length;
    }
  }
  FUZZ_CHECK(isValidUtf8(text) == valid);
  const std::string out = toValidUtf8(text);
  FUZZ_CHECK(out == eachByte);
  FUZZ_CHECK(isValidUtf8(out));

  std::string eachSequence;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = reference(text, i).length;
    eachSequence += length ? text.substr(i, length) : kFffd;
    i += length ? length : brokenSequenceLength(text, i);
  }
  FUZZ_CHECK(utf8FromUtf16(utf16FromUtf8(text)) == eachSequence);
}

void checkQuoted(std::string_view text) {
  const std::string quoted = compactJson(nlohmann::ordered_json(std::string(text)));
  FUZZ_CHECK(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"');
  FUZZ_CHECK(isValidUtf8(quoted));
  for (const char c : quoted) {
    FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != '<' && c != '>' && c != '&');
  }
  FUZZ_CHECK(quoted.find("\xE2\x80\xA8") == std::string::npos);
  FUZZ_CHECK(quoted.find("\xE2\x80\xA9") == std::string::npos);
  // Read back: the text, with each bad byte as U+FFFD.
  const auto back = parseJsonDocument(quoted);
  FUZZ_CHECK(back && back->is_string() && back->get_ref<const std::string&>() == toValidUtf8(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  checkBase64(bytes);
  checkUtf8(bytes);
  checkQuoted(bytes);
  return 0;
}
