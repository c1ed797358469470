#pragma once

#include <expected>
#include <filesystem>
#include <string>

// The per-user folder that holds the stored key and the history.
namespace fennex::platform {

// "<base>/Fennex", where base is APPDATA when set and non-empty (on Windows the only base), else
// $XDG_DATA_HOME, else $HOME/.local/share; the relative "Fennex" when none of them is set. Read
// from the environment on every call, never cached.
std::filesystem::path dataFolder();

// Creates `folder` and any missing parents, all readable by the user alone; an existing folder is
// no error. On Linux they are 0700, and a folder left wider by an older version is narrowed to
// 0700; on Windows they inherit the user profile's private access rules. Returns the folder, or the
// system's error text ("mkdir /x/Fennex: permission denied").
std::expected<std::filesystem::path, std::string> createPrivateFolder(
    const std::filesystem::path& folder);

}  // namespace fennex::platform
