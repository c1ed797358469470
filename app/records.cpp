/*
 * Converts the records to and from JSON under two policies. The service's answer is read
 * leniently, field by field, so one odd value costs only that field. The history is read strictly,
 * so one wrong type rejects the whole text. Writing goes through the to_json overloads, which the
 * JSON library finds by argument type, and which nest: a Response writes its Data through the Data
 * overload.
 */
#include "app/records.hpp"

#include <limits>
#include <utility>

#include "codec/json_read.hpp"
#include "codec/json_text.hpp"

namespace fennex {

namespace {

using Json = nlohmann::ordered_json;

// The readers below fill a field of a fresh record only from a value of the field's type; null, a
// missing member and a value of another type leave it empty.

void readText(const Json& object, std::string_view name, std::string& field) {
  const Json* value = codec::findMember(object, name);
  if (value != nullptr && value->is_string()) field = value->get<std::string>();
}

void readInteger(const Json& object, std::string_view name, std::int64_t& field) {
  const Json* value = codec::findMember(object, name);
  if (value == nullptr) return;
  // Only whole numbers in range fill an integer: fractions and exponents (200.5, 2e2) do not.
  if (value->is_number_unsigned()) {
    const auto number = value->get<Json::number_unsigned_t>();
    if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      field = static_cast<std::int64_t>(number);
    }
  } else if (value->is_number_integer()) {
    field = value->get<Json::number_integer_t>();
  }
}

void readTextList(const Json& object, std::string_view name,
                  std::optional<std::vector<std::string>>& field) {
  const Json* value = codec::findMember(object, name);
  // The field stays absent here, whereas an empty array fills it with an empty list; to_json keeps
  // the two apart as null and [].
  if (value == nullptr || !value->is_array()) return;
  std::vector<std::string> list;
  list.reserve(value->size());
  for (const Json& entry : *value) {
    // An entry of another type keeps its place as an empty string, so later entries don't shift:
    // ["a", 5, "b"] becomes "a", "", "b".
    list.push_back(entry.is_string() ? entry.get<std::string>() : std::string());
  }
  field = std::move(list);
}

void readData(const Json& object, Data& data) {
  readText(object, "platform", data.platform);
  readText(object, "title", data.title);
  readText(object, "author", data.author);
  readText(object, "cover_url", data.coverUrl);
  readTextList(object, "video_urls", data.videoUrls);
  readTextList(object, "image_urls", data.imageUrls);
}

// History entries are read strictly about types, as json.Unmarshal reports a wrong type as an
// error and the file then counts as malformed.
bool readStrictText(const Json& object, std::string_view name, std::string& field) {
  const Json* value = codec::findMember(object, name);
  if (value == nullptr || value->is_null()) return true;
  if (!value->is_string()) return false;
  field = value->get<std::string>();
  return true;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const Data& d) {
  // Starts from a fresh object; ordered_json keeps insertion order, so the assignments below set
  // the order of the keys.
  j = Json::object();
  j["platform"] = d.platform;
  j["title"] = d.title;
  j["author"] = d.author;
  j["cover_url"] = d.coverUrl;
  // Both branches are wrapped in Json because the conditional needs one common type.
  j["video_urls"] = d.videoUrls ? Json(*d.videoUrls) : Json(nullptr);
  j["image_urls"] = d.imageUrls ? Json(*d.imageUrls) : Json(nullptr);
}

void to_json(nlohmann::ordered_json& j, const Response& r) {
  j = Json::object();
  j["code"] = r.code;
  j["message"] = r.message;
  j["data"] = r.data;
}

void to_json(nlohmann::ordered_json& j, const HistoryItem& h) {
  j = Json::object();
  j["hash"] = h.hash;
  j["url"] = h.url;
  j["time"] = h.time;
}

// Only the outer shape can fail: "{}" decodes to a Response with code 0 and empty fields, which
// callers have to tell from success by the code.
std::optional<Response> decodeResponse(std::string_view body) {
  Response response;
  const std::optional<Json> value = codec::parseFirstJsonValue(body);
  if (!value || !value->is_object()) return std::nullopt;
  readInteger(*value, "code", response.code);
  readText(*value, "message", response.message);
  // A data member that is not an object is skipped, and the code and message still count.
  if (const Json* data = codec::findMember(*value, "data"); data != nullptr && data->is_object()) {
    readData(*data, response.data);
  }
  return response;
}

// All or nothing: a single bad entry discards those already read. A null entry is accepted as an
// item with three empty strings, so [null] gives one item.
std::optional<std::vector<HistoryItem>> decodeHistory(std::string_view text) {
  const std::optional<Json> value = codec::parseJsonDocument(text);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<HistoryItem> items;
  items.reserve(value->size());
  for (const Json& entry : *value) {
    HistoryItem item;
    if (entry.is_object()) {
      if (!readStrictText(entry, "hash", item.hash) || !readStrictText(entry, "url", item.url) ||
          !readStrictText(entry, "time", item.time)) {
        return std::nullopt;
      }
    } else if (!entry.is_null()) {
      return std::nullopt;
    }
    items.push_back(std::move(item));
  }
  return items;
}

// Each push_back converts the item through its to_json; starting from array() makes an empty list
// print as a list, not null.
std::string encodeHistory(const std::vector<HistoryItem>& items) {
  Json list = Json::array();
  for (const HistoryItem& item : items) list.push_back(item);
  return codec::indentedJson(list);
}

}  // namespace fennex
