#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

// Forgiving JSON reading of what a service or a file sends:
// - bytes that are not well-formed UTF-8 inside strings read as U+FFFD (one per byte), and a
//   \u escape of a lone surrogate as U+FFFD, instead of making the whole text unreadable;
// - a number too large for a double reads as the float 0.0, so that only the member holding it
//   stays empty (every field we read is an integer or a text, where a float is the wrong type);
// - a repeated key keeps the last value, at the place of its last occurrence;
// - a text that starts with a byte order mark is refused.
namespace fennex::codec {

// The first JSON value of text (white space before it allowed), ignoring whatever follows it;
// nullopt when the text does not start with a complete value.
std::optional<nlohmann::ordered_json> parseFirstJsonValue(std::string_view text);

// The text as one JSON value with nothing but white space around it; nullopt otherwise.
std::optional<nlohmann::ordered_json> parseJsonDocument(std::string_view text);

// Whether an object key names the field called name (plain ASCII): ASCII letters match regardless
// of case, U+017F and U+212A (the Unicode letters that fold to s and k) match s and k, and every
// other byte only itself.
bool keyMatchesField(std::string_view key, std::string_view name);

// The member of object whose key matches name as above; when several match, the last one in the
// text wins. nullptr when none does or object is not an object.
const nlohmann::ordered_json* findMember(const nlohmann::ordered_json& object,
                                         std::string_view name);

}  // namespace fennex::codec
