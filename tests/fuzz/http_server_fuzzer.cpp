// The loopback server's request handling: each input goes to a real server over its own TCP
// connection, and afterwards the server must still answer a plain request.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "fuzz_check.hpp"
#include "net/http_server.hpp"

namespace {

using fennex::net::HttpServer;

// Small limits, so that the oversized header (431) and body (413) answers are within reach of
// inputs of a few kilobytes.
constexpr fennex::net::ServerOptions kOptions{.maxHeaderBytes = 2048, .maxBodyBytes = 4096};

HttpServer& theServer() {
  static HttpServer& server = []() -> HttpServer& {
    fennex::net::Router router;
    router.handle("/r", [](const fennex::net::ServerRequest&, fennex::net::ResponseWriter& writer) {
      writer.write("ok");
    });
    // Lives for the whole process: the fuzzer ends with exit(), not by returning.
    auto* created = new HttpServer("127.0.0.1:0", std::move(router), kOptions);
    if (const auto listening = created->listen(); !listening) {
      std::fprintf(stderr, "listen: %s\n", listening.error().c_str());
      std::abort();
    }
    std::thread([created] { created->serve(); }).detach();
    return *created;
  }();
  return server;
}

std::uint16_t serverPort() {
  return theServer().port();
}

int connectToServer() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  FUZZ_CHECK(fd >= 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(serverPort());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int error = 0;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    error = errno;
    // libFuzzer's timer signal can interrupt connect, which is never restarted; the connection
    // goes on regardless, and its outcome is read once the socket is writable.
    if (error == EINTR) {
      pollfd writable{fd, POLLOUT, 0};
      int polled = 0;
      do {
        polled = ::poll(&writable, 1, 5000);
      } while (polled < 0 && errno == EINTR);
      socklen_t length = sizeof error;
      if (polled == 0) {
        error = ETIMEDOUT;
      } else if (polled < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        error = errno;
      }
    }
  }
  if (error != 0) {
    std::fprintf(stderr, "connect to the server: %s\n", std::strerror(error));
    std::abort();
  }
  return fd;
}

// Closes with a reset rather than a FIN: the thousands of connections a run makes, each closed
// first by this client, would otherwise sit in TIME_WAIT and use up the loopback's client ports.
void closeAtOnce(int fd) {
  const linger now{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  ::close(fd);
}

// Sends everything it can; a server that closes early makes the rest fail, which is its right.
void sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// Reads until the server closes, a reset, or waitMs without a byte.
std::string receiveAll(int fd, int waitMs) {
  std::string received;
  char buffer[16384];
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, waitMs);
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return received;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return received;
    received.append(buffer, static_cast<std::size_t>(got));
  }
}

// The only answers this server gives on its own or through the one route.
bool isKnownStatusLine(std::string_view answer) {
  for (const std::string_view status : {"100 ", "200 ", "400 ", "404 ", "413 ", "431 "}) {
    if (answer.starts_with(std::string("HTTP/1.1 ") + std::string(status))) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::signal(SIGPIPE, SIG_IGN);
  serverPort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    const int fd = connectToServer();
    sendAll(fd, std::string_view(reinterpret_cast<const char*>(data), size));
    // Our end of the stream: the server sees the input end here and closes its side, so the wait
    // below normally ends at once; the time limit only ends a wait for a server that keeps
    // the connection open after the client has finished.
    ::shutdown(fd, SHUT_WR);
    const std::string answer = receiveAll(fd, 50);
    closeAtOnce(fd);
    if (!answer.empty() && !isKnownStatusLine(answer)) {
      std::fprintf(stderr, "unexpected answer: %.*s\n",
                   static_cast<int>(std::min<std::size_t>(answer.size(), 200)), answer.data());
      std::abort();
    }
  }
  {
    // Whatever came before, a plain request on a fresh connection is answered.
    const int fd = connectToServer();
    sendAll(fd, "GET /r HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    const std::string answer = receiveAll(fd, 5000);
    ::close(fd);
    if (!answer.starts_with("HTTP/1.1 200 OK\r\n") ||
        !answer.ends_with("\r\n\r\n2\r\nok\r\n0\r\n\r\n")) {
      std::fprintf(stderr, "server no longer answers: %s\n", answer.c_str());
      std::abort();
    }
  }
  // Both connections are closed, so the server must finish serving them soon. Waiting for that
  // keeps an input's work inside the input: the leak check after it then never sees a connection
  // of this input still running (its objects would look lost), and a connection that is never
  // finished is caught here.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (theServer().connectionsServed() > 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "connections still served 5 s after their clients closed\n");
      std::abort();
    }
    std::this_thread::yield();
  }
  return 0;
}
