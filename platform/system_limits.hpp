#pragma once

#include <cstddef>
#include <optional>

// Limits the system puts on files, and how the program meets them.
namespace fennex::platform {

// The longest path, in UTF-16 units, that the system's plain file calls accept: 259 on Windows
// (MAX_PATH with its NUL). None on Linux, which limits each name in a path rather than the whole.
std::optional<std::size_t> longestPathUnits();

// Makes a write past the process's file-size limit fail with an error instead of ending the
// process: Linux ignores SIGXFSZ. Windows has no such signal; nothing to do there.
void failWritesPastFileSizeLimit();

}  // namespace fennex::platform
