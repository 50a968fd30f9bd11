// The console window drawn for real in a GLFW window over a real console service: a new
// stream opens the window and selects its output, unread counts follow what was shown, a
// clear keeps counting right, a selection holds the text still, and coloured, linked record
// lines (kept as a screenshot; DRELK_TEST_SHOT_DIR keeps a copy).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "../ImGuiTestWindow.h"
#include "../WorkbenchTestSupport.h"
#include "lua.hpp"
#include "services/ConsoleService.h"
#include "support/TestSupport.h"
#include "ui/console/ErrorConsole.h"
#include "ui/workbench/PanelRegistry.h"

namespace drelk {
namespace {

constexpr int kWidth = 900;
constexpr int kHeight = 420;

class ErrorConsoleGui : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(window) << "no display: " << test::GlTestWindow::LastError();
    ImGui::GetIO().ConfigInputTrickleEventQueue = false;
  }

  void Frame() {
    window.Frame([this] {
      ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
      ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight), ImGuiCond_Always);
      console_view.Render(open_file, 0);
    });
  }

  uint64_t Open(const std::string& name) {
    std::string error;
    const uint64_t id = service.OpenStream("receiver", name, error);
    EXPECT_NE(id, 0u) << error;
    return id;
  }

  void Append(uint64_t id, const std::string& text, int32_t level = kLogInfo) {
    ASSERT_TRUE(service.AppendToStream("receiver", id, text, level));
  }

  std::string NameOf(uint64_t id) const {
    const std::string key = "s" + std::to_string(id);
    auto at = std::find(keys_.begin(), keys_.end(), key);
    return at == keys_.end() ? std::string() : console_view.display_names[static_cast<std::size_t>(at - keys_.begin())];
  }

  // Entries are the streams in id order, as the service lists them.
  void NoteKeys() {
    keys_.clear();
    for (const ConsoleStreamInfo& info : service.ListStreams(false)) keys_.push_back("s" + std::to_string(info.id));
  }

  test::ImGuiTestWindow window{kWidth, kHeight};
  test::TempDir base;
  ConsoleService service{base.str()};
  PanelRegistry registry{1.0f, nullptr};
  OpenLinkedFile open_file = [](const std::string&, bool) {};
  ErrorConsole console_view{&service, &registry, nullptr, nullptr, nullptr, nullptr};
  std::vector<std::string> keys_;
};

TEST_F(ErrorConsoleGui, ANewStreamOpensTheConsoleAndSelectsIt) {
  const uint64_t first = Open("first");
  Frame();
  console_view.SetOpen(false);
  EXPECT_FALSE(registry.console_shown);
  Frame();
  const uint64_t second = Open("second");
  Frame();
  EXPECT_TRUE(console_view.IsOpen());
  EXPECT_EQ(console_view.selected_key, "s" + std::to_string(second));
  // The selection stays where the user put it once no stream asks any more.
  console_view.selected_key = "s" + std::to_string(first);
  Frame();
  EXPECT_EQ(console_view.selected_key, "s" + std::to_string(first));
}

TEST_F(ErrorConsoleGui, UnreadCountsUntilShownAndAfterAClear) {
  const uint64_t shown = Open("shown");
  const uint64_t other = Open("other");
  Frame();  // the newest stream asked to be shown
  console_view.selected_key = "s" + std::to_string(shown);
  Frame();
  for (int i = 0; i < 5; ++i) Append(other, "record " + std::to_string(i));
  Frame();
  NoteKeys();
  EXPECT_EQ(NameOf(other), "other (5)");
  EXPECT_EQ(NameOf(shown), "shown");
  Frame();
  EXPECT_EQ(NameOf(other), "other (5)");  // still unread while another output is shown

  console_view.selected_key = "s" + std::to_string(other);
  Frame();
  EXPECT_EQ(NameOf(other), "other");
  ASSERT_TRUE(console_view.outputs.count(other));
  EXPECT_NE(console_view.outputs[other]->filtered_text.find("record 4"), std::string::npos);

  console_view.selected_key = "s" + std::to_string(shown);
  Frame();
  service.ClearStream(other);
  for (int i = 0; i < 3; ++i) Append(other, "after clear " + std::to_string(i));
  Frame();
  EXPECT_EQ(NameOf(other), "other (3)");
}

TEST_F(ErrorConsoleGui, ASelectionHoldsTheTextUntilItIsCleared) {
  const uint64_t id = Open("held");
  Append(id, "one");
  console_view.selected_key = "s" + std::to_string(id);
  Frame();
  OutputPanel& panel = *console_view.outputs.at(id);
  ASSERT_NE(panel.filtered_text.find("[info] one\n"), std::string::npos) << panel.filtered_text;
  panel.text_view.SelectAll();
  Append(id, "two");
  Frame();
  Frame();
  EXPECT_EQ(panel.filtered_text.find("two"), std::string::npos) << "rebuilt under a selection";
  EXPECT_TRUE(panel.text_view.HasSelection());
  const TextPos caret = panel.text_view.CursorPos();
  panel.text_view.SetSelection(caret, caret);
  Frame();
  EXPECT_NE(panel.filtered_text.find("[info] two\n"), std::string::npos) << panel.filtered_text;

  // A filter change rebuilds at once, selection or not.
  panel.text_view.SelectAll();
  panel.min_level = kLogWarn;
  std::snprintf(panel.filter, sizeof panel.filter, "%s", "ERR");
  Append(id, "disk full", kLogError);
  Frame();
  Frame();
  EXPECT_EQ(panel.filtered_text.find("disk"), std::string::npos);  // the filter alone does not count as an edit
  panel.text_view.SetSelection({}, {});
  Frame();
  EXPECT_NE(panel.filtered_text.find("[error] disk full"), std::string::npos) << panel.filtered_text;
  EXPECT_EQ(panel.filtered_text.find("one"), std::string::npos);
}

TEST_F(ErrorConsoleGui, RecordLinesKeepTheirLinkAndColour) {
  const uint64_t id = Open("colours");
  Append(id, "plain info");
  Append(id, "careful", kLogWarn);
  Append(id, "first\nsecond\nthird", kLogError);
  console_view.selected_key = "s" + std::to_string(id);
  Frame();
  Frame();
  OutputPanel& panel = *console_view.outputs.at(id);
  ASSERT_EQ(panel.line_links.size(), 5u) << panel.filtered_text;
  ASSERT_EQ(panel.text_view.LineCount(), 6);
  auto colourOf = [&](int32_t line) { return panel.text_view.lines[static_cast<std::size_t>(line)].front().colour_index; };
  EXPECT_EQ(colourOf(0), 0);
  EXPECT_EQ(colourOf(1), 2);
  for (int32_t line = 2; line < 5; ++line) EXPECT_EQ(colourOf(line), 3) << line;
  EXPECT_EQ(panel.text_view.lines[4].back().colour_index, 3);

  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  window.Frame([this] {
    ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight), ImGuiCond_Always);
    console_view.Render(open_file, 0);
  }, [&] { rgb = window.ReadPixels(width, height); });
  // Error lines are drawn in the light red of the default palette (224, 112, 112).
  int red = 0;
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
    if (rgb[i] > 200 && rgb[i + 1] > 90 && rgb[i + 1] < 135 && rgb[i + 2] > 90 && rgb[i + 2] < 135) ++red;
  EXPECT_GT(red, 50);
  test::SaveTestShot(base.path(), "error-console-colours", width, height, rgb);
}

// A plug-in's console panel is one more output: drawn by its render function below the
// selector, and chosen when the registry reveals it.
TEST_F(ErrorConsoleGui, ConsolePanelsAreOutputsToo) {
  test::TestLua lua;
  lua.Run("draws = 0");
  ErrorConsole with_panels{&service, &registry, &lua.state(), nullptr, nullptr, nullptr};
  const std::string panel = registry.AddConsolePanel("Build", lua.Eval("return function() draws = draws + 1 end"));
  auto frame = [&] {
    window.Frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
      with_panels.Render(open_file, 0);
    });
  };
  frame();
  EXPECT_EQ(with_panels.selected_key, "v" + panel);
  EXPECT_EQ(with_panels.display_names, (std::vector<std::string>{"Build"}));
  const uint64_t stream = Open("stream");
  frame();  // the new stream asked to be shown
  EXPECT_EQ(with_panels.selected_key, "s" + std::to_string(stream));
  ASSERT_TRUE(registry.RevealPanel(panel));
  frame();
  EXPECT_EQ(with_panels.selected_key, "v" + panel);
  EXPECT_FALSE(registry.console_panels[0].reveal_request);
  lua_getglobal(lua.raw(), "draws");
  EXPECT_EQ(lua_tointeger(lua.raw(), -1), 2);  // drawn in the two frames it was shown
  lua_pop(lua.raw(), 1);
  registry.RemovePanel(panel);  // its function belongs to this interpreter
}

}  // namespace
}  // namespace drelk
