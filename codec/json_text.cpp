/*
 * Turns a JSON value tree into text, either compact or indented. Both public functions go through
 * one routine, which walks the tree recursively with a fresh writer and moves the finished text
 * out. The writer appends everything to a single string: containers recurse with a growing depth,
 * while strings, keys and numbers go to free helpers that append to that same string. Because each
 * call has its own writer, nothing is kept between calls.
 */
#include "codec/json_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "base/utf8.hpp"
#include "codec/base64.hpp"

namespace fennex::codec {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kHexDigits = "0123456789abcdef";

// Bytes a string may hold as they are: printable ASCII (DEL included) except " \ < > &.
constexpr std::array<bool, 256> kPlainByte = [] {
  // Starts all false, so control bytes and everything from 0x80 up stay on the slow path of
  // appendQuoted.
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = true;
  for (char c : std::string_view("\"\\<>&")) plain[static_cast<unsigned char>(c)] = false;
  return plain;
}();

// \uXXXX in lower-case hex.
void appendEscape(std::string& out, char32_t c) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(c >> shift) & 0xFU];
}

// Copies unescaped text in whole runs: bytes from runStart up to i are accepted but not yet
// written. Every escape must flush that run first and then set runStart just past the escaped
// input, or bytes would be lost or doubled.
void appendQuoted(std::string& out, std::string_view text) {
  out += '"';
  std::size_t runStart = 0;
  std::size_t i = 0;
  auto flush = [&] { out.append(text, runStart, i - runStart); };
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (kPlainByte[c]) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      // Each bad byte as \ufffd: the exact bytes the page, the parsing service and history.json
      // readers expect.
      const base::DecodedUtf8 next = base::decodeUtf8(text, i, base::Utf8Repair::eachByte);
      // Other well-formed sequences simply stay in the pending run and are copied raw later.
      if (!next.wellFormed || next.codePoint == 0x2028 || next.codePoint == 0x2029) {
        flush();
        appendEscape(out, next.codePoint);  // U+FFFD when broken
        runStart = i + next.length;
      }
      i += next.length;
      continue;
    }
    flush();
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        appendEscape(out, c);
    }
    runStart = ++i;
  }
  flush();
  out += '"';
}

template <typename Integer>
void appendInteger(std::string& out, Integer value) {
  // The longest 64-bit values take 20 characters, sign included, so to_chars cannot run out of
  // room here.
  std::array<char, 24> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out.append(buffer.data(), result.ptr);
}

void appendNumber(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The shortest round-trip digits come from to_chars in scientific form ("d.ddde+XX"); they are
  // then laid out as the header says, which neither of to_chars' formats does for every value
  // (large values would print their exact binary expansion in fixed form).
  std::array<char, 40> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::scientific);
  const std::string_view text(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
  const std::size_t ePos = text.find('e');
  std::string_view mantissa = text.substr(0, ePos);
  std::string_view exponentText = text.substr(ePos + 1);
  // from_chars accepts a leading minus but not a plus.
  if (exponentText.starts_with('+')) exponentText.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);
  // The sign is written first, so all layouts below handle bare digits. Negative zero keeps its
  // sign and comes out as -0.
  if (mantissa.starts_with('-')) {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  const double magnitude = std::fabs(value);
  // Zero is below 1e-6 too, but must take the plain layout, or it would print as 0e+0.
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    // The exponent was parsed to an int, so its padding is gone: 1.5e-07 becomes 1.5e-7.
    out += exponent < 0 ? "e-" : "e+";
    appendInteger(out, std::abs(exponent));
    return;
  }
  const auto count = static_cast<int>(digits.size());
  // 0.00015 has digits 15 and exponent -4: three zeros follow the point, then the digits.
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else if (exponent + 1 >= count) {
    // Whole numbers get no decimal point: 1500 has digits 15 and exponent 3, so two zeros are
    // added.
    out += digits;
    out.append(static_cast<std::size_t>(exponent + 1 - count), '0');
  } else {
    // 1234.5 has digits 12345 and exponent 3, so the point goes after four digits.
    const auto point = static_cast<std::size_t>(exponent + 1);
    out.append(digits, 0, point);
    out += '.';
    out.append(digits, point);
  }
}

// Serves one document: write() appends to out_, and take() moves the text out, so it is called
// last.
class Writer {
 public:
  explicit Writer(bool indented) : indented_(indented) {}

  void write(const Json& value, int depth) {
    switch (value.type()) {
      case Json::value_t::null:
      case Json::value_t::discarded:
        out_ += "null";
        break;
      case Json::value_t::boolean:
        out_ += value.get<bool>() ? "true" : "false";
        break;
      case Json::value_t::number_integer:
        appendInteger(out_, value.get<Json::number_integer_t>());
        break;
      // Kept apart from the signed case, since values above the signed 64-bit maximum would not
      // survive a conversion.
      case Json::value_t::number_unsigned:
        appendInteger(out_, value.get<Json::number_unsigned_t>());
        break;
      case Json::value_t::number_float:
        appendNumber(out_, value.get<double>());
        break;
      case Json::value_t::string:
        appendQuoted(out_, value.get_ref<const std::string&>());
        break;
      case Json::value_t::binary: {
        // Bytes go out as a base64 string.
        const auto& bytes = value.get_binary();
        appendQuoted(out_, base64Encode(std::string_view(
                               reinterpret_cast<const char*>(bytes.data()), bytes.size())));
        break;
      }
      case Json::value_t::array:
        writeArray(value, depth);
        break;
      case Json::value_t::object:
        writeObject(value, depth);
        break;
    }
  }

  std::string take() { return std::move(out_); }

 private:
  void writeArray(const Json& value, int depth) {
    // Without this early return, the indented form would put a line break between the brackets.
    if (value.empty()) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    bool first = true;
    for (const Json& entry : value) {
      if (!first) out_ += ',';
      first = false;
      newLine(depth + 1);
      write(entry, depth + 1);
    }
    // The closing bracket lines up with the container itself, one level less than its entries.
    newLine(depth);
    out_ += ']';
  }

  void writeObject(const Json& value, int depth) {
    if (value.empty()) {
      out_ += "{}";
      return;
    }
    out_ += '{';
    bool first = true;
    for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
      if (!first) out_ += ',';
      first = false;
      newLine(depth + 1);
      // Keys get the same escaping as string values.
      appendQuoted(out_, key);
      out_ += indented_ ? ": " : ":";
      write(member, depth + 1);
    }
    newLine(depth);
    out_ += '}';
  }

  // Does nothing in compact form, so the container code needs no separate path for it.
  void newLine(int depth) {
    if (!indented_) return;
    out_ += '\n';
    out_.append(static_cast<std::size_t>(depth) * 2, ' ');
  }

  bool indented_;
  std::string out_;
};

std::string writeJson(const Json& value, bool indented) {
  Writer writer(indented);
  writer.write(value, 0);
  return writer.take();
}

}  // namespace

std::string compactJson(const nlohmann::ordered_json& value) {
  return writeJson(value, false);
}

std::string indentedJson(const nlohmann::ordered_json& value) {
  return writeJson(value, true);
}

}  // namespace fennex::codec
