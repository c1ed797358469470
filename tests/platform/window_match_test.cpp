/*
 * Runs isInstanceWindow over pairs of window class and title, with the class fixed to FennexWindow
 * and the wanted title varying. Class and title must both match, letter case included. The later
 * cases pin down what happens when a title is longer than the 255 UTF-16 units that are read.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/window_lookup.hpp"

namespace fennex::platform {
namespace {

// The exact check a found window must pass before a second start brings it forward.
TEST(WindowMatch, TakesOnlyItsOwnClassWithTheExactTitleAsWindowsReadsIt) {
  // The units are D83D and DE00. After 254 other units, a cut at 255 keeps D83D and drops DE00, so
  // the title equals neither the full text nor the 254 letters alone.
  const std::u16string emoji = u"\U0001F600";  // two UTF-16 units
  struct Case {
    const char* label;
    std::u16string windowClass;
    std::u16string title;
    // UTF-8, while the window's own title is UTF-16, so the two have to be brought to one encoding
    // before they can be compared.
    std::string wantedTitle;
    bool match;
  };
  const Case cases[] = {
      {"ours", u"FennexWindow", u"Fennex", "Fennex", true},
      {"a file manager's folder window", u"CabinetWClass", u"Fennex", "Fennex", false},
      {"the class in another letter case", u"fennexwindow", u"Fennex", "Fennex", false},
      {"the title in another letter case", u"FennexWindow", u"fennex", "Fennex", false},
      {"no class", u"", u"Fennex", "Fennex", false},
      {"no title", u"FennexWindow", u"", "", false},
      {"non-ASCII title", u"FennexWindow", u"Fennex 窗口", "Fennex 窗口", true},
      {"a title longer than 255 units is read as its first 255", u"FennexWindow",
       std::u16string(300, u'a'), std::string(255, 'a'), true},
      {"so the whole of it never matches", u"FennexWindow", std::u16string(300, u'a'),
       std::string(300, 'a'), false},
      {"nor does less than the 255", u"FennexWindow", std::u16string(300, u'a'),
       std::string(254, 'a'), false},
      {"a cut through a surrogate pair", u"FennexWindow", std::u16string(254, u'b') + emoji,
       std::string(254, 'b') + "\xF0\x9F\x98\x80", false},
      {"which keeps the lone first half", u"FennexWindow", std::u16string(254, u'b') + emoji,
       std::string(254, 'b'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(isInstanceWindow({c.windowClass, c.title}, "FennexWindow", c.wantedTitle), c.match);
  }
}

}  // namespace
}  // namespace fennex::platform
