#include <gtest/gtest.h>

#include "net/url.hpp"

namespace fennex::net {
namespace {

struct Parts {
  std::string address;
  std::string scheme;
  std::string host;
  std::string port;
  std::string origin;
};

TEST(ParseUrl, SplitsAddressesKeepingTheHostAsWritten) {
  const Parts cases[] = {
      {"HTTP://Example.COM:8080/path?q=1#top", "http", "Example.COM", "8080",
       "http://Example.COM:8080"},
      {"https://user:pw@cdn.example.com/v.mp4", "https", "cdn.example.com", "",
       "https://cdn.example.com"},
      {"http://[::1]:9000/x", "http", "[::1]", "9000", "http://[::1]:9000"},
      {"http://127.0.0.1/", "http", "127.0.0.1", "", "http://127.0.0.1"},
      {"https://例子.cn/a b?c=d e", "https", "例子.cn", "", "https://例子.cn"},
      {"ftp://files.example/x", "ftp", "files.example", "", "ftp://files.example"},
      {"http://a.com:/x", "http", "a.com", "", "http://a.com:"},
  };
  for (const auto& expected : cases) {
    SCOPED_TRACE(expected.address);
    const auto url = parseUrl(expected.address);
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_EQ(url->scheme, expected.scheme);
    EXPECT_EQ(url->host, expected.host);
    EXPECT_EQ(url->port, expected.port);
    EXPECT_EQ(url->full, expected.address);
    EXPECT_EQ(originOf(*url), expected.origin);
  }
}

TEST(ParseUrl, RejectsWhatGoRejectsWithItsWording) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://a b/x", R"(parse "http://a b/x": invalid character " " in host name)"},
      {"http://exa{mple.com/",
       R"(parse "http://exa{mple.com/": invalid character "{" in host name)"},
      {"http://a.com:abc/", R"(parse "http://a.com:abc/": invalid port ":abc" after host)"},
      {"http://[::1/x", R"(parse "http://[::1/x": missing ']' in host)"},
      {"http://a.com/%zz", R"(parse "http://a.com/%zz": invalid URL escape "%zz")"},
      {"http://%41.com/", R"(parse "http://%41.com/": invalid URL escape "%41")"},
      {"http://a.com/x#%z", R"(parse "http://a.com/x#%z": invalid URL escape "%z")"},
      {"://x", R"(parse "://x": missing protocol scheme)"},
      {"http://a\x01"
       "b/",
       R"(parse "http://a\x01b/": net/url: invalid control character in URL)"},
      {"http://a\\b/", R"(parse "http://a\\b/": invalid character "\\" in host name)"},
  };
  for (const auto& [address, message] : cases) {
    SCOPED_TRACE(address);
    const auto url = parseUrl(address);
    ASSERT_FALSE(url.has_value());
    EXPECT_EQ(url.error(), message);
  }
}

TEST(ParseUrl, RequiresASchemeAndForWebAddressesAHost) {
  for (const std::string address :
       {"example.com/video.mp4", "/relative", "", "http:///x", "https:opaque", "http://:80/"}) {
    SCOPED_TRACE(address);
    EXPECT_FALSE(parseUrl(address).has_value());
  }
}

}  // namespace
}  // namespace fennex::net
