/*
 * Sends blocking HTTP GETs on one curl handle that lives as long as the client, so a connection
 * one request leaves open can serve the next. Each get points curl at a Reading on its own stack,
 * receive fills the result through it, and get then adds status, timings and any error.
 */
#include "bench/preview/range_client.hpp"

#include <curl/curl.h>

#include <algorithm>

namespace fennex::bench {
namespace {

struct EasyDeleter {
  void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};

struct Reading {
  RangeResult* result;
  std::uint64_t limit;
  bool abandoned = false;
};

std::size_t receive(char* data, std::size_t size, std::size_t count, void* user) {
  auto& reading = *static_cast<Reading*>(user);
  const std::size_t length = size * count;
  RangeResult& result = *reading.result;
  // Tops up across chunks: with 10 bytes held, a 20-byte chunk adds only 6.
  if (result.head.size() < 16) result.head.append(data, std::min(length, 16 - result.head.size()));
  result.bytes += length;
  // The whole chunk is counted first, so bytes may pass the limit: 600-byte chunks against 1000
  // stop at 1200.
  if (reading.limit != 0 && result.bytes >= reading.limit) {
    reading.abandoned = true;
    return 0;  // curl ends the transfer and closes the connection
  }
  return length;
}

}  // namespace

struct RangeClient::Handle {
  std::unique_ptr<CURL, EasyDeleter> easy{curl_easy_init()};
};

RangeClient::RangeClient() : handle_(std::make_unique<Handle>()) {}

RangeClient::~RangeClient() = default;

RangeResult RangeClient::get(const RangeRequest& request) {
  RangeResult result;
  CURL* easy = handle_->easy.get();
  if (easy == nullptr) {
    result.error = "curl_easy_init failed";
    return result;
  }
  Reading reading{&result, request.readLimit};
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  // The handle keeps its options between calls, so null is needed to clear an earlier request's
  // range.
  curl_easy_setopt(easy, CURLOPT_RANGE, request.range.empty() ? nullptr : request.range.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, receive);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reading);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROXY, "");  // loopback only, whatever the environment says
  curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 30'000L);
  const CURLcode code = curl_easy_perform(easy);
  // Refusing a chunk in receive surfaces as a write error; the flag tells that wanted ending from
  // a real failure.
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && reading.abandoned))
    result.error = curl_easy_strerror(code);
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &result.status);
  curl_off_t firstByte = 0;
  curl_off_t total = 0;
  long connects = 0;
  curl_easy_getinfo(easy, CURLINFO_STARTTRANSFER_TIME_T, &firstByte);
  curl_easy_getinfo(easy, CURLINFO_TOTAL_TIME_T, &total);
  curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects);
  result.firstByteMs = static_cast<double>(firstByte) / 1e3;
  result.totalMs = static_cast<double>(total) / 1e3;
  result.newConnection = connects > 0;
  return result;
}

}  // namespace fennex::bench
