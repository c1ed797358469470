#pragma once

#include <mutex>
#include <string>

#include "app/context_slot.hpp"
#include "app/data_store.hpp"
#include "app/library_record.hpp"
#include "app/records.hpp"
#include "net/http_client.hpp"

namespace fennex {

// The conversation with the parsing service: a parse posts the link with the key in use and, on
// success, records the link in the history and its work in the record; readiness is a GET of the
// service's base address.
class ParseClient {
 public:
  ParseClient(net::HttpClient& client, DataStore& store, LibraryRecord& record,
              const ContextSlot& context);
  ParseClient(const ParseClient&) = delete;
  ParseClient& operator=(const ParseClient&) = delete;

  // Start-up: the service's base address, without a trailing "/". Until then every parse fails and
  // the service is not ready.
  void useService(std::string baseAddress);

  // The service's answer, or the empty record after an AppError.
  Response parse(const std::string& link);
  bool isReady();

 private:
  Response ask(const std::string& link);
  std::string serviceAddress() const;

  net::HttpClient& client_;
  DataStore& store_;
  LibraryRecord& record_;
  const ContextSlot& context_;

  mutable std::mutex serviceAddressMutex_;  // guards serviceAddress_
  std::string serviceAddress_;
};

}  // namespace fennex
