#include "net/http_server_response.hpp"

#include <array>
#include <boost/asio/write.hpp>
#include <boost/beast/http/status.hpp>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>
#include <span>

#include "base/ascii.hpp"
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

std::string_view firstValue(const HttpHeaders& headers, std::string_view name) {
  const std::string* value = headers.find(name);
  return value != nullptr ? std::string_view(*value) : std::string_view{};
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<std::uint64_t> parseLength(std::string_view text) {
  text = trimmed(text);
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

std::string reasonPhrase(int status) {
  auto known = http::int_to_status(static_cast<unsigned>(status));
  if (known == http::status::unknown) return "status code " + std::to_string(status);
  return std::string(http::obsolete_reason(known));
}

std::string serializeHeader(int status, const HttpHeaders& headers) {
  std::string block = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
  for (const auto& [name, value] : headers) {
    if (!isFieldName(name)) continue;
    block += name;
    block += ": ";
    // A line break in a value would start a header of the handler's making: flatten it.
    for (char c : value) block += (c == '\r' || c == '\n') ? ' ' : c;
    block += "\r\n";
  }
  block += "\r\n";
  return block;
}

}  // namespace

std::string httpDateNow() {
  static constexpr std::array<const char*, 7> days = {"Sun", "Mon", "Tue", "Wed",
                                                      "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The civil calendar of <chrono> rather than gmtime_r, which Windows spells gmtime_s.
  namespace chrono = std::chrono;
  const auto now = chrono::floor<chrono::seconds>(chrono::system_clock::now());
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
  return std::string(text.data(), length > 0 ? static_cast<std::size_t>(length) : 0);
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
  status_ = status;
  headerFixed_ = true;
  frame();
}

void StreamingResponseWriter::frame() {
  std::optional<std::uint64_t> length;
  if (headers_.find("Content-Length") != nullptr) {
    std::string text(firstValue(headers_, "Content-Length"));
    length = parseLength(text);
    if (length) {
      headers_.set("Content-Length", std::to_string(*length));  // one value, whatever was set
    } else {
      logServerLine("http: invalid Content-Length of \"" + text + "\", sending chunked");
      headers_.remove("Content-Length");
    }
  }
  headers_.remove("Transfer-Encoding");  // the framing is ours to choose

  if (status_ == 204 || status_ == 304) {
    framing_ = Framing::none;
    if (status_ == 204) headers_.remove("Content-Length");
  } else if (context_.headRequest) {
    framing_ = Framing::discard;
  } else if (length) {
    framing_ = Framing::length;
    declaredLength_ = *length;
  } else if (context_.http11) {
    framing_ = Framing::chunked;
    headers_.set("Transfer-Encoding", "chunked");
  } else {
    framing_ = Framing::untilClose;
    closeAfter_ = true;
  }

  bool stopping = context_.stopping != nullptr && context_.stopping->load();
  if (!context_.http11 || context_.clientWantsClose || stopping ||
      base::equalsIgnoringCase(trimmed(firstValue(headers_, "Connection")), "close")) {
    closeAfter_ = true;
  }
  if (closeAfter_) headers_.set("Connection", "close");
  if (headers_.find("Date") == nullptr) headers_.set("Date", httpDateNow());
  headerBlock_ = serializeHeader(status_, headers_);
}

std::error_code StreamingResponseWriter::write(std::string_view bytes) {
  if (!headerFixed_) writeHeader(200);
  if (failure_) return failure_;
  if (bytes.empty()) return {};
  switch (framing_) {
    case Framing::none:
      return WriteError::bodyNotAllowed;
    case Framing::discard:
      return {};
    case Framing::length:
      if (bytes.size() > declaredLength_ - written_) return WriteError::contentLengthExceeded;
      break;
    case Framing::chunked:
    case Framing::untilClose:
      break;
  }
  if (auto error = send(bytes, false)) return error;
  written_ += bytes.size();
  return {};
}

std::error_code StreamingResponseWriter::flush() {
  if (!headerFixed_) writeHeader(200);
  if (failure_) return failure_;
  return send({}, false);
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
  bool complete = true;
  std::error_code error;
  if (framing_ == Framing::chunked) {
    error = send({}, true);
  } else {
    error = send({}, false);
    if (framing_ == Framing::length && written_ < declaredLength_) {
      // The client counts on bytes that will never come; closing is the only honest end.
      complete = false;
    }
  }
  return !error && complete && !closeAfter_;
}

std::error_code StreamingResponseWriter::send(std::string_view body, bool lastChunk) {
  std::array<asio::const_buffer, 5> parts;
  std::size_t count = 0;
  if (!headerBlock_.empty()) parts[count++] = asio::buffer(headerBlock_);
  std::array<char, 24> sizeLine{};
  if (!body.empty()) {
    if (framing_ == Framing::chunked) {
      auto [end, ignored] =
          std::to_chars(sizeLine.data(), sizeLine.data() + sizeLine.size() - 2, body.size(), 16);
      *end++ = '\r';
      *end++ = '\n';
      parts[count++] =
          asio::buffer(sizeLine.data(), static_cast<std::size_t>(end - sizeLine.data()));
      parts[count++] = asio::buffer(body.data(), body.size());
      parts[count++] = asio::buffer("\r\n", 2);
    } else {
      parts[count++] = asio::buffer(body.data(), body.size());
    }
  }
  if (lastChunk) parts[count++] = asio::buffer("0\r\n\r\n", 5);
  if (count == 0) return {};

  boost::system::error_code error;
  asio::write(socket_, std::span<const asio::const_buffer>(parts.data(), count), error);
  if (error) {
    failure_ = error;
    closeAfter_ = true;
    return failure_;
  }
  headerBlock_.clear();
  return {};
}

}  // namespace fennex::net::detail
