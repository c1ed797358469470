// The forgiving JSON reader, and the records read through it: the parsing service's answer and
// history.json.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/records.hpp"
#include "codec/json_read.hpp"
#include "codec/json_text.hpp"
#include "codec/utf8.hpp"
#include "fuzz_check.hpp"

namespace {

using Json = nlohmann::ordered_json;
using fennex::HistoryItem;
using fennex::Response;

// Bad bytes read as U+FFFD, so every string and key that comes out is well-formed.
bool allTextValid(const Json& value) {
  if (value.is_string()) return fennex::codec::isValidUtf8(value.get_ref<const std::string&>());
  if (value.is_object()) {
    for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
      if (!fennex::codec::isValidUtf8(key) || !allTextValid(member)) return false;
    }
  }
  if (value.is_array()) {
    for (const Json& entry : value) {
      if (!allTextValid(entry)) return false;
    }
  }
  return true;
}

// The key matching json_read.hpp describes, written out again: the key with U+017F
// and U+212A read as s and k, then both compared regardless of ASCII case.
bool modelKeyMatches(std::string_view key, std::string_view name) {
  std::string folded;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (key.substr(i).starts_with("\xC5\xBF")) {
      folded += 's';
      i += 1;
    } else if (key.substr(i).starts_with("\xE2\x84\xAA")) {
      folded += 'k';
      i += 2;
    } else {
      folded += key[i] >= 'A' && key[i] <= 'Z' ? static_cast<char>(key[i] + 32) : key[i];
    }
  }
  return folded == name;
}

// Every field name the records read (all lower case), and one with both letters that other
// characters fold to.
constexpr std::string_view kFields[] = {"code",   "message",   "data",       "platform",   "title",
                                        "author", "cover_url", "video_urls", "image_urls", "hash",
                                        "url",    "time",      "sk"};

void checkMembers(const Json& object) {
  for (const std::string_view name : kFields) {
    const Json* expected = nullptr;
    for (const auto& [key, member] : object.get_ref<const Json::object_t&>()) {
      FUZZ_CHECK(fennex::codec::keyMatchesField(key, name) == modelKeyMatches(key, name));
      if (modelKeyMatches(key, name)) expected = &member;
    }
    FUZZ_CHECK(fennex::codec::findMember(object, name) == expected);
  }
}

bool sameData(const fennex::Data& a, const fennex::Data& b) {
  return a.platform == b.platform && a.title == b.title && a.author == b.author &&
         a.coverUrl == b.coverUrl && a.videoUrls == b.videoUrls && a.imageUrls == b.imageUrls;
}

bool sameResponse(const Response& a, const Response& b) {
  return a.code == b.code && a.message == b.message && sameData(a.data, b.data);
}

bool sameHistory(const std::vector<HistoryItem>& a, const std::vector<HistoryItem>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].hash != b[i].hash || a[i].url != b[i].url || a[i].time != b[i].time) return false;
  }
  return true;
}

void checkReader(std::string_view text) {
  using namespace fennex::codec;
  const auto first = parseFirstJsonValue(text);
  const auto document = parseJsonDocument(text);
  if (first) FUZZ_CHECK(allTextValid(*first));
  if (first && first->is_object()) checkMembers(*first);
  if (!document) return;
  // A whole document is also a document's first value.
  FUZZ_CHECK(first && *first == *document);
  // What we write, we read back as the same value. The text itself settles after one more round:
  // "-0" (a float) reads back as the integer zero, which then stays "0".
  const std::string compact = compactJson(*document);
  const auto again = parseJsonDocument(compact);
  FUZZ_CHECK(again && *again == *document);
  const std::string settled = compactJson(*again);
  const auto third = parseJsonDocument(settled);
  FUZZ_CHECK(third && compactJson(*third) == settled);
  const auto indented = parseJsonDocument(indentedJson(*document));
  FUZZ_CHECK(indented && *indented == *document);
}

void checkResponse(std::string_view body) {
  const auto response = fennex::decodeResponse(body);
  if (!fennex::codec::parseFirstJsonValue(body)) FUZZ_CHECK(!response);
  if (!response) return;
  // What the page receives, read again, is the same answer.
  const auto again = fennex::decodeResponse(fennex::codec::compactJson(Json(*response)));
  FUZZ_CHECK(again && sameResponse(*again, *response));
}

void checkHistory(std::string_view text) {
  const auto items = fennex::decodeHistory(text);
  if (!items) return;
  const std::string written = fennex::encodeHistory(*items);
  const auto again = fennex::decodeHistory(written);
  FUZZ_CHECK(again && sameHistory(*again, *items));
  FUZZ_CHECK(fennex::encodeHistory(*again) == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  checkReader(text);
  checkResponse(text);
  checkHistory(text);
  return 0;
}
