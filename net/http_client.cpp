#include "net/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "base/ascii.hpp"
#include "base/unique_handle.hpp"
#include "net/url.hpp"

namespace fennex::net {
namespace {

// Receive buffer of one transfer, and how many received bytes may wait for the reader before the
// transfer is paused. Together with curl's copy of a refused write they bound the memory of one
// streaming answer.
constexpr long kReceiveBufferBytes = 64 * 1024;
constexpr std::size_t kPendingLimitBytes = 128 * 1024;
// What pipe() gathers before it hands the body on: curl delivers a receive in pieces of 16 KiB
// (CURL_MAX_WRITE_SIZE), and a socket write per piece would cost four times the system calls.
constexpr std::size_t kPipeBytes = 64 * 1024;
// Idle channels kept for reuse; beyond that a returned channel is closed.
constexpr std::size_t kMaxIdleChannels = 16;
constexpr int kPollMillis = 1000;

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) std::abort();
  });
}

using EasyHandle = base::UniqueHandle<CURL, curl_easy_cleanup>;
using MultiHandle = base::UniqueHandle<CURLM, curl_multi_cleanup>;
using ShareHandle = base::UniqueHandle<CURLSH, curl_share_cleanup>;
using HeaderList = base::UniqueHandle<curl_slist, curl_slist_free_all>;
using UrlHandle = base::UniqueHandle<CURLU, curl_url_cleanup>;
using CurlText = base::UniqueHandle<char, curl_free>;

// curl wants the scheme spelled out: without one it would guess http. Blanks, which curl refuses
// in an address, are sent escaped, as browsers do.
std::expected<std::string, std::string> prepareUrl(std::string_view url) {
  std::size_t schemeEnd = 0;
  while (schemeEnd < url.size()) {
    const char c = url[schemeEnd];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!letter && !(other && schemeEnd > 0)) break;
    ++schemeEnd;
  }
  if (schemeEnd == 0 || schemeEnd >= url.size() || url[schemeEnd] != ':') {
    return std::unexpected("Protocol \"\" not supported or disabled in libcurl");
  }
  std::string prepared;
  prepared.reserve(url.size());
  for (const char c : url) {
    if (c == ' ') {
      prepared += "%20";
    } else {
      prepared += c;
    }
  }
  return prepared;
}

// The absolute address a Location value points to, resolved against the address that answered
// the way curl resolves the redirects it follows. CURLINFO_REDIRECT_URL would only be known at
// the end of the body.
std::string resolveRedirect(CURL* easy, const std::string& location) {
  char* effective = nullptr;
  UrlHandle url(curl_url());
  if (!url || curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK ||
      !effective ||
      curl_url_set(url.get(), CURLUPART_URL, effective, CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return {};
  }
  // Another scheme still resolves, so that following it fails as an unsupported scheme.
  const unsigned int flags =
      CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE | CURLU_PATH_AS_IS;
  if (curl_url_set(url.get(), CURLUPART_URL, location.c_str(), flags) != CURLUE_OK) return {};
  char* resolved = nullptr;
  const CURLUcode got = curl_url_get(url.get(), CURLUPART_URL, &resolved, 0);
  const CurlText text(resolved);
  if (got != CURLUE_OK || !text) return {};
  return std::string(text.get());
}

std::expected<void, std::string> checkHeaderField(const HttpHeaderField& field) {
  const auto bad = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
  const bool badName = field.name.empty() || std::ranges::any_of(field.name, [&](char c) {
                         return bad(c) || c == ':' || c == ' ' || c == '\t';
                       });
  if (badName || std::ranges::any_of(field.value, bad)) {
    return std::unexpected("invalid header field \"" + field.name + "\"");
  }
  return {};
}

// Failures that another try may not meet: the peer could not be reached, or the connection was
// cut, reset or fell silent.
HttpFailure kindOf(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PARTIAL_FILE:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return HttpFailure::connection;
    default:
      return HttpFailure::other;
  }
}

// Wakes the thread that drives a channel from its poll, so that a stop request is seen at once.
struct WakeChannel {
  CURLM* multi;
  void operator()() const noexcept { curl_multi_wakeup(multi); }
};

}  // namespace

// ---- curl channels and their pool -----------------------------------------------------------

// A multi handle driving one easy handle. In curl 7.88 the connection cache belongs to the multi
// handle, so the pair is what keeps connections alive between exchanges. Used by one thread at a
// time: the one that borrowed it.
struct CurlChannel {
  // The sockets curl asks to be watched, and for what (CURL_POLL_IN, _OUT or _INOUT). Declared
  // first: curl still reports closing sockets while the multi handle below is cleaned up.
  std::vector<std::pair<curl_socket_t, int>> sockets;
  MultiHandle multi;
  EasyHandle easy;
  bool attached = false;  // the easy handle is in the multi handle (a transfer is under way)
  // The origin its last exchange asked, whose connection its multi handle may still keep open.
  std::string origin;

  // CURLMOPT_SOCKETFUNCTION: curl names each socket it wants watched, and when it no longer does.
  static int onSocket(CURL*, curl_socket_t socket, int what, void* self, void*) {
    auto& watched = static_cast<CurlChannel*>(self)->sockets;
    const auto found = std::ranges::find(watched, socket, &std::pair<curl_socket_t, int>::first);
    if (what == CURL_POLL_REMOVE) {
      if (found != watched.end()) watched.erase(found);
    } else if (found != watched.end()) {
      found->second = what;
    } else {
      watched.emplace_back(socket, what);
    }
    return 0;
  }

  // The socket curl reads the answer from, if it watches one for reading.
  curl_socket_t readSocket() const {
    for (const auto& [socket, what] : sockets) {
      if (what & CURL_POLL_IN) return socket;
    }
    return CURL_SOCKET_BAD;
  }

  // Waits until a watched socket is ready, curl's next timer is due, or a wake-up (a stop), at
  // most kPollMillis. Sets what curl is to be told next: the ready socket and what it is ready for,
  // or CURL_SOCKET_TIMEOUT to run what is due.
  CURLMcode wait(curl_socket_t& socket, int& readiness) {
    std::array<curl_waitfd, 4> waits{};
    std::size_t count = 0;
    for (const auto& [watched, what] : sockets) {
      if (count == waits.size()) break;
      curl_waitfd& one = waits[count++];
      one.fd = watched;
      if (what & CURL_POLL_IN) one.events |= CURL_WAIT_POLLIN;
      if (what & CURL_POLL_OUT) one.events |= CURL_WAIT_POLLOUT;
    }
    int active = 0;
    const CURLMcode code = curl_multi_poll(multi.get(), waits.data(), static_cast<unsigned>(count),
                                           kPollMillis, &active);
    socket = CURL_SOCKET_TIMEOUT;
    readiness = 0;
    if (code != CURLM_OK || active == 0 || count == 0) return code;
    // A socket that woke the wait with nothing these report (an error, a hang-up) is tried for
    // what curl watches it for; curl then meets what happened.
    const std::span<const curl_waitfd> waited(waits.data(), count);
    const auto ready =
        std::ranges::find_if(waited, [](const curl_waitfd& one) { return one.revents != 0; });
    const curl_waitfd& chosen = ready != waited.end() ? *ready : waited.front();
    const short seen = chosen.revents != 0 ? chosen.revents : chosen.events;
    socket = chosen.fd;
    if (seen & CURL_WAIT_POLLOUT) readiness |= CURL_CSELECT_OUT;
    if (seen & ~CURL_WAIT_POLLOUT) readiness |= CURL_CSELECT_IN;
    return code;
  }

  void detach() noexcept {
    if (attached) curl_multi_remove_handle(multi.get(), easy.get());
    attached = false;
  }

  ~CurlChannel() {
    detach();
    easy.reset();  // before the multi handle that cached its connections
  }
};

// Owns the idle channels and the share handle they use. Held by the client and by every live
// answer, so that an answer may outlive the client that sent it.
class ConnectionPool {
 public:
  explicit ConnectionPool(HttpClientSettings settings) : settings_(std::move(settings)) {
    share_.reset(curl_share_init());
    if (!share_) std::abort();
    curl_share_setopt(share_.get(), CURLSHOPT_LOCKFUNC, &ConnectionPool::lockShare);
    curl_share_setopt(share_.get(), CURLSHOPT_UNLOCKFUNC, &ConnectionPool::unlockShare);
    curl_share_setopt(share_.get(), CURLSHOPT_USERDATA, &shareLocks_);
    // Connections are deliberately not shared: curl 7.88 documents that as unsafe across threads.
    curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  ~ConnectionPool() {
    idle_.clear();  // every easy handle leaves the share before it is cleaned up
  }

  // An idle channel that last spoke to `origin`, whose connection is likely still open; else the
  // most recently used; else a new one.
  std::unique_ptr<CurlChannel> borrow(const std::string& origin) {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        auto chosen = std::prev(idle_.end());
        for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
          if (!origin.empty() && (*it)->origin == origin) {
            chosen = std::prev(it.base());
            break;
          }
        }
        auto channel = std::move(*chosen);
        idle_.erase(chosen);
        channel->origin = origin;
        return channel;
      }
    }
    auto channel = std::make_unique<CurlChannel>();
    channel->multi.reset(curl_multi_init());
    channel->easy.reset(curl_easy_init());
    if (!channel->multi || !channel->easy) return nullptr;
    // Driven through curl_multi_socket_action, which hands curl the readiness the wait has seen:
    // curl then skips the zero-timeout poll it would make before every read.
    curl_multi_setopt(channel->multi.get(), CURLMOPT_SOCKETFUNCTION, &CurlChannel::onSocket);
    curl_multi_setopt(channel->multi.get(), CURLMOPT_SOCKETDATA, channel.get());
    curl_easy_setopt(channel->easy.get(), CURLOPT_SHARE, share_.get());
    channel->origin = origin;
    return channel;
  }

  void giveBack(std::unique_ptr<CurlChannel> channel) noexcept {
    channel->detach();
    // Drops every pointer into the finished exchange; live connections and the share stay.
    curl_easy_reset(channel->easy.get());
    std::unique_ptr<CurlChannel> surplus;
    std::lock_guard lock(mutex_);
    if (idle_.size() < kMaxIdleChannels) {
      idle_.push_back(std::move(channel));
    } else {
      surplus = std::move(channel);  // closed after the lock is released
    }
  }

  // Fixed for the client's life, so read without a lock.
  const HttpClientSettings& settings() const { return settings_; }

 private:
  using ShareLocks = std::array<std::mutex, CURL_LOCK_DATA_LAST>;

  static void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* locks) {
    (*static_cast<ShareLocks*>(locks))[static_cast<std::size_t>(data)].lock();
  }
  static void unlockShare(CURL*, curl_lock_data data, void* locks) {
    (*static_cast<ShareLocks*>(locks))[static_cast<std::size_t>(data)].unlock();
  }

  ShareLocks shareLocks_;  // outlives the share handle that calls into it
  ShareHandle share_;
  std::mutex mutex_;  // guards idle_
  std::vector<std::unique_ptr<CurlChannel>> idle_;
  const HttpClientSettings settings_;
};

// ---- one exchange ---------------------------------------------------------------------------

// The state curl's callbacks write into. Lives at a fixed address for the whole transfer and is
// touched only by the thread driving the transfer.
struct Exchange {
  RedirectMode redirects = RedirectMode::follow;
  std::string url;
  std::string body;
  HeaderList headerList;
  std::array<char, CURL_ERROR_SIZE> errorBuffer{};

  // The answer whose headers are arriving; each hop starts a fresh one.
  std::vector<HttpHeaderField> block;
  int blockStatus = 0;
  bool blockComplete = false;
  bool blockRedirects = false;

  bool headersDone = false;  // the final answer's headers are in `status` and `headers`
  int status = 0;
  HttpHeaders headers;

  std::string pending;  // body bytes received and not yet read, from `pendingOffset` on
  std::size_t pendingOffset = 0;
  bool paused = false;
  // Set while pipe() runs: gathered body bytes go to it once kPipeBytes have arrived, and whatever
  // has arrived before the transfer waits for more.
  const std::function<bool(std::string_view)>* sink = nullptr;
  bool sinkRefused = false;
  std::size_t delivered = 0;  // body and header bytes curl has handed over, for drive()

  bool done = false;
  CURLcode result = CURLE_OK;
  std::string failure;  // an error outside curl's transfer result (the multi interface)
  HttpFailure failureKind = HttpFailure::other;  // of `failure`

  std::stop_token stop;
  // Registered while the exchange holds its channel; reset before the channel goes back to the
  // pool, so that a late stop request never wakes a channel another exchange has borrowed.
  std::optional<std::stop_callback<WakeChannel>> wakeOnStop;

  std::size_t available() const { return pending.size() - pendingOffset; }

  std::string errorText() const {
    if (!failure.empty()) return failure;
    if (errorBuffer[0] != '\0') return std::string(errorBuffer.data());
    return curl_easy_strerror(result);
  }

  bool succeeded() const { return done && failure.empty() && result == CURLE_OK; }

  HttpFailure kind() const { return failure.empty() ? kindOf(result) : failureKind; }

  void markFinal() {
    status = blockStatus;
    for (auto& field : block) headers.add(std::move(field.name), std::move(field.value));
    block.clear();
    headersDone = true;
  }

  // Whether the answer just completed is the last one curl will deliver.
  bool blockIsFinal() const {
    if (blockStatus >= 100 && blockStatus < 200) return false;  // interim, the answer follows
    return !(redirects == RedirectMode::follow && blockRedirects);
  }

  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self) {
    const std::size_t length = size * count;
    auto& exchange = *static_cast<Exchange*>(self);
    exchange.delivered += length;
    exchange.headerLine(std::string_view(data, length));
    return length;
  }

  void headerLine(std::string_view line) {
    if (headersDone) return;  // trailers of a chunked body
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      block.clear();
      blockComplete = false;
      blockRedirects = false;
      blockStatus = 0;
      const auto space = line.find(' ');
      if (space != std::string_view::npos) {
        for (const char c : line.substr(space + 1, 3)) {
          if (c < '0' || c > '9') break;
          blockStatus = blockStatus * 10 + (c - '0');
        }
      }
      return;
    }
    if (line.empty()) {
      blockComplete = true;
      if (blockIsFinal()) markFinal();
      return;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !block.empty()) {
      // An obsolete folded continuation of the previous field.
      block.back().value += ' ';
      block.back().value += trimBlanks(line);
      return;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trimBlanks(line.substr(colon + 1));
    if (blockStatus >= 300 && blockStatus < 400 && base::equalsIgnoringCase(name, "location") &&
        !value.empty()) {
      blockRedirects = true;
    }
    block.push_back({std::string(name), std::string(value)});
  }

  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self) {
    return static_cast<Exchange*>(self)->bodyBytes(data, size * count);
  }

  std::size_t bodyBytes(const char* data, std::size_t length) {
    if (!headersDone) {
      // curl delivers no body of a hop it follows, so these bytes belong to the final answer.
      if (!blockComplete) return length;
      markFinal();
    }
    if (available() >= kPendingLimitBytes) {
      paused = true;  // curl keeps these bytes and offers them again once unpaused
      return CURL_WRITEFUNC_PAUSE;
    }
    if (pendingOffset > 0) {
      pending.erase(0, pendingOffset);
      pendingOffset = 0;
    }
    pending.append(data, length);
    delivered += length;
    if (sink != nullptr && available() >= kPipeBytes && !pour()) {
      return 0;  // less than offered: curl abandons the transfer
    }
    return length;
  }

  // Hands what has arrived to the sink. False once the sink has refused.
  bool pour() {
    if (sinkRefused) return false;
    if (available() == 0) return true;
    sinkRefused = !(*sink)(std::string_view(pending).substr(pendingOffset));
    pending.clear();
    pendingOffset = 0;
    return !sinkRefused;
  }

  std::size_t take(std::span<char> into) {
    const std::size_t count = std::min(into.size(), available());
    std::copy_n(pending.data() + pendingOffset, count, into.data());
    pendingOffset += count;
    if (pendingOffset == pending.size()) {
      pending.clear();
      pendingOffset = 0;
    }
    return count;
  }

  // Collects the end of the transfer; the easy handle then leaves the multi handle, which puts
  // its connection back into the cache.
  void collect(CurlChannel& channel) {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(channel.multi.get(), &left)) {
      if (message->msg == CURLMSG_DONE) {
        done = true;
        result = message->data.result;
      }
    }
    if (done) channel.detach();
  }

  void fail(CurlChannel& channel, std::string text, HttpFailure kind = HttpFailure::other) {
    failure = std::move(text);
    failureKind = kind;
    done = true;
    channel.detach();
  }

  // Ends the transfer when its caller asked it to stop; true when it has.
  bool stopIfAsked(CurlChannel& channel) {
    if (!stop.stop_requested()) return false;
    if (failureKind != HttpFailure::stopped) {
      fail(channel, std::string(kExchangeStopped), HttpFailure::stopped);
    }
    return true;
  }

  // Runs the transfer on this thread until `ready()` holds or the transfer has ended. Before it
  // waits for the network it calls `beforeWait()`, which may stop the drive by returning false.
  template <class Ready, class BeforeWait>
  void drive(CurlChannel& channel, Ready ready, BeforeWait beforeWait) {
    // What curl is told next: a socket and what it is ready for, or CURL_SOCKET_TIMEOUT to run
    // what is due (the start of a transfer, a resumed one, its timers).
    curl_socket_t socket = CURL_SOCKET_TIMEOUT;
    int readiness = 0;
    while (!done && !ready()) {
      if (stopIfAsked(channel)) return;
      const std::size_t deliveredBefore = delivered;
      int running = 0;
      CURLMcode code = curl_multi_socket_action(channel.multi.get(), socket, readiness, &running);
      if (code != CURLM_OK) return fail(channel, curl_multi_strerror(code));
      collect(channel);
      if (done || ready()) return;
      // Bytes came: more are likely waiting, and a read that finds none costs no more than a poll.
      if (delivered != deliveredBefore) {
        socket = channel.readSocket();
        if (socket != CURL_SOCKET_BAD) {
          readiness = CURL_CSELECT_IN;
          continue;
        }
      }
      if (!beforeWait()) return;
      code = channel.wait(socket, readiness);
      if (code != CURLM_OK) return fail(channel, curl_multi_strerror(code));
    }
  }

  template <class Ready>
  void drive(CurlChannel& channel, Ready ready) {
    drive(channel, ready, [] { return true; });
  }

  std::expected<void, std::string> configure(CURL* easy, const HttpRequest& request,
                                             const HttpClientSettings& settings) {
    // Each option is set with a literal option name so that curl's compile-time type checks apply.
    CURLcode code = CURLE_OK;
    const auto keep = [&](CURLcode outcome) {
      if (code == CURLE_OK) code = outcome;
    };
    keep(curl_easy_setopt(easy, CURLOPT_URL, url.c_str()));
    keep(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"));
    keep(curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
    keep(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
    keep(curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer.data()));
    // HTTP/1.1 everywhere: one connection per transfer, and pausing a transfer only holds back
    // that connection.
    keep(curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
    // The path goes out as written, dot segments included.
    keep(curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L));
    keep(curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
    // A size hint only: curl refuses it while it still holds the buffer of an earlier transfer
    // (one that failed before it started), and that buffer then serves again.
    (void)curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    keep(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION,
                          redirects == RedirectMode::follow ? 1L : 0L));
    keep(curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L));  // 7.88's default is unlimited
    if (request.timeLimit)
      keep(curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                            static_cast<long>(request.timeLimit->count())));
    if (settings.stallLimit.count() > 0) {
      keep(curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L));
      keep(curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                            static_cast<long>(settings.stallLimit.count())));
    }
    if (!settings.noProxy.empty())
      keep(curl_easy_setopt(easy, CURLOPT_NOPROXY, settings.noProxy.c_str()));
    if (!settings.caFile.empty())
      keep(curl_easy_setopt(easy, CURLOPT_CAINFO, settings.caFile.c_str()));
    keep(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Exchange::onHeader));
    keep(curl_easy_setopt(easy, CURLOPT_HEADERDATA, static_cast<void*>(this)));
    keep(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Exchange::onBody));
    keep(curl_easy_setopt(easy, CURLOPT_WRITEDATA, static_cast<void*>(this)));

    for (const auto& field : request.headers) {
      if (auto valid = checkHeaderField(field); !valid) return valid;
      // "Name;" is curl's way of sending a field with an empty value.
      const std::string line =
          field.value.empty() ? field.name + ";" : field.name + ": " + field.value;
      appendHeaderLine(line);
    }
    // No "Expect: 100-continue" round trip before larger bodies.
    if (!request.headers.find("Expect")) appendHeaderLine("Expect:");
    if (!headerList) return std::unexpected("out of memory");
    keep(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList.get()));

    if (request.method == "GET") {
      keep(curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L));
    } else if (request.method == "HEAD") {
      keep(curl_easy_setopt(easy, CURLOPT_NOBODY, 1L));
    } else {
      // POST through CURLOPT_POST so that 301, 302 and 303 turn it into a GET, as browsers do.
      if (request.method == "POST") {
        keep(curl_easy_setopt(easy, CURLOPT_POST, 1L));
      } else {
        keep(curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
      }
      if (request.method == "POST" || !body.empty()) {
        keep(curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                              static_cast<curl_off_t>(body.size())));
        keep(curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str()));
      }
    }
    if (code != CURLE_OK) return std::unexpected(curl_easy_strerror(code));
    return {};
  }

  void appendHeaderLine(const std::string& line) {
    curl_slist* grown = curl_slist_append(headerList.get(), line.c_str());
    if (!grown) {
      headerList.reset();
      return;
    }
    (void)headerList.release();
    headerList.reset(grown);
  }
};

// ---- HttpResponse ---------------------------------------------------------------------------

HttpResponse::HttpResponse(std::shared_ptr<ConnectionPool> pool,
                           std::unique_ptr<CurlChannel> channel, std::unique_ptr<Exchange> exchange)
    : pool_(std::move(pool)), channel_(std::move(channel)), exchange_(std::move(exchange)) {
  status_ = exchange_->status;
  headers_ = std::move(exchange_->headers);
  if (exchange_->redirects == RedirectMode::manual && status_ >= 300 && status_ < 400) {
    if (const std::string* location = headers_.find("Location")) {
      redirectUrl_ = resolveRedirect(channel_->easy.get(), *location);
    }
  }
}

HttpResponse::HttpResponse(HttpResponse&& other) noexcept = default;

HttpResponse::~HttpResponse() {
  release();
}

void HttpResponse::release() noexcept {
  if (exchange_) exchange_->wakeOnStop.reset();
  if (channel_) {
    channel_->detach();  // mid-body this abandons the transfer and closes its connection
    pool_->giveBack(std::move(channel_));
  }
  exchange_.reset();
  pool_.reset();
}

std::expected<std::size_t, std::string> HttpResponse::read(std::span<char> into) {
  if (!exchange_) return std::unexpected("the answer has been released");
  Exchange& exchange = *exchange_;
  // Checked before the bytes already here, so that a fast stream stops as promptly as a slow one.
  if (exchange.stopIfAsked(*channel_)) return std::unexpected(exchange.errorText());
  if (into.empty()) return 0;
  if (exchange.available() == 0 && !exchange.done) {
    if (exchange.paused) {
      exchange.paused = false;
      // Hands over the bytes curl held back, through the write callback, before returning.
      const CURLcode code = curl_easy_pause(channel_->easy.get(), CURLPAUSE_CONT);
      if (code != CURLE_OK) exchange.fail(*channel_, curl_easy_strerror(code));
    }
    exchange.drive(*channel_, [&] { return exchange.available() > 0; });
  }
  if (exchange.available() > 0) return exchange.take(into);
  if (exchange.succeeded()) return 0;
  return std::unexpected(exchange.errorText());
}

std::expected<void, std::string> HttpResponse::pipe(
    const std::function<bool(std::string_view)>& sink) {
  if (!exchange_) return std::unexpected("the answer has been released");
  Exchange& exchange = *exchange_;
  if (exchange.stopIfAsked(*channel_)) return std::unexpected(exchange.errorText());
  exchange.sink = &sink;
  // What came with the headers goes first: until it has, a transfer that paused on it stays paused.
  const auto pourAndResume = [&] {
    if (!exchange.pour()) return false;
    if (exchange.paused && !exchange.done) {
      exchange.paused = false;
      // Hands over the bytes curl held back, through the write callback, before returning.
      const CURLcode code = curl_easy_pause(channel_->easy.get(), CURLPAUSE_CONT);
      if (code != CURLE_OK) exchange.fail(*channel_, curl_easy_strerror(code));
    }
    return !exchange.sinkRefused;
  };
  if (pourAndResume()) {
    exchange.drive(
        *channel_, [&] { return exchange.sinkRefused; }, pourAndResume);
  }
  // What arrived before the end, or before the transfer failed, is still passed on.
  if (exchange.done) exchange.pour();
  exchange.sink = nullptr;
  if (exchange.sinkRefused) {
    exchange.fail(*channel_, std::string(kBodySinkStopped));
    return std::unexpected(std::string(kBodySinkStopped));
  }
  if (exchange.succeeded()) return {};
  return std::unexpected(exchange.errorText());
}

HttpFailure HttpResponse::failure() const {
  return exchange_ ? exchange_->kind() : HttpFailure::other;
}

std::expected<std::string, std::string> HttpResponse::readAll() {
  std::string body;
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    auto count = read(buffer);
    if (!count) return std::unexpected(count.error());
    if (*count == 0) return body;
    body.append(buffer.data(), *count);
  }
}

// ---- HttpClient -----------------------------------------------------------------------------

HttpClient::HttpClient(HttpClientSettings settings) {
  initialiseCurlOnce();
  pool_ = std::make_shared<ConnectionPool>(std::move(settings));
}

HttpClient::~HttpClient() = default;

std::expected<HttpResponse, std::string> HttpClient::send(const HttpRequest& request) {
  auto answer = fetch(request);
  if (!answer) return std::unexpected(std::move(answer.error().text));
  return std::move(*answer);
}

std::expected<HttpResponse, HttpError> HttpClient::fetch(const HttpRequest& request) {
  auto url = prepareUrl(request.url);
  if (!url) return std::unexpected(HttpError{HttpFailure::other, url.error()});

  auto exchange = std::make_unique<Exchange>();
  exchange->redirects = request.redirects;
  exchange->url = std::move(*url);
  exchange->body = request.body;
  exchange->stop = request.stop;

  const auto parsed = parseUrl(exchange->url);
  auto channel = pool_->borrow(parsed ? originOf(*parsed) : std::string());
  if (!channel) return std::unexpected(HttpError{HttpFailure::other, "out of memory"});
  if (auto configured = exchange->configure(channel->easy.get(), request, pool_->settings());
      !configured) {
    pool_->giveBack(std::move(channel));
    return std::unexpected(HttpError{HttpFailure::other, configured.error()});
  }
  const CURLMcode added = curl_multi_add_handle(channel->multi.get(), channel->easy.get());
  if (added != CURLM_OK) {
    pool_->giveBack(std::move(channel));
    return std::unexpected(HttpError{HttpFailure::other, curl_multi_strerror(added)});
  }
  channel->attached = true;
  if (exchange->stop.stop_possible()) {
    exchange->wakeOnStop.emplace(exchange->stop, WakeChannel{channel->multi.get()});
  }

  exchange->drive(*channel, [&] { return exchange->headersDone; });
  if (!exchange->headersDone && exchange->succeeded() && exchange->blockComplete) {
    exchange->markFinal();  // an answer curl chose not to follow after all
  }
  // Once the headers are in, a failure later in the body is the reader's to see.
  if (!exchange->headersDone || exchange->stopIfAsked(*channel)) {
    HttpError error = exchange->succeeded()
                          ? HttpError{HttpFailure::connection, "no answer from the server"}
                          : HttpError{exchange->kind(), exchange->errorText()};
    exchange->wakeOnStop.reset();
    pool_->giveBack(std::move(channel));
    return std::unexpected(std::move(error));
  }
  return HttpResponse(pool_, std::move(channel), std::move(exchange));
}

}  // namespace fennex::net
