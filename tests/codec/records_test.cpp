/*
 * Checks the conversions between the app's records and their JSON text, in both directions. A
 * Response goes out as compact JSON and comes in through decodeResponse, which keeps what it can
 * use; a history list goes out through encodeHistory and in through decodeHistory, which gives the
 * whole list or nothing. Expected outputs are written as complete texts, so key order, escapes and
 * the difference between null and an empty list all count.
 */
#include "app/records.hpp"

#include <gtest/gtest.h>

#include <string>

#include "codec/json_text.hpp"

namespace fennex {
namespace {

using Json = nlohmann::ordered_json;

// Goes through ordered_json, so the keys keep the order in which the conversion adds them. The
// tests below use this text to compare whole responses at once.
std::string asPageJson(const Response& response) {
  return codec::compactJson(Json(response));
}

// A default Response: code 0, empty texts, and null for both lists. Null marks a list that was not
// given; one that was given but is empty is written as [].
constexpr const char* kEmptyResponse =
    R"({"code":0,"message":"","data":{"platform":"","title":"","author":"","cover_url":"",)"
    R"("video_urls":null,"image_urls":null}})";

TEST(Records, ResponseReachesThePageWithKeysInOrder) {
  Response response;
  EXPECT_EQ(asPageJson(response), kEmptyResponse);

  response.code = 200;
  response.message = "ok";
  // The values go by position: platform, title, author, cover_url, video_urls, image_urls. The
  // video list is set but empty, so it must come out as [] and not as null.
  response.data = {"抖音",
                   "t<1>",
                   "me",
                   "https://c/x.jpg?a=1&b=2",
                   std::vector<std::string>{},
                   std::vector<std::string>{"i1", "i2"}};
  EXPECT_EQ(asPageJson(response),
            R"({"code":200,"message":"ok","data":{"platform":"抖音","title":"t\u003c1\u003e",)"
            R"("author":"me","cover_url":"https://c/x.jpg?a=1\u0026b=2","video_urls":[],)"
            R"("image_urls":["i1","i2"]}})");
}

// A body that does not begin with a JSON object is refused. Inside an object, an unusable member
// falls back to its empty value and the rest is kept, so a code of "200" in quotes gives 0 while
// the message survives. List entries of the wrong type become empty strings instead of being
// dropped, which keeps "a" and "b" at positions 0 and 6.
TEST(Records, DecodeResponseReadsTheServiceTheForgivingWay) {
  struct Case {
    const char* what;
    std::string body;
    std::string decoded;  // as the page would receive it; "none" when nothing is decoded
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"complete answer",
       R"({"code":200,"message":"成功","data":{"platform":"douyin","title":"T","author":"A",)"
       R"("cover_url":"c","video_urls":["v1"],"image_urls":["i1","i2"]}})",
       R"({"code":200,"message":"成功","data":{"platform":"douyin","title":"T","author":"A",)"
       R"("cover_url":"c","video_urls":["v1"],"image_urls":["i1","i2"]}})"},
      {"keys in capitals",
       R"({"CODE":200,"Message":"ok","Data":{"Title":"T","PLATFORM":"p","Cover_Url":"c",)"
       R"("VIDEO_URLS":["v"]}})",
       R"({"code":200,"message":"ok","data":{"platform":"p","title":"T","author":"",)"
       R"("cover_url":"c","video_urls":["v"],"image_urls":null}})"},
      {"code as text", R"({"code":"200","message":"bad sign"})",
       R"({"code":0,"message":"bad sign","data":{"platform":"","title":"","author":"",)"
       R"("cover_url":"","video_urls":null,"image_urls":null}})"},
      {"HTML page", "<!DOCTYPE html><html><body>502</body></html>", "none"},
      {"not JSON at all", "", "none"},
      {"JSON of another shape", R"([{"code":200}])", "none"},
      {"JSON null", "null", "none"},
      {"image_urls left out, empty video list", R"({"code":200,"data":{"video_urls":[]}})",
       R"({"code":200,"message":"","data":{"platform":"","title":"","author":"",)"
       R"("cover_url":"","video_urls":[],"image_urls":null}})"},
      {"wrong-typed list entries",
       R"({"code":200,"data":{"image_urls":["a",1,null,{"x":"y"},["z"],true,"b"]}})",
       R"({"code":200,"message":"","data":{"platform":"","title":"","author":"",)"
       R"("cover_url":"","video_urls":null,"image_urls":["a","","","","","","b"]}})"},
      {"wrong-typed members leave only themselves empty",
       R"({"code":200,"message":5,"data":{"title":["T"],"author":"A","video_urls":"v",)"
       R"("image_urls":{"0":"i"}}})",
       R"({"code":200,"message":"","data":{"platform":"","title":"","author":"A",)"
       R"("cover_url":"","video_urls":null,"image_urls":null}})"},
      {"data of the wrong type", R"({"code":401,"message":"m","data":"nothing"})",
       R"({"code":401,"message":"m","data":{"platform":"","title":"","author":"",)"
       R"("cover_url":"","video_urls":null,"image_urls":null}})"},
      {"nulls", R"({"code":null,"message":null,"data":{"title":null,"video_urls":null}})",
       kEmptyResponse},
      {"trailing data", R"({"code":200,"message":"ok"} <!-- served by cache --> {"code":500})",
       R"({"code":200,"message":"ok","data":{"platform":"","title":"","author":"",)"
       R"("cover_url":"","video_urls":null,"image_urls":null}})"},
      {"invalid UTF-8 inside a string",
       "{\"code\":200,\"message\":\"ok\",\"data\":{\"title\":\"\xE4\xB8\xAD\xE4\xB8\","
       "\"author\":\"\xFF\"}}",
       "{\"code\":200,\"message\":\"ok\",\"data\":{\"platform\":\"\",\"title\":\"中" + fffd + fffd +
           "\",\"author\":\"" + fffd +
           "\",\"cover_url\":\"\",\"video_urls\":null,\"image_urls\":null}}"},
      {"unknown keys and a huge number elsewhere",
       R"({"extra":{"deep":[1e999]},"code":200,"message":"ok","data":{"likes":12,"title":"T"}})",
       R"({"code":200,"message":"ok","data":{"platform":"","title":"T","author":"",)"
       R"("cover_url":"","video_urls":null,"image_urls":null}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto decoded = decodeResponse(c.body);
    // Writing the decoded record back lets one string comparison cover its fields, and a refused
    // body fits the same comparison.
    EXPECT_EQ(decoded ? asPageJson(*decoded) : "none", c.decoded);
  }
}

// The form of the number counts, not only its value: 200.0 and 2e2 equal 200 but parse as floats
// and give 0. Both limits are tested, since 9223372036854775808 is one past the int64 maximum and
// must become 0, not wrap to a negative number.
TEST(Records, DecodeResponseCodeMustBeAnInt64) {
  const std::pair<std::string, std::int64_t> cases[] = {
      {"200", 200},
      {"-1", -1},
      {"0", 0},
      {"200.5", 0},
      {"2e2", 0},
      {"200.0", 0},
      {"true", 0},
      {"9223372036854775807", 9223372036854775807},
      {"9223372036854775808", 0},
      {"-9223372036854775808", INT64_MIN},
      {"-9223372036854775809", 0},
  };
  for (const auto& [text, code] : cases) {
    SCOPED_TRACE(text);
    const auto decoded = decodeResponse(R"({"message":"m","code":)" + text + "}");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->code, code);
  }
}

// Each item is hash, url, time by position. The urls hold &, < and >, quotes and Chinese text, so
// the file below shows which are escaped and which stay raw.
const std::vector<HistoryItem> kTwoEntries = {
    {"aB3dE5fG7hJ9kL1m", "https://v.douyin.com/abc/?a=1&b=<2>", "2025-03-07 09:05:00"},
    {"Zz0Yy1Xx2Ww3Vv4U", "复制打开抖音 https://v.douyin.com/xyz/ \"quoted\"",
     "2025-03-06 23:59:59"},
};

constexpr const char* kTwoEntriesFile =
    "[\n"
    "  {\n"
    "    \"hash\": \"aB3dE5fG7hJ9kL1m\",\n"
    "    \"url\": \"https://v.douyin.com/abc/?a=1\\u0026b=\\u003c2\\u003e\",\n"
    "    \"time\": \"2025-03-07 09:05:00\"\n"
    "  },\n"
    "  {\n"
    "    \"hash\": \"Zz0Yy1Xx2Ww3Vv4U\",\n"
    "    \"url\": \"复制打开抖音 https://v.douyin.com/xyz/ \\\"quoted\\\"\",\n"
    "    \"time\": \"2025-03-06 23:59:59\"\n"
    "  }\n"
    "]";

// The sizes are compared first, so the index stays within b when b is shorter. A field added to
// HistoryItem must be added here too, or a difference in it goes unnoticed.
bool sameItems(const std::vector<HistoryItem>& a, const std::vector<HistoryItem>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].hash != b[i].hash || a[i].url != b[i].url || a[i].time != b[i].time) return false;
  }
  return true;
}

TEST(Records, HistoryFileLayoutByteForByte) {
  EXPECT_EQ(encodeHistory(kTwoEntries), kTwoEntriesFile);
  EXPECT_EQ(encodeHistory({}), "[]");
}

TEST(Records, HistoryReadsBackWhatItWrites) {
  const auto decoded = decodeHistory(kTwoEntriesFile);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(sameItems(*decoded, kTwoEntries));

  // A link that is not valid UTF-8 comes back repaired, not lost.
  const auto repaired = decodeHistory(encodeHistory({{"h", "a\xFF", "t"}}));
  ASSERT_TRUE(repaired.has_value());
  EXPECT_TRUE(sameItems(*repaired, {{"h", "a\xEF\xBF\xBD", "t"}}));
}

// Trailing text, a cut-off list or one wrong-typed member such as a url of 5 refuses the whole
// list, where decodeResponse would only blank the member. Missing and null do not count as wrong
// types, so a null entry still becomes an item with three empty texts.
TEST(Records, DecodeHistoryAcceptsOnlyAListOfEntries) {
  struct Case {
    std::string text;
    std::optional<std::vector<HistoryItem>> items;
  };
  const Case cases[] = {
      {"[]", std::vector<HistoryItem>{}},
      {" [ ] \n", std::vector<HistoryItem>{}},
      {R"([{"hash":"h","url":"u","time":"t"}])", std::vector<HistoryItem>{{"h", "u", "t"}}},
      {R"([ {"TIME" : "t", "Url":"u", "extra": [1,2], "HASH":"h"} ])",
       std::vector<HistoryItem>{{"h", "u", "t"}}},
      {R"([{"url":"u"},null,{"hash":null}])",
       std::vector<HistoryItem>{{"", "u", ""}, {"", "", ""}, {"", "", ""}}},
      {"{", std::nullopt},
      {"{}", std::nullopt},
      {"null", std::nullopt},
      {"", std::nullopt},
      {"not json", std::nullopt},
      {R"([{"hash":"h"}] trailing)", std::nullopt},
      {R"([{"hash":"h","url":5}])", std::nullopt},
      {R"([{"hash":"h"},"entry"])", std::nullopt},
      {R"([{"hash":"h","url":"u","time":"t"})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto items = decodeHistory(c.text);
    // Ends the test on a mismatch, so that when items holds a list, c.items does too and both can
    // be dereferenced.
    ASSERT_EQ(items.has_value(), c.items.has_value());
    if (items) {
      EXPECT_TRUE(sameItems(*items, *c.items));
    }
  }
}

}  // namespace
}  // namespace fennex
