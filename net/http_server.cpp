#include "net/http_server.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/system/error_code.hpp>
#include <charconv>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include "net/http_server_connection.hpp"
#include "net/http_server_log.hpp"
#include "net/system_sockets.hpp"

namespace fennex::net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// "127.0.0.1:8080" or "[::1]:8080".
std::optional<tcp::endpoint> parseEndpoint(std::string_view address) {
  auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = address.substr(0, colon);
  std::string_view portText = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  std::uint16_t port = 0;
  auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (portText.empty() || error != std::errc{} || end != portText.data() + portText.size()) {
    return std::nullopt;
  }
  boost::system::error_code invalid;
  auto ip = asio::ip::make_address(std::string(host), invalid);
  if (invalid) return std::nullopt;
  return tcp::endpoint(ip, port);
}

// accept() failures that concern one connection or a passing shortage, not the listener. Named
// through Asio and the generic conditions, so that Windows' WSAE* codes match too.
bool isTemporary(const boost::system::error_code& error) {
  namespace errors = asio::error;
  using boost::system::errc::errc_t;
  for (const boost::system::error_code& known : {
           make_error_code(errors::no_descriptors),
           make_error_code(errors::no_buffer_space),
           make_error_code(errors::no_memory),
           make_error_code(errors::connection_aborted),
           // Windows reports a client that reset before accept() took it.
           make_error_code(errors::connection_reset),
           make_error_code(errors::interrupted),
           make_error_code(errors::try_again),
           make_error_code(errors::would_block),
           make_error_code(errors::no_permission),
           make_error_code(errors::network_down),
           make_error_code(errors::network_unreachable),
           make_error_code(errors::host_unreachable),
           make_error_code(errors::no_protocol_option),
           make_error_code(errors::operation_not_supported),
       }) {
    if (error == known) return true;
  }
  for (errc_t condition : {errc_t::too_many_files_open_in_system, errc_t::protocol_error}) {
    if (error == boost::system::errc::make_error_condition(condition)) return true;
  }
  return isSystemTransientAcceptError(error);
}

// Linux's wording, on every system (Windows' own text for WSAEADDRINUSE is a long sentence).
std::string bindErrorText(const boost::system::error_code& error) {
  if (error == asio::error::address_in_use) return "Address already in use";
  return error.message();
}

}  // namespace

Router& Router::handle(std::string path, Handler handler) {
  routes_.insert_or_assign(std::move(path), std::move(handler));
  return *this;
}

const Handler* Router::find(std::string_view path) const {
  auto found = routes_.find(path);
  return found == routes_.end() ? nullptr : &found->second;
}

void writePlainText(ResponseWriter& writer, int status, std::string_view line) {
  std::string body(line);
  body += '\n';
  writer.header().set("Content-Type", "text/plain; charset=utf-8");
  writer.header().set("X-Content-Type-Options", "nosniff");
  writer.header().set("Content-Length", std::to_string(body.size()));
  writer.writeHeader(status);
  writer.write(body);
}

void writeNotFound(ResponseWriter& writer) {
  writePlainText(writer, 404, "404 page not found");
}

struct HttpServer::Impl {
  struct Entry {
    std::unique_ptr<detail::ServerConnection> connection;
    std::thread thread;
    bool done = false;  // the thread has finished serving and is about to end
  };

  Impl(std::string addressText, Router routes, ServerOptions serverOptions)
      : address(std::move(addressText)), router(std::move(routes)), options(serverOptions) {}

  std::expected<void, std::string> listen();
  std::expected<void, std::string> acceptLoop();
  void startConnection(tcp::socket socket);
  void connectionEnded(Entry& entry);
  void beginStop();
  bool everythingEnded() const;

  const std::string address;
  const Router router;
  const ServerOptions options;
  asio::io_context io;  // gives sockets an executor; never run, all I/O is synchronous
  std::atomic<bool> stopping{false};  // written under mutex, read anywhere

  mutable std::mutex mutex;  // guards everything below
  std::condition_variable changed;
  // The listening socket. Opened and closed under mutex; accept() runs on serve()'s thread
  // without it, and beginStop() wakes that accept (wakeBlockedAccept).
  std::optional<tcp::acceptor> acceptor;
  std::uint16_t port = 0;
  bool serving = false;
  std::list<Entry> connections;  // list: entries stay put while their threads refer to them
};

std::expected<void, std::string> HttpServer::Impl::listen() {
  std::lock_guard lock(mutex);
  if (stopping) return std::unexpected(std::string("http: Server closed"));
  if (acceptor) return {};
  const auto failed = [this](std::string_view step, std::string reason) {
    return std::unexpected("listen tcp " + address + ": " + std::string(step) + std::move(reason));
  };
  auto endpoint = parseEndpoint(address);
  if (!endpoint) return failed("", "invalid address");
  tcp::acceptor opened(io);
  boost::system::error_code error;
  opened.open(endpoint->protocol(), error);
  if (error) return failed("socket: ", error.message());
  bindExclusively(opened);
  // IPv6 only, on every system (Linux's default is dual-stack): an IPv6 listener and an IPv4 one
  // on the same port never collide.
  if (endpoint->address().is_v6()) {
    opened.set_option(asio::ip::v6_only(true), error);
    if (error) return failed("setsockopt: ", error.message());
  }
  opened.bind(*endpoint, error);
  if (error) return failed("bind: ", bindErrorText(error));
  opened.listen(asio::socket_base::max_listen_connections, error);
  if (error) return failed("listen: ", error.message());
  auto local = opened.local_endpoint(error);
  if (error) return failed("", error.message());
  port = local.port();
  acceptor.emplace(std::move(opened));
  return {};
}

std::expected<void, std::string> HttpServer::Impl::acceptLoop() {
  std::chrono::milliseconds delay{0};
  for (;;) {
    tcp::socket socket(io);
    boost::system::error_code error;
    acceptor->accept(socket, error);
    if (stopping) return {};
    if (error) {
      if (!isTemporary(error))
        return std::unexpected("accept tcp " + address + ": " + error.message());
      delay = delay.count() == 0 ? std::chrono::milliseconds(5)
                                 : std::min(delay * 2, std::chrono::milliseconds(1000));
      detail::logServerLine("http: accept error: " + error.message() + "; retrying in " +
                            std::to_string(delay.count()) + "ms");
      std::unique_lock lock(mutex);
      changed.wait_for(lock, delay, [this] { return stopping.load(); });
      continue;
    }
    delay = std::chrono::milliseconds(0);
    startConnection(std::move(socket));
  }
}

void HttpServer::Impl::startConnection(tcp::socket socket) {
  auto connection =
      std::make_unique<detail::ServerConnection>(std::move(socket), router, options, stopping);
  std::vector<std::thread> finished;
  {
    std::lock_guard lock(mutex);
    if (stopping) return;
    for (auto it = connections.begin(); it != connections.end();) {
      if (it->done) {
        finished.push_back(std::move(it->thread));
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
    Entry& entry = connections.emplace_back();
    entry.connection = std::move(connection);
    try {
      entry.thread = std::thread([this, &entry] {
        entry.connection->run();
        connectionEnded(entry);
      });
    } catch (const std::system_error& error) {
      detail::logServerLine(std::string("http: cannot start a connection thread: ") + error.what());
      connections.pop_back();
    }
  }
  for (auto& thread : finished) thread.join();
}

void HttpServer::Impl::connectionEnded(Entry& entry) {
  std::lock_guard lock(mutex);
  entry.done = true;
  changed.notify_all();
}

void HttpServer::Impl::beginStop() {
  stopping = true;
  if (acceptor) wakeBlockedAccept(*acceptor);
  changed.notify_all();
}

bool HttpServer::Impl::everythingEnded() const {
  if (serving) return false;
  for (const auto& entry : connections) {
    if (!entry.done) return false;
  }
  return true;
}

HttpServer::HttpServer(std::string address, Router router, ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(address), std::move(router), options)) {}

HttpServer::~HttpServer() {
  std::vector<std::thread> threads;
  {
    std::unique_lock lock(impl_->mutex);
    impl_->beginStop();
    for (auto& entry : impl_->connections) entry.connection->shutdownSocket();
    impl_->changed.wait(lock, [this] { return !impl_->serving; });
    for (auto& entry : impl_->connections) threads.push_back(std::move(entry.thread));
  }
  for (auto& thread : threads) thread.join();
}

std::expected<void, std::string> HttpServer::listen() {
  return impl_->listen();
}

std::uint16_t HttpServer::port() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->port;
}

std::expected<void, std::string> HttpServer::serve() {
  Impl& server = *impl_;
  {
    std::lock_guard lock(server.mutex);
    if (server.stopping) return {};
    if (server.serving) return std::unexpected(std::string("http: server is already serving"));
    server.serving = true;
  }
  auto result = server.listen();
  if (result) result = server.acceptLoop();
  // A listener that a stop closed has not failed.
  if (server.stopping) result = {};
  std::lock_guard lock(server.mutex);
  if (server.acceptor) {
    boost::system::error_code ignored;
    server.acceptor->close(ignored);
    server.acceptor.reset();
  }
  server.port = 0;
  server.serving = false;
  server.changed.notify_all();
  return result;
}

bool HttpServer::shutdown(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(impl_->mutex);
  impl_->beginStop();
  for (auto& entry : impl_->connections) {
    if (!entry.done) entry.connection->closeIfIdle();
  }
  return impl_->changed.wait_until(lock, deadline, [this] { return impl_->everythingEnded(); });
}

}  // namespace fennex::net
