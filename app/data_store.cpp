/*
 * Keeps the key, the history and the settings in three files of one folder, each file behind a
 * mutex of its own. Writers follow one path: make sure the folder exists, take the lock, replace
 * the file atomically, and return the first error met. The key also lives in memory, where loadKey
 * puts it at start-up and setApikey renews it, so apikey() needs no file access. History and
 * settings are read from disk on each request, so there is no cached copy to keep in step.
 */
#include "app/data_store.hpp"

#include <cstdio>
#include <ctime>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/history_hash.hpp"
#include "base/calendar_time.hpp"
#include "base/utf8.hpp"
#include "platform/atomic_file.hpp"
#include "platform/data_folder.hpp"
#include "platform/data_protection.hpp"

namespace fennex {
namespace {

constexpr std::string_view kCredentialsFile = "credentials";
constexpr std::string_view kHistoryFile = "history.json";
constexpr std::string_view kSettingsFile = "settings.json";
constexpr std::string_view kFileNamingKey = "fileNaming";
constexpr std::string_view kSkipSavedKey = "skipSaved";
constexpr std::string_view kFolderPerWorkKey = "folderPerWork";
constexpr std::string_view kReadClipboardKey = "readClipboard";
constexpr std::size_t kHistoryLimit = 50;

// Read and write for the owner alone, 0600 in octal; the history's mode adds reading for group and
// others, which makes 0644.
constexpr auto kCredentialsMode =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
constexpr auto kHistoryMode =
    kCredentialsMode | std::filesystem::perms::group_read | std::filesystem::perms::others_read;
// Nothing secret in the settings either.
constexpr auto kSettingsMode = kHistoryMode;

// Length of the Unicode white-space character that `text` starts with, or 0. The set is the one
// of Unicode's White_Space property.
std::size_t leadingSpace(std::string_view text) {
  if (text.empty()) return 0;
  const auto [c, length, wellFormed] = base::decodeUtf8(text, 0, base::Utf8Repair::eachByte);
  return wellFormed && base::isWhiteSpace(c) ? length : 0;
}

// Length of the white-space character that `text` ends with, or 0.
std::size_t trailingSpace(std::string_view text) {
  // White_Space characters take at most three bytes in UTF-8, so three suffixes are enough. For a
  // text ending in U+3000 (E3 80 80), lengths 1 and 2 begin with a continuation byte and fail, and
  // length 3 matches. Requiring the full length stops a space followed by other bytes from
  // counting.
  for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    if (leadingSpace(text.substr(text.size() - length)) == length) return length;
  }
  return 0;
}

// Each turn removes one whole character, so a multi-byte space is not cut in half. Both helpers
// return 0 for empty text, which ends the loops when the text is all white space.
std::string trimSpace(std::string_view text) {
  while (std::size_t n = leadingSpace(text)) text.remove_prefix(n);
  while (std::size_t n = trailingSpace(text)) text.remove_suffix(n);
  return std::string(text);
}

// Local time as "2025-03-07 09:05:00".
std::string localTimeNow() {
  std::time_t now = std::time(nullptr);
  const std::tm local = localCalendarTime(now);
  char text[32];
  // A date with a four-digit year takes 19 characters, which fits the 32 with the terminator;
  // strftime's result leaves the terminator out.
  std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(text, length);
}

// The settings file's object; an empty object for a file that is missing, unreadable or holds
// something else, whose settings then read as unset.
nlohmann::ordered_json settingsFrom(const std::expected<std::string, platform::FileError>& text) {
  if (!text) return nlohmann::ordered_json::object();
  // With exceptions off, malformed JSON gives a discarded value, which is no object and so falls
  // to the test below.
  auto settings = nlohmann::ordered_json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!settings.is_object()) return nlohmann::ordered_json::object();
  return settings;
}

}  // namespace

DataStore::DataStore(std::filesystem::path folder, const ContextSlot& context)
    : folder_(std::move(folder)), context_(context) {}

std::filesystem::path DataStore::credentialsFile() const {
  return folder_ / kCredentialsFile;
}

std::filesystem::path DataStore::historyFile() const {
  return folder_ / kHistoryFile;
}

std::filesystem::path DataStore::settingsFile() const {
  return folder_ / kSettingsFile;
}

void DataStore::loadKey() {
  // storedApikey takes apikeyMutex_ itself, and std::mutex is not recursive, so the key must be
  // read before the lock below.
  std::string key = storedApikey();
  std::lock_guard lock(apikeyMutex_);
  apikey_ = std::move(key);
}

std::string DataStore::apikey() const {
  std::lock_guard lock(apikeyMutex_);
  return apikey_;
}

std::expected<void, std::string> DataStore::setApikey(const std::string& key) {
  auto folder = platform::createPrivateFolder(folder_);
  if (!folder) return std::unexpected(folder.error());

  std::lock_guard lock(apikeyMutex_);
  // Sealing and writing both come before apikey_ changes, so when either fails the key in use
  // stays the one that was in use before.
  auto sealed = platform::protectForUser(key);
  if (!sealed) return std::unexpected(sealed.error());
  auto written = platform::replaceFileAtomically(credentialsFile(), *sealed, kCredentialsMode);
  if (!written) return written;
  context_.emit("AppSuccess", "密钥已保存");
  apikey_ = key;
  return {};
}

std::string DataStore::storedApikey() const {
  std::expected<std::string, platform::FileError> stored;
  {
    // The lock covers the file read alone; opening and trimming the key below work on a local
    // copy.
    std::lock_guard lock(apikeyMutex_);
    stored = platform::readWholeFile(credentialsFile());
  }
  if (!stored) return {};

  platform::Unprotected key = platform::unprotectForUser(*stored);
  switch (key.status) {
    case platform::Unprotected::Status::opened:
    // Contents that were not protected are taken as the key's plain text and trimmed like an
    // opened key.
    case platform::Unprotected::Status::notProtected:
      return trimSpace(key.text);
    case platform::Unprotected::Status::cannotOpen:
      break;
  }
  // Its bytes are no key: sending them would only be refused by the service.
  std::fprintf(stderr, "stored API key cannot be opened by this user; using no key\n");
  return {};
}

std::expected<void, std::string> DataStore::saveHistory(const std::string& link) {
  auto folder = platform::createPrivateFolder(folder_);
  if (!folder) return std::unexpected(folder.error());

  std::lock_guard lock(historyMutex_);
  std::vector<HistoryItem> items;
  if (auto text = platform::readWholeFile(historyFile())) {
    items = decodeHistory(*text).value_or(std::vector<HistoryItem>{});
  }
  // The link's earlier entry goes first, so saving it again moves it to the front with a new hash
  // and time instead of listing it twice.
  std::erase_if(items, [&](const HistoryItem& item) { return item.url == link; });

  HistoryItem entry{.hash = newHistoryHash(items), .url = link, .time = localTimeNow()};
  items.insert(items.begin(), std::move(entry));
  // New entries go in at the front, so the cut drops the oldest: 50 items and a new link make 51,
  // and the last one goes. A repeated link stays at 50, as its earlier entry was erased.
  if (items.size() > kHistoryLimit) items.resize(kHistoryLimit);

  return platform::replaceFileAtomically(historyFile(), encodeHistory(items), kHistoryMode);
}

std::optional<std::vector<HistoryItem>> DataStore::loadHistory() const {
  std::lock_guard lock(historyMutex_);
  auto text = platform::readWholeFile(historyFile());
  if (!text) {
    // A missing file means that nothing was saved yet and gives an empty list; another read error
    // gives nullopt, so callers can tell the two apart.
    if (text.error().notFound()) return std::vector<HistoryItem>{};
    return std::nullopt;
  }
  return decodeHistory(*text);
}

std::expected<void, std::string> DataStore::clearHistory() {
  auto folder = platform::createPrivateFolder(folder_);
  if (!folder) return std::unexpected(folder.error());
  {
    // The inner scope releases the lock before the success event is emitted, so the event's
    // handling cannot hold up other history calls.
    std::lock_guard lock(historyMutex_);
    auto written = platform::replaceFileAtomically(historyFile(), encodeHistory({}), kHistoryMode);
    if (!written) return written;
  }
  context_.emit("AppSuccess", "历史记录已清空");
  return {};
}

nlohmann::ordered_json DataStore::readSettings() const {
  std::expected<std::string, platform::FileError> text;
  {
    std::lock_guard lock(settingsMutex_);
    text = platform::readWholeFile(settingsFile());
  }
  return settingsFrom(text);
}

FileNaming DataStore::fileNaming() const {
  // A file the user or another version damaged gives the default naming, not an error.
  const nlohmann::ordered_json settings = readSettings();
  const auto naming = settings.find(kFileNamingKey);
  // Only the exact string "work" selects naming by work; a number, null or another word falls
  // through to the default.
  if (naming != settings.end() && naming->is_string() && *naming == "work") {
    return FileNaming::work;
  }
  return FileNaming::number;
}

std::expected<void, std::string> DataStore::setFileNaming(FileNaming naming) {
  return writeSetting(kFileNamingKey, naming == FileNaming::work ? "work" : "number");
}

bool DataStore::flag(std::string_view key, bool unset) const {
  const nlohmann::ordered_json settings = readSettings();
  const auto value = settings.find(key);
  // A value of another type, such as the string "true", counts as unset. The is_boolean test also
  // keeps get<bool> from throwing.
  return value != settings.end() && value->is_boolean() ? value->get<bool>() : unset;
}

bool DataStore::skipSaved() const {
  return flag(kSkipSavedKey, true);
}

std::expected<void, std::string> DataStore::setSkipSaved(bool skip) {
  return writeSetting(kSkipSavedKey, skip);
}

bool DataStore::folderPerWork() const {
  return flag(kFolderPerWorkKey, false);
}

std::expected<void, std::string> DataStore::setFolderPerWork(bool perWork) {
  return writeSetting(kFolderPerWorkKey, perWork);
}

bool DataStore::readClipboard() const {
  return flag(kReadClipboardKey, false);
}

std::expected<void, std::string> DataStore::setReadClipboard(bool read) {
  return writeSetting(kReadClipboardKey, read);
}

std::expected<void, std::string> DataStore::writeSetting(std::string_view key,
                                                         nlohmann::ordered_json value) {
  auto folder = platform::createPrivateFolder(folder_);
  if (!folder) return std::unexpected(folder.error());

  std::lock_guard lock(settingsMutex_);
  // The file is read again under the lock that also covers the replacement. If two setters both
  // read first and wrote afterwards, the second write would undo the first one's change.
  nlohmann::ordered_json settings = settingsFrom(platform::readWholeFile(settingsFile()));
  settings[std::string(key)] = std::move(value);
  return platform::replaceFileAtomically(settingsFile(), settings.dump(), kSettingsMode);
}

}  // namespace fennex
