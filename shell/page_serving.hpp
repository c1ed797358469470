#pragma once

#include <span>
#include <string_view>

#include "shell/page_files.hpp"

// How the embedded page is served, the same under every web view.
namespace fennex::shell {

// What the page needs and nothing else: its own files, inline images, thumbnails and video from
// the loopback server.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: http://localhost:*; media-src http://localhost:* http://127.0.0.1:*; "
    "connect-src 'self'; "
    "font-src 'self' data:; object-src 'none'; frame-src 'none'; base-uri 'none'; form-action "
    "'none'";

struct PageAnswer {
  int status = 404;
  std::string_view mimeType;
  std::span<const unsigned char> bytes;
};

// The answer to a request for `uri`: the page file its path names within the app's own origin
// ("/" is the start document; query and fragment do not count), else a plain-text 404.
PageAnswer answerPageRequest(std::span<const PageFile> files, std::string_view uri);

}  // namespace fennex::shell
