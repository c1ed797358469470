#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

// The data-protection key kept in a private file when no Secret Service is at hand.
namespace fennex::platform::user_key_file {

// "<data folder>/protection.key".
std::filesystem::path location();

// The file's text, or nothing when it is missing or unreadable.
std::optional<std::string> read();

// Writes the text (0600), creating the data folder when needed.
std::expected<void, std::string> write(const std::string& text);

}  // namespace fennex::platform::user_key_file
