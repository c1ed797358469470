/*
 * Sorts the rows of a batch into those to save and those to skip, without transferring anything.
 * planBatch walks the whole list once, remembers the first chosen row of each address and asks the
 * stillSaved callback about recorded files; stillOnDisk is such a check against the disk.
 * splitRepeatedAddresses applies the address rule alone to rows that already exist.
 */
#include "app/batch_plan.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>
#include <utility>

#include "app/file_naming.hpp"

namespace fennex {

bool stillOnDisk(const SavedFileFound& saved) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(saved.path, error)) return false;
  const std::uintmax_t size = std::filesystem::file_size(saved.path, error);
  // file_size returns the largest uintmax_t on failure, which a recorded size of -1 would equal
  // after the cast, so error is tested too.
  return !error && size == static_cast<std::uintmax_t>(saved.size);
}

BatchSelection planBatch(const BatchRequest& request, const StillSavedCheck& stillSaved) {
  struct FirstRow {
    std::int64_t number;
    bool savedBefore;
  };
  std::map<std::string, FirstRow> firstOfAddress;
  BatchSelection chosen;
  for (std::size_t position = 0; position < request.links.size(); ++position) {
    const auto number = static_cast<std::int64_t>(position) + 1;
    // An unticked row leaves before the address map is touched, so it cannot count as first: with
    // links A, B, A and only number 3 ticked, row 3 is saved.
    if (request.selection &&
        std::ranges::find(*request.selection, number) == request.selection->end()) {
      continue;
    }
    const std::optional<ListedMedia>* listing =
        position < request.listings.size() ? &request.listings[position] : nullptr;
    BatchRow row{.address = request.links[position],
                 .number = number,
                 .work = std::nullopt,
                 .place = {},
                 .workFolder = {}};
    if (listing && *listing) {
      row.work = (*listing)->work;
      row.place = (*listing)->place;
      if (request.folderPerWork) row.workFolder = workFolderName(*row.work, request.folderNameRoom);
    }

    const bool recordedStill = request.skipSaved && position < request.recorded.size() &&
                               request.recorded[position] &&
                               stillSaved(*request.recorded[position]);
    const auto [first, isFirst] =
        firstOfAddress.try_emplace(row.address, FirstRow{number, recordedStill});
    // With links A, B, A and nothing recorded, rows 1 and 2 are saved and row 3 is skipped with
    // savedBy 1. Were row 1's file still there, rows 1 and 3 would both be savedBefore.
    if (recordedStill || first->second.savedBefore) {
      chosen.skipped.push_back({.row = std::move(row), .reason = SkipReason::savedBefore});
    } else if (!isFirst) {
      chosen.skipped.push_back({.row = std::move(row),
                                .reason = SkipReason::sameAddress,
                                .savedBy = first->second.number});
    } else {
      chosen.toSave.push_back(std::move(row));
    }
  }
  return chosen;
}

BatchSelection splitRepeatedAddresses(std::vector<BatchRow> rows) {
  std::map<std::string, std::int64_t> firstOfAddress;
  BatchSelection split;
  for (BatchRow& row : rows) {
    const auto [first, isFirst] = firstOfAddress.try_emplace(row.address, row.number);
    if (isFirst) {
      split.toSave.push_back(std::move(row));
    } else {
      split.skipped.push_back(
          {.row = std::move(row), .reason = SkipReason::sameAddress, .savedBy = first->second});
    }
  }
  return split;
}

}  // namespace fennex
