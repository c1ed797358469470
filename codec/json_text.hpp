#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// JSON text written byte for byte as the page, the parsing service and history.json readers expect
// it.
//
// Strings: <, > and & as \u003c \u003e \u0026; U+2028 and U+2029 as \u2028 and \u2029; \" \\ \n
// \r \t; other control characters as \u00XX in lower-case hex; other characters as raw UTF-8; each
// byte that is not part of well-formed UTF-8 as \ufffd. Numbers: integers as they are; doubles in
// the shortest text that reads back to the same value, plain between 1e-6 and 1e21 and with an
// exponent outside (1e+21, 1.5e-7); NaN and infinities as null. Binary values as base64 strings.
// Members in their order in the value.
namespace fennex::codec {

// No white space at all.
std::string compactJson(const nlohmann::ordered_json& value);

// One member or entry per line, two blanks per level, "key": value, empty lists and objects as
// [] and {}, no line end after the last line.
std::string indentedJson(const nlohmann::ordered_json& value);

}  // namespace fennex::codec
