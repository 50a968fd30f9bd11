// The status bar on screen: a real GLFW window with the stock OpenGL 3 renderer, a text font
// with the program's icon font merged into it, and a bar too narrow for its right items.
// Screenshots of the bar with the overflow chevron, of the chevron's popup listing the hidden
// items, and of a flyout opened by a click. Set DRELK_TEST_SHOT_DIR to keep the PNG files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <filesystem>
#include <lua.hpp>

#include "../ImGuiTestWindow.h"
#include "ui/PixelTestSupport.h"
#include "../WorkbenchTestSupport.h"
#include "../fonts/FontTestSupport.h"
#include "ui/capture/Png.h"
#include "ui/fonts/IconFont.h"
#include "ui/workbench/PanelRegistry.h"
#include "ui/workbench/WorkbenchStyle.h"

namespace drelk {
namespace {

// Checks the bar by two kinds of evidence: the rectangles that the items' Lua functions report
// into g_seen while a frame is drawn, and counts of known colours in the pixels read back. The
// fixture registers the `seen` function, Add gives each item a drawing function that calls it, and
// Frame renders the registry's bar at the bottom of the window. Popups need input and time, so the
// tests click, draw a few more frames and only then look. Entries in g_seen outlive the frame that
// wrote them, so a test that wants to see a function stop must erase its entry first.
constexpr int kWidth = 460, kHeight = 240;
constexpr float kBarH = 40;

using test::Rgb;

// What one drawing function saw when it last ran, in screen coordinates.
struct Seen {
  ImVec2 item_min, item_max;  // the last item when the drawing function ran
  bool in_popup = false;
};
// Keyed by the name passed to `seen`; a later call overwrites the earlier one. An entry proves
// that the function ran at some point since SetUp, not that it ran in the last frame.
std::map<std::string, Seen> g_seen;

// Runs inside the item's drawing function, so ImGui's last item and current window are those the
// bar has just set up for it.
int LuaSeen(lua_State* L) {
  Seen seen;
  seen.item_min = ImGui::GetItemRectMin();
  seen.item_max = ImGui::GetItemRectMax();
  // ImGui names its popup windows "##Popup_" plus an id; rfind with position 0 is a test for that
  // prefix.
  seen.in_popup = std::string(ImGui::GetCurrentWindow()->Name).rfind("##Popup_", 0) == 0;
  g_seen[luaL_checkstring(L, 1)] = seen;
  return 0;
}

class StatusBarGui : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!window_) GTEST_SKIP() << "no display: " << test::GlTestWindow::LastError();
    ASSERT_TRUE(test::AddWorkbenchTestFonts(ImGui::GetIO(), dir_.path(), icons_));
    ApplyWorkbenchStyle(1.0f);
    registry_.icon_font = &icons_;
    // The map is global and would otherwise carry entries over from an earlier test in the same
    // process.
    g_seen.clear();
    lua_pushcfunction(lua_.raw(), LuaSeen);
    lua_setglobal(lua_.raw(), "seen");
  }

  // Evaluates to a function value, so the body runs only when the bar calls it.
  LuaRef Fn(const std::string& body) { return lua_.Eval("return function() " + body + " end"); }
  std::string Add(const std::string& side, const std::string& icon, const std::string& text, double order,
                  const std::string& title = "", const std::string& placement = "inline") {
    // The probe's name is the item's text, or its icon when the text is empty, so the first item
    // below reports as "bell". The name is pasted into a Lua string, so it must not contain a
    // single quote.
    return registry_.AddStatusItem(side, icon, text, title, Fn("seen('" + (text.empty() ? icon : text) + "')"), 0, 0,
                                   placement, order);
  }

  void Frame(std::vector<uint8_t>* pixels = nullptr) {
    window_.Frame(
        [&] {
          ImGui::SetNextWindowPos(ImVec2(0, kHeight - kBarH));
          ImGui::SetNextWindowSize(ImVec2(kWidth, kBarH));
          ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(37 / 255.0f, 37 / 255.0f, 38 / 255.0f, 1));
          ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
          ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(0, 0));
          ImGui::Begin("Status##view:statusbar", nullptr,
                       ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove |
                           ImGuiWindowFlags_NoBringToFrontOnFocus);
          // Begin has already used these values. Popping them here keeps them from reaching popups
          // that are opened while the bar is drawn.
          ImGui::PopStyleVar(2);
          ImGui::PopStyleColor();
          registry_.RenderStatusBar(lua_.state(), ImGui::GetWindowSize(), 40);
          ImGui::End();
        },
        [&] {
          if (pixels) {
            int w = 0, h = 0;
            *pixels = window_.ReadPixels(w, h);
          }
        });
  }
  // Press and release fall into separate frames, so ImGui sees a full click. Two frames have
  // passed when this returns.
  void Click(ImVec2 at) {
    test::ImGuiTestWindow::MouseMove(at.x, at.y);
    test::ImGuiTestWindow::MouseButton(0, true);
    Frame();
    test::ImGuiTestWindow::MouseButton(0, false);
    Frame();
  }

  // Draws one more frame to get the pixels, so the interface moves on by a frame here too.
  std::vector<uint8_t> Shot(const std::string& name) {
    std::vector<uint8_t> rgb;
    Frame(&rgb);
    test::SaveTestShot(dir_.path(), name, kWidth, kHeight, rgb);
    return rgb;
  }

  static int CountColor(const std::vector<uint8_t>& rgb, Rgb color, int x0, int y0, int x1, int y1) {
    return test::CountColor(rgb, kWidth, kHeight, color, x0, y0, x1, y1);
  }

  // Members are destroyed in reverse order: the registry goes first, while the Lua state behind
  // its function references, the icon font it points to and the ImGui context still exist.
  test::ImGuiTestWindow window_{kWidth, kHeight};
  test::TempDir dir_;
  test::TestLua lua_;
  IconFont icons_;
  PanelRegistry registry_;
};

// The same values as the segment backgrounds given as hex strings in the tests, which lets a
// segment be found by counting its colour.
const Rgb kGreen{0x2d, 0x7d, 0x46}, kRed{0xb0, 0x30, 0x30}, kBlue{0x30, 0x50, 0xc0};

TEST_F(StatusBarGui, NarrowBarOverflowsIntoTheChevronPopup) {
  Add("left", "bell", "", 0, "Notifications", "edge");
  Add("left", "git-branch", "main", 1, "Branch");
  Add("left", "", "Ln 12, Col 4", 2);
  const std::string encoding = Add("right", "", "UTF-8", 1, "Encoding");
  registry_.SetStatusSegments(encoding, {{" UTF-8 ", "#ffffff", "#2d7d46"}});
  const std::string problems = Add("right", "error", "problems", 2, "Problems");
  registry_.SetStatusSegments(problems, {{" 2 errors ", "#ffffff", "#b03030"}});
  const std::string eol = Add("right", "", "CRLF", 3, "Line endings");
  registry_.SetStatusBox(eol, 70, 0);
  Add("right", "sync~spin", "Indexing", 4, "Index");
  const std::string lang = Add("right", "", "Lua", 5, "Language");
  registry_.SetStatusSegments(lang, {{" Lua ", "#ffffff", "#3050c0"}});
  registry_.SetStatusFlyout(lang, Fn("seen('flyout')"), 160, 0);

  for (int i = 0; i < 3; ++i) Frame();
  const std::vector<uint8_t> closed = Shot("statusbar-overflow-closed");
  const int bar_top = kHeight - static_cast<int>(kBarH);
  // The innermost right items went behind the chevron; the outermost is in the bar.
  ASSERT_EQ(g_seen.count("UTF-8"), 1u);
  ASSERT_EQ(g_seen.count("Lua"), 1u);
  // A copy, since this entry is overwritten with a position in the popup once that opens, while
  // the chevron's place is needed for the closing click.
  const Seen chevron = g_seen["UTF-8"];  // an overflowed item runs with the chevron as last item
  EXPECT_LT(chevron.item_max.x, g_seen["Lua"].item_min.x);
  // The hidden item's function did run, as its entry shows, so only the pixels can tell that its
  // segment was not drawn in the bar.
  EXPECT_EQ(CountColor(closed, kGreen, 0, bar_top, kWidth, kHeight), 0) << "the hidden segment is not in the bar";
  EXPECT_GT(CountColor(closed, kBlue, 0, bar_top, kWidth, kHeight), 50) << "the outermost item is shown";
  // Searched in the whole window: the item is neither in the bar nor in a popup.
  EXPECT_EQ(CountColor(closed, kRed, 0, 0, kWidth, kHeight), 0);

  // The chevron's popup lists the hidden items above the bar, right-aligned to the chevron.
  Click(ImVec2((chevron.item_min.x + chevron.item_max.x) * 0.5f, kHeight - kBarH * 0.5f));
  for (int i = 0; i < 3; ++i) Frame();
  const std::vector<uint8_t> open = Shot("statusbar-overflow-open");
  EXPECT_TRUE(g_seen["UTF-8"].in_popup);
  EXPECT_TRUE(g_seen["problems"].in_popup);
  EXPECT_FALSE(g_seen["Lua"].in_popup);
  // The search stops at the bar's top, y = 200, and just past the chevron's right edge, so colour
  // inside the bar cannot satisfy it.
  EXPECT_GT(CountColor(open, kGreen, 0, 0, static_cast<int>(chevron.item_max.x) + 1, bar_top), 50);
  EXPECT_GT(CountColor(open, kRed, 0, 0, static_cast<int>(chevron.item_max.x) + 1, bar_top), 50);
  EXPECT_GT(g_seen["problems"].item_min.y, g_seen["UTF-8"].item_min.y) << "one under the other";

  // Another click on the chevron closes it.
  Click(ImVec2((chevron.item_min.x + chevron.item_max.x) * 0.5f, kHeight - kBarH * 0.5f));
  Frame();
  std::vector<uint8_t> again;
  Frame(&again);
  // No green anywhere means the popup is gone, since the segment has no place in the bar.
  EXPECT_EQ(CountColor(again, kGreen, 0, 0, kWidth, kHeight), 0);
}

TEST_F(StatusBarGui, FlyoutOpensAboveItsItemOnClick) {
  Add("left", "git-branch", "main", 0, "Branch");
  const std::string clock = Add("right", "", "12:30", 1, "Clock");
  registry_.SetStatusSegments(clock, {{" 12:30 ", "#ffffff", "#3050c0"}});
  registry_.SetStatusFlyout(clock, Fn("seen('flyout')"), 180, 0);
  for (int i = 0; i < 2; ++i) Frame();
  // Copied before the click so that the later geometry refers to the item as first laid out.
  const Seen item = g_seen["12:30"];
  Click(ImVec2(item.item_min.x + 10, item.item_min.y + 10));
  for (int i = 0; i < 3; ++i) Frame();
  const std::vector<uint8_t> rgb = Shot("statusbar-flyout");
  ASSERT_EQ(g_seen.count("flyout"), 1u);
  EXPECT_TRUE(g_seen["flyout"].in_popup);
  EXPECT_TRUE(registry_.IsStatusFlyoutOpenByTitle("Clock"));
  // The popup's background fills the area above the right item, which is otherwise the
  // cleared framebuffer colour.
  const ImVec4 popup = ImGui::GetStyle().Colors[ImGuiCol_PopupBg];
  // Blends one popup channel over the clear colour of 0.117 and rounds to a byte: a channel of 0.2
  // at alpha 0.9 gives 0.1917, which is 49.
  auto over_clear = [&](float c) { return static_cast<int>((c * popup.w + 0.117f * (1 - popup.w)) * 255 + 0.5f); };
  const Rgb bg{over_clear(popup.x), over_clear(popup.y), over_clear(popup.z)};
  const int right = static_cast<int>(item.item_max.x);
  // The flyout is 180 wide and ends at the item's right edge, so this strip stays 10 px inside it
  // on either side and stops short of the item.
  EXPECT_GT(CountColor(rgb, bg, right - 170, 0, right - 10, static_cast<int>(item.item_min.y) - 6), 500);

  g_seen.erase("flyout");
  Click(ImVec2(20, 20));  // outside
  Frame();
  // Drawing never removes an entry. After this erase, the next frame would write it again if the
  // flyout were still open.
  g_seen.erase("flyout");
  Frame();
  EXPECT_EQ(g_seen.count("flyout"), 0u);
  EXPECT_FALSE(registry_.IsStatusFlyoutOpenByTitle("Clock"));
}

}  // namespace
}  // namespace drelk
