/*
 * Sets the User-Agent unconditionally, then derives the Referer from the request's own URL if that
 * parses.
 */
#include "app/browser_request.hpp"

#include <string>

#include "net/url.hpp"

namespace fennex {

void askAsABrowser(net::HttpRequest& request) {
  request.headers.set("User-Agent", std::string(kBrowserUserAgent));
  if (auto url = net::parseUrl(request.url)) {
    request.headers.set("Referer", net::originOf(*url) + "/");
  }
}

}  // namespace fennex
