#pragma once

// A plain libcurl client for the stand-in service's tests, independent of the program's own HTTP
// client: one exchange, every header of the answer, the whole body, a time limit so that a faulty
// server fails a test instead of hanging it.

#include <curl/curl.h>

#include <cctype>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fennex::standin::testing {

struct Fetched {
  long status = 0;
  std::map<std::string, std::string> headers;  // names in lower case; the last value wins
  std::string body;
  std::string error;  // curl's message when the exchange failed

  std::string header(const std::string& lowerCaseName) const {
    auto found = headers.find(lowerCaseName);
    return found == headers.end() ? std::string() : found->second;
  }
};

struct FetchRequest {
  std::string method = "GET";
  std::string url{};
  std::vector<std::string> headers{};  // "Name: value"
  std::string body{};
};

inline Fetched fetch(const FetchRequest& request) {
  Fetched answer;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
  for (const auto& line : request.headers)
    headers.reset(curl_slist_append(headers.release(), line.c_str()));

  auto onBody = +[](char* data, size_t, size_t count, void* into) -> size_t {
    static_cast<Fetched*>(into)->body.append(data, count);
    return count;
  };
  auto onHeader = +[](char* data, size_t, size_t count, void* into) -> size_t {
    std::string_view line(data, count);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return count;
    std::string name(line.substr(0, colon));
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
    static_cast<Fetched*>(into)->headers[name] = std::string(value);
    return count;
  };

  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &answer);
  if (request.method == "HEAD") {
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET") {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.c_str());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
  }
  if (auto code = curl_easy_perform(handle); code != CURLE_OK) {
    answer.error = curl_easy_strerror(code);
    return answer;
  }
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

// A parse request as the program sends it: the link form-encoded in the query, link and key in a
// JSON body.
inline Fetched postParse(const std::string& base, const std::string& encodedLink,
                         const std::string& jsonBody) {
  return fetch({.method = "POST",
                .url = base + "/v3/p?link=" + encodedLink,
                .headers = {"Content-Type: application/json"},
                .body = jsonBody});
}

}  // namespace fennex::standin::testing
