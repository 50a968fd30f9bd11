/*
 * Checks how a change of the project's icon colour passes through the settings, the event bus and
 * the icon's pixels, without opening a window. A fixture supplies these as real objects, and each
 * test hands them to ChangeProjectIconColor, which answers with an empty string on success and a
 * message on refusal. One test adds an editor to see that unsaved edits of the settings file hold
 * a change back.
 */
#include "app/WindowIcon.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/EventBus.h"
#include "base/FrameScheduler.h"
#include "app/InstanceColors.h"
#include "editor/EditorService.h"
#include "services/SettingsStore.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

struct IconFixture {
  test::TempDir dir;
  SettingsStore settings;
  EventBus bus;
  FrameScheduler scheduler;
  WindowIcon icon;
  InstanceColorReservation reservation;
  int changes = 0;
  // Declared after bus and changes: the subscription is made on a living bus, and it is destroyed
  // before either of them.
  EventBus::Subscription sub = bus.Subscribe("settings.changed", [this](const nlohmann::json&) { ++changes; });

  IconFixture() {
    std::filesystem::create_directories(dir / "ws/.drelk");
    settings.Load((dir / "user.json").string(), (dir / "ws/.drelk/settings.json").string());
    reservation = InstanceColorRegistry::Reserve(dir / "colors", {}, false);
    icon.untinted.width = icon.untinted.height = 2;
    // Two by two pixels of four bytes make 16, all white and opaque.
    icon.untinted.pixels.assign(16, 255);
    icon.decoded = icon.untinted;
  }
  // The last value is the editor; with null there is no open document to consider.
  IconColorTargets Targets() { return IconColorTargets{icon, reservation, settings, bus, scheduler, nullptr}; }
};

TEST(WindowIcon, ChangesAreSavedAndTintOnce) {
  IconFixture f;
  ASSERT_EQ(ChangeProjectIconColor(f.Targets(), "#00ff00"), "");
  EXPECT_EQ(ProjectIconColor(f.reservation), "#00FF00");
  const nlohmann::json* stored = f.settings.Find("window.iconColor");
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(*stored, "#00FF00");
  EXPECT_TRUE(f.icon.changed);
  EXPECT_EQ(f.changes, 1);

  ASSERT_EQ(ChangeProjectIconColor(f.Targets(), "#102030"), "");
  std::vector<uint8_t> expected = f.icon.untinted.pixels;
  // Tinting a copy of the untinted pixels gives the reference. Had the second colour been laid
  // over the first, #00FF00, the result would differ.
  TintIconPixels(expected, 0x102030);
  EXPECT_EQ(f.icon.decoded.pixels, expected);  // tinted from the untinted copy, once

  ASSERT_EQ(ChangeProjectIconColor(f.Targets(), "random"), "");
  EXPECT_NE(ProjectIconColor(f.reservation), "#102030");
}

TEST(WindowIcon, AMissingIconRefusesEveryChange) {
  IconFixture f;
  f.icon.decoded.error = "Cannot read image: drelk.png";
  EXPECT_EQ(ChangeProjectIconColor(f.Targets(), "#00ff00"), "The application icon could not be loaded.");
  EXPECT_EQ(f.changes, 0);
  // "#" and six hex digits.
  EXPECT_EQ(ProjectIconColor(f.reservation).size(), 7u);  // the colour still answers
}

}  // namespace
}  // namespace drelk

namespace drelk {
namespace {

TEST(WindowIcon, AnUnsavedEditOfTheSettingsFileBlocksAChange) {
  IconFixture f;
  test::WriteFile(f.dir / "ws/.drelk/settings.json", "{}");
  ASSERT_EQ(ChangeProjectIconColor(f.Targets(), "#00ff00"), "");  // writes the file
  EditorService editor;
  const std::string id = editor.OpenDocument((f.dir / "ws/.drelk/settings.json").string(), false, "text");
  ASSERT_FALSE(id.empty()) << editor.lastError;
  IconColorTargets targets = f.Targets();
  targets.editor = &editor;
  EXPECT_EQ(ChangeProjectIconColor(targets, "#00ff00"), "");  // clean: allowed
  // From here the document differs from its file, so the same call that just succeeded is refused
  // until the document is saved.
  ASSERT_TRUE(editor.ReplaceDocumentText(id, "{\"x\": 1}"));
  EXPECT_EQ(ChangeProjectIconColor(targets, "#00ff00"),
            "Save or close the unsaved workspace settings JSON before changing the icon color.");
  ASSERT_TRUE(editor.SaveDocument(id)) << editor.lastError;
  EXPECT_EQ(ChangeProjectIconColor(targets, "#123456"), "");
}

}  // namespace
}  // namespace drelk
