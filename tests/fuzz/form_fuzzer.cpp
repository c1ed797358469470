// Query texts: decoding whatever a page or a link sends, and encoding then decoding any pairs.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "codec/form.hpp"
#include "fuzz_check.hpp"
#include "tests/support/uri_component.hpp"

namespace {

using namespace fennex::codec;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The query decoding rule written out again as the model to compare with: "+" is a blank, "%"
// must be followed by two hex digits.
std::optional<std::string> unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] != '%') {
      out += text[i];
    } else if (i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      // For "%2F" this is 2 * 16 + 15 = 47, a slash.
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      // One bad or cut-off escape, such as "%4", fails the whole text, and modelDecode then drops
      // that pair alone.
      return std::nullopt;
    }
  }
  return out;
}

// Splits at "&" and passes over empty pairs, pairs holding ";" and pairs with a bad escape. From
// "a=1&&b;c=2&d" come ("a", "1") and ("d", "").
QueryPairs modelDecode(std::string_view query) {
  QueryPairs pairs;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view pair = query.substr(start, end - start);
    // Moved on before the continue below, or a skipped pair would be read forever; after the last
    // pair it is size + 1, which ends the loop.
    start = end + 1;
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    const std::size_t eq = pair.find('=');
    // Without "=" eq is npos, so substr takes the whole pair as the key and the value is empty;
    // "a=b=c" splits at the first one into "a" and "b=c".
    auto key = unescape(pair.substr(0, eq));
    auto value = unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (key && value) pairs.emplace_back(std::move(*key), std::move(*value));
  }
  return pairs;
}

bool onlyFrom(std::string_view text, std::string_view allowed) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (c == '%') {
      // Escapes in upper-case hex.
      if (i + 2 >= text.size() ||
          std::string_view("0123456789ABCDEF").find(text[i + 1]) == std::string_view::npos ||
          std::string_view("0123456789ABCDEF").find(text[i + 2]) == std::string_view::npos) {
        return false;
      }
      i += 2;
    } else if (!alnum && allowed.find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

void checkDecode(std::string_view query) {
  const QueryPairs pairs = decodeQuery(query);
  FUZZ_CHECK(pairs == modelDecode(query));
  if (!pairs.empty()) {
    // The lookup has to pass over the same pairs that decoding drops, so that both agree on the
    // first one.
    const auto first = firstQueryValue(query, pairs.front().first);
    FUZZ_CHECK(first && *first == pairs.front().second);
  }
}

void checkRoundTrip(FuzzedDataProvider& input) {
  QueryPairs pairs;
  std::string form;
  std::string component;
  while (input.remaining_bytes() > 0 && pairs.size() < 8) {
    std::string key = input.ConsumeRandomLengthString(24);
    std::string value = input.ConsumeRandomLengthString(48);
    const std::string encodedKey = formEncode(key);
    const std::string encodedValue = formEncode(value);
    FUZZ_CHECK(onlyFrom(encodedKey, "-_.~+") && onlyFrom(encodedValue, "-_.~+"));
    const std::string uriKey = fennex::test::encodeUriComponent(key);
    const std::string uriValue = fennex::test::encodeUriComponent(value);
    // No "+" in this set: here a blank must be written as an escape, while formEncode may write
    // "+".
    FUZZ_CHECK(onlyFrom(uriKey, "-_.!~*'()") && onlyFrom(uriValue, "-_.!~*'()"));
    if (!pairs.empty()) {
      form += '&';
      component += '&';
    }
    // An empty key with an empty value still gives "=", which is not an empty pair and so is not
    // dropped.
    form += encodedKey + "=" + encodedValue;
    component += uriKey + "=" + uriValue;
    pairs.emplace_back(std::move(key), std::move(value));
  }
  FUZZ_CHECK(decodeQuery(form) == pairs);
  // Nothing encodeURIComponent writes reads differently in a query ("+" itself is escaped).
  FUZZ_CHECK(decodeQuery(component) == pairs);
  // Keys may repeat: the lookup must return the value of the first pair with that key, which is
  // where the inner loop breaks.
  for (const auto& [key, value] : pairs) {
    const auto found = firstQueryValue(form, key);
    FUZZ_CHECK(found.has_value());
    for (const auto& [otherKey, otherValue] : pairs) {
      if (otherKey == key) {
        FUZZ_CHECK(*found == otherValue);
        break;
      }
    }
  }
}

}  // namespace

// The same bytes are used twice, first as a raw query and then as the source of pairs to encode.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  checkDecode(std::string_view(reinterpret_cast<const char*>(data), size));
  FuzzedDataProvider input(data, size);
  checkRoundTrip(input);
  return 0;
}
