// The record's look-up of the rows of a parsed list (LibraryRecord::savedFilesFor, as the page's
// GetSavedFiles makes it) among a hundred thousand saved files, against a reference in the same
// run: a plain scan of the same rows over the same entries held in memory, matched field by field
// by the record's own rule.
//
//   fennex_saved_files_bench SCRATCH-FOLDER [ROUNDS]
//
// Prints the figures on standard output; exit status 0 when the record's median is under 50 ms,
// 1 when it is not, 2 when the run failed (the two answers differ, or the record is off).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/library_record.hpp"
#include "base/utf8_path.hpp"

namespace {

using fennex::LibraryRecord;
using fennex::MediaKind;
using fennex::SavedFileEntry;
using fennex::SavedFileFound;
using fennex::SavedFileQuery;
using fennex::WorkInfo;
using Clock = std::chrono::steady_clock;

constexpr int kWorks = 10'000;
constexpr int kFilesPerWork = 10;  // a cover, six images, three videos
constexpr int kRows = 500;
constexpr double kTargetMs = 50;

// Deterministic text of the shape the media hosts hand out.
class Addresses {
 public:
  std::string hex(int digits) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < digits; ++i) text += kDigits[random_() % 16];
    return text;
  }
  // About 150 characters: a signed CDN address with its query.
  std::string media(MediaKind kind) {
    const std::string host = kind == MediaKind::video ? "https://v26-web.douyinvod.com/"
                                                      : "https://p3-sign.douyinpic.com/";
    return host + "tos-cn-i-0813/" + hex(32) +
           ".webp?x-expires=" + std::to_string(1'700'000'000 + random_() % 100'000'000) +
           "&x-signature=" + hex(28) + "&from=3278";
  }
  std::uint32_t next() { return static_cast<std::uint32_t>(random_()); }

 private:
  std::mt19937 random_{20240601};
};

MediaKind kindAt(int file) {
  return file == 0 ? MediaKind::cover : file <= 6 ? MediaKind::image : MediaKind::video;
}

std::int64_t numberAt(int file) {
  return file == 0 ? 1 : file <= 6 ? file : file - 6;
}

std::vector<SavedFileEntry> savedEntries(Addresses& addresses) {
  static constexpr const char* kPlatforms[] = {"抖音", "快手", "小红书", "哔哩哔哩"};
  std::vector<SavedFileEntry> entries;
  entries.reserve(kWorks * kFilesPerWork);
  for (int work = 0; work < kWorks; ++work) {
    const WorkInfo info{.platform = kPlatforms[work % 4],
                        .author = "作者" + std::to_string(work % 1'500),
                        .title = "夏日海边的日落 第" + std::to_string(work) + "集"};
    for (int file = 0; file < kFilesPerWork; ++file) {
      const MediaKind kind = kindAt(file);
      const std::string name = info.author + "_" + info.title + "_" + std::to_string(file + 1) +
                               (kind == MediaKind::video ? ".mp4" : ".jpg");
      entries.push_back(
          {.work = info,
           .place = {.kind = kind, .number = numberAt(file)},
           .address = addresses.media(kind),
           .path = fennex::pathFromUtf8("/home/user/Videos/Fennex/" + name),
           .size = 100'000 + static_cast<std::int64_t>(addresses.next() % 5'000'000)});
    }
  }
  return entries;
}

// 500 rows as a parse lists them: half saved before (by the same address, or as the same place of
// the same work under a new signature), half not (new works, and new places of saved works).
std::vector<SavedFileQuery> parsedRows(const std::vector<SavedFileEntry>& saved,
                                       Addresses& addresses) {
  std::vector<SavedFileQuery> rows;
  for (int row = 0; row < kRows; ++row) {
    const SavedFileEntry& some = saved[addresses.next() % saved.size()];
    switch (row % 4) {
      case 0:  // the same address
        rows.push_back({.address = some.address, .work = some.work, .place = some.place});
        break;
      case 1:  // the same work and place, a fresh signature
        rows.push_back(
            {.address = addresses.media(some.place.kind), .work = some.work, .place = some.place});
        break;
      case 2:  // a work never saved
        rows.push_back({.address = addresses.media(MediaKind::image),
                        .work = {.platform = "抖音",
                                 .author = "新作者",
                                 .title = "新作品" + std::to_string(row)},
                        .place = {.kind = MediaKind::image, .number = 1}});
        break;
      default:  // a saved work's place that was never saved
        rows.push_back({.address = addresses.media(MediaKind::image),
                        .work = some.work,
                        .place = {.kind = MediaKind::image, .number = 40}});
    }
  }
  return rows;
}

bool sameWork(const SavedFileEntry& entry, const SavedFileQuery& row) {
  return !row.work.title.empty() && row.place.number > 0 && entry.place == row.place &&
         entry.work.platform == row.work.platform && entry.work.author == row.work.author &&
         entry.work.title == row.work.title;
}

// The reference: each row against every entry, newest first, as the record's rule reads.
std::vector<std::optional<SavedFileFound>> scan(const std::vector<SavedFileEntry>& saved,
                                                const std::vector<SavedFileQuery>& rows) {
  std::vector<std::optional<SavedFileFound>> found(rows.size());
  for (std::size_t row = 0; row < rows.size(); ++row) {
    for (auto entry = saved.rbegin(); entry != saved.rend(); ++entry) {
      if (entry->address == rows[row].address || sameWork(*entry, rows[row])) {
        found[row] = SavedFileFound{.path = entry->path, .size = entry->size};
        break;
      }
    }
  }
  return found;
}

double milliseconds(Clock::duration time) {
  return std::chrono::duration<double, std::milli>(time).count();
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SCRATCH-FOLDER [ROUNDS]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = std::filesystem::path(argv[1]) / "Fennex";
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;

  Addresses addresses;
  const std::vector<SavedFileEntry> saved = savedEntries(addresses);
  const std::vector<SavedFileQuery> rows = parsedRows(saved, addresses);

  LibraryRecord record(folder);
  record.open();
  if (!record.isOn()) {
    std::fprintf(stderr, "saved files bench: the record is off\n");
    return 2;
  }
  const Clock::time_point filling = Clock::now();
  for (const SavedFileEntry& entry : saved) record.recordSavedFile(entry);
  std::size_t addressBytes = 0;
  for (const SavedFileEntry& entry : saved) addressBytes += entry.address.size();
  std::fprintf(stderr,
               "saved files bench: %zu saved files (addresses of %zu characters on average) "
               "recorded one by one in %.1f s\n",
               saved.size(), addressBytes / saved.size(),
               milliseconds(Clock::now() - filling) / 1000);

  std::vector<double> recordMs, scanMs;
  std::size_t hits = 0;
  for (int round = 0; round < rounds; ++round) {
    const Clock::time_point start = Clock::now();
    const auto fromRecord = record.savedFilesFor(rows);
    const Clock::time_point between = Clock::now();
    const auto fromScan = scan(saved, rows);
    const Clock::time_point end = Clock::now();
    recordMs.push_back(milliseconds(between - start));
    scanMs.push_back(milliseconds(end - between));
    if (fromRecord != fromScan) {
      std::fprintf(stderr, "saved files bench: the record and the scan answer differently\n");
      return 2;
    }
    hits = static_cast<std::size_t>(
        std::ranges::count_if(fromRecord, [](const auto& found) { return found.has_value(); }));
  }

  const double recordMedian = median(recordMs);
  const double scanMedian = median(scanMs);
  const bool met = recordMedian < kTargetMs;
  std::printf(
      "savedFilesFor, %d rows (%zu saved) among %zu saved files of %d works, median of %d "
      "rounds: record %.2f ms, plain scan in memory %.2f ms, ratio %.4f\n",
      kRows, hits, saved.size(), kWorks, rounds, recordMedian, scanMedian,
      recordMedian / scanMedian);
  std::printf("target: record under %.0f ms: %s\n", kTargetMs, met ? "PASS" : "FAIL");
  return met ? 0 : 1;
}
