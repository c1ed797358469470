/*
 * Pins down which addresses parseUrl accepts, how it words a refusal, and what originOf makes of
 * an accepted one. Three of the tests walk a list of addresses and compare the outcome without any
 * network traffic. The last sends an address with blanks and a non-ASCII letter through HttpClient
 * to a loopback server and looks at the request target that arrived there, which ties what the
 * parser lets through to what is really sent.
 */
#include <gtest/gtest.h>

#include "net/http_client.hpp"
#include "net/url.hpp"
#include "support/scripted_server.hpp"

namespace fennex::net {
namespace {

// The address is the input. The scheme is expected in lower case, the origin with the host and
// port spelled as in the address.
struct Parts {
  std::string address;
  std::string scheme;
  std::string origin;
};

TEST(ParseUrl, KeepsTheAuthorityAsWrittenInTheOrigin) {
  const Parts cases[] = {
      {"HTTP://Example.COM:8080/path?q=1#top", "http", "http://Example.COM:8080"},
      {"https://user:pw@cdn.example.com/v.mp4", "https", "https://cdn.example.com"},
      {"http://[::1]:9000/x", "http", "http://[::1]:9000"},
      {"http://127.0.0.1/", "http", "http://127.0.0.1"},
      {"https://例子.cn/a b?c=d e", "https", "https://例子.cn"},
      {"ftp://files.example/x", "ftp", "ftp://files.example"},
      {"http://a.com:/x", "http", "http://a.com:"},
      // What curl rewrites stays as written: a padded port, an escape in the host, a zone.
      {"http://Example.COM:0080/x", "http", "http://Example.COM:0080"},
      {"http://%41.com/", "http", "http://%41.com"},
      {"http://[fe80::1%25eth0]:80/", "http", "http://[fe80::1%25eth0]:80"},
      // The authority ends before '?' or '#', so an '@' after them names no user.
      {"http://a.com#@b.com/", "http", "http://a.com"},
      {"http://a.com?u=@b.com", "http", "http://a.com"},
      // Escapes curl leaves alone in a path or fragment.
      {"http://a.com/%zz", "http", "http://a.com"},
      {"http://a.com/x#%z", "http", "http://a.com"},
      {"file:///etc/hostname", "file", "file://"},
  };
  for (const auto& expected : cases) {
    SCOPED_TRACE(expected.address);
    const auto url = parseUrl(expected.address);
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_EQ(url->scheme, expected.scheme);
    EXPECT_EQ(url->full, expected.address);
    EXPECT_EQ(originOf(*url), expected.origin);
  }
}

TEST(ParseUrl, RejectsWithCurlsWording) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://a b/x", "invalid address: Bad hostname"},
      {"http://exa{mple.com/", "invalid address: Bad hostname"},
      {"http://a.com:abc/",
       "invalid address: Port number was not a decimal number between 0 and 65535"},
      {"http://[::1/x", "invalid address: Bad IPv6 address"},
      {"://x", "invalid address: Bad scheme"},
      {"http://a\x01"
       "b/",
       "invalid address: Bad hostname"},
      {"http://a\\b/", "invalid address: Bad hostname"},
      {"http://a.com/\tx", "invalid address: Bad path"},
      {std::string("http://a.com/\0x", 15), "invalid address: Malformed input to a URL function"},
      {"http:///x", "invalid address: No host part in the URL"},
  };
  for (const auto& [address, message] : cases) {
    SCOPED_TRACE(address);
    const auto url = parseUrl(address);
    // error() may only be read when there is no value, so an accepted address ends the test here.
    ASSERT_FALSE(url.has_value());
    EXPECT_EQ(url.error(), message);
  }
}

TEST(ParseUrl, RequiresASchemeAndForWebAddressesAHost) {
  for (const std::string address : {"example.com/video.mp4", "/relative", "", "http:///x",
                                    "HTTP:/x", "https:opaque", "http://:80/"}) {
    SCOPED_TRACE(address);
    EXPECT_FALSE(parseUrl(address).has_value());
  }
}

TEST(ParseUrl, AcceptsBlanksWhichTheClientSendsEscaped) {
  test::ScriptedServer server([](test::ScriptedExchange& x) { x.reply(200, {}, "ok"); });
  const std::string address = server.url("/a b/ü?c=d e#f g");
  ASSERT_TRUE(parseUrl(address).has_value());
  HttpClient client(HttpClientSettings{.noProxy = "127.0.0.1,localhost"});
  const auto answer = client.send({.url = address});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  ASSERT_EQ(server.requestCount(), 1u);
  // The fragment "#f g" is not sent, each blank becomes %20, and the two UTF-8 bytes of ü become
  // %c3%bc.
  EXPECT_EQ(server.requests()[0].target, "/a%20b/%c3%bc?c=d%20e");  // curl escapes the rest
}

}  // namespace
}  // namespace fennex::net
