#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/shell_context.hpp"

namespace fennex::bench {

// The shell as the benchmark driver needs it: no page to send events to, no dialogs to show.
class SilentContext final : public Context {
 public:
  void emit(std::string_view, nlohmann::ordered_json) override {}
  std::expected<std::string, std::string> saveFileDialog(const SaveDialogOptions&) override {
    return std::unexpected(std::string("no dialogs in the benchmark driver"));
  }
  std::expected<std::string, std::string> chooseFolderDialog(const FolderDialogOptions&) override {
    return std::unexpected(std::string("no dialogs in the benchmark driver"));
  }
  std::expected<std::string, std::string> readClipboardText() override { return std::string(); }
};

}  // namespace fennex::bench
