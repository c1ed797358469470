#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// The records that cross to the page and to the parsing service.
namespace fennex {

struct Data {
  std::string platform;
  std::string title;
  std::string author;
  std::string coverUrl;
  std::optional<std::vector<std::string>> videoUrls;  // absent reaches the page as null
  std::optional<std::vector<std::string>> imageUrls;
};

struct Response {
  std::int64_t code = 0;
  std::string message;
  Data data;
};

struct HistoryItem {
  std::string hash;
  std::string url;
  std::string time;
};

// Keys in the order the page and the files expect.
void to_json(nlohmann::ordered_json& j, const Data& d);
void to_json(nlohmann::ordered_json& j, const Response& r);
void to_json(nlohmann::ordered_json& j, const HistoryItem& h);

// Reads the service's answer the forgiving way: keys matched regardless of ASCII case, unknown keys
// ignored, null or a value of the wrong type leaves that field (or list entry) empty while the rest
// is filled, data after the first value ignored. nullopt when the body's first value is not a JSON
// object.
std::optional<Response> decodeResponse(std::string_view body);

// Reads history.json. nullopt when the text is not a JSON list of entries (JSON null included).
std::optional<std::vector<HistoryItem>> decodeHistory(std::string_view text);

// history.json's layout: two-blank indentation, "[]" for the empty list, no final line end.
std::string encodeHistory(const std::vector<HistoryItem>& items);

}  // namespace fennex
