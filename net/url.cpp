#include "net/url.hpp"

#include <cstdint>
#include <cstdio>
#include <optional>

#include "base/percent.hpp"

namespace fennex::net {
namespace {

// Go's strconv.Quote, so that error texts name the address the way Go's parser does.
bool isPrintable(std::uint32_t rune) {
  if (rune < 0x20 || rune == 0x7f || (rune >= 0x80 && rune <= 0xa0) || rune == 0xad) return false;
  if (rune == 0x1680 || (rune >= 0x2000 && rune <= 0x200f) || (rune >= 0x2028 && rune <= 0x202f) ||
      (rune >= 0x205f && rune <= 0x206f) || rune == 0x3000 || rune == 0xfeff) {
    return false;
  }
  if ((rune >= 0xe000 && rune <= 0xf8ff) || (rune >= 0xfff9 && rune <= 0xfffb)) return false;
  if ((rune & 0xfffe) == 0xfffe || rune >= 0xf0000) return false;
  return true;
}

// Decodes one UTF-8 sequence at `text[i]`; nullopt for an invalid one.
std::optional<std::pair<std::uint32_t, std::size_t>> decodeRune(std::string_view text,
                                                                std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  std::uint32_t rune = 0;
  std::uint32_t minimum = 0;
  if (lead < 0x80) return std::pair{std::uint32_t{lead}, std::size_t{1}};
  if ((lead & 0xe0) == 0xc0) {
    length = 2, rune = lead & 0x1fu, minimum = 0x80;
  } else if ((lead & 0xf0) == 0xe0) {
    length = 3, rune = lead & 0x0fu, minimum = 0x800;
  } else if ((lead & 0xf8) == 0xf0) {
    length = 4, rune = lead & 0x07u, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (i + length > text.size()) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(k) & 0xc0) != 0x80) return std::nullopt;
    rune = (rune << 6) | (byte(k) & 0x3fu);
  }
  if (rune < minimum || rune > 0x10ffff || (rune >= 0xd800 && rune <= 0xdfff)) return std::nullopt;
  return std::pair{rune, length};
}

std::string goQuote(std::string_view text) {
  std::string out = "\"";
  char escape[16];
  for (std::size_t i = 0; i < text.size();) {
    const auto decoded = decodeRune(text, i);
    if (!decoded) {
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[i]));
      out += escape;
      ++i;
      continue;
    }
    const auto [rune, length] = *decoded;
    if (rune == '"' || rune == '\\') {
      out += '\\';
      out += static_cast<char>(rune);
    } else if (isPrintable(rune)) {
      out.append(text.substr(i, length));
    } else if (rune == '\a') {
      out += "\\a";
    } else if (rune == '\b') {
      out += "\\b";
    } else if (rune == '\f') {
      out += "\\f";
    } else if (rune == '\n') {
      out += "\\n";
    } else if (rune == '\r') {
      out += "\\r";
    } else if (rune == '\t') {
      out += "\\t";
    } else if (rune == '\v') {
      out += "\\v";
    } else {
      if (rune < 0x20 || rune == 0x7f) {
        std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(rune));
      } else if (rune < 0x10000) {
        std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(rune));
      } else {
        std::snprintf(escape, sizeof escape, "\\U%08x", static_cast<unsigned>(rune));
      }
      out += escape;
    }
    i += length;
  }
  out += '"';
  return out;
}

bool isAlphaNumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Characters a host may hold unescaped (Go's shouldEscape in host mode, inverted).
bool allowedInHost(char c) {
  if (isAlphaNumeric(c)) return true;
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '[':
    case ']':
    case '<':
    case '>':
    case '"':
    case '-':
    case '_':
    case '.':
    case '~':
      return true;
    default:
      return false;
  }
}

enum class Part { host, zone, other };

// Go's unescape: validates escapes (and, for hosts, the characters) and decodes %XX.
std::expected<std::string, std::string> unescape(std::string_view text, Part part) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '%') {
      const int high = i + 2 < text.size() ? base::hexDigitValue(text[i + 1]) : -1;
      const int low = i + 2 < text.size() ? base::hexDigitValue(text[i + 2]) : -1;
      if (high < 0 || low < 0) {
        return std::unexpected("invalid URL escape " + goQuote(text.substr(i, 3)));
      }
      const std::string_view escape = text.substr(i, 3);
      const int value = high * 16 + low;
      if (part == Part::host && high < 8 && escape != "%25") {
        return std::unexpected("invalid URL escape " + goQuote(escape));
      }
      if (part == Part::zone && escape != "%25" && value != ' ' && value < 0x80 &&
          !allowedInHost(static_cast<char>(value))) {
        return std::unexpected("invalid URL escape " + goQuote(escape));
      }
      out += static_cast<char>(value);
      i += 3;
      continue;
    }
    if (part != Part::other && static_cast<unsigned char>(c) < 0x80 && !allowedInHost(c)) {
      return std::unexpected("invalid character " + goQuote(text.substr(i, 1)) + " in host name");
    }
    out += c;
    ++i;
  }
  return out;
}

bool validOptionalPort(std::string_view colonPort) {
  if (colonPort.empty()) return true;
  if (colonPort.front() != ':') return false;
  for (const char c : colonPort.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool validUserinfo(std::string_view userinfo) {
  for (const char c : userinfo) {
    if (isAlphaNumeric(c)) continue;
    switch (c) {
      case '-':
      case '.':
      case '_':
      case ':':
      case '~':
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case '%':
      case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

std::expected<std::string, std::string> parseHost(std::string_view host) {
  if (host.starts_with('[')) {
    const auto close = host.rfind(']');
    if (close == std::string_view::npos) return std::unexpected("missing ']' in host");
    const std::string_view colonPort = host.substr(close + 1);
    if (!validOptionalPort(colonPort)) {
      return std::unexpected("invalid port " + goQuote(colonPort) + " after host");
    }
    const auto zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      auto before = unescape(host.substr(0, zone), Part::host);
      if (!before) return before;
      auto inZone = unescape(host.substr(zone, close - zone), Part::zone);
      if (!inZone) return inZone;
      auto after = unescape(host.substr(close), Part::host);
      if (!after) return after;
      return *before + *inZone + *after;
    }
  } else if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
    const std::string_view colonPort = host.substr(colon);
    if (!validOptionalPort(colonPort)) {
      return std::unexpected("invalid port " + goQuote(colonPort) + " after host");
    }
  }
  return unescape(host, Part::host);
}

struct Parsed {
  std::string scheme;
  std::string hostAndPort;
};

// Go's parse(rawURL, viaRequest=false), keeping only what the address's users need.
std::expected<Parsed, std::string> parseWithoutFragment(std::string_view raw) {
  for (const char c : raw) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return std::unexpected("net/url: invalid control character in URL");
    }
  }
  Parsed parsed;
  std::string_view rest = raw;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return std::unexpected("missing protocol scheme");
      parsed.scheme = raw.substr(0, i);
      rest = raw.substr(i + 1);
    }
    break;
  }
  for (char& c : parsed.scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  rest = rest.substr(0, rest.find('?'));
  if (!rest.starts_with('/')) {
    if (!parsed.scheme.empty()) return parsed;  // opaque, as in "mailto:x"
    const std::string_view segment = rest.substr(0, rest.find('/'));
    if (segment.find(':') != std::string_view::npos) {
      return std::unexpected("first path segment in URL cannot contain colon");
    }
  }
  if ((!parsed.scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    const auto slash = authority.find('/');
    rest = slash == std::string_view::npos ? std::string_view{} : authority.substr(slash);
    authority = authority.substr(0, slash);
    const auto at = authority.rfind('@');
    auto host = parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
    if (!host) return std::unexpected(host.error());
    if (at != std::string_view::npos) {
      const std::string_view userinfo = authority.substr(0, at);
      if (!validUserinfo(userinfo)) return std::unexpected("net/url: invalid userinfo");
      if (auto user = unescape(userinfo, Part::other); !user) return std::unexpected(user.error());
    }
    parsed.hostAndPort = std::move(*host);
  }
  if (auto path = unescape(rest, Part::other); !path) return std::unexpected(path.error());
  return parsed;
}

std::string parseError(std::string_view address, const std::string& reason) {
  return "parse " + goQuote(address) + ": " + reason;
}

}  // namespace

std::expected<Url, std::string> parseUrl(std::string_view address) {
  const auto hash = address.find('#');
  const std::string_view withoutFragment = address.substr(0, hash);
  auto parsed = parseWithoutFragment(withoutFragment);
  if (!parsed) return std::unexpected(parseError(withoutFragment, parsed.error()));
  if (hash != std::string_view::npos) {
    if (auto fragment = unescape(address.substr(hash + 1), Part::other); !fragment) {
      return std::unexpected(parseError(address, fragment.error()));
    }
  }

  Url url;
  url.scheme = std::move(parsed->scheme);
  url.hostAndPort = std::move(parsed->hostAndPort);
  url.full = address;
  const std::string_view hostAndPort = url.hostAndPort;
  const auto bracket = hostAndPort.rfind(']');
  const auto colon = hostAndPort.rfind(':');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    url.host = hostAndPort.substr(0, colon);
    url.port = hostAndPort.substr(colon + 1);
  } else {
    url.host = url.hostAndPort;
  }

  // What Go's client would refuse before connecting.
  if (url.scheme.empty()) return std::unexpected("unsupported protocol scheme \"\"");
  if ((url.scheme == "http" || url.scheme == "https") && (url.host.empty() || url.host == "[]")) {
    return std::unexpected("http: no Host in request URL");
  }
  return url;
}

std::string originOf(const Url& url) {
  return url.scheme + "://" + url.hostAndPort;
}

}  // namespace fennex::net
