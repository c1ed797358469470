#include "support/scripted_server.hpp"

#include <utility>  // before Asio: g++ 12 in C++23 mode needs it

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <charconv>
#include <optional>
#include <stdexcept>

#include "base/ascii.hpp"
#include "net/system_sockets.hpp"

#ifndef _WIN32
#include <openssl/ssl.h>

#include <csignal>

#include "base/unique_handle.hpp"
#include "support/test_tls.hpp"
#endif

namespace fennex::test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

using base::equalsIgnoringCase;

// Finds the word anywhere in the text, so "chunked" is found in "gzip, Chunked". The bound is
// written as a sum because text.size() - word.size() would wrap around for a text shorter than the
// word.
bool containsIgnoringCase(std::string_view text, std::string_view word) {
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
    if (equalsIgnoringCase(text.substr(i, word.size()), word)) return true;
  }
  return false;
}

// The first match wins when a name is repeated. The pointer leads into `headers` and holds only
// while that list is unchanged.
const std::string* findHeader(const ScriptedHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringCase(key, name)) return &value;
  }
  return nullptr;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string_view reasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 416:
      return "Range Not Satisfiable";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    default:
      return "Status";
  }
}

// The whole text must be a number: "12x", an empty text and a value beyond 64 bits all give
// nullopt. In base 16, "1a" gives 26; a "0x" prefix is refused, since from_chars stops at the x.
std::optional<std::uint64_t> parseNumber(std::string_view text, int base = 10) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// TLS, spoken with OpenSSL over the accepted socket: Linux only (the Windows build has no
// OpenSSL, and its client trusts only the system's authorities).
#ifdef _WIN32
struct TlsSession {};
// Called first in the server's constructor, so a request for TLS fails there, before a socket is
// opened or a thread started.
void prepare(bool tls) {
  if (tls) throw std::runtime_error("scripted server: TLS is not available on Windows");
}
std::unique_ptr<TlsSession> acceptTls(tcp::socket&) {
  return nullptr;
}
long tlsRead(TlsSession&, char*, std::size_t) {
  return -1;
}
long tlsWrite(TlsSession&, std::string_view) {
  return -1;
}
void endTls(TlsSession&) {}
#else
struct TlsSession {
  base::UniqueHandle<SSL, SSL_free> ssl;
};
void prepare(bool tls) {
  // Writing to a peer that has gone must fail, not kill the test process; OpenSSL writes
  // through plain write() calls.
  static std::once_flag once;
  // The signal setting belongs to the whole process and stays after the server is gone; once is
  // enough for any number of servers.
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
  // Touched before the accept thread exists, so that an exception from it leaves through the
  // server's constructor and not on a serving thread.
  if (tls) (void)TestTls::instance();
}
// The handshake; nullptr when it failed.
std::unique_ptr<TlsSession> acceptTls(tcp::socket& socket) {
  auto session = std::make_unique<TlsSession>();
  session->ssl.reset(SSL_new(TestTls::instance().serverContext()));
  // The order matters: each step needs the one before, and && stops at the first failure.
  // SSL_set_fd does not take over the descriptor, so the Asio socket still closes it.
  const bool handshaken = session->ssl &&
                          SSL_set_fd(session->ssl.get(), socket.native_handle()) == 1 &&
                          SSL_accept(session->ssl.get()) == 1;
  return handshaken ? std::move(session) : nullptr;
}
long tlsRead(TlsSession& session, char* into, std::size_t size) {
  return SSL_read(session.ssl.get(), into, static_cast<int>(size));
}
long tlsWrite(TlsSession& session, std::string_view bytes) {
  return SSL_write(session.ssl.get(), bytes.data(), static_cast<int>(bytes.size()));
}
void endTls(TlsSession& session) {
  // Called once, this sends our close notice and does not wait for the peer's.
  SSL_shutdown(session.ssl.get());
}
#endif

}  // namespace

const std::string* ScriptedRequest::header(std::string_view name) const {
  return findHeader(headers, name);
}

// The listening socket and the I/O context every socket of the server belongs to (never run:
// all I/O is blocking).
struct ScriptedServer::Listener {
  // Declared before the acceptor, so that it is destroyed after it; the acceptor needs its context
  // until then.
  asio::io_context io;
  tcp::acceptor acceptor{io};
};

// One accepted socket. It is closed by its serving thread only under the server's mutex after
// leaving the open list, so the destructor's wake-up never hits a reused handle.
struct ScriptedExchange::Connection {
  explicit Connection(tcp::socket accepted) : socket(std::move(accepted)) {}

  tcp::socket socket;
  // Null on a plain connection; receiveMore() and sendAll() choose their path by it.
  std::unique_ptr<TlsSession> tls;
  // Given by acceptLoop(), counting from 1, and copied into every request of this connection.
  std::size_t number = 0;
  std::string buffer;  // received bytes not yet parsed

  // Appends what arrives next to `buffer`; false at the end of the stream or on an error.
  bool receiveMore() {
    char chunk[16 * 1024];
    for (;;) {
      long count = 0;
      if (tls) {
        count = tlsRead(*tls, chunk, sizeof chunk);
      } else {
        boost::system::error_code error;
        count = static_cast<long>(socket.read_some(asio::buffer(chunk), error));
        if (error == asio::error::interrupted) continue;
        if (error) return false;
      }
      // The TLS path reports both the end of the stream and an error as zero or less.
      if (count <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(count));
      return true;
    }
  }

  // True only when all bytes were handed over. On TLS the socket stays blocking, and a write that
  // takes only a part is followed by one for the rest.
  bool sendAll(std::string_view bytes) {
    if (!tls) return sendPlain(bytes);
    while (!bytes.empty()) {
      const long count = tlsWrite(*tls, bytes);
      if (count <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
  }

  // Sends without ever blocking in send: under Wine a send blocked on a full buffer is woken
  // neither by the peer's reset nor by closing the socket, so a client that abandons a large
  // answer would hold this thread, and the server's teardown, for ever.
  bool sendPlain(std::string_view bytes) {
    boost::system::error_code error;
    socket.non_blocking(true, error);
    bool sent = !error;
    while (sent && !bytes.empty()) {
      const auto count = socket.write_some(asio::buffer(bytes.data(), bytes.size()), error);
      if (error == asio::error::would_block || error == asio::error::try_again) {
        sent = awaitRoomToSend();
      } else if (error != asio::error::interrupted) {
        // An interrupted write skips both branches and is simply tried again. On any other error
        // `sent` turns false, which keeps the failure even though `error` is overwritten below.
        sent = !error;
        bytes.remove_prefix(count);
      }
    }
    // Back to blocking mode, which receiveMore() relies on: there, "would block" would count as a
    // failed read and end the connection.
    socket.non_blocking(false, error);
    return sent && !error;
  }

  // Waits until the socket takes more bytes; false once the peer has gone or the socket is
  // closed. Bytes the peer sends meanwhile are kept for the next request.
  bool awaitRoomToSend() {
    // When the wait shows neither a break nor incoming bytes, the result is true and sendPlain()
    // tries its write again; if there is still no room, it comes back here.
    const auto seen = net::waitForSocket(socket, true, std::chrono::milliseconds(200));
    if (seen.broken) return false;
    if (seen.readable) {
      char chunk[16 * 1024];
      boost::system::error_code error;
      // sendPlain() has made the socket non-blocking, so this read cannot hang. It also reveals a
      // peer that has closed its side.
      const auto count = socket.read_some(asio::buffer(chunk), error);
      if (error && error != asio::error::would_block && error != asio::error::try_again) {
        return false;  // the end of the stream included
      }
      buffer.append(chunk, count);
    }
    return true;
  }

  // Reads until `buffer` holds `size` bytes.
  bool fill(std::size_t size) {
    // A read may bring more than was asked for; the surplus stays in `buffer` for the next step or
    // the next request.
    while (buffer.size() < size) {
      if (!receiveMore()) return false;
    }
    return true;
  }

  // Reads until `buffer` holds `delimiter`; its position.
  std::optional<std::size_t> fillUntil(std::string_view delimiter, std::size_t from = 0) {
    for (;;) {
      // Searches again from `from` after every read, so a delimiter split between two reads is
      // still found.
      const auto found = buffer.find(delimiter, from);
      if (found != std::string::npos) return found;
      if (!receiveMore()) return std::nullopt;
    }
  }

  // Joins the chunks into one body. For "4;x=1\r\nWiki\r\n0\r\n\r\n" the size line ends at 5, its
  // extension is cut off and 7 bytes are erased; then 6 bytes are awaited, of which "Wiki" is
  // kept. The zero chunk and the empty line after it end the body.
  std::optional<std::string> takeChunkedBody() {
    std::string body;
    for (;;) {
      const auto lineEnd = fillUntil("\r\n");
      if (!lineEnd) return std::nullopt;
      std::string_view sizeText = std::string_view(buffer).substr(0, *lineEnd);
      sizeText = trim(sizeText.substr(0, sizeText.find(';')));
      const auto size = parseNumber(sizeText, 16);
      if (!size) return std::nullopt;
      buffer.erase(0, *lineEnd + 2);
      if (*size == 0) {
        const auto trailerEnd = fillUntil("\r\n");  // no trailers are expected
        if (!trailerEnd) return std::nullopt;
        buffer.erase(0, *trailerEnd + 2);
        return body;
      }
      // The extra 2 are the line end that closes the chunk's data.
      if (!fill(*size + 2)) return std::nullopt;
      body.append(buffer, 0, *size);
      buffer.erase(0, *size + 2);
    }
  }

  // Takes one request off the front of `buffer`, reading more as needed, and leaves whatever
  // follows it for the next call. nullopt covers a peer that closed between requests as well as a
  // malformed or unfinished request; serve() ends the connection for each of them.
  std::optional<ScriptedRequest> takeRequest() {
    const auto headEnd = fillUntil("\r\n\r\n");
    if (!headEnd) return std::nullopt;
    const std::string head = buffer.substr(0, *headEnd);
    buffer.erase(0, *headEnd + 4);

    ScriptedRequest request;
    std::string_view rest = head;
    const auto lineEnd = rest.find("\r\n");
    const std::string_view requestLine = rest.substr(0, lineEnd);
    rest = lineEnd == std::string_view::npos ? std::string_view{} : rest.substr(lineEnd + 2);
    const auto firstSpace = requestLine.find(' ');
    const auto lastSpace = requestLine.rfind(' ');
    // Fewer than two spaces means that a part is missing. The target is all that lies between the
    // first and the last space: "GET /a?x=1 HTTP/1.1" gives the target "/a?x=1", the path "/a" and
    // the query "x=1".
    if (firstSpace == std::string_view::npos || lastSpace == firstSpace) return std::nullopt;
    request.method = requestLine.substr(0, firstSpace);
    request.target = requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    request.version = requestLine.substr(lastSpace + 1);
    const auto question = request.target.find('?');
    request.path = request.target.substr(0, question);
    if (question != std::string::npos) request.query = request.target.substr(question + 1);

    while (!rest.empty()) {
      const auto end = rest.find("\r\n");
      const std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
      const auto colon = line.find(':');
      // A line without a colon is skipped; the request is not refused for it.
      if (colon == std::string_view::npos) continue;
      request.headers.emplace_back(std::string(line.substr(0, colon)),
                                   std::string(trim(line.substr(colon + 1))));
    }

    // Must come before the body is read: such a client may hold its body back until it sees this
    // line, and both sides would wait. It goes straight to the connection, so bytesSent_ does not
    // count it.
    if (const auto* expect = request.header("Expect");
        expect && equalsIgnoringCase(*expect, "100-continue")) {
      if (!sendAll("HTTP/1.1 100 Continue\r\n\r\n")) return std::nullopt;
    }
    const auto* coding = request.header("Transfer-Encoding");
    // Chunked coding takes precedence over Content-Length. With neither header, the body stays
    // empty and nothing more is read.
    if (coding && containsIgnoringCase(*coding, "chunked")) {
      auto body = takeChunkedBody();
      if (!body) return std::nullopt;
      request.body = std::move(*body);
    } else if (const auto* length = request.header("Content-Length")) {
      const auto size = parseNumber(*length);
      if (!size || !fill(*size)) return std::nullopt;
      request.body = buffer.substr(0, *size);
      buffer.erase(0, *size);
    }
    return request;
  }
};

// ---- ScriptedExchange -----------------------------------------------------------------------

ScriptedExchange::ScriptedExchange(ScriptedServer& server, Connection& connection,
                                   ScriptedRequest request)
    : server_(server), connection_(connection), request_(std::move(request)) {}

// Every byte of an exchange passes through here. The first failure sets broken_, after which later
// writes fail at once. bytesSent_ counts heads and chunk framing too, but nothing of a write that
// failed.
bool ScriptedExchange::write(std::string_view bytes) {
  if (broken_) return false;
  if (!connection_.sendAll(bytes)) {
    broken_ = true;
    return false;
  }
  bytesSent_ += bytes.size();
  return true;
}

bool ScriptedExchange::sendHead(int status, const ScriptedHeaders& headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " ";
  head += reasonPhrase(status);
  head += "\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  head += "\r\n";
  // A 1xx head is only interim, so it leaves the flags alone and the final head can still follow.
  if (status >= 200) {
    headSent_ = true;
    const auto* coding = findHeader(headers, "Transfer-Encoding");
    // Framed means that the client can tell where the answer ends without the connection closing.
    // For an unframed answer, serve() closes the connection to mark the end.
    framed_ = findHeader(headers, "Content-Length") ||
              (coding && containsIgnoringCase(*coding, "chunked")) || status == 204 ||
              status == 304 || request_.method == "HEAD";
    const auto* connection = findHeader(headers, "Connection");
    closeAfter_ = connection && containsIgnoringCase(*connection, "close");
  }
  return write(head);
}

bool ScriptedExchange::sendBody(std::string_view bytes) {
  // The bytes are not compared with the declared length, so a handler can send a body that is too
  // short or too long.
  return write(bytes);
}

bool ScriptedExchange::sendChunk(std::string_view bytes) {
  if (bytes.empty()) return !broken_;  // an empty chunk would end the body
  char size[32];
  // 32 characters hold any size_t in hexadecimal, so the conversion cannot run out of room. 26
  // bytes give the size line "1a".
  const auto end = std::to_chars(size, size + sizeof size, bytes.size(), 16).ptr;
  std::string chunk(size, end);
  chunk += "\r\n";
  chunk += bytes;
  chunk += "\r\n";
  return write(chunk);
}

bool ScriptedExchange::endChunks() {
  // The zero chunk and an empty trailer. The handler has to call this itself, as serve() does not
  // complete a chunked body.
  return write("0\r\n\r\n");
}

bool ScriptedExchange::sendSlowly(std::string_view bytes, std::size_t pieceSize,
                                  std::chrono::milliseconds gap) {
  // A piece size of 0 would keep the loop from ever advancing. With 10 bytes and pieces of 4, the
  // pieces are 4, 4 and 2 bytes, with two gaps between them.
  pieceSize = std::max<std::size_t>(pieceSize, 1);
  for (std::size_t offset = 0; offset < bytes.size(); offset += pieceSize) {
    if (offset > 0 && !wait(gap)) return false;
    if (!sendBody(bytes.substr(offset, pieceSize))) return false;
  }
  return true;
}

bool ScriptedExchange::sendRaw(std::string_view bytes) {
  // Keeps serve() from adding a 200 of its own. The connection closes afterwards, because nothing
  // here knows where the raw answer ends.
  headSent_ = true;
  closeAfter_ = true;
  return write(bytes);
}

// False means that the server is stopping. A handler should then return soon, because the server's
// destructor joins its thread.
bool ScriptedExchange::wait(std::chrono::milliseconds delay) {
  return server_.sleepUnlessStopping(delay);
}

bool ScriptedExchange::reply(int status, const ScriptedHeaders& headers, std::string_view body) {
  ScriptedHeaders all = headers;
  // Either header from the caller is left as it is. With Transfer-Encoding the body goes out
  // unchanged, so it must already be in that coding.
  if (!findHeader(headers, "Content-Length") && !findHeader(headers, "Transfer-Encoding")) {
    all.emplace_back("Content-Length", std::to_string(body.size()));
  }
  if (!sendHead(status, all)) return false;
  // The head still carries the length the body would have had, but no body follows.
  if (request_.method == "HEAD") return true;
  return sendBody(body);
}

bool ScriptedExchange::redirect(int status, std::string_view location) {
  return reply(status, {{"Location", std::string(location)}});
}

// Answers with a part of `blob` when a single byte range is asked for. Of 10 bytes, "bytes=2-5"
// gives 4 bytes and "bytes 2-5/10", "bytes=4-" gives 4 to 9, and "bytes=-3" gives 7 to 9.
bool ScriptedExchange::serveRange(std::string_view blob, std::string_view contentType,
                                  bool honourRange) {
  ScriptedHeaders headers;
  if (!contentType.empty()) headers.emplace_back("Content-Type", std::string(contentType));
  headers.emplace_back("Accept-Ranges", "bytes");
  const std::string* range = honourRange ? request_.header("Range") : nullptr;
  // Other units and lists of ranges are not served as ranges: the whole blob goes out with a 200,
  // as it does for a range that cannot be parsed.
  if (!range || !range->starts_with("bytes=") || range->find(',') != std::string::npos) {
    return reply(200, headers, blob);
  }
  const std::string_view rangeText = std::string_view(*range).substr(6);
  const auto dash = rangeText.find('-');
  if (dash == std::string_view::npos) return reply(200, headers, blob);
  const std::uint64_t size = blob.size();
  std::uint64_t first = 0;
  // An empty blob has no last byte, and size - 1 would wrap around.
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (dash == 0) {
    const auto suffix = parseNumber(rangeText.substr(1));
    if (!suffix) return reply(200, headers, blob);
    if (*suffix == 0 || size == 0) {
      headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
      return reply(416, headers);
    }
    // A suffix longer than the blob means all of it: the last 50 of 10 bytes start at 0.
    first = size - std::min(*suffix, size);
  } else {
    const auto from = parseNumber(rangeText.substr(0, dash));
    const auto to = dash + 1 < rangeText.size() ? parseNumber(rangeText.substr(dash + 1))
                                                : std::optional<std::uint64_t>(last);
    if (!from || !to || *to < *from) return reply(200, headers, blob);
    if (*from >= size) {
      headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
      return reply(416, headers);
    }
    first = *from;
    // An end past the blob is cut back: "bytes=8-20" of 10 bytes gives 8 to 9.
    last = std::min(*to, size - 1);
  }
  headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" +
                                            std::to_string(last) + "/" + std::to_string(size));
  return reply(206, headers, blob.substr(first, last - first + 1));
}

// ---- ScriptedServer -------------------------------------------------------------------------

ScriptedServer::ScriptedServer(Handler handler) : ScriptedServer(std::move(handler), Options{}) {}

ScriptedServer::ScriptedServer(Handler handler, Options options)
    : handler_(std::move(handler)), options_(options), listener_(std::make_unique<Listener>()) {
  prepare(options_.tls);
  auto& acceptor = listener_->acceptor;
  boost::system::error_code error;
  acceptor.open(tcp::v4(), error);
  // Port 0 lets the system choose a free port, which is read back below once the socket is bound.
  // Each step runs only if the one before succeeded, so the first error is the one that is kept.
  if (!error) acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), error);
  if (!error) acceptor.listen(128, error);
  tcp::endpoint local;
  if (!error) local = acceptor.local_endpoint(error);
  if (error) throw std::runtime_error("scripted server: cannot listen on 127.0.0.1");
  port_ = local.port();
  // Started last, as the loop uses the members set above. The socket already listens, so a client
  // may connect as soon as the constructor returns.
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

ScriptedServer::~ScriptedServer() {
  // Set before the wake-up, so that the accept loop finds it when its accept returns.
  stopping_ = true;
  net::wakeBlockedAccept(listener_->acceptor);
  // Joined before the lists are walked: from here on, no connection or thread can be added.
  acceptThread_.join();
  {
    std::lock_guard lock(mutex_);
    for (const auto& connection : open_) net::shutDownAndWake(connection->socket);
    // Notifying under the mutex matters: a handler that tested stopping() just before it was set
    // holds the mutex until it really waits, so it cannot miss this call.
    changed_.notify_all();  // ends handlers' waits
  }
  // Outside the lock, because serve() needs the mutex to finish.
  for (auto& thread : threads_) thread.join();  // no new threads: the accept loop has ended
}

std::string ScriptedServer::origin() const {
  return std::string(options_.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string ScriptedServer::url(std::string_view target) const {
  return origin() + std::string(target);
}

std::vector<ScriptedRequest> ScriptedServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t ScriptedServer::requestCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

bool ScriptedServer::waitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // Requests are counted when they are recorded, before the handler runs, so true does not mean
  // that they have been answered.
  return changed_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

std::size_t ScriptedServer::connectionsAccepted() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

std::size_t ScriptedServer::openConnections() const {
  std::lock_guard lock(mutex_);
  return open_.size();
}

bool ScriptedServer::waitForOpenConnections(std::size_t count,
                                            std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // Asks for exactly `count`, since the number goes down as well as up; 0 waits until every
  // connection has closed. A match that passes quickly can go unseen.
  return changed_.wait_for(lock, limit, [&] { return open_.size() == count; });
}

bool ScriptedServer::sleepUnlessStopping(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  // True when the whole delay has passed. Other changes wake this wait too, but the predicate
  // sends it back to sleep for the rest.
  return !changed_.wait_for(lock, delay, [&] { return stopping(); });
}

void ScriptedServer::acceptLoop() {
  while (!stopping()) {
    tcp::socket accepted(listener_->io);
    boost::system::error_code error;
    listener_->acceptor.accept(accepted, error);
    if (error) {
      // These errors concern one attempt or one client, so accepting goes on. Any other error ends
      // the loop, while connections already open are still served.
      if (!stopping() &&
          (error == asio::error::interrupted || error == asio::error::connection_aborted ||
           error == asio::error::connection_reset)) {
        continue;
      }
      return;
    }
    auto connection = std::make_shared<Connection>(std::move(accepted));
    std::lock_guard lock(mutex_);
    if (stopping()) return;  // the connection closes as it goes
    connection->number = ++accepted_;
    open_.push_back(connection);
    // The thread holds its own reference, so the connection outlives its removal from the open
    // list at the end of serve().
    threads_.emplace_back([this, connection] { serve(connection); });
    changed_.notify_all();
  }
}

void ScriptedServer::serve(std::shared_ptr<Connection> connection) {
  bool handshaken = true;
  if (options_.tls) {
    // The handshake runs on the connection's own thread, so a slow client does not hold up the
    // accept loop.
    connection->tls = acceptTls(connection->socket);
    handshaken = connection->tls != nullptr;
  }
  bool orderly = handshaken;
  std::size_t sequence = 0;
  while (handshaken && !stopping()) {
    auto request = connection->takeRequest();
    if (!request) break;
    request->connection = connection->number;
    request->sequence = ++sequence;
    {
      std::lock_guard lock(mutex_);
      // A copy, because the request itself is moved into the exchange below. It is recorded before
      // the handler runs, so a test can see a request whose answer is still held back.
      requests_.push_back(*request);
      changed_.notify_all();
    }
    // Points into the request's headers, so the decision has to be made before the request is
    // moved away.
    const auto* asked = request->header("Connection");
    const bool clientCloses =
        (asked && containsIgnoringCase(*asked, "close")) || request->version == "HTTP/1.0";
    ScriptedExchange exchange(*this, *connection, std::move(*request));
    try {
      // Called without the mutex, so a handler may wait or ask the server for its records without
      // locking itself out.
      handler_(exchange);
    } catch (...) {
      // An exception must not leave the thread, as that would end the process. It counts as a
      // drop: no default answer, and the connection closes.
      exchange.drop_ = true;
    }
    // A handler that sent no final head gets a plain 200, so the client is not left waiting.
    if (!exchange.headSent_ && !exchange.broken_ && !exchange.drop_) exchange.reply(200);
    if (exchange.drop_ || exchange.broken_) orderly = false;
    if (exchange.drop_ || exchange.broken_ || !exchange.framed_ || exchange.closeAfter_ ||
        clientCloses) {
      break;
    }
  }
  // The TLS close notice goes out only after an orderly end; after a drop or a failed write the
  // client sees the stream break off without it. It is sent before the mutex is taken, so a slow
  // write does not hold up the rest of the server.
  if (connection->tls && orderly) endTls(*connection->tls);
  std::lock_guard lock(mutex_);
  open_.remove(connection);
  boost::system::error_code ignored;
  connection->socket.close(ignored);
  changed_.notify_all();
}

}  // namespace fennex::test
