#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Percent-encoding and decoding of query texts, byte by byte.
namespace fennex::codec {

// A form or query value: ASCII letters, digits and - _ . ~ stay, a blank becomes "+", every other
// byte becomes %XX in upper-case hex.
std::string formEncode(std::string_view text);

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// Pairs split at "&"; a pair holding ";" is dropped, as is an empty one; key
// and value split at the first "="; "+" reads as a blank and %XX as that byte; a pair with a
// malformed escape is dropped. Pairs keep their order, repeated keys included.
QueryPairs decodeQuery(std::string_view query);

// The first value of key in a query, as decodeQuery reads it; nullopt when the key is absent.
std::optional<std::string> firstQueryValue(std::string_view query, std::string_view key);

}  // namespace fennex::codec
