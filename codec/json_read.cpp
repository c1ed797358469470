#include "codec/json_read.hpp"

#include <charconv>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/percent.hpp"
#include "codec/utf8.hpp"

namespace fennex::codec {

namespace {

using Json = nlohmann::ordered_json;

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The code unit of a \uXXXX escape starting at text[pos], or -1 when there is none.
int escapedUnit(std::string_view text, std::size_t pos) {
  if (text.size() - pos < 6 || text[pos] != '\\' || text[pos + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t k = pos + 2; k < pos + 6; ++k) {
    const int digit = base::hexDigitValue(text[k]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// Length of the JSON number at text[pos] (the longest match of the JSON grammar, as the lexer
// reads it), or 0 when the characters there are not a complete number.
std::size_t numberLength(std::string_view text, std::size_t pos) {
  std::size_t i = pos;
  auto digitsFrom = [&] {
    const std::size_t start = i;
    while (i < text.size() && isDigit(text[i])) ++i;
    return i - start;
  };
  if (i < text.size() && text[i] == '-') ++i;
  if (i < text.size() && text[i] == '0') {
    ++i;
  } else if (digitsFrom() == 0) {
    return 0;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (digitsFrom() == 0) return 0;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digitsFrom() == 0) return 0;
  }
  return i - pos;
}

// Whether a JSON number is too large in magnitude for a double (rather than too small).
bool overflowsDouble(std::string_view number) {
  double value = 0;
  const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
  if (result.ec != std::errc::result_out_of_range) return false;
  // Out of range either way: the decimal exponent of the leading digit tells which way.
  if (number.starts_with('-')) number.remove_prefix(1);
  const std::size_t ePos = number.find_first_of("eE");
  const std::string_view mantissa = number.substr(0, ePos);
  std::int64_t exponent = 0;
  if (ePos != std::string_view::npos) {
    std::string_view digits = number.substr(ePos + 1);
    const bool negative = digits.starts_with('-');
    if (digits.starts_with('-') || digits.starts_with('+')) digits.remove_prefix(1);
    for (char c : digits) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (c - '0');
    }
    if (negative) exponent = -exponent;
  }
  const std::size_t point = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, point);
  if (whole != "0") return static_cast<std::int64_t>(whole.size()) + exponent > 0;
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
  const std::size_t zeros = fraction.find_first_not_of('0');
  return exponent - static_cast<std::int64_t>(zeros) > 0;
}

// Rewrites the text so that nlohmann's strict lexer accepts what this reader accepts (see the
// header). Outside strings only numbers change; inside strings only lone surrogate escapes. The
// text must be well-formed UTF-8.
std::string prepareText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inString = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (inString) {
      if (c == '"') {
        inString = false;
        out += c;
        ++i;
      } else if (c != '\\') {
        out += c;
        ++i;
      } else if (const int unit = escapedUnit(text, i); unit >= 0xD800 && unit <= 0xDFFF) {
        const int next = unit < 0xDC00 ? escapedUnit(text, i + 6) : -1;
        if (next >= 0xDC00 && next <= 0xDFFF) {
          out.append(text, i, 12);
          i += 12;
        } else {
          out += "\\ufffd";
          i += 6;
        }
      } else {
        // Any other escape: copy the backslash with the byte after it, so that \" does not end the
        // string here.
        out += c;
        ++i;
        if (i < text.size()) out += text[i++];
      }
    } else if (c == '"') {
      inString = true;
      out += c;
      ++i;
    } else if (c == '-' || isDigit(c)) {
      const std::size_t length = numberLength(text, i);
      if (length == 0) {
        out += c;
        ++i;
      } else {
        const std::string_view number = text.substr(i, length);
        if (overflowsDouble(number)) {
          out += "0.0";
        } else {
          out += number;
        }
        i += length;
      }
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

// Builds an ordered_json like nlohmann's own DOM parser, except that a repeated key is moved to
// its last occurrence, so that "last in the text" can be read off the member order.
class DomBuilder {
 public:
  explicit DomBuilder(Json& root) : root_(root) {}

  bool null() { return place(nullptr); }
  bool boolean(bool value) { return place(value); }
  bool number_integer(Json::number_integer_t value) { return place(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return place(value); }
  bool number_float(Json::number_float_t value, const Json::string_t& /*text*/) {
    return place(value);
  }
  bool string(Json::string_t& value) { return place(std::move(value)); }
  bool binary(Json::binary_t& value) { return place(Json::binary(std::move(value))); }

  bool start_object(std::size_t /*size*/) { return open(Json::object()); }
  bool key(Json::string_t& name) {
    stack_.back()->erase(name);
    key_ = std::move(name);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t /*size*/) { return open(Json::array()); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                   const nlohmann::detail::exception& /*error*/) {
    failed_ = true;
    return false;
  }

  bool failed() const { return failed_; }

 private:
  // Values land in the innermost open container; only that container grows while it is open, so
  // the pointers on the stack stay valid.
  Json* insert(Json&& value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    return &parent.get_ref<Json::object_t&>()
                .emplace(std::move(key_), std::move(value))
                .first->second;
  }

  bool place(Json&& value) {
    insert(std::move(value));
    return true;
  }
  bool open(Json&& container) {
    stack_.push_back(insert(std::move(container)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  Json& root_;
  std::vector<Json*> stack_;
  std::string key_;
  bool failed_ = false;
};

std::optional<Json> parse(std::string_view text, bool wholeText) {
  // Each bad byte as U+FFFD, as the writer repairs it: a text reads the same whichever side meets
  // it broken.
  const std::string prepared = prepareText(toValidUtf8(text));
  // nlohmann skips a leading byte order mark, which this reader refuses.
  if (prepared.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  Json root;
  DomBuilder builder(root);
  const bool ok = Json::sax_parse(prepared, &builder, Json::input_format_t::json, wholeText, false);
  if (!ok || builder.failed()) return std::nullopt;
  return root;
}

bool isFoldableKeyByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

std::optional<nlohmann::ordered_json> parseFirstJsonValue(std::string_view text) {
  return parse(text, false);
}

std::optional<nlohmann::ordered_json> parseJsonDocument(std::string_view text) {
  return parse(text, true);
}

bool keyMatchesField(std::string_view key, std::string_view name) {
  std::size_t k = 0;
  for (const char wanted : name) {
    if (k >= key.size()) return false;
    const char wantedUpper = upper(wanted);
    if (key.substr(k).starts_with("\xC5\xBF")) {  // U+017F LATIN SMALL LETTER LONG S
      if (wantedUpper != 'S') return false;
      k += 2;
    } else if (key.substr(k).starts_with("\xE2\x84\xAA")) {  // U+212A KELVIN SIGN
      if (wantedUpper != 'K') return false;
      k += 3;
    } else if (isFoldableKeyByte(key[k]) ? upper(key[k]) != wantedUpper : key[k] != wanted) {
      return false;
    } else {
      ++k;
    }
  }
  return k == key.size();
}

const nlohmann::ordered_json* findMember(const nlohmann::ordered_json& object,
                                         std::string_view name) {
  if (!object.is_object()) return nullptr;
  const Json* found = nullptr;
  for (const auto& [key, value] : object.get_ref<const Json::object_t&>()) {
    if (keyMatchesField(key, name)) found = &value;
  }
  return found;
}

}  // namespace fennex::codec
