/*
 * Checks how a work's author and title become file and folder names, how much room a folder's path
 * leaves for them, and which extension a media type gets. Most tests walk a table of rows and
 * compare each row's expected text with what the naming function returns. Two measures run side by
 * side: a cap of 150 UTF-8 bytes and a room counted in UTF-16 units. The table of names needing no
 * cut serves twice, first for exact comparison and then to create real files in a scratch folder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/file_naming.hpp"
#include "base/utf8_path.hpp"
#include "base/wide_text.hpp"
#include "platform/output_file.hpp"
#include "support/temp_folder.hpp"

namespace fennex {
namespace {

using namespace std::string_literals;

// Default room of a row, and also what fileNameRoom returns when it is given no path limit.
constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

// Counts copies, not bytes: repeated("海边", 2) is four characters and 12 bytes.
std::string repeated(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// Room is measured in these units, which differ from size(): "海" is three bytes but one unit, "🌊"
// four bytes but two units.
std::size_t utf16Length(std::string_view text) {
  return base::utf16FromUtf8(text).size();
}

WorkInfo workBy(std::string author, std::string title) {
  return {.platform = "douyin", .author = std::move(author), .title = std::move(title)};
}

// Rows are filled by position, so one that sets only a room must also spell out number and
// extension. Inputs come first, then the expected name.
struct NameCase {
  const char* what;
  // May hold a NUL byte, which is why one row uses the s suffix: a plain literal would end at the
  // NUL.
  std::string author;
  // Rows split a literal after a hex escape when a hex digit follows, since the escape would
  // otherwise swallow it: "\xff" "b" is two characters.
  std::string title;
  std::string name;
  // Padded to at least three digits and never shortened: 3 gives 003, 1000 stays 1000.
  std::int64_t number = 3;
  std::string extension = ".jpg";
  // UTF-16 units for the whole name, number and extension included. With 13, "_003.jpg" takes 8
  // and leaves 5, just enough for "小鱼_夏日".
  std::size_t room = kNoLimit;
};

// Names that need no cut.
const std::vector<NameCase> kCleanedNames = {
    {"plain", "小鱼", "夏日海边", "小鱼_夏日海边_003.jpg"},
    {"the number as in the default names", "小鱼", "夏日海边", "小鱼_夏日海边_1000.mp4", 1000,
     ".mp4"},
    {"characters Windows forbids", "作者/B", R"(a<b>c:d"e/f\g|h?i*j)",
     "作者_B_a_b_c_d_e_f_g_h_i_j_003.jpg"},
    {"C0, DEL and C1 control characters", "x\0y"s,
     "a\x01z\x1f"
     "c\x7f"
     "d\xc2\x80"
     "e\xc2\x9f"
     "f",
     "x_y_a_z_c_d_e_f_003.jpg"},
    {"runs of white space, newlines and full-width blanks", " 小\t\n 鱼 ",
     "夏日\xe3\x80\x80\xe3\x80\x80海边\r\n", "小 鱼_夏日 海边_003.jpg"},
    {"no-break, em and next-line blanks",
     "a\xc2\xa0\xe2\x80\x83\xc2\x85"
     "b",
     "c", "a b_c_003.jpg"},
    {"leading and trailing dots and blanks", "..小鱼. ", ". 夏日. .", "小鱼_夏日_003.jpg"},
    {"inner dots stay", "", "v1.2 final", "v1.2 final_003.jpg"},
    {"a leading dot would hide the file", "", "...hidden", "hidden_003.jpg"},
    {"emoji", "小鱼🐟", "海边🌊👨‍👩‍👧",
     "小鱼🐟_海边🌊👨‍👩‍👧_003.jpg"},
    {"broken UTF-8",
     "a\xff"
     "b",
     "夏\xe6\x97"
     "x\xed\xa0\x80"
     "y\xc0\xaf"
     "z",
     "a_b_夏_x_y__z_003.jpg"},
    {"bidirectional overrides", "x", "abc\u202egpj.exe", "x_abc_gpj.exe_003.mp4", 3, ".mp4"},
    {"no author", "", "夏日", "夏日_003.jpg"},
    {"no title", "小鱼", "", "小鱼_003.jpg"},
    {"neither", "", "", "download_003.jpg"},
    {"neither after cleaning", " \t", ". .", "download_007.mp4", 7, ".mp4"},
    // Windows' device names, when they are the part before the first dot.
    {"CON with an extension", "CON.txt", "x", "CON_.txt_x_003.jpg"},
    {"nul with two extensions", "", "nul.tar.gz", "nul_.tar.gz_003.jpg"},
    {"aUx in mixed case", "aUx.mp4", "", "aUx_.mp4_003.jpg"},
    {"Com1 with blanks before the dot", "Com1 .x", "t", "Com1_ .x_t_003.jpg"},
    {"lpt9 with an extension", "", "lpt9.a", "lpt9_.a_003.jpg"},
    {"a device name and a trimmed dot are none", "PRN.", "b.c", "PRN_b.c_003.jpg"},
    {"COM with a superscript digit", "", "COM\xc2\xb9.x", "COM\xc2\xb9_.x_003.jpg"},
    {"CONIN$", "", "conin$.x", "conin$_.x_003.jpg"},
    {"a device name followed by more is none", "CON", "x", "CON_x_003.jpg"},
    {"COM10 is none", "", "COM10.a", "COM10.a_003.jpg"},
    {"a trailing dot is trimmed before the check", "lpt9.", "", "lpt9_003.jpg"},
};

// The device name check looks at the joined name up to its first dot, after trimming. "CON.txt"
// with title "x" starts with CON and gains a "_", while "PRN." loses its dot and joins to
// "PRN_b.c", whose first part is "PRN_b".
TEST(WorkFileName, CleansEachPartIntoASafeName) {
  for (const NameCase& c : kCleanedNames) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(workFileName(workBy(c.author, c.title), c.number, c.extension, c.room), c.name);
  }
}

// The title gives way first and the author is shortened only once no title fits. Trimming applies
// again after a cut: 142 bytes remain beside "_003.jpg", so 140 a's and ". " are kept, then the
// dot and blank go.
TEST(WorkFileName, CutsTheTitleThenTheAuthorOnCharacterBoundaries) {
  // A 400-byte Chinese title.
  const std::string title400 = repeated("海边", 66) + "abcd";
  // The byte sums in the rows below rest on this length: 66 times 6 bytes plus 4.
  ASSERT_EQ(title400.size(), 400u);
  const std::string wave = "🌊";

  const std::vector<NameCase> cases = {
      // 150 - "_003.jpg" - "小鱼_" leaves 135 bytes: 45 characters.
      {"a 400-byte title", "小鱼", title400, "小鱼_" + repeated("海边", 22) + "海_003.jpg"},
      // 139 bytes left: 46 characters, and the 150th byte stays unused.
      {"a cut between characters", "ab", title400, "ab_" + repeated("海边", 23) + "_003.jpg"},
      {"an author too long for any title", repeated("鱼", 200), "夏日",
       repeated("鱼", 47) + "_003.jpg"},
      {"emoji at the byte limit", "", repeated(wave, 40), repeated(wave, 35) + "_003.jpg"},
      {"a cut after a dot and a blank", "", repeated("a", 140) + ". " + repeated("b", 20),
       repeated("a", 140) + "_003.jpg"},
      // Windows' room, in UTF-16 units: an emoji takes two and is never halved.
      {"room for two and a half emoji", "", repeated(wave, 5), repeated(wave, 2) + "_003.jpg", 3,
       ".jpg", 13},
      {"room for the author and half the title", "小鱼", "夏日海边", "小鱼_夏日_003.jpg", 3, ".jpg",
       13},
      {"room for the author alone", "小鱼", "夏日海边", "小鱼_003.jpg", 3, ".jpg", 10},
      {"room for half the author", "小鱼", "夏日海边", "小_003.jpg", 3, ".jpg", 9},
      {"an emoji author cut whole", "🐟🐟", "夏日", "🐟_003.jpg", 3, ".jpg", 11},
      // The "_" a device name needs is made room for.
      {"a device name at the limit", "", "CON.abcdef", "CON_.abcde_003.jpg", 3, ".jpg", 18},
      {"no room even for one character", "小鱼", "夏日", "download_003.jpg", 3, ".jpg", 8},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = workFileName(workBy(c.author, c.title), c.number, c.extension, c.room);
    EXPECT_EQ(name, c.name);
    // The fallback name is exempt because it ignores the room: "download_003.jpg" has 16 units
    // where its row allows 8.
    if (!c.name.starts_with("download_")) {
      EXPECT_LE(name.size(), 150u);
      EXPECT_LE(utf16Length(name), c.room);
    }
  }
}

// A work's folder follows the file names' rules without the number and extension.
TEST(WorkFolderName, IsTheWorksSafeNameOrNothing) {
  const std::string title400 = repeated("海边", 66) + "abcd";
  const std::vector<NameCase> cases = {
      {"plain", "小鱼", "夏日海边", "小鱼_夏日海边"},
      {"slashes and what Windows forbids", "a/b", R"(c\d:e?)", "a_b_c_d_e_"},
      {"dots and blanks at the ends", " .小鱼", "夏日. ", "小鱼_夏日"},
      {"a reserved device name", "CON", "", "CON_"},
      {"a reserved name before a dot", "", "aux.海边", "aux_.海边"},
      {"emoji and CJK", "小鱼🐟", "海边🌊", "小鱼🐟_海边🌊"},
      {"no part left", " . ", "..", ""},
      // 150 bytes: "小鱼_" and 47 characters of the title.
      {"a 400-byte title", "小鱼", title400, "小鱼_" + repeated("海边", 23) + "海"},
      {"room for the author and half the title", "小鱼", "夏日海边", "小鱼_夏日", 3, "", 5},
      {"an emoji author cut whole", "🐟🐟", "夏日", "🐟", 3, "", 3},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Number and extension play no part here; rows carry them only to reach the room field.
    const std::string name = workFolderName(workBy(c.author, c.title), c.room);
    EXPECT_EQ(name, c.name);
    EXPECT_LE(name.size(), 150u);
    // Needs no exemption for a fallback, as a work with no usable part gives an empty name, which
    // fits any room.
    EXPECT_LE(utf16Length(name), c.room);
  }
}

// The system takes every name as it is: nothing stripped, refused or turned into a device.
TEST(WorkFileName, TheSystemKeepsEachNameAsGiven) {
  const test::TempFolder scratch("fennex-names");
  std::vector<std::string> names;
  for (const NameCase& c : kCleanedNames) {
    names.push_back(workFileName(workBy(c.author, c.title), c.number, c.extension));
  }
  // Adds a name cut to exactly 150 bytes: 7 for "小鱼_", 135 for 45 title characters and 8 for
  // "_003.mp4".
  names.push_back(workFileName(workBy("小鱼", repeated("海边", 200)), 3, ".mp4"));
  // Sorting must come first, because unique drops only neighbouring duplicates. A folder lists a
  // name once, so a duplicate here would break the final comparison.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // The conversion from UTF-8 is explicit because a path built from a narrow string on Windows
    // is read in the system's code page.
    auto file = platform::OutputFile::createNew(scratch.path() / pathFromUtf8(name));
    // Fatal, unlike the EXPECT checks, since the next lines dereference the file.
    ASSERT_TRUE(file.has_value()) << file.error().message;
    ASSERT_TRUE(file->write(std::span<const char>(name.data(), name.size())).has_value());
    ASSERT_TRUE(file->close().has_value());
  }
  std::vector<std::string> listed;
  for (const auto& entry : std::filesystem::directory_iterator(scratch.path())) {
    listed.push_back(utf8FromPath(entry.path().filename()));
  }
  // Directory iteration has no defined order, so the listing is sorted the same way as the
  // expected names. A name that was altered, or that opened a device instead of a file, shows up
  // as a difference.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, names);
}

// Windows' limit, 259 UTF-16 units, checked on every system.
TEST(FileNameRoom, LeavesTheWholePathWithinTheLimit) {
  constexpr std::size_t kLimit = 259;
  struct Case {
    std::string folder;
    std::size_t room;
  };
  // 108 units: 3 for the drive, 100 letters, a separator, 2 for the emoji and 2 for the last
  // characters.
  const std::string longFolder = "C:\\" + repeated("a", 100) + "\\🌊下载";
  const std::vector<Case> cases = {
      // 259 - folder - separator - " (10000)" - ".part"
      {longFolder, 259 - 108 - 1 - 8 - 5},
      {"C:\\", 259 - 3 - 8 - 5},  // the folder's own separator serves
      {"C:\\" + repeated("b", 220), 24},
      {"C:\\" + repeated("b", 300), 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::filesystem::path folder = pathFromUtf8(c.folder);
    const std::size_t room = fileNameRoom(folder, kLimit);
    EXPECT_EQ(room, c.room);
    // 24 is the floor the room never drops below. The folder of 223 units would leave 259 - 223 -
    // 1 - 13 = 22, so a name filling the floor would overrun the limit.
    if (room == 24) continue;  // a folder this long leaves no path within the limit
    const std::string name =
        workFileName(workBy("小鱼🐟", repeated("🌊海", 100)), 10000, ".webp", room);
    const std::size_t path = utf16Length(utf8FromPath(folder / pathFromUtf8(name)));
    // Adds back the longest copy number and the temporary suffix, 13 units that the room already
    // set aside.
    EXPECT_LE(path + utf16Length(" (10000).part"), kLimit) << name;
  }
  EXPECT_EQ(fileNameRoom("/tmp/" + repeated("a", 4000), std::nullopt), kNoLimit);
}

// Case, surrounding blanks and anything from the semicolon on are ignored, but the rest must match
// in full: "image/jpeg2" and "ximage/jpeg" give an empty extension, as does every unlisted type.
TEST(ExtensionForContentType, NamesOnlyTheMediaTypesWeKnow) {
  struct Case {
    std::string_view type;
    std::string_view extension;
  };
  const Case cases[] = {
      {"image/jpeg", ".jpg"},
      {"image/png", ".png"},
      {"image/webp", ".webp"},
      {"image/gif", ".gif"},
      {"image/avif", ".avif"},
      {"image/heic", ".heic"},
      {"video/mp4", ".mp4"},
      {"video/webm", ".webm"},
      {"video/quicktime", ".mov"},
      {"IMAGE/JPEG", ".jpg"},
      {"Video/QuickTime", ".mov"},
      {" image/png ; charset=binary", ".png"},
      {"\timage/webp;q=1", ".webp"},
      {"video/mp4;codecs=\"avc1.42E01E\"", ".mp4"},
      {"", ""},
      {" ; x=y", ""},
      {"image/jpg", ""},
      {"image/jpeg2", ""},
      {"ximage/jpeg", ""},
      {"image", ""},
      {"text/html", ""},
      {"application/octet-stream", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extensionForContentType(c.type), c.extension) << "type: " << c.type;
  }
}

}  // namespace
}  // namespace fennex
