#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/download_progress.hpp"
#include "net/http_client.hpp"

// One file moved from an address to the disk: retried while a retry can help, written under
// "<name>.part" and given its name only once whole, so that a media name never holds a partial
// file.
namespace fennex {

// The user's sentences for a failed file, each followed by the reason.
inline constexpr const char* kDownloadFailed = "下载失败: ";
inline constexpr const char* kCreateFailed = "文件创建失败: ";
inline constexpr const char* kWriteFailed = "写入失败: ";

// Pauses before the second and later tries of a transfer whose failure another try may cure.
struct RetrySchedule {
  std::vector<std::chrono::milliseconds> delays{std::chrono::seconds(1), std::chrono::seconds(3)};
};

struct TransferPlan {
  // The file's name once whole, given the answer's headers: the path the user chose, or the
  // batch folder joined with a name that may follow the answer's type.
  std::function<std::filesystem::path(const net::HttpHeaders&)> targetFor;
  // true: replace whatever has that name (the user confirmed it). false: never replace; when the
  // name, or its ".part", is taken the next "name (n).ext" is used.
  bool replace = false;
  // Creates the target's folder, when missing, just before the file: a work's folder appears with
  // its first file.
  bool makeFolder = false;
};

struct TransferResult {
  FileState state = FileState::failed;  // done, failed or cancelled
  std::string error{};                  // failed: the user's sentence, prefix and reason
  std::string reason{};                 // failed: the reason alone
  std::filesystem::path saved{};        // done: where the file is
};

// Moves `link` to the disk as `plan` says, telling `progress` of the bytes as they arrive. A
// triggered `stop` ends it within moments, removing its ".part"; it then ends cancelled.
TransferResult runTransfer(net::HttpClient& client, const std::string& link,
                           const TransferPlan& plan, const RetrySchedule& retries,
                           std::stop_token stop, FileProgress& progress);

}  // namespace fennex
