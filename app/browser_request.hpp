#pragma once

#include <string_view>

#include "net/http_client.hpp"

// How the program asks media hosts for their files: as a desktop browser showing the host's own
// site would, since some hosts refuse anything else.
namespace fennex {

inline constexpr std::string_view kBrowserUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/144.0.0.0 Safari/537.36";

// Sets the browser's User-Agent and, as Referer, the address's own origin followed by "/". An
// address that does not parse gets the User-Agent alone (the exchange will fail on it anyway).
void askAsABrowser(net::HttpRequest& request);

}  // namespace fennex
