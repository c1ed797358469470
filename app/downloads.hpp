#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "app/context_slot.hpp"
#include "app/media_probe.hpp"
#include "net/http_client.hpp"

namespace fennex {

// Saving media: one address to a file the user names, or every address of a work into a folder
// the user picks, five transfers at a time. There is one per process, so its batch flag is the
// process's one.
class Downloads {
 public:
  Downloads(net::HttpClient& client, const MediaProbe& probe, const ContextSlot& context);
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;

  // Asks where to save "download_NNN.mp4" (or .jpg), fetches the address there and shows the
  // file. Cancelling the dialog is no error; every failure is also raised as AppError.
  std::expected<void, std::string> downloadFile(const std::string& link, std::int64_t number);
  // Asks for a folder and saves every address in it; returns once every transfer has ended.
  void batchDownloadFiles(const std::vector<std::string>& links);

 private:
  std::expected<void, std::string> saveOne(const std::string& link, std::int64_t number);

  net::HttpClient& client_;
  const MediaProbe& probe_;
  const ContextSlot& context_;

  // One batch at a time; taken by one atomic test-and-set.
  std::atomic<bool> batchDownloadRunning_{false};
};

}  // namespace fennex
