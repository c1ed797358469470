#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/batch_record.hpp"
#include "app/library_record.hpp"
#include "app/work_catalog.hpp"

// Which rows of the page's list a batch saves, decided before any transfer and before the folder
// is asked for.
namespace fennex {

struct BatchRequest {
  std::vector<std::string> links;                    // the page's whole list
  std::vector<std::optional<ListedMedia>> listings;  // of each link; shorter counts as unknown
  // The ticked list numbers, from 1; unknown ones are ignored. None: every row.
  std::optional<std::vector<std::int64_t>> selection;
  // The file the record holds for each link; shorter counts as none.
  std::vector<std::optional<SavedFileFound>> recorded;
  bool skipSaved = true;
  bool folderPerWork = false;
  // How long a work's folder name may be, in UTF-16 units.
  std::size_t folderNameRoom = std::numeric_limits<std::size_t>::max();
};

enum class SkipReason {
  savedBefore,  // its file is still there, or its address's first row's is
  sameAddress,  // an earlier row of this batch saves its address
};

struct SkippedRow {
  BatchRow row;
  SkipReason reason = SkipReason::savedBefore;
  std::int64_t savedBy = 0;  // sameAddress: the number of the row that saves the address
};

struct BatchSelection {
  std::vector<BatchRow> toSave;     // in list order
  std::vector<SkippedRow> skipped;  // in list order
};

// Whether a recorded file is still the one saved: it exists with the recorded size.
using StillSavedCheck = std::function<bool(const SavedFileFound&)>;
bool stillOnDisk(const SavedFileFound& saved);

// The rows to save and the rows skipped, and why. A row is saved before when the record's file for
// it passes `stillSaved` (only when saved files are skipped), or when the first row with its
// address is. Of the rest, an address is saved by its first row alone. With a folder per work,
// each row of a known work goes into "<author>_<title>"; the others into the chosen folder.
BatchSelection planBatch(const BatchRequest& request, const StillSavedCheck& stillSaved);

// Rows that repeat an earlier row's address, split off as sameAddress: for a rerun of rows.
BatchSelection splitRepeatedAddresses(std::vector<BatchRow> rows);

}  // namespace fennex
