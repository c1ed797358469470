/*
 * Answers a request from the page files held in memory; the answer only views the caller's bytes
 * or a static literal, so it holds no copy.
 */
#include "shell/page_serving.hpp"

#include <string_view>

#include "shell/desktop_shell.hpp"

namespace fennex::shell {

PageAnswer answerPageRequest(std::span<const PageFile> files, std::string_view uri) {
  static constexpr std::string_view kNotFound = "404 page not found\n";
  PageAnswer notFound{404,
                      "text/plain; charset=utf-8",
                      {reinterpret_cast<const unsigned char*>(kNotFound.data()), kNotFound.size()}};
  if (!isPageOrigin(uri)) return notFound;
  std::string_view path = uri.substr(std::string_view(kPageOrigin).size());
  // Without '?' or '#' the search gives npos and the path stays whole; "/index.html?v=2" becomes
  // "/index.html".
  path = path.substr(0, path.find_first_of("?#"));
  if (path == "/") path = "/index.html";
  for (const PageFile& file : files) {
    if (file.path == path) return {200, file.mimeType, file.bytes};
  }
  return notFound;
}

}  // namespace fennex::shell
