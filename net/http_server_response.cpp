#include "net/http_server_response.hpp"

#include <algorithm>
#include <array>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/write.hpp>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "net/http_server_log.hpp"

namespace fennex::net {

namespace {

class WriteErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "http response"; }
  std::string message(int value) const override {
    switch (static_cast<WriteError>(value)) {
      case WriteError::bodyNotAllowed:
        return "http: request method or response status code does not allow body";
      case WriteError::contentLengthExceeded:
        return "http: wrote more than the declared Content-Length";
    }
    return "http: unknown write error";
  }
};

}  // namespace

const std::error_category& writeErrorCategory() noexcept {
  static const WriteErrorCategory category;
  return category;
}

std::error_code make_error_code(WriteError error) noexcept {
  return {static_cast<int>(error), writeErrorCategory()};
}

}  // namespace fennex::net

namespace fennex::net::detail {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

std::optional<std::uint64_t> parseLength(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// RFC 9110 token characters: what a field name may be made of.
bool isFieldName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string_view httpDateNow() {
  static constexpr std::array<const char*, 7> days = {"Sun", "Mon", "Tue", "Wed",
                                                      "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The civil calendar of <chrono> rather than gmtime_r, which Windows spells gmtime_s.
  namespace chrono = std::chrono;
  const auto now = chrono::floor<chrono::seconds>(chrono::system_clock::now());
  // Formatted once a second per thread, not once an answer.
  thread_local chrono::sys_seconds formattedAt{};
  thread_local std::string formatted;
  if (now == formattedAt && !formatted.empty()) return formatted;
  const auto day = chrono::floor<chrono::days>(now);
  const chrono::year_month_day date{day};
  const chrono::hh_mm_ss time{now - day};
  std::array<char, 40> text{};
  int length = std::snprintf(
      text.data(), text.size(), "%s, %02u %s %04d %02d:%02d:%02d GMT",
      days[chrono::weekday{day}.c_encoding() % 7], static_cast<unsigned>(date.day()),
      months[(static_cast<unsigned>(date.month()) + 11) % 12], static_cast<int>(date.year()),
      static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
      static_cast<int>(time.seconds().count()));
  formattedAt = now;
  formatted.assign(text.data(), length > 0 ? static_cast<std::size_t>(length) : 0);
  return formatted;
}

StreamingResponseWriter::StreamingResponseWriter(asio::ip::tcp::socket& socket,
                                                 AnswerContext context)
    : socket_(socket), context_(context) {}

void StreamingResponseWriter::writeHeader(int status) {
  if (headerFixed_) {
    logServerLine("http: superfluous writeHeader call with status " + std::to_string(status));
    return;
  }
  if (status < 200 || status > 999) {
    logServerLine("http: invalid status " + std::to_string(status) + ", answering 500");
    status = 500;
  }
  headerFixed_ = true;
  frame(status);
}

void StreamingResponseWriter::frame(int status) {
  response_.result(static_cast<unsigned>(status));
  if (http::int_to_status(static_cast<unsigned>(status)) == http::status::unknown) {
    response_.reason("status code " + std::to_string(status));
  }
  std::string flattened;
  for (const auto& [name, value] : headers_) {
    if (!isFieldName(name)) continue;
    std::string_view text = value;
    // A line break in a value would start a header of the handler's making: flatten it.
    if (value.find_first_of("\r\n") != std::string::npos) {
      flattened = value;
      std::ranges::replace_if(
          flattened, [](char c) { return c == '\r' || c == '\n'; }, ' ');
      text = flattened;
    }
    try {
      response_.insert(name, text);
    } catch (const std::length_error&) {  // a name or value of 64 KiB or more
      logServerLine("http: header " + name.substr(0, 64) + " is too long to send, left out");
    }
  }

  // The framing is ours to choose: the handler's Content-Length only says how long the body is.
  std::optional<std::uint64_t> length;
  if (const std::string* text = headers_.find("Content-Length")) {
    length = parseLength(*text);
    if (!length) {
      logServerLine("http: invalid Content-Length of \"" + *text + "\", sending chunked");
    }
  }
  response_.erase(http::field::content_length);
  response_.erase(http::field::transfer_encoding);
  if (length && status != 204) response_.content_length(*length);

  if (status == 204 || status == 304) {
    bodyRule_ = BodyRule::refused;
  } else if (context_.headRequest) {
    bodyRule_ = BodyRule::dropped;
  } else if (length) {
    lengthLeft_ = length;
  } else if (context_.http11) {
    response_.chunked(true);
  } else {
    closeAfter_ = true;  // the body ends where the connection does
  }

  const bool stopping = context_.stopping != nullptr && context_.stopping->load();
  // keep_alive() is false when the handler itself asked for "Connection: close".
  if (!context_.http11 || context_.clientWantsClose || stopping || !response_.keep_alive()) {
    closeAfter_ = true;
  }
  if (closeAfter_) response_.keep_alive(false);
  if (response_.find(http::field::date) == response_.end()) {
    response_.set(http::field::date, httpDateNow());
  }
}

std::error_code StreamingResponseWriter::write(std::string_view bytes) {
  if (!headerFixed_) writeHeader(200);
  if (failure_) return failure_;
  if (bytes.empty()) return {};  // as a chunk it would end the body
  switch (bodyRule_) {
    case BodyRule::refused:
      return WriteError::bodyNotAllowed;
    case BodyRule::dropped:
      return {};
    case BodyRule::sent:
      break;
  }
  if (lengthLeft_) {
    if (bytes.size() > *lengthLeft_) return WriteError::contentLengthExceeded;
    *lengthLeft_ -= bytes.size();
  }
  // The serializer only reads through the pointer; the bytes go out before write returns.
  response_.body() = {const_cast<char*>(bytes.data()), bytes.size(), true};
  return send(false);
}

std::error_code StreamingResponseWriter::flush() {
  if (!headerFixed_) writeHeader(200);
  if (failure_) return failure_;
  return send(true);
}

bool StreamingResponseWriter::finish() {
  if (!headerFixed_) {
    // Nothing was written: the whole body is known to be empty.
    if (headers_.find("Content-Length") == nullptr && !context_.headRequest) {
      headers_.set("Content-Length", "0");
    }
    writeHeader(200);
  }
  if (failure_) return false;
  // No more body: what is still owed goes out, the header block and the last chunk.
  response_.body() = {nullptr, 0, false};
  if (send(false)) return false;
  // Short of its declared length, the body leaves the client waiting for bytes that will never
  // come; closing is the only honest end.
  return lengthLeft_.value_or(0) == 0 && !closeAfter_;
}

std::error_code StreamingResponseWriter::send(bool headerOnly) {
  boost::system::error_code error;
  if (headerOnly) {
    http::write_header(socket_, serializer_, error);  // nothing once the header is out
  } else {
    http::write(socket_, serializer_, error);
  }
  // The serializer has sent the buffer it was given and asks for the next one.
  if (error == http::error::need_buffer) error = {};
  if (error) {
    failure_ = error;
    closeAfter_ = true;
  }
  return failure_;
}

}  // namespace fennex::net::detail
