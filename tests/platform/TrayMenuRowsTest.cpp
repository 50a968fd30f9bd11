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

}  // namespace
}  // namespace drelk::platform
