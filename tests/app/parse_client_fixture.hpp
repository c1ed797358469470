#pragma once

// The parse client tests' fixture: the parse client over a data store of the test's own, and
// scripted services that answer the parse path.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "app/context_slot.hpp"
#include "app/data_store.hpp"
#include "app/library_record.hpp"
#include "app/parse_client.hpp"
#include "net/http_client.hpp"
#include "support/loopback_client.hpp"
#include "support/recording_context.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_folder.hpp"

namespace fennex::parse_client_test {

using test::ScriptedExchange;
using test::ScriptedServer;
using testing::RecordedEvent;
using testing::RecordingContext;

inline constexpr const char* kFailed = "请求失败,请检查网络连接";

// A private data folder, and a client of the test's own set up for loopback servers (trusting the
// test's authority on Linux).
class ParseClientTest : public ::testing::Test {
 protected:
  void storePlainKey(const std::string& key) {
    std::filesystem::create_directories(data_ / "Fennex");
    std::ofstream(data_ / "Fennex" / "credentials", std::ios::binary) << key;
  }

  // Serves "/" with 200 and the parse path with `answer`.
  static ScriptedServer::Handler service(std::function<void(ScriptedExchange&)> answer) {
    return [answer](ScriptedExchange& x) {
      if (x.request().path == "/v3/p") return answer(x);
      x.reply(200, {}, "ok");
    };
  }

  // The parse client over a store in the data folder.
  struct Parsing {
    Parsing(net::HttpClient& client, const std::filesystem::path& folder)
        : store(folder, context), record(folder), parser(client, store, record, context) {}
    ContextSlot context;
    DataStore store;
    LibraryRecord record;
    ParseClient parser;
  };

  std::unique_ptr<Parsing> notStarted() {
    return std::make_unique<Parsing>(client_, data_ / "Fennex");
  }
  // As the start-up hook leaves them.
  std::unique_ptr<Parsing> started(const std::string& serviceUrl, Context& ctx) {
    auto parsing = notStarted();
    parsing->context.publish(ctx);
    parsing->store.loadKey();
    parsing->record.open();
    parsing->parser.useService(serviceUrl);
    return parsing;
  }
  std::unique_ptr<Parsing> started(const std::string& serviceUrl) {
    return started(serviceUrl, ctx_);
  }

  const test::TempFolder scratch_{"fennex-parse"};
  const std::filesystem::path data_ = scratch_.path();
  RecordingContext ctx_;
  net::HttpClient client_{test::loopbackClientSettings()};
};

}  // namespace fennex::parse_client_test
