/*
 * Sends a link to the parsing service and turns each way the exchange can fail into one AppError
 * event and an empty Response. Control runs from parse, which catches exceptions, into ask, which
 * checks the transport, the HTTP status, the JSON and then the service's own code, in that order.
 * Only an answer that passes them all reaches the history and the library record. The base address
 * is shared between threads under its own mutex.
 */
#include "app/parse_client.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "codec/form.hpp"
#include "codec/json_text.hpp"

namespace fennex {

namespace {

constexpr const char* kRequestFailed = "请求失败,请检查网络连接";
constexpr const char* kUnrecognised = "解析服务返回了无法识别的内容";

// Empty text counts as blank too, since the search then finds nothing.
bool isBlank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

}  // namespace

ParseClient::ParseClient(net::HttpClient& client, DataStore& store, LibraryRecord& record,
                         const ContextSlot& context)
    : client_(client), store_(store), record_(record), context_(context) {}

void ParseClient::useService(std::string baseAddress) {
  std::lock_guard lock(serviceAddressMutex_);
  serviceAddress_ = std::move(baseAddress);
}

// Returns a copy, so a request keeps one address even if useService runs meanwhile.
std::string ParseClient::serviceAddress() const {
  std::lock_guard lock(serviceAddressMutex_);
  return serviceAddress_;
}

Response ParseClient::parse(const std::string& link) {
  try {
    return ask(link);
  } catch (const std::exception& fault) {
    // The exception's text goes to stderr only; the page gets the general message.
    std::fprintf(stderr, "parse: %s\n", fault.what());
    context_.emit("AppError", kRequestFailed);
    return {};
  }
}

Response ParseClient::ask(const std::string& link) {
  const std::string base = serviceAddress();
  if (base.empty()) {  // called before start-up set the address
    context_.emit("AppError", kRequestFailed);
    return {};
  }
  nlohmann::ordered_json body;
  body["link"] = link;
  body["sign"] = store_.apikey();

  net::HttpRequest request;
  request.method = "POST";
  // The link travels twice: form-encoded in the query, where a raw "&" would end the value, and as
  // plain text in the JSON body.
  request.url = base + "/v3/p?link=" + codec::formEncode(link);
  request.headers.set("Content-Type", "application/json");
  request.body = codec::compactJson(body);

  auto answer = client_.send(request);
  if (!answer || answer->status() != 200) {
    // The service's own text in a refused answer is never shown.
    context_.emit("AppError", kRequestFailed);
    return {};
  }
  auto text = answer->readAll();
  if (!text) {  // cut short or stalled: the network's fault, not the service's
    context_.emit("AppError", kRequestFailed);
    return {};
  }
  std::optional<Response> decoded = decodeResponse(*text);
  if (!decoded) {
    context_.emit("AppError", kUnrecognised);
    return {};
  }
  Response& response = *decoded;
  // This is the code inside the JSON, separate from the HTTP status checked above. A body without
  // one decodes to 0 and is refused, with "(错误码 0)" in the text if its message is blank.
  if (response.code != 200) {
    // Never an empty notification: a refusal without words still names its code.
    context_.emit("AppError", isBlank(response.message)
                                  ? "解析失败 (错误码 " + std::to_string(response.code) + ")"
                                  : response.message);
    return {};
  }
  (void)store_.saveHistory(link);  // a parse succeeds even when its history entry cannot be stored
  record_.recordParsedWork(link, {.platform = response.data.platform,
                                  .author = response.data.author,
                                  .title = response.data.title});
  // response is a reference into the optional, so without the move the record would be copied.
  return std::move(response);
}

// Emits no event on failure; a missing address, a failed exchange and any status but 200 all read
// as not ready.
bool ParseClient::isReady() {
  const std::string base = serviceAddress();
  if (base.empty()) return false;
  net::HttpRequest request;
  request.url = base + "/";
  auto answer = client_.send(request);
  return answer && answer->status() == 200;
}

}  // namespace fennex
