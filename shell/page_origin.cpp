#include <string_view>

#include "shell/desktop_shell.hpp"

namespace fennex::shell {

bool isPageOrigin(std::string_view uri) {
  const std::string_view origin = kPageOrigin;
  // The origin must end exactly at the path: "app://localhost.evil/" is someone else.
  return uri.starts_with(origin) && uri.size() > origin.size() && uri[origin.size()] == '/';
}

}  // namespace fennex::shell
