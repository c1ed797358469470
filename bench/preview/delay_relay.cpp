// A delay line in front of the origin, so that loopback behaves like a host one round trip away:
// every chunk read from either side is written to the other `one-way` milliseconds after it
// arrived, while reading goes on meanwhile (a timestamped queue per direction, not a pause per
// read). On the loopback connect() completes before anything could be delayed, so the client's
// bytes on a new connection are also held until one round trip after the accept, as if the TCP
// handshake had taken it: the first request bytes reach the origin 1.5 round trips after the
// connect, as they would over a real network.
//
// It counts the TCP connections it accepts. A control port answers one line per connection:
//   "count"  the number of connections accepted so far;
//   "reset"  closes every relayed connection (a cold start for the next sequence), then the count.
//
//   fennex_preview_delay_relay <listen-port> <origin-port> <control-port> [one-way-ms]
// Prints "ready" once every socket is bound; runs until killed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Chunk {
  Clock::time_point due;
  std::string bytes;  // empty with `end`: the sender closed its side
  bool end = false;
};

// One direction of a relayed connection: what was read from `from`, waiting to be written to `to`.
struct Direction {
  int from = -1;
  int to = -1;
  std::deque<Chunk> queue;
  std::size_t written = 0;  // bytes of the front chunk already written
  bool readEnded = false;
  bool writeEnded = false;
};

struct Pair {
  Fd client;
  Fd origin;
  Clock::time_point accepted;
  Direction up;    // client to origin
  Direction down;  // origin to client
  bool broken = false;
  bool finished() const { return broken || (up.writeEnded && down.writeEnded); }
};

struct Settings {
  int listenPort = 0;
  int originPort = 0;
  int controlPort = 0;
  std::chrono::milliseconds oneWay{25};
};

std::optional<int> number(std::string_view text) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

Fd listenOn(int port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = loopback(port);
  if (fd.get() < 0 ||
      ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), 128) != 0) {
    std::fprintf(stderr, "delay relay: cannot listen on 127.0.0.1:%d: %s\n", port,
                 std::strerror(errno));
    return Fd();
  }
  return fd;
}

void noDelay(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

class DelayRelay {
 public:
  DelayRelay(Settings settings, Fd listener, Fd control)
      : settings_(settings),
        listener_(std::move(listener)),
        control_(std::move(control)),
        epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
    watch(listener_.get(), EPOLLIN);
    watch(control_.get(), EPOLLIN);
  }

  void run() {
    std::vector<epoll_event> events(64);
    for (;;) {
      const int ready =
          ::epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()), timeout());
      if (ready < 0 && errno != EINTR) {
        std::fprintf(stderr, "delay relay: epoll_wait: %s\n", std::strerror(errno));
        return;
      }
      for (int i = 0; i < ready; ++i) {
        const int fd = events[static_cast<std::size_t>(i)].data.fd;
        if (fd == listener_.get()) {
          acceptAll();
        } else if (fd == control_.get()) {
          answerControl();
        } else if (auto found = byFd_.find(fd); found != byFd_.end()) {
          readAvailable(*found->second, fd);
        }
      }
      flushDue();
    }
  }

 private:
  void watch(int fd, std::uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event);
  }

  // Milliseconds until the earliest queued chunk is due (rounded up), or -1 when none is queued.
  int timeout() const {
    std::optional<Clock::time_point> earliest;
    for (const auto& pair : pairs_)
      for (const Direction* direction : {&pair->up, &pair->down})
        if (!direction->queue.empty())
          earliest = std::min(earliest.value_or(direction->queue.front().due),
                              direction->queue.front().due);
    if (!earliest) return -1;
    const auto wait = *earliest - Clock::now();
    if (wait <= Clock::duration::zero()) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
  }

  void acceptAll() {
    for (;;) {
      Fd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (client.get() < 0) return;
      ++accepted_;
      Fd origin(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      sockaddr_in address = loopback(settings_.originPort);
      if (origin.get() < 0 ||
          (::connect(origin.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
           errno != EINPROGRESS)) {
        std::fprintf(stderr, "delay relay: cannot reach the origin: %s\n", std::strerror(errno));
        continue;
      }
      noDelay(client.get());
      noDelay(origin.get());
      auto pair = std::make_unique<Pair>();
      pair->accepted = Clock::now();
      pair->up.from = pair->down.to = client.get();
      pair->up.to = pair->down.from = origin.get();
      pair->client = std::move(client);
      pair->origin = std::move(origin);
      // Edge-triggered: each wake-up reads until the socket has nothing more, and a socket that
      // becomes writable again wakes the loop once, which then writes what is due.
      for (int fd : {pair->client.get(), pair->origin.get()}) {
        watch(fd, EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET);
        byFd_[fd] = pair.get();
      }
      pairs_.push_back(std::move(pair));
    }
  }

  Clock::time_point dueTime(const Pair& pair, const Direction& direction, Clock::time_point now) {
    // Bytes the client sent before the handshake would have completed leave once it has.
    const Clock::time_point sent =
        &direction == &pair.up ? std::max(now, pair.accepted + 2 * settings_.oneWay) : now;
    return sent + settings_.oneWay;
  }

  void readAvailable(Pair& pair, int fd) {
    Direction& direction = fd == pair.client.get() ? pair.up : pair.down;
    char buffer[64 * 1024];
    while (!direction.readEnded && !pair.broken) {
      const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
      const auto now = Clock::now();
      if (count > 0) {
        direction.queue.push_back(
            {dueTime(pair, direction, now), std::string(buffer, static_cast<std::size_t>(count))});
      } else if (count == 0) {
        direction.readEnded = true;
        direction.queue.push_back({dueTime(pair, direction, now), {}, true});
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return;
      } else if (errno != EINTR) {
        pair.broken = true;
      }
    }
  }

  // Writes what is due in one direction, as far as the receiver takes it.
  void flush(Pair& pair, Direction& direction, Clock::time_point now) {
    while (!pair.broken && !direction.queue.empty() && direction.queue.front().due <= now) {
      Chunk& chunk = direction.queue.front();
      if (chunk.end) {
        ::shutdown(direction.to, SHUT_WR);
        direction.writeEnded = true;
        direction.queue.pop_front();
        continue;
      }
      const ssize_t count = ::send(direction.to, chunk.bytes.data() + direction.written,
                                   chunk.bytes.size() - direction.written, MSG_NOSIGNAL);
      if (count < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        if (errno != EINTR) pair.broken = true;
        continue;
      }
      direction.written += static_cast<std::size_t>(count);
      if (direction.written == chunk.bytes.size()) {
        direction.queue.pop_front();
        direction.written = 0;
      }
    }
  }

  void flushDue() {
    const auto now = Clock::now();
    for (auto& pair : pairs_) {
      flush(*pair, pair->up, now);
      flush(*pair, pair->down, now);
    }
    std::erase_if(pairs_, [&](const std::unique_ptr<Pair>& pair) {
      if (!pair->finished()) return false;
      byFd_.erase(pair->client.get());
      byFd_.erase(pair->origin.get());
      return true;  // closing the descriptors also removes them from the epoll set
    });
  }

  void closeAll() {
    byFd_.clear();
    pairs_.clear();
  }

  // One short command per connection from the benchmark on loopback, which writes it at once; the
  // accepted socket blocks (accept4 without SOCK_NONBLOCK), for one second at most.
  void answerControl() {
    for (;;) {
      Fd caller(::accept4(control_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (caller.get() < 0) return;
      timeval limit{.tv_sec = 1, .tv_usec = 0};
      ::setsockopt(caller.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      char line[64] = {};
      const ssize_t count = ::recv(caller.get(), line, sizeof line - 1, 0);
      const std::string_view command(line, count > 0 ? static_cast<std::size_t>(count) : 0);
      if (command.starts_with("reset")) closeAll();
      const std::string answer = std::to_string(accepted_) + "\n";
      ::send(caller.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
    }
  }

  const Settings settings_;
  Fd listener_;
  Fd control_;
  Fd epoll_;
  std::vector<std::unique_ptr<Pair>> pairs_;
  std::map<int, Pair*> byFd_;  // both descriptors of each pair in pairs_
  std::uint64_t accepted_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  Settings settings;
  std::optional<int> oneWay = 25;
  if (args.size() < 3 || args.size() > 4) {
    std::fprintf(stderr,
                 "usage: fennex_preview_delay_relay <listen-port> <origin-port> <control-port> "
                 "[one-way-ms]\n");
    return 2;
  }
  const auto listenPort = number(args[0]);
  const auto originPort = number(args[1]);
  const auto controlPort = number(args[2]);
  if (args.size() == 4) oneWay = number(args[3]);
  if (!listenPort || !originPort || !controlPort || !oneWay) {
    std::fprintf(stderr, "delay relay: ports and milliseconds are whole numbers\n");
    return 2;
  }
  settings = {*listenPort, *originPort, *controlPort, std::chrono::milliseconds(*oneWay)};
  Fd listener = listenOn(settings.listenPort);
  Fd control = listenOn(settings.controlPort);
  if (listener.get() < 0 || control.get() < 0) return 2;
  DelayRelay relay(settings, std::move(listener), std::move(control));
  std::printf("ready\n");
  std::fflush(stdout);
  relay.run();
  return 2;
}
