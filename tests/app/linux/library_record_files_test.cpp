#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app/library_record_fixture.hpp"
#include "support/test_files.hpp"

namespace fennex::library_record_test {
namespace {

// The record and the journal files SQLite makes beside it are the user's alone, whatever the
// process's umask, and files an older run left readable by others are narrowed.
TEST(LibraryRecordFiles, TheDatabaseAndItsJournalFilesAreTheUsersAlone) {
  const test::TempFolder scratch("fennex-record-modes");
  const fs::path folder = scratch.path() / "Fennex";
  const mode_t previous = ::umask(022);
  fs::create_directories(folder);
  std::ofstream(folder / "library.db-wal");  // an older run's leftover, 0644
  {
    LibraryRecord record(folder);
    record.open();
    ASSERT_TRUE(record.isOn());
    record.recordParsedWork("https://v.douyin.com/abc/", kSummer);
    for (const char* name : {"library.db", "library.db-wal", "library.db-shm"}) {
      EXPECT_EQ(test::modeOf(folder / name), 0600u) << name;
    }
  }
  ::umask(previous);
  EXPECT_EQ(test::modeOf(folder), 0700u);
}

}  // namespace
}  // namespace fennex::library_record_test
