// The rows of the tray icon's popup around the plug-ins' entries.
#include <gtest/gtest.h>

#include "platform/x11/TrayIcon.h"

namespace drelk::platform {
namespace {

TEST(TrayMenuRows, SeparatorsAroundThePluginEntries) {
  using Rows = std::vector<std::string>;
  const TrayMenuItem leaf{"plugin:a", "Sync", true, false, {}};
  const TrayMenuItem greyed{"plugin:b", "Pause", false, true, {}};
  const TrayMenuItem nested{"plugin:c", "More", true, false, {TrayMenuItem{"plugin:c/d", "Deep", true, false, {}}}};
  EXPECT_EQ(TrayIcon::TopLevelLabels({}), (Rows{"Show drelk", "", "Quit drelk"})) << "one separator only";
  EXPECT_EQ(TrayIcon::TopLevelLabels({leaf, greyed}), (Rows{"Show drelk", "", "Sync", "Pause", "", "Quit drelk"}))
      << "a disabled entry is still shown";
  EXPECT_EQ(TrayIcon::TopLevelLabels({nested}), (Rows{"Show drelk", "", "More", "", "Quit drelk"}))
      << "a runnable entry inside a submenu counts";
}

// A popup opens right of and below its anchor where it fits; otherwise it turns to the other
// side of the pointer (the menu) or of the row that opened it (a submenu), never over them.
TEST(TrayMenuRows, PopupsTurnAwayFromTheScreenEdges) {
  struct Case {
    const char* what;
    int x, y, leftX, bottomY;
    int expectX, expectY;
  };
  // A 120 x 100 popup on a 1600 x 1000 screen.
  const Case cases[] = {
      {"room right and below", 300, 200, 300, 200, 300, 200},
      {"menu at the bottom-right pointer: above and left of it", 1590, 985, 1590, 985, 1470, 885},
      {"menu near the right edge only", 1550, 200, 1550, 200, 1430, 200},
      {"menu near the bottom only", 300, 950, 300, 950, 300, 850},
      {"submenu beside a parent at the bottom-right: left of it, up from its row", 1602, 910, 1478, 931, 1358, 831},
      {"submenu with room on the right", 602, 300, 478, 321, 602, 300},
      {"no room on either side: kept on the screen", 1590, 10, 50, 31, 0, 10},
      {"pointer in the top-left corner", 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const TrayIcon::Placement at = TrayIcon::PlacePopup(c.x, c.y, c.leftX, c.bottomY, 120, 100, 1600, 1000);
    EXPECT_EQ(at.x, c.expectX) << c.what;
    EXPECT_EQ(at.y, c.expectY) << c.what;
  }
  const TrayIcon::Placement huge = TrayIcon::PlacePopup(10, 10, 10, 10, 2000, 1200, 1600, 1000);
  EXPECT_EQ(huge.x, 0);
  EXPECT_EQ(huge.y, 0) << "a popup larger than the screen starts at its corner";
}

}  // namespace
}  // namespace drelk::platform
