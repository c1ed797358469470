#pragma once

#include <openssl/types.h>

#include <memory>
#include <string>

#include "support/temp_folder.hpp"

namespace fennex::test {

// A throw-away certificate authority and a server certificate for "localhost" and 127.0.0.1 that
// it signed, made with OpenSSL when first asked for and written as PEM files to a fresh
// temporary folder, removed at exit. A client trusts the authority through `caFile()`
// (HttpClientSettings::caFile); a server wraps accepted sockets with `serverContext()`.
class TestTls {
 public:
  // The process's one set, made on first use (thread-safe).
  static const TestTls& instance();

  TestTls(const TestTls&) = delete;
  TestTls& operator=(const TestTls&) = delete;
  ~TestTls() = default;

  const std::string& caFile() const { return caFile_; }
  const std::string& certificateFile() const { return certificateFile_; }
  const std::string& keyFile() const { return keyFile_; }
  // Holds the server certificate and key; shared by every TLS server of the process.
  SSL_CTX* serverContext() const { return serverContext_.get(); }

 private:
  struct ContextDeleter {
    void operator()(SSL_CTX* context) const;
  };

  TestTls();

  TempFolder folder_{"fennex-test-tls"};
  std::string caFile_;
  std::string certificateFile_;
  std::string keyFile_;
  std::unique_ptr<SSL_CTX, ContextDeleter> serverContext_;
};

}  // namespace fennex::test
