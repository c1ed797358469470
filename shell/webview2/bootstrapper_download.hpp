#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace fennex::shell::webview2 {

// Downloads `url` (http or https; redirects followed) into `target`, replacing it. Only a 200
// answer counts; the error text is for the user. Each network step gives up after `stepLimit`, so
// a silent network ends in an error, not a hang. A partly written file is left for the caller,
// which owns the name.
std::expected<void, std::string> downloadBootstrapper(
    std::string_view url, const std::filesystem::path& target,
    std::chrono::milliseconds stepLimit = std::chrono::seconds(30));

}  // namespace fennex::shell::webview2
