// The JSON text writer on values built from the input: any bytes in strings and keys, any double
// (NaN and infinities included), integers of both signs, byte strings, nested lists and objects.

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codec/base64.hpp"
#include "codec/json_read.hpp"
#include "codec/json_text.hpp"
#include "codec/utf8.hpp"
#include "fuzz_check.hpp"

namespace {

using Json = nlohmann::ordered_json;
using namespace fennex::codec;

constexpr int kMaxDepth = 12;

Json build(FuzzedDataProvider& input, int depth) {
  const int kind = input.ConsumeIntegralInRange(0, depth < kMaxDepth ? 9 : 7);
  switch (kind) {
    case 0:
      return nullptr;
    case 1:
      return input.ConsumeBool();
    case 2:
      return input.ConsumeIntegral<std::int64_t>();
    case 3:
      return input.ConsumeIntegral<std::uint64_t>();
    case 4: {
      // Raw bits reach NaNs, infinities, subnormals and negative zero.
      const auto bits = input.ConsumeIntegral<std::uint64_t>();
      double value = 0;
      static_assert(sizeof value == sizeof bits);
      std::memcpy(&value, &bits, sizeof value);
      return value;
    }
    case 5:
      return input.ConsumeFloatingPoint<double>();
    case 6:
      return input.ConsumeRandomLengthString(64);
    case 7: {
      const std::string bytes = input.ConsumeRandomLengthString(32);
      return Json::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    }
    case 8: {
      Json list = Json::array();
      const int count = input.ConsumeIntegralInRange(0, 6);
      for (int i = 0; i < count && input.remaining_bytes() > 0; ++i) {
        list.push_back(build(input, depth + 1));
      }
      return list;
    }
    default: {
      Json object = Json::object();
      const int count = input.ConsumeIntegralInRange(0, 6);
      for (int i = 0; i < count && input.remaining_bytes() > 0; ++i) {
        std::string key = input.ConsumeRandomLengthString(16);
        object[key] = build(input, depth + 1);
      }
      return object;
    }
  }
}

// The value the reader must see in the writer's text: bad bytes as U+FFFD, NaN and infinities as
// null, bytes as their base64 text; keys that become equal once repaired keep the last value, at
// the place of the last one.
Json expectedReading(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_float:
      return std::isfinite(value.get<double>()) ? value : Json(nullptr);
    case Json::value_t::string:
      return toValidUtf8(value.get_ref<const std::string&>());
    case Json::value_t::binary: {
      const auto& bytes = value.get_binary();
      return base64Encode(std::string(bytes.begin(), bytes.end()));
    }
    case Json::value_t::array: {
      Json list = Json::array();
      for (const Json& entry : value) list.push_back(expectedReading(entry));
      return list;
    }
    case Json::value_t::object: {
      Json object = Json::object();
      for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
        const std::string repaired = toValidUtf8(key);
        object.erase(repaired);
        object[repaired] = expectedReading(member);
      }
      return object;
    }
    default:
      return value;
  }
}

// Outside its escapes the text holds no control characters, none of < > &, no U+2028 or U+2029,
// and nothing but well-formed UTF-8.
void checkSafeText(const std::string& text) {
  FUZZ_CHECK(isValidUtf8(text));
  for (const char c : text) {
    FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != '<' && c != '>' && c != '&');
  }
  FUZZ_CHECK(text.find("\xE2\x80\xA8") == std::string::npos);
  FUZZ_CHECK(text.find("\xE2\x80\xA9") == std::string::npos);
}

void checkNumber(double value) {
  const std::string text = compactJson(Json(value));
  if (!std::isfinite(value)) {
    FUZZ_CHECK(text == "null");
    return;
  }
  // Reads back to the very same double (the sign of zero included).
  char* end = nullptr;
  const double back = std::strtod(text.c_str(), &end);
  FUZZ_CHECK(end == text.c_str() + text.size());
  FUZZ_CHECK(back == value && std::signbit(back) == std::signbit(value));
  // An exponent exactly outside [1e-6, 1e21), as JavaScript prints numbers.
  const double magnitude = std::fabs(value);
  const bool exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
  FUZZ_CHECK((text.find('e') != std::string::npos) == exponent);
  FUZZ_CHECK(text.find_first_not_of("-0123456789.e+") == std::string::npos);
  FUZZ_CHECK(text == compactJson(Json(value)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const Json value = build(input, 0);

  const std::string compact = compactJson(value);
  const std::string indented = indentedJson(value);
  checkSafeText(compact);
  FUZZ_CHECK(!indented.ends_with('\n'));

  const Json expected = expectedReading(value);
  const auto fromCompact = parseJsonDocument(compact);
  FUZZ_CHECK(fromCompact && *fromCompact == expected);
  const auto fromIndented = parseJsonDocument(indented);
  FUZZ_CHECK(fromIndented && *fromIndented == expected);
  // The indented text is the compact one with line breaks and blanks between tokens only.
  std::string squeezed;
  bool inString = false;
  for (std::size_t i = 0; i < indented.size(); ++i) {
    const char c = indented[i];
    if (inString) {
      squeezed += c;
      if (c == '\\') {
        squeezed += indented[++i];
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
      squeezed += c;
    } else if (c != ' ' && c != '\n') {
      squeezed += c;
    }
  }
  FUZZ_CHECK(squeezed == compact);

  if (value.is_number_float()) checkNumber(value.get<double>());
  return 0;
}
