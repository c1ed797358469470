#include "codec/form.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/uri_component.hpp"

namespace fennex::codec {
namespace {

// Awkward inputs with their form encoding (blank as "+", everything but letters, digits and - _ . ~
// escaped; taken from Python's quote_plus(s, safe='')) and their URI-component encoding (taken from
// node's encodeURIComponent). The page encodes the proxy's link with encodeURIComponent;
// test::encodeUriComponent stands in for it.
struct EncodeCase {
  std::string input;
  std::string form;
  std::string uriComponent;
};

const EncodeCase kEncodeCases[] = {
    {"", "", ""},
    {"a b", "a+b", "a%20b"},
    {"a&b=c", "a%26b%3Dc", "a%26b%3Dc"},
    {"#/%+", "%23%2F%25%2B", "%23%2F%25%2B"},
    {"-_.~", "-_.~", "-_.~"},
    {"!*'()", "%21%2A%27%28%29", "!*'()"},
    {"?x=1;y=2@:$,", "%3Fx%3D1%3By%3D2%40%3A%24%2C", "%3Fx%3D1%3By%3D2%40%3A%24%2C"},
    {"中文", "%E4%B8%AD%E6%96%87", "%E4%B8%AD%E6%96%87"},
    {"😀", "%F0%9F%98%80", "%F0%9F%98%80"},
    {"\u2028", "%E2%80%A8", "%E2%80%A8"},
    {std::string("\0\x1f\x7f", 3), "%00%1F%7F", "%00%1F%7F"},
    {"\xFF\xE4\xB8", "%FF%E4%B8", "%FF%E4%B8"},  // invalid UTF-8 goes byte by byte
    {"https://v.douyin.com/iAbC1/ 复制此链接",
     "https%3A%2F%2Fv.douyin.com%2FiAbC1%2F+%E5%A4%8D%E5%88%B6%E6%AD%A4%E9%93%BE%E6%8E%A5",
     "https%3A%2F%2Fv.douyin.com%2FiAbC1%2F%20%E5%A4%8D%E5%88%B6%E6%AD%A4%E9%93%BE%E6%8E%A5"},
};

std::string curlUnescape(const std::string& text) {
  int length = 0;
  std::unique_ptr<char, decltype(&curl_free)> decoded(
      curl_easy_unescape(nullptr, text.c_str(), static_cast<int>(text.size()), &length),
      &curl_free);
  return decoded ? std::string(decoded.get(), static_cast<std::size_t>(length)) : "<failed>";
}

TEST(Form, EncodersMatchGoAndJavaScript) {
  for (const auto& c : kEncodeCases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    EXPECT_EQ(formEncode(c.input), c.form);
    EXPECT_EQ(test::encodeUriComponent(c.input), c.uriComponent);
  }
}

TEST(Form, EncodedValuesDecodeBackToTheSameBytes) {
  for (const auto& c : kEncodeCases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    const QueryPairs viaForm = decodeQuery("link=" + formEncode(c.input) + "&x=1");
    const QueryPairs viaUri = decodeQuery("link=" + test::encodeUriComponent(c.input) + "&x=1");
    const QueryPairs expected = {{"link", c.input}, {"x", "1"}};
    EXPECT_EQ(viaForm, expected);
    EXPECT_EQ(viaUri, expected);
    // libcurl as an independent decoder (it leaves "+" alone, which encodeUriComponent never
    // writes).
    EXPECT_EQ(curlUnescape(test::encodeUriComponent(c.input)), c.input);
  }
}

TEST(Form, DecodeQueryFollowsParseQuery) {
  const std::pair<std::string, QueryPairs> cases[] = {
      {"", {}},
      {"link=a&link=b", {{"link", "a"}, {"link", "b"}}},
      {"a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},
      {"a=1;b=2&c=3", {{"c", "3"}}},  // a pair holding ";" is dropped whole
      {"a=%zz&b=2", {{"b", "2"}}},    // malformed escape drops its pair only
      {"a=%4&b", {{"b", ""}}},
      {"a=%&%41=x", {{"A", "x"}}},
      {"k", {{"k", ""}}},
      {"=v", {{"", "v"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"q=a+b%2Bc%20d", {{"q", "a b+c d"}}},
      {"x=%e4%b8%ad", {{"x", "中"}}},  // lower-case hex is fine
      {"x=%00", {{"x", std::string(1, '\0')}}},
      {"link=https%3A%2F%2Fh%2Fv.mp4%3Fa%3D1%26b%3D%252B", {{"link", "https://h/v.mp4?a=1&b=%2B"}}},
  };
  for (const auto& [query, pairs] : cases) {
    SCOPED_TRACE(query);
    EXPECT_EQ(decodeQuery(query), pairs);
  }
}

TEST(Form, FirstQueryValue) {
  EXPECT_EQ(firstQueryValue("link=a&link=b", "link"), "a");
  EXPECT_EQ(firstQueryValue("x=1&link=", "link"), "");
  EXPECT_EQ(firstQueryValue("link=%zz&link=b", "link"), "b");
  EXPECT_EQ(firstQueryValue("Link=a&links=b", "link"), std::nullopt);
}

}  // namespace
}  // namespace fennex::codec
