#include <string>

#include "app/app.hpp"
#include "codec/form.hpp"
#include "codec/json_text.hpp"
#include "net/http_client.hpp"

namespace fennex {

namespace {

constexpr const char* kRequestFailed = "请求失败,请检查网络连接";

}  // namespace

Response App::SendHttpRequest(const std::string& link) {
  const std::string base = serverAddr();
  if (base.empty()) {  // called before start-up set the address
    emit("AppError", kRequestFailed);
    return {};
  }
  std::string key;
  {
    std::lock_guard lock(apikeyMutex_);
    key = apikey_;
  }
  nlohmann::ordered_json body;
  body["link"] = link;
  body["sign"] = std::move(key);

  net::HttpRequest request;
  request.method = "POST";
  request.url = base + "/v3/p?link=" + codec::formEncode(link);
  request.headers.set("Content-Type", "application/json");
  request.body = codec::compactJson(body);

  auto answer = net::HttpClient::shared().send(request);
  if (!answer || answer->status() != 200) {
    // The service's own text in a refused answer is never shown.
    emit("AppError", kRequestFailed);
    return {};
  }
  // A body cut short decodes like any other text that is not JSON: an empty record.
  Response response = decodeResponse(answer->readAll().value_or(std::string{}));
  if (response.code != 200) {
    emit("AppError", response.message);
    return {};
  }
  (void)SaveHistory(link);  // a parse succeeds even when its history entry cannot be stored
  return response;
}

bool App::IsReady() {
  const std::string base = serverAddr();
  if (base.empty()) return false;
  net::HttpRequest request;
  request.url = base + "/";
  auto answer = net::HttpClient::shared().send(request);
  return answer && answer->status() == 200;
}

}  // namespace fennex
