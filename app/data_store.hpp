#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/context_slot.hpp"
#include "app/records.hpp"

namespace fennex {

// How downloads are named: "download_NNN.ext", or after the work ("<author>_<title>_NNN.ext").
enum class FileNaming { number, work };

// The per-user data store: the API key, protected for the user in "credentials", the history of
// the last 50 parsed links in "history.json" and the user's settings in "settings.json", all in one
// folder.
class DataStore {
 public:
  DataStore(std::filesystem::path folder, const ContextSlot& context);
  DataStore(const DataStore&) = delete;
  DataStore& operator=(const DataStore&) = delete;

  // Start-up: the stored key becomes the key in use.
  void loadKey();
  // The key in use: as last saved in this run, or as stored when the run began.
  std::string apikey() const;

  std::expected<void, std::string> setApikey(const std::string& key);
  // The stored key, trimmed of white space; empty when there is none or it cannot be opened.
  std::string storedApikey() const;

  std::expected<void, std::string> saveHistory(const std::string& link);
  std::optional<std::vector<HistoryItem>> loadHistory() const;
  std::expected<void, std::string> clearHistory();

  // The naming kept in "settings.json"; number when there is none or it cannot be read.
  FileNaming fileNaming() const;
  // Saves the naming at once, replacing "settings.json" atomically.
  std::expected<void, std::string> setFileNaming(FileNaming naming);

  // Whether a batch skips files saved before (true when unset), puts each work's files in a folder
  // of their own (false when unset), and whether the page may read the clipboard (false when
  // unset). Each setter saves at once, keeping the file's other settings.
  bool skipSaved() const;
  std::expected<void, std::string> setSkipSaved(bool skip);
  bool folderPerWork() const;
  std::expected<void, std::string> setFolderPerWork(bool perWork);
  bool readClipboard() const;
  std::expected<void, std::string> setReadClipboard(bool read);

 private:
  std::filesystem::path credentialsFile() const;
  std::filesystem::path historyFile() const;
  std::filesystem::path settingsFile() const;
  // The settings file's object; empty when it is missing, unreadable or no object.
  nlohmann::ordered_json readSettings() const;
  bool flag(std::string_view key, bool unset) const;
  // Reads the file, sets `key` and replaces the file, all under the settings lock, so that no
  // setting erases another.
  std::expected<void, std::string> writeSetting(std::string_view key, nlohmann::ordered_json value);

  const std::filesystem::path folder_;
  const ContextSlot& context_;

  // Guards apikey_ and the credentials file. Never held together with historyMutex_.
  mutable std::mutex apikeyMutex_;
  std::string apikey_;
  // Guards history.json from read to write.
  mutable std::mutex historyMutex_;
  // Guards settings.json. Never held together with either lock above.
  mutable std::mutex settingsMutex_;
};

}  // namespace fennex
