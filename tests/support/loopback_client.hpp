#pragma once

#include "net/http_client.hpp"

#ifndef _WIN32
#include "support/test_tls.hpp"
#endif

namespace fennex::test {

// A client for the tests' own servers on 127.0.0.1: no proxy from the environment, and on Linux
// trust in the test authority (made with OpenSSL, so Linux-only) for the TLS cases.
inline net::HttpClientSettings loopbackClientSettings() {
  net::HttpClientSettings settings{.noProxy = "127.0.0.1,localhost"};
#ifndef _WIN32
  settings.caFile = TestTls::instance().caFile();
#endif
  return settings;
}

}  // namespace fennex::test
