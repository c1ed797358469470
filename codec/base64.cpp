/*
 * Encodes bytes as base64, turning each three-byte group into four characters and handling a
 * shorter tail separately.
 */
#include "codec/base64.hpp"

#include <cstddef>
#include <cstdint>

namespace fennex::codec {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Goes through unsigned char so that bytes from 0x80 up are not sign-extended into the other bits.
inline std::uint32_t byteAt(std::string_view bytes, std::size_t i) {
  return static_cast<unsigned char>(bytes[i]);
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
  const std::size_t whole = bytes.size() / 3;
  const std::size_t rest = bytes.size() % 3;
  // Prefilled with the padding character: four bytes make one whole group and one rest, so eight
  // characters.
  std::string out((whole + (rest != 0 ? 1 : 0)) * 4, '=');
  char* dst = out.data();
  std::size_t i = 0;
  for (std::size_t group = 0; group < whole; ++group, i += 3) {
    const std::uint32_t triple =
        byteAt(bytes, i) << 16 | byteAt(bytes, i + 1) << 8 | byteAt(bytes, i + 2);
    *dst++ = kAlphabet[triple >> 18];
    *dst++ = kAlphabet[(triple >> 12) & 0x3F];
    *dst++ = kAlphabet[(triple >> 6) & 0x3F];
    *dst++ = kAlphabet[triple & 0x3F];
  }
  if (rest != 0) {
    const std::uint32_t triple =
        byteAt(bytes, i) << 16 | (rest == 2 ? byteAt(bytes, i + 1) << 8 : 0);
    *dst++ = kAlphabet[triple >> 18];
    *dst++ = kAlphabet[(triple >> 12) & 0x3F];
    // With one byte left this place keeps its padding: "M" gives "TQ==".
    if (rest == 2) *dst = kAlphabet[(triple >> 6) & 0x3F];
  }
  return out;
}

}  // namespace fennex::codec
