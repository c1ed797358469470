/*
 * Checks how a requested address is turned into one of the page's files or a 404 answer. A small
 * table of two files stands for the page, and each address is passed to answerPageRequest() with
 * it.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "shell/desktop_shell.hpp"
#include "shell/page_serving.hpp"

namespace fennex::shell {
namespace {

// The span only points at the text, so the text must outlive it; the string literals used here do.
std::span<const unsigned char> bytesOf(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

TEST(PageServing, ServesOnlyTheAppsOwnFilesByPath) {
  const std::vector<PageFile> files = {
      {"/index.html", "text/html; charset=utf-8", bytesOf("<!doctype html>")},
      {"/assets/app.js", "text/javascript", bytesOf("app()")},
  };
  const std::string origin = kPageOrigin;
  struct Case {
    std::string uri;
    int status;
    std::string_view body;
  };
  // "/" stands for /index.html, and a query or fragment is dropped before the lookup. Otherwise
  // the path must match exactly: a trailing slash or a ".." segment gives 404.
  const Case cases[] = {
      {origin + "/", 200, "<!doctype html>"},
      {origin + "/index.html", 200, "<!doctype html>"},
      {origin + "/assets/app.js?v=2#top", 200, "app()"},
      {origin + "/assets/app.js/", 404, ""},
      {origin + "/assets/missing.js", 404, ""},
      {origin + "/../index.html", 404, ""},
      {origin, 404, ""},
      {origin + ".evil/index.html", 404, ""},
      {"https://example.com/index.html", 404, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    const PageAnswer answer = answerPageRequest(files, c.uri);
    EXPECT_EQ(answer.status, c.status);
    const std::string_view body(reinterpret_cast<const char*>(answer.bytes.data()),
                                answer.bytes.size());
    if (c.status == 200) {
      EXPECT_EQ(body, c.body);
    } else {
      EXPECT_EQ(body, "404 page not found\n");
      EXPECT_EQ(answer.mimeType, "text/plain; charset=utf-8");
    }
  }
}

}  // namespace
}  // namespace fennex::shell
