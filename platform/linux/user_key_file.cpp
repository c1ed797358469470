/*
 * Keeps the key text in protection.key in the data folder, written with read and write permission
 * for the owner only.
 */
#include "platform/linux/user_key_file.hpp"

#include "platform/atomic_file.hpp"
#include "platform/data_folder.hpp"

namespace fennex::platform::user_key_file {

std::filesystem::path location() {
  return dataFolder() / "protection.key";
}

std::optional<std::string> read() {
  auto text = readWholeFile(location());
  // The reason for a failed read is dropped; the caller sees only nullopt.
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::expected<void, std::string> write(const std::string& text) {
  auto folder = createPrivateFolder(dataFolder());
  // Without the folder nothing is written, and its error is passed on.
  if (!folder) return std::unexpected(folder.error());
  return replaceFileAtomically(
      *folder / "protection.key", text,
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace fennex::platform::user_key_file
