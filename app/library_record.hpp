#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/file_naming.hpp"
#include "app/media_place.hpp"

namespace fennex {

// A file a download saved, as the record keeps it.
struct SavedFileEntry {
  WorkInfo work;     // empty when the address's work was not known
  MediaPlace place;  // number 0 when not known
  std::string address;
  std::filesystem::path path;
  std::int64_t size = 0;  // bytes
};

// What a row to be saved is: its address and, when known, its work and place in it.
struct SavedFileQuery {
  std::string address;
  WorkInfo work;
  MediaPlace place;
};

struct SavedFileFound {
  std::filesystem::path path;
  std::int64_t size = 0;

  bool operator==(const SavedFileFound&) const = default;
};

// The lasting record of every file Fennex saved and every work it parsed: "library.db" in the data
// folder (SQLite, WAL journal, the user's alone). One connection serves every thread behind one
// lock: each call is a few index look-ups, far shorter than the file transfers and parses that
// make them, and one connection needs no retrying on another's lock.
//
// A database that is not one, fails its check or has a layout this version cannot read is set
// aside as "library.db.damaged-<YYYYMMDD-HHMMSS>" and a new one started. A data folder that cannot
// be written turns the record off: writes do nothing and look-ups find nothing.
class LibraryRecord {
 public:
  explicit LibraryRecord(std::filesystem::path folder);
  LibraryRecord(const LibraryRecord&) = delete;
  LibraryRecord& operator=(const LibraryRecord&) = delete;
  ~LibraryRecord();

  // Start-up: opens or creates the database. Until then the record is off.
  void open();
  // Closes the database (its journal merged back); the record is off until opened again.
  void close();
  bool isOn() const;
  // Whether open() set a damaged database aside since the last call; true once per damage.
  bool takeDamageNotice();

  void recordSavedFile(const SavedFileEntry& entry);
  void recordParsedWork(const std::string& link, const WorkInfo& work);
  // Forgets every parsed work (the saved files stay).
  void clearParsedWorks();

  // The newest saved file with the same address, or of the same work (same platform and author,
  // a non-empty title) at the same kind and number.
  std::optional<SavedFileFound> savedFileFor(const SavedFileQuery& query) const;
  // savedFileFor for each query, in one transaction.
  std::vector<std::optional<SavedFileFound>> savedFilesFor(
      std::span<const SavedFileQuery> queries) const;
  // The work of the newest parse of this link.
  std::optional<WorkInfo> parsedWorkFor(const std::string& link) const;
  // parsedWorkFor for each link, in one transaction.
  std::vector<std::optional<WorkInfo>> parsedWorksFor(std::span<const std::string> links) const;

 private:
  struct Database;

  std::filesystem::path file() const;

  const std::filesystem::path folder_;
  mutable std::mutex mutex_;            // guards database_, its statements and damaged_
  std::unique_ptr<Database> database_;  // null while the record is off
  bool damaged_ = false;
};

}  // namespace fennex
