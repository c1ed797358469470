#include "net/http_server.hpp"

#include <algorithm>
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

// Threads that wait in accept() beyond this many end once their connection has; more would only
// hold stacks, fewer would make a burst of new connections wait for threads to be made.
constexpr int kSpareAcceptors = 8;

struct HttpServer::Impl {
  // A thread that takes connections from accept() and serves each one itself, so that a new
  // connection waits neither for a thread to be made nor for a hand-over between threads.
  struct Worker {
    std::thread thread;
    detail::ServerConnection* connection = nullptr;  // the one it serves; set and read under mutex
    bool done = false;                               // it has left its loop and is ending
  };

  Impl(std::string addressText, Router routes, ServerOptions serverOptions)
      : address(std::move(addressText)), router(std::move(routes)), options(serverOptions) {}

  std::expected<void, std::string> listen();
  std::vector<std::thread> takeEndedWorkers();
  void startWorker();
  void workerLoop(Worker& self);
  void beginStop();
  bool everythingEnded() const;

  const std::string address;
  const Router router;
  const ServerOptions options;
  asio::io_context io;  // gives sockets an executor; never run, all I/O is synchronous
  std::atomic<bool> stopping{false};  // written under mutex, read anywhere

  mutable std::mutex mutex;  // guards everything below
  std::condition_variable changed;
  // The listening socket. Opened and closed under mutex; the workers' accept() calls use it
  // without the lock, and it stays open while any of them may be in one (accepting > 0).
  std::optional<tcp::acceptor> acceptor;
  std::uint16_t port = 0;
  bool serving = false;
  bool acceptEnded = false;  // a stop or a listener failure: no worker accepts again
  int accepting = 0;         // workers in accept() or about to call it
  std::optional<std::string> listenerFailure;
  std::chrono::milliseconds retryDelay{0};  // after temporary accept() failures
  std::list<Worker> workers;  // list: entries stay put while their threads refer to them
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

// Under mutex. The threads of workers that have ended, for the caller to join once it has let go of
// the mutex.
std::vector<std::thread> HttpServer::Impl::takeEndedWorkers() {
  std::vector<std::thread> ended;
  for (auto it = workers.begin(); it != workers.end();) {
    if (it->done) {
      ended.push_back(std::move(it->thread));
      it = workers.erase(it);
    } else {
      ++it;
    }
  }
  return ended;
}

// Under mutex.
void HttpServer::Impl::startWorker() {
  Worker& worker = workers.emplace_back();
  try {
    worker.thread = std::thread([this, &worker] { workerLoop(worker); });
  } catch (const std::system_error& error) {
    detail::logServerLine(std::string("http: cannot start a connection thread: ") + error.what());
    workers.pop_back();
  }
}

void HttpServer::Impl::workerLoop(Worker& self) {
  std::unique_lock lock(mutex);
  while (!acceptEnded && accepting < kSpareAcceptors) {
    ++accepting;
    lock.unlock();
    tcp::socket socket(io);
    tcp::endpoint peer;
    boost::system::error_code error;
    acceptor->accept(socket, peer, error);
    lock.lock();
    --accepting;
    if (acceptEnded) {
      changed.notify_all();
      break;
    }
    if (error) {
      if (!isTemporary(error)) {
        listenerFailure = "accept tcp " + address + ": " + error.message();
        acceptEnded = true;
        changed.notify_all();
        break;
      }
      retryDelay = retryDelay.count() == 0
                       ? std::chrono::milliseconds(5)
                       : std::min(retryDelay * 2, std::chrono::milliseconds(1000));
      detail::logServerLine("http: accept error: " + error.message() + "; retrying in " +
                            std::to_string(retryDelay.count()) + "ms");
      changed.wait_for(lock, retryDelay, [this] { return acceptEnded; });
      continue;
    }
    retryDelay = std::chrono::milliseconds(0);
    // Somebody must wait for the next connection while this one is served.
    std::vector<std::thread> ended = takeEndedWorkers();
    if (accepting == 0) startWorker();
    lock.unlock();
    for (auto& thread : ended) thread.join();
    detail::ServerConnection connection(std::move(socket), peer, router, options, stopping);
    lock.lock();
    if (stopping) break;
    self.connection = &connection;
    lock.unlock();
    connection.run();
    lock.lock();
    self.connection = nullptr;
    // Only a stop waits for connections to end; waking serve() for each would cost a switch.
    if (stopping) changed.notify_all();
  }
  self.done = true;
  if (acceptEnded) changed.notify_all();
}

void HttpServer::Impl::beginStop() {
  stopping = true;
  acceptEnded = true;
  if (acceptor) wakeBlockedAccept(*acceptor);
  changed.notify_all();
}

bool HttpServer::Impl::everythingEnded() const {
  if (serving) return false;
  for (const auto& worker : workers) {
    if (worker.connection != nullptr) return false;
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
    for (auto& worker : impl_->workers) {
      if (worker.connection != nullptr) worker.connection->shutdownSocket();
    }
    impl_->changed.wait(lock, [this] { return !impl_->serving; });
    for (auto& worker : impl_->workers) threads.push_back(std::move(worker.thread));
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

std::size_t HttpServer::connectionsServed() const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<std::size_t>(std::ranges::count_if(
      impl_->workers, [](const Impl::Worker& worker) { return worker.connection != nullptr; }));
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
  std::unique_lock lock(server.mutex);
  if (result && !server.acceptEnded) {
    server.startWorker();
    if (server.workers.empty()) {
      result = std::unexpected("accept tcp " + server.address + ": no thread to accept with");
    } else {
      server.changed.wait(lock, [&server] { return server.acceptEnded; });
      if (server.listenerFailure) result = std::unexpected(*server.listenerFailure);
    }
  }
  // A listener that a stop closed has not failed.
  if (server.stopping) result = {};
  server.acceptEnded = true;
  if (server.acceptor) wakeBlockedAccept(*server.acceptor);
  server.changed.wait(lock, [&server] { return server.accepting == 0; });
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
  for (auto& worker : impl_->workers) {
    if (worker.connection != nullptr) worker.connection->closeIfIdle();
  }
  return impl_->changed.wait_until(lock, deadline, [this] { return impl_->everythingEnded(); });
}

}  // namespace fennex::net
