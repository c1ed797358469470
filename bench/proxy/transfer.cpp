/*
 * Fetches over HTTP with libcurl and measures each exchange, counting body bytes without keeping
 * them. Client holds one easy handle across calls, so a later request can reuse its connection,
 * while getConcurrently gives each request its own easy handle and drives them through one multi
 * handle. Both set options with configure and setRequest, then read the figures with collect once
 * curl has ended the transfer. The handles hold raw pointers to the results, which must stay in
 * place meanwhile.
 */
#include "bench/proxy/transfer.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>

namespace fennex::bench {
namespace {

struct EasyDeleter {
  void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;

struct MultiDeleter {
  void operator()(CURLM* multi) const noexcept { curl_multi_cleanup(multi); }
};
using MultiPtr = std::unique_ptr<CURLM, MultiDeleter>;

// Returning any count other than the one offered would make curl abort the transfer with a write
// error.
std::size_t countBody(char*, std::size_t size, std::size_t count, void* user) {
  static_cast<TransferResult*>(user)->bytes += size * count;
  return size * count;
}

// Settings shared by every transfer; the request's own address and range come on top.
void configure(CURL* easy, const TransferLimits& limits, TransferResult& result) {
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, countBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &result);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROXY, "");  // loopback only, whatever the environment says
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.timeLimit.count() * 1000));
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, limits.receiveBufferBytes);
  curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
}

void setRequest(CURL* easy, const TransferRequest& request) {
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  // A null range clears the one an earlier request left on a reused handle, so the whole body is
  // asked for again.
  curl_easy_setopt(easy, CURLOPT_RANGE, request.range.empty() ? nullptr : request.range.c_str());
}

void collect(CURL* easy, CURLcode code, TransferResult& result) {
  if (code != CURLE_OK) result.error = curl_easy_strerror(code);
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &result.status);
  curl_off_t total = 0;
  curl_off_t firstByte = 0;
  long connects = 0;
  curl_easy_getinfo(easy, CURLINFO_TOTAL_TIME_T, &total);
  curl_easy_getinfo(easy, CURLINFO_STARTTRANSFER_TIME_T, &firstByte);
  curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects);
  // curl reports these times in microseconds: 1500000 becomes 1.5 seconds.
  result.seconds = static_cast<double>(total) / 1e6;
  result.firstByteSeconds = static_cast<double>(firstByte) / 1e6;
  result.reusedConnection = connects == 0;
}

}  // namespace

struct Client::Handle {
  EasyPtr easy{curl_easy_init()};
};

Client::Client(TransferLimits limits) : handle_(std::make_unique<Handle>()), limits_(limits) {}

// Defaulted here, where Handle is complete; unique_ptr cannot delete the incomplete type that the
// header declares.
Client::~Client() = default;

TransferResult Client::get(const TransferRequest& request, bool freshConnection) {
  TransferResult result;
  CURL* easy = handle_->easy.get();
  if (!easy) {
    result.error = "curl_easy_init failed";
    return result;
  }
  configure(easy, limits_, result);
  setRequest(easy, request);
  // Both options are written on every call, because a 1 would otherwise stay on the handle for
  // later requests.
  curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, freshConnection ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, freshConnection ? 1L : 0L);
  collect(easy, curl_easy_perform(easy), result);
  return result;
}

ConcurrentResult getConcurrently(const std::vector<TransferRequest>& requests,
                                 TransferLimits limits) {
  ConcurrentResult outcome;
  // Sized once up front: the handles store the addresses of these elements, which a later
  // reallocation would invalidate.
  outcome.transfers.resize(requests.size());
  MultiPtr multi{curl_multi_init()};
  std::vector<EasyPtr> handles;
  handles.reserve(requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EasyPtr easy{curl_easy_init()};
    if (!multi || !easy) {
      outcome.transfers[i].error = "curl init failed";
      continue;
    }
    configure(easy.get(), limits, outcome.transfers[i]);
    setRequest(easy.get(), requests[i]);
    curl_easy_setopt(easy.get(), CURLOPT_PRIVATE, &outcome.transfers[i]);
    handles.push_back(std::move(easy));
  }
  if (!multi) return outcome;

  const auto started = std::chrono::steady_clock::now();
  for (auto& easy : handles) curl_multi_add_handle(multi.get(), easy.get());
  // Each transfer has its own time limit, so the loop ends even when a relay stalls.
  int running = 1;
  while (running > 0) {
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
    int messages = 0;
    // Drained after each successful perform, including the one that brings running to 0, so the
    // last transfers to end are collected too.
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &messages)) {
      if (message->msg != CURLMSG_DONE) continue;
      void* slot = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &slot);
      collect(message->easy_handle, message->data.result, *static_cast<TransferResult*>(slot));
    }
    // Sleeps until a socket is ready, for at most a second, instead of spinning.
    if (running > 0) curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
  }
  outcome.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Detached before the deleters run, since curl wants an easy handle out of its multi handle
  // before cleanup.
  for (auto& easy : handles) curl_multi_remove_handle(multi.get(), easy.get());
  return outcome;
}

std::string encodeUriComponent(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  // Read as unsigned so that c >> 4 stays within 0 to 15: byte 0xE4 becomes %E4.
  for (unsigned char c : text) {
    const bool plain =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0xF];
    }
  }
  return encoded;
}

}  // namespace fennex::bench
