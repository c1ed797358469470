/*
 * Checks how a list of links becomes rows to save and rows to skip, and when a recorded file
 * counts as still saved. The planBatch tests pass fakeStillSaved as the check, so the paths of
 * kThere and kGone decide which records hold; outcomes then flattens the resulting BatchSelection
 * into one text per row for comparison. The stillOnDisk test works on real files in a temporary
 * folder instead.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/batch_plan.hpp"
#include "base/utf8_path.hpp"
#include "support/temp_folder.hpp"

namespace fennex {
namespace {

namespace fs = std::filesystem;

// The slash in the title matters to the folder-per-work case, which expects an underscore in its
// place: 夏日_海边.
const WorkInfo kSummer{.platform = "抖音", .author = "小鱼", .title = "夏日/海边"};
const WorkInfo kWinter{.platform = "抖音", .author = "大鱼", .title = "冬日"};

ListedMedia listed(const WorkInfo& work, MediaKind kind, std::int64_t number) {
  return {.work = work, .place = {.kind = kind, .number = number}};
}

// A recorded file the fake check calls still there, and one it calls gone.
const SavedFileFound kThere{.path = "there", .size = 1};
const SavedFileFound kGone{.path = "gone", .size = 1};

// Compares the path alone; the recorded size plays no part here and has its own test with
// stillOnDisk.
bool fakeStillSaved(const SavedFileFound& saved) {
  return saved.path == kThere.path;
}

// What became of a row: "save", "save in <folder>", "saved before", "same as <n>".
std::vector<std::string> outcomes(const BatchSelection& chosen) {
  // Saved and skipped rows come in two separate lists. Pairing each text with its row number lets
  // the sort merge them into one sequence, whatever order each list had.
  std::vector<std::pair<std::int64_t, std::string>> byNumber;
  for (const BatchRow& row : chosen.toSave) {
    byNumber.emplace_back(row.number,
                          row.workFolder.empty() ? "save" : "save in " + row.workFolder);
  }
  // Any reason other than savedBefore is written as a repeat, naming the row in savedBy.
  for (const SkippedRow& skipped : chosen.skipped) {
    byNumber.emplace_back(skipped.row.number, skipped.reason == SkipReason::savedBefore
                                                  ? "saved before"
                                                  : "same as " + std::to_string(skipped.savedBy));
  }
  std::ranges::sort(byNumber);
  std::vector<std::string> out;
  for (auto& [number, outcome] : byNumber) out.push_back(std::to_string(number) + " " + outcome);
  return out;
}

TEST(PlanBatch, ChoosesTheRowsToSaveAndTellsWhyTheOthersAreSkipped) {
  // Rows are numbered from 1 by position, so rows 1 and 3 share /a, and rows 2 and 5 share /b.
  const std::vector<std::string> links = {"/a", "/b", "/a", "/c", "/b", "/d"};
  // Row 4 has no listing, so its work is unknown and the folder-per-work case expects it without a
  // folder.
  const std::vector<std::optional<ListedMedia>> listings = {
      listed(kSummer, MediaKind::cover, 1), listed(kSummer, MediaKind::image, 1),
      listed(kWinter, MediaKind::cover, 1), std::nullopt,
      listed(kWinter, MediaKind::image, 1), listed(kWinter, MediaKind::video, 1)};
  // Row 2's file is still there, row 4's is gone, row 6's is there.
  const std::vector<std::optional<SavedFileFound>> recorded = {
      std::nullopt, kThere, std::nullopt, kGone, std::nullopt, kThere};
  struct Case {
    const char* what;
    // No value takes every row; a list takes just the existing rows it names.
    std::optional<std::vector<std::int64_t>> selection;
    bool skipSaved;
    bool folderPerWork;
    std::vector<std::string> outcomes;
  };
  // In the first case row 5 has no record of its own but repeats /b, whose file from row 2 is
  // still there, so it counts as saved before, not as the same as 2. Row 4 has a record, but its
  // file is gone, so it is saved again.
  const std::vector<Case> cases = {
      {"every row, saved ones skipped; a repeat of a saved row is saved before too",
       std::nullopt,
       true,
       false,
       {"1 save", "2 saved before", "3 same as 1", "4 save", "5 saved before", "6 saved before"}},
      {"saving again: only repeated addresses are left out",
       std::nullopt,
       false,
       false,
       {"1 save", "2 save", "3 same as 1", "4 save", "5 same as 2", "6 save"}},
      {"ticked rows alone, unknown and twice-ticked numbers ignored",
       std::vector<std::int64_t>{6, 3, 4, 0, 7, -1, 3},
       true,
       false,
       {"3 save", "4 save", "6 saved before"}},
      {"a repeat whose first row is not ticked is saved itself",
       std::vector<std::int64_t>{3, 5},
       false,
       false,
       {"3 save", "5 save"}},
      {"nothing ticked that exists", std::vector<std::int64_t>{9}, true, false, {}},
      {"a folder per work; a row of no known work stays in the chosen folder",
       std::nullopt,
       false,
       true,
       {"1 save in 小鱼_夏日_海边", "2 save in 小鱼_夏日_海边", "3 same as 1", "4 save",
        "5 same as 2", "6 save in 大鱼_冬日"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const BatchSelection chosen = planBatch({.links = links,
                                             .listings = listings,
                                             .selection = c.selection,
                                             .recorded = recorded,
                                             .skipSaved = c.skipSaved,
                                             .folderPerWork = c.folderPerWork},
                                            fakeStillSaved);
    EXPECT_EQ(outcomes(chosen), c.outcomes);
  }
}

TEST(PlanBatch, EachRowCarriesItsAddressNumberWorkAndPlace) {
  // The empty record list with skipSaved on shows that a row without a record is saved. Row 1 is
  // left unticked, so the numbers 2 and 3 must come from the place in the list, not from the place
  // among the chosen rows.
  const BatchSelection chosen =
      planBatch({.links = {"/a", "/b", "/c"},
                 .listings = {std::nullopt, listed(kWinter, MediaKind::video, 2)},
                 .selection = std::vector<std::int64_t>{2, 3},
                 .recorded = {},
                 .skipSaved = true,
                 .folderPerWork = true,
                 .folderNameRoom = 4},
                fakeStillSaved);
  // An assertion that ends the test, because the rows are indexed below.
  ASSERT_EQ(chosen.toSave.size(), 2u);
  EXPECT_TRUE(chosen.skipped.empty());
  const BatchRow& known = chosen.toSave[0];
  EXPECT_EQ(known.address, "/b");
  EXPECT_EQ(known.number, 2);
  ASSERT_TRUE(known.work.has_value());
  EXPECT_EQ(known.work->author, "大鱼");
  EXPECT_EQ(known.place, (MediaPlace{.kind = MediaKind::video, .number = 2}));
  // The whole name, 大鱼_冬日, has five characters; a room of 4 drops the last one.
  EXPECT_EQ(known.workFolder, "大鱼_冬");  // cut to the room given
  // Listings shorter than the list: the last row's work is unknown.
  const BatchRow& unknown = chosen.toSave[1];
  EXPECT_EQ(unknown.address, "/c");
  EXPECT_EQ(unknown.number, 3);
  EXPECT_FALSE(unknown.work.has_value());
  EXPECT_EQ(unknown.place, MediaPlace{});
  EXPECT_EQ(unknown.workFolder, "");
}

TEST(SplitRepeatedAddresses, KeepsTheFirstRowOfEachAddress) {
  std::vector<BatchRow> rows;
  // The first row is the first in the list, not the one with the lowest number: /x comes as 4, 9
  // and 1, so row 4 stays and both others point to it. The leading std::pair gives the braced list
  // its element type.
  for (auto [address, number] : {std::pair{"/x", 4}, {"/y", 2}, {"/x", 9}, {"/x", 1}}) {
    rows.push_back({.address = address,
                    .number = number,
                    .work = std::nullopt,
                    .place = {},
                    .workFolder = "kept"});
  }
  const BatchSelection split = splitRepeatedAddresses(rows);
  EXPECT_EQ(outcomes(split), (std::vector<std::string>{"1 same as 4", "2 save in kept",
                                                       "4 save in kept", "9 same as 4"}));
}

TEST(StillOnDisk, IsAFileOfTheRecordedSize) {
  const test::TempFolder scratch("fennex-still-saved");
  const fs::path file = scratch.path() / pathFromUtf8("已保存.jpg");
  // The unnamed stream is destroyed at the end of this statement, which writes out and closes the
  // file, so all five bytes are there before its size is compared.
  std::ofstream(file, std::ios::binary) << "12345";
  fs::create_directory(scratch.path() / "a folder");
  struct Case {
    const char* what;
    SavedFileFound saved;
    bool still;
  };
  // The second and third cases each change one thing from the first, the size or the path, so each
  // shows that one mismatch is enough.
  const std::vector<Case> cases = {
      {"the file as saved", {.path = file, .size = 5}, true},
      {"a file of another size", {.path = file, .size = 4}, false},
      {"a file that is gone", {.path = scratch.path() / "gone.jpg", .size = 5}, false},
      {"a folder in its place", {.path = scratch.path() / "a folder", .size = 0}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stillOnDisk(c.saved), c.still) << c.what;
  }
}

}  // namespace
}  // namespace fennex
