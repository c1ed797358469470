#include "tools/standin/standin_service.hpp"

#include <atomic>
#include <iostream>
#include <memory>
#include <optional>
#include <utility>

#include "codec/form.hpp"
#include "codec/json_read.hpp"
#include "codec/json_text.hpp"
#include "tools/standin/embedded_files.hpp"
#include "tools/standin/media_handler.hpp"

namespace fennex::standin {

namespace {

// A flaky address refuses this many requests before it serves: a download's probe and its
// transfer, so that the first download of it fails and a retry by hand succeeds.
constexpr int kFlakyRefusals = 2;

// What the page asks of a row before any download, its thumbnail (asked for as an image) and its
// size (one byte), is served and not counted, so that the first download still meets refusals.
bool isLookAtRow(const net::ServerRequest& request) {
  const std::string* accept = request.headers.find("Accept");
  const std::string* range = request.headers.find("Range");
  return (accept != nullptr && accept->starts_with("image/")) ||
         (range != nullptr && *range == "bytes=0-0");
}

// The body's member under exactly this key, when it is a text.
std::optional<std::string> textMember(const std::optional<nlohmann::ordered_json>& body,
                                      std::string_view key) {
  if (!body || !body->is_object()) return std::nullopt;
  auto found = body->find(key);
  if (found == body->end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

StandinService::StandinService(WorkCatalogue works, ServiceSettings settings)
    : works_(std::move(works)), settings_(std::move(settings)) {}

void StandinService::setPort(std::uint16_t port) {
  port_.store(port);
}

std::string StandinService::mediaBase() const {
  // An IPv6 literal needs brackets in an address.
  bool ipv6 = settings_.hostName.find(':') != std::string::npos;
  auto host = ipv6 ? "[" + settings_.hostName + "]" : settings_.hostName;
  return "http://" + host + ":" + std::to_string(port_.load()) + "/media";
}

net::Router StandinService::router() {
  net::Router router;
  router.handle("/", [](const net::ServerRequest&, net::ResponseWriter& writer) {
    writer.header().set("Content-Type", "text/plain; charset=utf-8");
    writer.writeHeader(200);
    writer.write("Fennex stand-in parsing service: POST /v3/p?link=... with {\"link\",\"sign\"}\n");
  });
  router.handle("/v3/p", [this](const net::ServerRequest& request, net::ResponseWriter& writer) {
    answerParse(request, writer);
  });
  for (const auto& file : embeddedMedia()) {
    router.handle("/media/" + std::string(file.name),
                  [file](const net::ServerRequest& request, net::ResponseWriter& writer) {
                    serveMedia(contentTypeFor(file.name), file.bytes, request, writer);
                  });
    router.handle("/media/slow/" + std::string(file.name),
                  [file](const net::ServerRequest& request, net::ResponseWriter& writer) {
                    using namespace std::chrono_literals;
                    serveMedia(contentTypeFor(file.name), file.bytes, request, writer, 500ms);
                  });
    // Shared by the copies of the handler the router keeps; counts this file's requests.
    auto requests = std::make_shared<std::atomic<int>>(0);
    router.handle("/media/flaky/" + std::string(file.name),
                  [file, requests](const net::ServerRequest& request, net::ResponseWriter& writer) {
                    if (!isLookAtRow(request) && requests->fetch_add(1) < kFlakyRefusals) {
                      writer.header().set("Content-Type", "text/plain; charset=utf-8");
                      writer.writeHeader(404);
                      writer.write("not yet\n");
                      return;
                    }
                    serveMedia(contentTypeFor(file.name), file.bytes, request, writer);
                  });
  }
  return router;
}

void StandinService::answerParse(const net::ServerRequest& request, net::ResponseWriter& writer) {
  if (request.method != "POST") {
    writer.header().set("Allow", "POST");
    writer.header().set("Content-Type", "application/json; charset=utf-8");
    writer.writeHeader(405);
    writer.write(R"({"code":405,"message":"请使用 POST 请求","data":null})");
    return;
  }
  auto queryLink = codec::firstQueryValue(request.rawQuery, "link");
  auto body = codec::parseFirstJsonValue(request.body);
  if (settings_.recorder) {
    auto recorded =
        settings_.recorder->record(queryLink, textMember(body, "link"), textMember(body, "sign"));
    if (!recorded) std::cerr << "stand-in: " << recorded.error() << std::endl;
  }

  const auto& answer = works_.answerFor(queryLink.value_or(""));
  std::cerr << "stand-in: parse "
            << codec::compactJson(nlohmann::ordered_json(queryLink.value_or(""))) << " -> HTTP "
            << answer.status << std::endl;
  auto text = answer.body(mediaBase());
  writer.header().set("Content-Type", answer.contentType);
  writer.header().set("Content-Length", std::to_string(text.size()));
  writer.writeHeader(answer.status);
  writer.write(text);
}

}  // namespace fennex::standin
