#include "tools/standin/standin_service.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "codec/form.hpp"
#include "net/http_server.hpp"
#include "tools/standin/embedded_files.hpp"
#include "tools/standin/parse_recorder.hpp"
#include "tools/standin/work_catalogue.hpp"
#include "tools/standin_client.hpp"

namespace fennex::standin {
namespace {

using testing::fetch;
using testing::Fetched;
using testing::postParse;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// Binary mode keeps the bytes unchanged for comparison with a response body. A file that cannot be
// opened yields an empty string and no error, so callers that depend on the file check for that.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The service on 127.0.0.1 with a system-chosen port, serving on a thread of its own.
class RunningStandin {
 public:
  // Port 0 lets the system pick a free port, so test processes can run side by side. A null
  // recorder means that no parse requests are recorded.
  explicit RunningStandin(ParseRecorder* recorder = nullptr)
      : service_(catalogue(), {"127.0.0.1", recorder}), server_("127.0.0.1:0", service_.router()) {
    EXPECT_TRUE(server_.listen());
    // The port is known only after listen() has bound it. It is set before the serving thread
    // starts, so the first answer already carries the right media addresses.
    service_.setPort(server_.port());
    serving_ = std::thread([this] { server_.serve(); });
  }
  // shutdown() makes serve() return, with two seconds allowed for it, and only then can join()
  // finish. Destroying a std::thread that is still joinable would terminate the process.
  ~RunningStandin() {
    server_.shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(2));
    serving_.join();
  }
  // The serving thread holds this object's address through its lambda, so the object must stay
  // where it was built. Deleting the copy operations also keeps the compiler from supplying moves.
  RunningStandin(const RunningStandin&) = delete;
  RunningStandin& operator=(const RunningStandin&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  std::string media() const { return base() + "/media"; }

  // A parse of the link from a client that sends the key "k".
  Fetched parse(const std::string& link) const {
    // The link travels twice, form-encoded in the query and as plain text in the JSON body.
    // Building the body with Json takes care of quoting any special characters.
    return postParse(base(), codec::formEncode(link), Json{{"link", link}, {"sign", "k"}}.dump());
  }

 private:
  // Static because it runs in the initialiser of service_, before any member of the object exists.
  static WorkCatalogue catalogue() {
    auto works = WorkCatalogue::fromJson(embeddedWorks());
    EXPECT_TRUE(works.has_value()) << works.error();
    return std::move(*works);
  }

  // The order of these members matters: server_ is constructed from the router of service_, so
  // service_ must come first, and it is then destroyed last.
  StandinService service_;
  net::HttpServer server_;
  std::thread serving_;
};

Json bodyJson(const Fetched& answer) {
  // The false turns exceptions off, so text that is not JSON comes back as a discarded value. The
  // check below then reports the body itself.
  auto parsed = Json::parse(answer.body, nullptr, false);
  EXPECT_FALSE(parsed.is_discarded()) << answer.body;
  return parsed;
}

// The sample works: their platform, and their lists as the page must receive them (a list left
// out stays left out, null stays null).
TEST(StandinService, SampleLinksAnswerTheirWorks) {
  RunningStandin standin;
  const auto media = standin.media();
  struct Case {
    std::string link;
    std::string platform;
    std::string cover;              // the file name
    std::optional<Json> imageUrls;  // nullopt: the key is left out
    std::optional<Json> videoUrls;
  };
  // Arrays compare element by element, so the order of these twelve names is checked along with
  // their presence.
  Json gallery = Json::array();
  for (const char* name : {"gallery-01.jpg", "gallery-02.png", "gallery-03.webp", "gallery-04.jpg",
                           "gallery-05.png", "gallery-06.gif", "gallery-07.jpg", "gallery-08.webp",
                           "gallery-09.jpg", "gallery-10.jpg", "gallery-11.png", "gallery-12.jpg"})
    gallery.push_back(media + "/" + name);
  // Json{one string} makes an array with one element, not a bare string. Json(nullptr) is a
  // present null, which differs from std::nullopt, the mark for a key that is left out.
  const Case cases[] = {
      {"https://v.douyin.com/fennex-video/", "抖音", "cover.jpg", std::nullopt,
       Json{media + "/sample.mp4"}},
      {"https://www.xiaohongshu.com/fennex-images", "小红书", "cover.jpg",
       Json{media + "/photo1.jpg", media + "/photo2.png", media + "/photo3.jpg"}, Json(nullptr)},
      {"https://www.xiaohongshu.com/fennex-gallery", "小红书", "gallery-01.jpg", gallery,
       Json::array()},
      {"https://v.kuaishou.com/fennex-cover", "快手", "cover.jpg", Json::array(), Json::array()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    auto answer = standin.parse(c.link);
    // An ASSERT leaves the whole test, so the remaining cases are not run after a wrong status. An
    // EXPECT notes the failure and goes on.
    ASSERT_EQ(answer.status, 200) << answer.error;
    EXPECT_EQ(answer.header("content-type"), "application/json; charset=utf-8");
    auto body = bodyJson(answer);
    EXPECT_EQ(body["code"], 200);
    const auto& data = body["data"];
    EXPECT_EQ(data["platform"], c.platform);
    EXPECT_FALSE(data["title"].get<std::string>().empty());
    EXPECT_FALSE(data["author"].get<std::string>().empty());
    EXPECT_EQ(data["cover_url"], media + "/" + c.cover);
    // contains() is true for a key whose value is null, so this tells a left-out list from a null
    // one. Reading the missing key would not do, as data is const here and operator[] needs the
    // key to exist.
    EXPECT_EQ(data.contains("image_urls"), c.imageUrls.has_value());
    if (c.imageUrls) {
      EXPECT_EQ(data["image_urls"], *c.imageUrls);
    }
    // The key is required for each sample link, and all four cases set videoUrls, which the next
    // check relies on when it dereferences the optional without asking.
    ASSERT_TRUE(data.contains("video_urls"));
    EXPECT_EQ(data["video_urls"], *c.videoUrls);
  }
}

// Every address the sample works hand out serves the committed file, byte for byte, with its type.
TEST(StandinService, AddressesHandedOutServeTheSampleMedia) {
  RunningStandin standin;
  std::vector<std::string> addresses;
  for (const char* link :
       {"https://v.douyin.com/fennex-video/", "https://www.xiaohongshu.com/fennex-images",
        "https://www.xiaohongshu.com/fennex-gallery", "https://fennex.test/slow-video"}) {
    auto data = bodyJson(standin.parse(link))["data"];
    addresses.push_back(data["cover_url"]);
    // Either list may be missing or null, so only arrays are walked. The contains() test comes
    // first because operator[] on this non-const object would insert a missing key.
    for (const char* list : {"image_urls", "video_urls"})
      if (data.contains(list) && data[list].is_array())
        for (const auto& address : data[list]) addresses.push_back(address);
  }
  // Guards against a list that silently went empty. The video link gives 2 addresses (cover and
  // MP4), the images link 4 (cover and 3 photos), the gallery 13 (cover and 12 images); that makes
  // 19 and leaves 2 for the slow video.
  ASSERT_EQ(addresses.size(), 21u);
  // By the name alone: gallery-09.jpg, an HTML page, is served as a JPEG all the same.
  const std::map<std::string, std::string> types = {{".mp4", "video/mp4"},
                                                    {".jpg", "image/jpeg"},
                                                    {".png", "image/png"},
                                                    {".webp", "image/webp"},
                                                    {".gif", "image/gif"}};
  for (const auto& address : addresses) {
    SCOPED_TRACE(address);
    // Only the last path segment picks the file to compare with, so a directory in front of it in
    // the address makes no difference.
    auto name = fs::path(address).filename();
    auto answer = fetch({.url = address});
    ASSERT_EQ(answer.status, 200) << answer.error;
    // at() throws for an extension that is not in the map, so a new kind of sample file fails here
    // until its type is added.
    EXPECT_EQ(answer.header("content-type"), types.at(name.extension().string()));
    EXPECT_EQ(answer.header("accept-ranges"), "bytes");
    auto expected = readFile(fs::path(FENNEX_STANDIN_MEDIA_DIR) / name);
    // Without this, a missing sample file would read as empty and match an empty body.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(answer.body, expected);
  }
}

// Answers that are not a work: the refusal, an unknown link, and the links that decode to them.
TEST(StandinService, RefusedAndUnknownLinks) {
  RunningStandin standin;
  // Both answers are compared as raw text, so key order, spacing and the unescaped Chinese
  // characters are part of what is checked.
  const std::string refused = R"({"code":401,"message":"API 密钥无效或已过期","data":null})";
  const std::string unknown = R"({"code":404,"message":"无法解析该链接","data":null})";
  struct Case {
    std::string query;  // the text after "/v3/p?"
    std::string body;
  };
  // When the query names link twice the first one counts: the second case is refused although its
  // other link has a work. The empty value and the absent parameter both end as an unknown link.
  const Case cases[] = {
      {"link=https%3A%2F%2Fb23.tv%2Ffennex-refused", refused},
      {"link=https://b23.tv/fennex-refused&link=https://v.douyin.com/fennex-video/", refused},
      {"link=https%3A%2F%2Fv.douyin.com%2Ffennex-video", unknown},  // no trailing slash
      {"link=https%3A%2F%2Fexample.com%2F%E4%BD%9C%E5%93%81+1", unknown},
      {"link=", unknown},
      {"", unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto answer = fetch({.method = "POST",
                         .url = standin.base() + "/v3/p?" + c.query,
                         .headers = {"Content-Type: application/json"},
                         .body = R"({"link":"","sign":""})"});
    // The refusal and the unknown link are reported in the body's code field, 401 or 404, while
    // the HTTP status stays 200.
    EXPECT_EQ(answer.status, 200) << answer.error;
    EXPECT_EQ(answer.body, c.body);
  }
  // The query decides, not the body; blanks around a pasted link do not matter.
  auto byQuery = postParse(standin.base(), codec::formEncode(" https://b23.tv/fennex-refused\n"),
                           R"({"link":"https://v.douyin.com/fennex-video/","sign":""})");
  // The body names a link that has a work, and the query link carries a leading blank and a
  // trailing newline. Using the body, or not trimming after decoding, would give some other answer
  // than the refusal.
  EXPECT_EQ(byQuery.body, refused);
}

// The faulty answers a client must survive, each as its link promises.
TEST(StandinService, MalformedAnswers) {
  RunningStandin standin;

  auto html = standin.parse("https://fennex.test/html");
  EXPECT_EQ(html.status, 200);
  EXPECT_EQ(html.header("content-type"), "text/html; charset=utf-8");
  EXPECT_TRUE(html.body.starts_with("<!DOCTYPE html>")) << html.body;
  // The status is 200, so a client can notice this answer only by its type or by failing to parse
  // it.
  EXPECT_TRUE(Json::parse(html.body, nullptr, false).is_discarded());

  auto failed = standin.parse("https://fennex.test/http500");
  // Here the HTTP status itself is 500, yet the body is still JSON with a message that can be
  // shown.
  EXPECT_EQ(failed.status, 500);
  EXPECT_FALSE(bodyJson(failed)["message"].get<std::string>().empty());

  auto capitals = bodyJson(standin.parse("https://fennex.test/capitals"));
  // Key lookup in the JSON library is case-sensitive, so "code" is absent while "CODE" holds the
  // number. A client that wants this answer has to match names without regard to case.
  EXPECT_FALSE(capitals.contains("code"));
  EXPECT_EQ(capitals["CODE"], 200);
  ASSERT_TRUE(capitals.contains("Data"));
  EXPECT_TRUE(capitals["Data"].contains("Title"));
  EXPECT_EQ(capitals["Data"]["Cover_URL"], standin.media() + "/cover.jpg");

  auto codeAsText = bodyJson(standin.parse("https://fennex.test/code-as-text"));
  // The JSON library does not treat the string "200" as equal to the number 200, so this fails if
  // the code is sent as a number.
  EXPECT_EQ(codeAsText["code"], "200");
  EXPECT_FALSE(codeAsText["message"].get<std::string>().empty());
}

// A flaky address refuses its first two requests (a download's probe and transfer), then serves
// the file; each file counts on its own.
TEST(StandinService, FlakyAddressesServeFromTheThirdRequest) {
  RunningStandin standin;
  const auto photo = standin.media() + "/flaky/photo1.jpg";
  EXPECT_EQ(fetch({.url = photo}).status, 404);
  // This request falls between the first two for photo1.jpg on purpose. With one shared count the
  // next request would be the third and answer 200 instead of 404.
  EXPECT_EQ(fetch({.url = standin.media() + "/flaky/photo2.png"}).status, 404);
  EXPECT_EQ(fetch({.url = photo}).status, 404);
  auto served = fetch({.url = photo});
  ASSERT_EQ(served.status, 200) << served.error;
  EXPECT_EQ(served.body, readFile(fs::path(FENNEX_STANDIN_MEDIA_DIR) / "photo1.jpg"));
  // Once the count has been passed the file stays available; the fourth request does not start a
  // new round of refusals.
  EXPECT_EQ(fetch({.url = photo}).status, 200);
}

// Byte ranges on the MP4, as a media element asks for them.
TEST(StandinService, ByteRangesOfTheVideo) {
  RunningStandin standin;
  const auto video = readFile(fs::path(FENNEX_STANDIN_MEDIA_DIR) / "sample.mp4");
  const auto size = video.size();
  // The fixed positions in the table, up to 5000, must lie inside the file. A shorter sample would
  // turn some of the 206 cases into 416.
  ASSERT_GT(size, 10000u);
  const auto total = std::to_string(size);
  struct Case {
    std::string range;  // empty: no Range header
    long status;
    std::string contentRange;  // empty: none expected
    std::size_t first;
    std::size_t length;
  };
  // Expected values are derived from the real size. In a file of 20000 bytes, "bytes=-300" would
  // be 19700-19999/20000 with 300 bytes, and "bytes=20000-" would be refused because the last
  // position is 19999.
  const Case cases[] = {
      {"", 200, "", 0, size},
      {"bytes=0-", 206, "bytes 0-" + std::to_string(size - 1) + "/" + total, 0, size},
      {"bytes=0-99", 206, "bytes 0-99/" + total, 0, 100},
      {"bytes=1000-1000", 206, "bytes 1000-1000/" + total, 1000, 1},
      {"bytes=5000-", 206, "bytes 5000-" + std::to_string(size - 1) + "/" + total, 5000,
       size - 5000},
      {"bytes=-300", 206,
       "bytes " + std::to_string(size - 300) + "-" + std::to_string(size - 1) + "/" + total,
       size - 300, 300},
      {"bytes=100-" + std::to_string(size + 5000), 206,
       "bytes 100-" + std::to_string(size - 1) + "/" + total, 100, size - 100},
      {"bytes=-" + std::to_string(size * 2), 206,
       "bytes 0-" + std::to_string(size - 1) + "/" + total, 0, size},
      {"bytes=" + total + "-", 416, "bytes */" + total, 0, 0},
      {"bytes=" + std::to_string(size + 10) + "-" + std::to_string(size + 20), 416,
       "bytes */" + total, 0, 0},
      {"bytes=-0", 416, "bytes */" + total, 0, 0},
      // Ignored, as a server may: reversed, several ranges, another unit, not a number.
      {"bytes=500-100", 200, "", 0, size},
      {"bytes=0-1,10-20", 200, "", 0, size},
      {"items=0-10", 200, "", 0, size},
      {"bytes=a-b", 200, "", 0, size},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    testing::FetchRequest request{.url = standin.media() + "/sample.mp4"};
    // An empty range sends no header at all, which is a different request from one with an empty
    // Range value.
    if (!c.range.empty()) request.headers.push_back("Range: " + c.range);
    auto answer = fetch(request);
    ASSERT_EQ(answer.status, c.status) << answer.error;
    EXPECT_EQ(answer.header("accept-ranges"), "bytes");
    EXPECT_EQ(answer.header("content-range"), c.contentRange);
    EXPECT_EQ(answer.header("content-length"), std::to_string(c.length));
    // Compared inside EXPECT_TRUE so that a mismatch prints a byte count instead of the binary
    // video. For the 416 cases substr(0, 0) is empty, as the body must be.
    EXPECT_TRUE(answer.body == video.substr(c.first, c.length))
        << "wrong bytes: " << answer.body.size() << " bytes";
  }
}

// What is not a sample file, a route or an allowed method.
TEST(StandinService, OtherPathsAndMethods) {
  RunningStandin standin;
  struct Case {
    std::string method;
    std::string path;
    long status;
  };
  // A path that is not served gives 404, and a trailing slash is enough to make it one. A path
  // that exists but is asked with the wrong method gives 405.
  const Case cases[] = {
      {"GET", "/", 200},
      {"GET", "/media/missing.mp4", 404},
      {"GET", "/media/", 404},
      {"GET", "/media/sample.mp4/", 404},
      {"POST", "/v3/p/?link=x", 404},
      {"GET", "/v3/p?link=https%3A%2F%2Fv.douyin.com%2Ffennex-video%2F", 405},
      {"POST", "/media/cover.jpg", 405},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto answer = fetch({.method = c.method, .url = standin.base() + c.path});
    EXPECT_EQ(answer.status, c.status) << answer.error;
  }
  // A HEAD names the size without sending the bytes.
  auto head = fetch({.method = "HEAD", .url = standin.media() + "/photo2.png"});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-type"), "image/png");
  EXPECT_EQ(head.header("content-length"),
            std::to_string(fs::file_size(fs::path(FENNEX_STANDIN_MEDIA_DIR) / "photo2.png")));
  EXPECT_EQ(head.body, "");
}

// The record file: one line per parse request with both links and the key's SHA-256, never the key.
TEST(StandinService, RecordHoldsTheKeysHashNotTheKey) {
  auto path = fs::temp_directory_path() / ("standin-record-" + std::to_string(::getpid()));
  // The recorder appends, so a file left behind by an earlier process with the same id would add
  // lines to the count below.
  fs::remove(path);
  const std::string key = "fennex-test-key-密钥";
  {
    // Declared before the service, so it is destroyed after it and the raw pointer stays valid
    // while requests are served. The block ends both before the file is read.
    auto recorder = ParseRecorder::open(path.string());
    ASSERT_TRUE(recorder.has_value()) << recorder.error();
    RunningStandin standin(recorder->get());
    postParse(standin.base(), codec::formEncode("https://b23.tv/fennex-refused"),
              Json{{"link", "https://v.douyin.com/fennex-video/"}, {"sign", key}}.dump());
    // The link is recorded decoded: each "+" becomes a blank and %26 an ampersand. A body that is
    // not JSON still gets its line, with null for both values that would come from it.
    postParse(standin.base(), "a+%26+b", "not json");
  }
  const auto text = readFile(path);
  fs::remove(path);
  // Searches for the ASCII part of the key, which would appear unchanged even if the rest were
  // written as JSON escapes.
  EXPECT_EQ(text.find("fennex-test-key"), std::string::npos) << text;
  std::vector<Json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(
      lines[0],
      (Json{{"query_link", "https://b23.tv/fennex-refused"},
            {"body_link", "https://v.douyin.com/fennex-video/"},
            {"sign_sha256", "053b9177a434fe3e5962fd089abd336005d8f073d9b51d3abe356369dc88d6f6"}}));
  EXPECT_EQ(lines[1],
            (Json{{"query_link", "a & b"}, {"body_link", nullptr}, {"sign_sha256", nullptr}}));
}

}  // namespace
}  // namespace fennex::standin
