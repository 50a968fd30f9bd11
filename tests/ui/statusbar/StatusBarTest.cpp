// The status bar drawn into a headless ImGui context with a real Lua interpreter: plug-in
// drawing functions call a probe that records where ImGui placed their item, and the draw
// list's vertices tell where icons, text rows and backgrounds went. Covers the groups, edge
// cells, overflow behind the chevron and its popup, flyouts opened by clicks and requests,
// a failing flyout under the guard, spinning icons, multi-row text, box items and overlays.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <lua.hpp>

#include "../WorkbenchTestSupport.h"
#include "base/FrameScheduler.h"
#include "support/TestSupport.h"
#include "ui/fonts/IconFont.h"
#include "ui/statusbar/StatusBar.h"
#include "ui/statusbar/StatusItemRender.h"
#include "ui/workbench/PanelRegistry.h"

namespace drelk {
namespace {

using test::HeadlessImGui;
using test::TestLua;

// Lays the bar out in numbers only. Draw empties g_probes, builds one frame and keeps the bar's
// draw list, so the probes and vertices a test reads belong to the latest frame. Input is queued
// as ImGui events before a Draw, which then consumes them. Expected positions are worked out from
// the bar's measures: a margin of 8, a padding of 6 inside an item and a gap of 4, doubled between
// right items.
constexpr float kDisplayW = 800, kDisplayH = 600, kBarH = 48;

// One call of a drawing function. The window name tells whether the item ran in the bar or in a
// popup, and the window's rectangle gives that popup's place.
struct Probe {
  std::string name;
  ImVec2 item_min, item_max;  // the last item before the call
  std::string window;
  ImVec2 window_pos, window_size;
};
// Kept in call order, which the overlay test relies on.
std::vector<Probe> g_probes;

// The rectangle is that of the last item submitted before the call: the item's own slot, or the
// chevron when the item has overflowed.
int LuaProbe(lua_State* L) {
  Probe p;
  p.name = luaL_checkstring(L, 1);
  p.item_min = ImGui::GetItemRectMin();
  p.item_max = ImGui::GetItemRectMax();
  p.window = ImGui::GetCurrentWindow()->Name;
  p.window_pos = ImGui::GetWindowPos();
  p.window_size = ImGui::GetWindowSize();
  g_probes.push_back(p);
  return 0;
}

// Starts inside out, so the first vertex sets both corners. With a count of 0 the corners and
// sizes mean nothing, so a test checks the count when a colour may be absent.
struct Box {
  ImVec2 min{FLT_MAX, FLT_MAX}, max{-FLT_MAX, -FLT_MAX};
  int count = 0;
  float w() const { return max.x - min.x; }
  float h() const { return max.y - min.y; }
};

class StatusBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_probes.clear();
    lua_pushcfunction(lua_.raw(), LuaProbe);
    lua_setglobal(lua_.raw(), "probe");
    // Icon names on ASCII code points, which the default font has.
    test::WriteFile(dir_ / "codicon.tsv", "sync\t41\n~spin\t42\nbell\t42\nchevron-up\t5E\n");
    // The codes are hexadecimal: 41 is "A", which the spinning test measures as the glyph of
    // "sync", and 5E is "^".
    ASSERT_TRUE(icons_.Load((dir_ / "codicon.tsv").string()));
    // The registry only borrows the font; icons_ is declared before it and so outlives it.
    registry_.icon_font = &icons_;
    imgui_.Frame([] {});  // builds the default font
  }

  LuaRef Fn(const std::string& body) { return lua_.Eval("return function() " + body + " end"); }
  // The name ends up inside a Lua string in single quotes and must not contain one.
  LuaRef ProbeFn(const std::string& name) { return Fn("probe('" + name + "')"); }
  std::string Add(const std::string& side, const std::string& text, double order, const std::string& probe = "",
                  const std::string& placement = "inline") {
    // Without a probe name the item gets an empty reference, that is, no drawing function, and
    // leaves no trace in g_probes.
    return registry_.AddStatusItem(side, "", text, "", probe.empty() ? LuaRef() : ProbeFn(probe), 0, 0, placement,
                                   order);
  }

  // One frame with the bar window at the bottom of the display (or at `x`).
  void Draw(float width, float edge = 48, float x = 0, float height = kBarH) {
    g_probes.clear();
    imgui_.Frame([&] {
      ImGui::SetNextWindowPos(ImVec2(x, kDisplayH - height));
      ImGui::SetNextWindowSize(ImVec2(width, height));
      ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
      ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(0, 0));
      ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
      ImGui::Begin("Status##view:statusbar", nullptr,
                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove);
      // Popped as soon as Begin has read them, so popups opened during the bar keep the normal
      // padding, minimum size and border.
      ImGui::PopStyleVar(3);
      // Pushed around the bar's contents only. A colour used nowhere else lets a test pick out the
      // text's vertices.
      if (text_color_) ImGui::PushStyleColor(ImGuiCol_Text, *text_color_);
      registry_.RenderStatusBar(lua_.state(), ImGui::GetWindowSize(), edge);
      if (text_color_) ImGui::PopStyleColor();
      // Taken while the bar is the current window. The list belongs to that window and keeps its
      // vertices after the frame, until the window is built again.
      bar_list_ = ImGui::GetWindowDrawList();
      ImGui::End();
      if (after_) after_();
    });
  }
  void Frames(int n, float width, float x = 0) {
    for (int i = 0; i < n; ++i) Draw(width, 48, x);
  }
  // One frame sees the press and the next the release. Both use the same width and position, so
  // the target does not move under the pointer.
  void Click(ImVec2 at, float width, float x = 0) {
    ImGuiIO& io = ImGui::GetIO();
    io.AddMousePosEvent(at.x, at.y);
    io.AddMouseButtonEvent(0, true);
    Draw(width, 48, x);
    io.AddMouseButtonEvent(0, false);
    Draw(width, 48, x);
  }

  // Gives the first match, or null when the function did not run in the latest frame. The result
  // points into g_probes, which the next Draw empties and refills.
  const Probe* Find(const std::string& name) const {
    for (const Probe& p : g_probes) {
      if (p.name == name) return &p;
    }
    return nullptr;
  }
  // Matches the packed colour exactly, alpha included. A plain filled rectangle or a glyph adds 4
  // vertices, so the count also tells how many there are. Without a list it reads the bar's, which
  // exists only after a first Draw.
  Box VerticesOf(ImU32 color, ImDrawList* list = nullptr) const {
    Box box;
    ImDrawList* dl = list ? list : bar_list_;
    for (const ImDrawVert& v : dl->VtxBuffer) {
      if (v.col != color) continue;
      box.min = ImMin(box.min, v.pos);
      box.max = ImMax(box.max, v.pos);
      ++box.count;
    }
    return box;
  }
  // ImGui gives popup windows names with this prefix.
  static bool IsPopup(const Probe& p) { return p.window.rfind("##Popup_", 0) == 0; }

  test::TempDir dir_;
  HeadlessImGui imgui_;
  // Declared before the registry so that the Lua state is still alive when the registry's function
  // references are released.
  TestLua lua_;
  IconFont icons_;
  PanelRegistry registry_;
  ImDrawList* bar_list_ = nullptr;
  // Not owned: the colour must live as long as frames are drawn with it.
  const ImVec4* text_color_ = nullptr;
  std::function<void()> after_;
};

TEST_F(StatusBarTest, LeftAndRightGroupsInOrder) {
  Add("left", "alpha", 2, "L1");
  Add("left", "beta", 1, "L2");
  Add("right", "one", 1, "R1");
  Add("right", "two", 2, "R2");
  const std::string hidden = Add("left", "gone", 0, "hidden");
  // Its order of 0 would put it first on the left, so the position checks below also show that a
  // hidden item takes no room.
  registry_.SetStatusItemVisible(hidden, false);
  Draw(kDisplayW);
  const Probe* l1 = Find("L1");
  const Probe* l2 = Find("L2");
  const Probe* r1 = Find("R1");
  const Probe* r2 = Find("R2");
  ASSERT_TRUE(l1 && l2 && r1 && r2);
  EXPECT_EQ(Find("hidden"), nullptr) << "a hidden item's drawing function does not run";
  const float top = kDisplayH - kBarH;
  EXPECT_FLOAT_EQ(l2->item_min.x, 8) << "the lower order comes first, at the margin";
  EXPECT_FLOAT_EQ(l2->item_min.y, top);
  EXPECT_FLOAT_EQ(l2->item_max.y, kDisplayH);
  // The first item spans from 8 to 8 + 12 + its text width, and the second starts one gap of 4
  // further on.
  EXPECT_FLOAT_EQ(l1->item_min.x, l2->item_max.x + 4);
  const float text_w = ImGui::CalcTextSize("beta").x;
  EXPECT_FLOAT_EQ(l2->item_max.x - l2->item_min.x, 12 + text_w) << "padding 6 on each side";
  EXPECT_FLOAT_EQ(r2->item_max.x, kDisplayW - 8) << "the higher order is outermost";
  // Right items are placed from the right edge inwards: "two" ends at 800 - 8 = 792, and "one"
  // ends 8 before the left side of "two".
  EXPECT_FLOAT_EQ(r1->item_max.x, r2->item_min.x - 8) << "right items are 2 × gap apart";
  EXPECT_EQ(l1->window, "Status##view:statusbar");
}

TEST_F(StatusBarTest, EdgeCellsLineUpUnderTheActivityBar) {
  // The cell is as wide as `edge`, or as the bar is high when `edge` is not positive. The box is
  // the smaller of cell width and bar height, less a gap of 4 on both sides. For edge 40 and
  // height 48 that is 40 - 8 = 32: x from 4 to 36, y from 8 to 40, and the next item at 40 + 4 =
  // 44. For height 8 the box is 8 - 8 = 0, so nothing is drawn, yet the next item still starts at
  // 48 + 4 = 52.
  const struct {
    float edge;
    float bar_h;
    bool drawn;
    ImVec2 cell_min, cell_max;
    float left_start;
  } cases[] = {
      {40, 48, true, {4, 8}, {36, 40}, 44},    // box 32: insets 4 and 8
      {0, 48, true, {4, 4}, {44, 44}, 52},     // as wide as the bar is high
      {-3, 48, true, {4, 4}, {44, 44}, 52},
      {48, 8, false, {}, {}, 52},              // empty inner box: skipped, still takes its cell
  };
  for (const auto& c : cases) {
    // The registry is shared by all cases of the loop, so the items of the previous one have to
    // go.
    registry_.status_items.clear();
    Add("left", "E", 0, "edge", "edge");
    Add("left", "plain", 1, "plain");
    g_probes.clear();
    Draw(kDisplayW, c.edge, 0, c.bar_h);
    const float top = kDisplayH - c.bar_h;
    const Probe* edge = Find("edge");
    const Probe* plain = Find("plain");
    // Checked in each case, since the neighbour must be laid out even when the edge item is
    // skipped.
    ASSERT_NE(plain, nullptr);
    EXPECT_FLOAT_EQ(plain->item_min.x, c.left_start) << "edge " << c.edge;
    if (!c.drawn) {
      EXPECT_EQ(edge, nullptr);
      continue;
    }
    ASSERT_NE(edge, nullptr);
    EXPECT_FLOAT_EQ(edge->item_min.x, c.cell_min.x) << "edge " << c.edge;
    EXPECT_FLOAT_EQ(edge->item_min.y, top + c.cell_min.y);
    EXPECT_FLOAT_EQ(edge->item_max.x, c.cell_max.x) << "the item fills its cell";
    EXPECT_FLOAT_EQ(edge->item_max.y, top + c.cell_max.y);
  }
}

TEST_F(StatusBarTest, NarrowBarHidesInnermostRightItemsBehindTheChevron) {
  Add("left", "left side", 0, "L");
  std::vector<std::string> ids;
  // The order grows with the number, so R5 is outermost and R1 is the first to be hidden.
  for (int i = 1; i <= 5; ++i) ids.push_back(Add("right", "item " + std::to_string(i), i, "R" + std::to_string(i)));
  const float width = 260;
  Draw(width);
  // Every right drawing function runs; the shown ones sit at the right end in order.
  for (int i = 1; i <= 5; ++i) ASSERT_NE(Find("R" + std::to_string(i)), nullptr) << i;
  const Probe* outer = Find("R5");
  EXPECT_FLOAT_EQ(outer->item_max.x, width - 8);
  // The five texts differ only in one digit, so the outermost item's width serves as the measure
  // for the others.
  const float item_w = outer->item_max.x - outer->item_min.x;
  int shown = 0;
  for (int i = 5; i >= 1; --i) {
    const Probe* p = Find("R" + std::to_string(i));
    // A hidden item reports the chevron's rectangle, which does not have the size of an item slot.
    // Walking inwards from R5, the first mismatch therefore ends the shown items.
    if (p->item_max.y - p->item_min.y != kBarH || p->item_max.x - p->item_min.x != item_w) break;  // not its own slot
    ++shown;
  }
  // Together with the next check this makes sure that the bar is in the mixed state, with some
  // items shown and some hidden; the indexes below would otherwise leave the range R1 to R5.
  ASSERT_GT(shown, 0);
  ASSERT_LT(shown, 5);
  // Overflowed items' functions ran without their own area: the last item was the chevron,
  // whose right edge is 2 × gap left of the first shown item.
  const Probe* first_shown = Find("R" + std::to_string(6 - shown));
  // The innermost shown item and its hidden neighbour: with 3 shown, these are R3 and R2.
  const Probe* hidden = Find("R" + std::to_string(5 - shown));
  EXPECT_FLOAT_EQ(hidden->item_max.x, first_shown->item_min.x - 8);
  EXPECT_FLOAT_EQ(hidden->item_max.y, kDisplayH);

  // A click on the chevron opens the popup, which lists the hidden items in order.
  const ImVec2 chevron((hidden->item_min.x + hidden->item_max.x) * 0.5f, kDisplayH - 10);
  Click(chevron, width);
  Frames(3, width);
  EXPECT_TRUE(registry_.overflow_was_open);
  const int hidden_count = 5 - shown;
  for (int i = 1; i <= hidden_count; ++i) {
    const Probe* p = Find("R" + std::to_string(i));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(IsPopup(*p)) << p->window;
    // An item keeps the bar's height as its row height in the popup.
    EXPECT_FLOAT_EQ(p->item_max.y - p->item_min.y, kBarH);
    if (i > 1) {
      // The spacing pushed around the popup's Begin does not reach its contents.
      EXPECT_FLOAT_EQ(p->item_min.y, Find("R" + std::to_string(i - 1))->item_max.y + ImGui::GetStyle().ItemSpacing.y)
          << "stacked";
    }
    // The popup's bottom-right corner sits at the chevron's right edge, gap above the bar.
    EXPECT_FLOAT_EQ(p->window_pos.x + p->window_size.x, first_shown->item_min.x - 8);
    EXPECT_FLOAT_EQ(p->window_pos.y + p->window_size.y, kDisplayH - kBarH - 4);
  }
  for (int i = hidden_count + 1; i <= 5; ++i) EXPECT_FALSE(IsPopup(*Find("R" + std::to_string(i))));

  // Clicking the chevron again closes the popup and does not reopen it on release.
  Click(chevron, width);
  // Two frames beyond the click, so that a popup reopened late by the release would be noticed.
  Frames(2, width);
  EXPECT_FALSE(registry_.overflow_was_open);
  for (int i = 1; i <= 5; ++i) EXPECT_FALSE(IsPopup(*Find("R" + std::to_string(i))));
  Click(chevron, width);
  Frames(1, width);
  EXPECT_TRUE(registry_.overflow_was_open) << "the next click opens it again";
}

TEST_F(StatusBarTest, WhenNothingFitsTheChevronStandsAlone) {
  Add("left", "a long left item that fills the bar", 0);
  Add("right", "right one", 1, "R1");
  Add("right", "right two", 2, "R2");
  // At 200 px the left item takes the room, so not even the outermost right item gets a slot.
  Draw(200);
  const Probe* r1 = Find("R1");
  const Probe* r2 = Find("R2");
  ASSERT_TRUE(r1 && r2);
  // Both ran after the chevron, with the chevron as their last item: its right edge is
  // 2 × gap left of the margin.
  EXPECT_FLOAT_EQ(r1->item_max.x, 200 - 8 - 8);
  // Both report the same right edge, 184: the margin of 8 and then the doubled gap of 8.
  EXPECT_FLOAT_EQ(r2->item_max.x, 200 - 8 - 8);
}

TEST_F(StatusBarTest, ItemsWithoutFlyoutAreNotClickableButShowTheirTooltip) {
  const std::string id = registry_.AddStatusItem("left", "", "tip me", "The title", ProbeFn("plain"), 0, 0, "inline", 0);
  Draw(kDisplayW);
  const Probe* p = Find("plain");
  ASSERT_NE(p, nullptr);
  ImGui::GetIO().AddMousePosEvent(p->item_min.x + 3, p->item_min.y + 3);
  // ImGui copies Active into WasActive when a frame starts, so the check below speaks of the frame
  // before the latest one and needs two of them.
  Frames(2, kDisplayW);
  // The name ImGui gives to its first tooltip window.
  ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00");
  ASSERT_NE(tooltip, nullptr);
  EXPECT_TRUE(tooltip->WasActive);
  // An item with nothing to open must not look clickable even though the pointer is on it.
  EXPECT_EQ(VerticesOf(ImGui::GetColorU32(ImGuiCol_ButtonHovered)).count, 0) << "no hover background";
  Click(ImVec2(p->item_min.x + 3, p->item_min.y + 3), kDisplayW);
  EXPECT_TRUE(registry_.open_flyouts.empty());
  (void)id;
}

TEST_F(StatusBarTest, FlyoutOpensOnClickAndClosesOnOutsideClick) {
  const std::string id = registry_.AddStatusItem("left", "", "clock", "Clock", ProbeFn("item"), 0, 0, "inline", 0);
  // Two zero sizes ask for the default width, which is 24 times the font size.
  ASSERT_TRUE(registry_.SetStatusFlyout(id, ProbeFn("flyout"), 0, 0));
  Draw(kDisplayW);
  // A copy, because the item's place is needed after many more frames have refilled g_probes.
  const Probe item = *Find("item");
  const ImVec2 on_item(item.item_min.x + 4, item.item_min.y + 10);
  EXPECT_EQ(Find("flyout"), nullptr);
  Click(on_item, kDisplayW);
  Frames(3, kDisplayW);
  const Probe* flyout = Find("flyout");
  ASSERT_NE(flyout, nullptr);
  EXPECT_TRUE(IsPopup(*flyout));
  EXPECT_TRUE(registry_.IsStatusFlyoutOpenByTitle("Clock"));
  const float fs = ImGui::GetFontSize();
  EXPECT_FLOAT_EQ(flyout->window_size.x, 24 * fs) << "default width";
  EXPECT_FLOAT_EQ(flyout->window_pos.x, item.item_min.x) << "a left item's flyout starts at the item";
  EXPECT_FLOAT_EQ(flyout->window_pos.y + flyout->window_size.y, item.item_min.y - 4) << "just above the item";
  // While open: no tooltip, active background on the item.
  EXPECT_GT(VerticesOf(ImGui::GetColorU32(ImGuiCol_ButtonActive)).count, 0);

  Click(ImVec2(400, 100), kDisplayW);  // outside
  Frames(1, kDisplayW);
  EXPECT_EQ(Find("flyout"), nullptr);
  EXPECT_FALSE(registry_.IsStatusFlyoutOpenByTitle("Clock"));

  Click(on_item, kDisplayW);
  Frames(1, kDisplayW);
  EXPECT_NE(Find("flyout"), nullptr) << "opens again";
  Click(on_item, kDisplayW);  // a click on the item of an open flyout closes it ...
  Frames(2, kDisplayW);
  EXPECT_EQ(Find("flyout"), nullptr) << "... and does not reopen it";
  // The list of open flyouts must be emptied along with the popup, or the item would go on
  // counting as open.
  EXPECT_TRUE(registry_.open_flyouts.empty());
}

TEST_F(StatusBarTest, RightFlyoutIsKeptInsideTheWorkArea) {
  const std::string id = Add("right", "net", 0, "item");
  ASSERT_TRUE(registry_.SetStatusFlyout(id, ProbeFn("flyout"), 300, 0));
  // Requested before the bar was ever drawn, so the request has to wait in the item until a frame
  // handles it.
  ASSERT_TRUE(registry_.OpenStatusFlyout(id));
  // The bar sits at the left edge of the display: the right-aligned flyout would start left of it.
  Frames(3, 200);
  const Probe* flyout = Find("flyout");
  ASSERT_NE(flyout, nullptr);
  EXPECT_FLOAT_EQ(flyout->window_size.x, 300);
  // The item ends at 200 - 8 = 192, so a flyout 300 wide aligned to it would start at -108; it is
  // moved to 4.
  EXPECT_FLOAT_EQ(flyout->window_pos.x, 4) << "pushed back inside with a 4 px margin";
  // A request left standing would open the flyout again after the user closed it.
  EXPECT_FALSE(registry_.status_items[0].flyout_requested) << "the request was consumed";
}

TEST_F(StatusBarTest, FlyoutOfAnOverflowedItemOpensBesideTheOverflowPopup) {
  const struct {
    // A bar that starts at 500 leaves room for the flyout to the left of the overflow popup; one
    // that starts at 0 does not, and the flyout goes above the popup.
    float bar_x;
    bool left_of_popup;
  } cases[] = {{500, true}, {0, false}};
  for (const auto& c : cases) {
    registry_.status_items.clear();
    // Popup state lives in the ImGui context, not in the registry, so clearing the items does not
    // close what the previous case opened.
    ImGui::ClosePopupsExceptModals();
    Add("left", "left side", 0);
    std::string target;
    for (int i = 1; i <= 4; ++i) {
      const std::string id = Add("right", "item " + std::to_string(i), i, "R" + std::to_string(i));
      if (i == 1) target = id;
    }
    // The width is given in font sizes here, 10 of them, and matches `w` below.
    ASSERT_TRUE(registry_.SetStatusFlyout(target, ProbeFn("flyout"), 0, 10));
    Frames(1, 300, c.bar_x);
    // With the popup closed, the item's function runs in the bar's window even though the item is
    // hidden.
    ASSERT_FALSE(IsPopup(*Find("R1")));
    ASSERT_TRUE(registry_.OpenStatusFlyout(target));
    // The request has to open the overflow popup first, and the flyout is then placed against it,
    // so it gets several frames.
    Frames(4, 300, c.bar_x);
    const Probe* item = Find("R1");
    const Probe* flyout = Find("flyout");
    ASSERT_TRUE(item && flyout) << "bar at " << c.bar_x;
    ASSERT_TRUE(IsPopup(*item)) << "the overflow popup opened for the request";
    const float w = 10 * ImGui::GetFontSize();
    EXPECT_FLOAT_EQ(flyout->window_size.x, w);
    // The item was just found to be in a popup, so its window's rectangle is that of the overflow
    // popup.
    const ImVec2 popup_min = item->window_pos;
    const ImVec2 popup_max = item->window_pos + item->window_size;
    if (c.left_of_popup) {
      EXPECT_FLOAT_EQ(flyout->window_pos.x + w, popup_min.x - 4);
      EXPECT_FLOAT_EQ(flyout->window_pos.y + flyout->window_size.y, popup_max.y) << "bottoms aligned";
    } else {
      // The right edges line up unless that would bring the flyout closer than 4 px to the
      // display's left edge: with w = 130, a popup ending at 150 gives 20, and one ending at 100
      // gives 4 instead of -30.
      EXPECT_FLOAT_EQ(flyout->window_pos.x, std::max(4.0f, popup_max.x - w));
      EXPECT_FLOAT_EQ(flyout->window_pos.y + flyout->window_size.y, popup_min.y - 4) << "above the popup";
    }
  }
}

TEST_F(StatusBarTest, FailingFlyoutAndItemFunctionsAreCaughtByTheGuard) {
  const std::string id = registry_.AddStatusItem("left", "", "broken", "Broken", Fn("error('item boom')"), 0, 0,
                                                 "inline", 0);
  ASSERT_TRUE(registry_.SetStatusFlyout(id, Fn("error('flyout boom')"), 0, 0));
  Add("left", "after", 1, "after");
  Draw(kDisplayW);
  // One error is enough to pause the item's function.
  EXPECT_TRUE(registry_.guard.IsPaused(id));
  EXPECT_NE(Find("after"), nullptr) << "the bar goes on";
  // The item itself is paused by now, but its flyout can still be opened.
  ASSERT_TRUE(registry_.OpenStatusFlyout(id));
  Frames(3, kDisplayW);
  // The flyout is guarded under a key of its own, so the item and its flyout are paused
  // separately.
  EXPECT_TRUE(registry_.guard.IsPaused(id + ":flyout"));
  // The error leaves the Lua function in the middle of a popup. Its End must still be called, or
  // ImGui's window stack would be unbalanced.
  EXPECT_EQ(imgui_.context()->CurrentWindowStack.Size, 0) << "every window was ended";
  bool logged = false;
  for (const std::string& text : test::LogTexts(kLogError)) logged |= text.find("flyout boom") != std::string::npos;
  EXPECT_TRUE(logged);
  EXPECT_NE(Find("after"), nullptr);
}

TEST_F(StatusBarTest, SpinningIconRotatesAboutItsCentre) {
  FrameScheduler scheduler;
  registry_.frame_scheduler = &scheduler;
  const std::string spin = registry_.AddStatusItem("left", "sync~spin", "", "", LuaRef(), 0, 0, "inline", 0);
  // Pure red and pure green let the two icons' vertices be told apart in the bar's draw list.
  registry_.SetStatusIcon(spin, "sync~spin", "#ff0000");
  const std::string still = registry_.AddStatusItem("left", "~spin", "", "", LuaRef(), 0, 0, "inline", 1);
  registry_.SetStatusIcon(still, "~spin", "#00ff00");
  const ImU32 red = IM_COL32(255, 0, 0, 255), green = IM_COL32(0, 255, 0, 255);
  auto at_time = [&](double t) {
    // NewFrame adds DeltaTime to the clock, so it is set back by that much and the frame runs at
    // exactly t.
    imgui_.context()->Time = t - ImGui::GetIO().DeltaTime;
    Draw(kDisplayW);
    std::vector<ImVec2> red_points, green_points;
    for (const ImDrawVert& v : bar_list_->VtxBuffer) {
      if (v.col == red) red_points.push_back(v.pos);
      if (v.col == green) green_points.push_back(v.pos);
    }
    return std::make_pair(red_points, green_points);
  };
  const auto [red0, green0] = at_time(0.0);
  // The time for a quarter turn at 4.18879 radians per second, 0.375 s; a full turn takes 1.5 s.
  const double quarter = (M_PI / 2) / 4.18879;
  const auto [red1, green1] = at_time(quarter);
  // One glyph is one quad. Equal sizes also allow the corners to be compared by index.
  ASSERT_EQ(red0.size(), 4u);
  ASSERT_EQ(red1.size(), 4u);
  // Centre: the glyph's middle on x, the text line's middle on y.
  StatusItem item = registry_.status_items[0];
  const float size = StatusIconSize(item, ImGui::GetFontSize());
  const float glyph_w = ImGui::GetFont()->CalcTextSizeA(size, FLT_MAX, 0, "A").x;
  // Margin 8 and padding 6 lead to the glyph's left side, half its width to its middle; vertically
  // it is the middle of the bar.
  const ImVec2 c(8 + 6 + glyph_w * 0.5f, kDisplayH - kBarH * 0.5f);
  for (std::size_t i = 0; i < 4; ++i) {
    // A corner at (5, -3) from the centre must move to (3, 5).
    const ImVec2 d = red0[i] - c;
    EXPECT_NEAR(red1[i].x, c.x - d.y, 0.01) << i;  // a quarter turn: (dx, dy) -> (-dy, dx)
    EXPECT_NEAR(red1[i].y, c.y + d.x, 0.01) << i;
  }
  EXPECT_EQ(green0.size(), 4u) << "\"~spin\" alone is an ordinary icon name";
  for (std::size_t i = 0; i < green0.size() && i < green1.size(); ++i) {
    EXPECT_FLOAT_EQ(green0[i].x, green1[i].x);
    EXPECT_FLOAT_EQ(green0[i].y, green1[i].y);
  }
  EXPECT_TRUE(scheduler.HasAnimations(MonotonicNowNs())) << "a spinner keeps frames coming";
  // Drops the request made by the frames above, so the last check depends only on what the next
  // Draw asks for.
  scheduler.CancelAnimation("statusbar:spin");
  // The "~spin" item stays visible, so the frame also shows that this name asks for no animation.
  registry_.SetStatusItemVisible(spin, false);
  Draw(kDisplayW);
  EXPECT_FALSE(scheduler.HasAnimations(MonotonicNowNs()));
}

TEST_F(StatusBarTest, MultiRowTextIsCentredAsABlock) {
  const std::string seg = Add("left", "", 0);
  // The line feed opens the second segment, so a new row can start in the middle of the list of
  // segments, and the two colours tell the rows apart.
  registry_.SetStatusSegments(seg, {{"AB", "#ff0000", ""}, {"\nLONGER", "#0000ff", ""}});
  const std::string two = Add("left", "AB\nCD", 1);
  const std::string trailing = Add("left", "AB\n", 2);
  const std::string one = Add("left", "AB", 3);
  Draw(kDisplayW);
  const Box red = VerticesOf(IM_COL32(255, 0, 0, 255));
  const Box blue = VerticesOf(IM_COL32(0, 0, 255, 255));
  ASSERT_GT(red.count, 0);
  ASSERT_GT(blue.count, 0);
  const float fs = ImGui::GetFontSize();
  EXPECT_FLOAT_EQ(blue.min.y - red.min.y, fs + 4) << "rows are a text size and 4 px apart";
  // One pixel of tolerance, because glyph quads do not fill the advance widths by which the rows
  // are centred.
  EXPECT_NEAR((red.min.x + red.max.x) * 0.5f, (blue.min.x + blue.max.x) * 0.5f, 1.0f) << "rows centred on each other";
  EXPECT_GT(red.min.x, blue.min.x) << "the narrow row is indented";

  // The same item texts drawn in a colour of their own: a trailing line feed still centres
  // the block as two rows, unlike a single row.
  registry_.status_items.clear();
  const ImVec4 mark(0.2f, 0.6f, 0.4f, 1.0f);
  text_color_ = &mark;
  // The top of the drawn text; a smaller value is higher up. Only one item exists at a time, so no
  // other text has this colour.
  auto text_top = [&](const std::string& text) {
    registry_.status_items.clear();
    Add("left", text, 0);
    Draw(kDisplayW);
    return VerticesOf(ImGui::GetColorU32(mark)).min.y;
  };
  const float two_rows = text_top("AB\nCD");
  EXPECT_FLOAT_EQ(text_top("AB\n"), two_rows);
  // A single row starts lower than a block of two: half of a row and its spacing, (font size + 4)
  // / 2.
  EXPECT_GT(text_top("AB"), two_rows);
  (void)seg, (void)two, (void)trailing, (void)one;
}

TEST_F(StatusBarTest, BoxItemsHaveAFrameAMinimumWidthAndDisabledText) {
  const std::string box = Add("left", "BOX", 0, "box");
  // The first number is a minimum width in pixels, the second one in font sizes; 0 leaves it
  // unused.
  ASSERT_TRUE(registry_.SetStatusBox(box, 200, 0));
  const std::string em = Add("left", "EM", 1, "em");
  ASSERT_TRUE(registry_.SetStatusBox(em, 500, 3));
  const std::string coloured = Add("left", "", 2, "coloured");
  // With both at 0 the box has no minimum width but still gets its frame.
  ASSERT_TRUE(registry_.SetStatusBox(coloured, 0, 0));
  registry_.SetStatusSegments(coloured, {{"X", "#00ff00", ""}, {"Y", "", "#0000ff"}});
  Draw(kDisplayW);
  const Probe* b = Find("box");
  const Probe* e = Find("em");
  ASSERT_TRUE(b && e);
  EXPECT_FLOAT_EQ(b->item_max.x - b->item_min.x, 200);
  EXPECT_FLOAT_EQ(e->item_max.x - e->item_min.x, 3 * ImGui::GetFontSize()) << "em wins over pixels";
  const Box frame = VerticesOf(ImGui::GetColorU32(ImGuiCol_FrameBg));
  // Three boxes with 4 vertices each.
  EXPECT_EQ(frame.count, 12) << "one frame rectangle per box";
  EXPECT_GT(VerticesOf(ImGui::GetColorU32(ImGuiCol_TextDisabled)).count, 0) << "box text is disabled-coloured";
  EXPECT_GT(VerticesOf(IM_COL32(0, 255, 0, 255)).count, 0) << "a segment colour still wins";
  const Box bg = VerticesOf(IM_COL32(0, 0, 255, 255));
  ASSERT_EQ(bg.count, 4);
  const float pad = ImGui::GetStyle().ItemInnerSpacing.x * 0.5f;
  // Half the inner spacing is added on either side: a spacing of 4 makes the background 4 px wider
  // than the text.
  EXPECT_FLOAT_EQ(bg.w(), 2 * pad + ImGui::CalcTextSize("Y").x) << "a segment background spans its padding";
  // The background covers the text row, not the full height of the bar.
  EXPECT_FLOAT_EQ(bg.h(), ImGui::GetFontSize());
}

TEST_F(StatusBarTest, OverlaysRunAfterTheBarInOrderAndTopBorderIsDrawn) {
  Add("left", "item", 0, "item");
  registry_.AddOverlay(ProbeFn("overlay 1"));
  registry_.AddOverlay(ProbeFn("overlay 2"));
  // Added last, so it is overlays[2] below, and its error cannot hide a wrong order of the two
  // before it.
  registry_.AddOverlay(Fn("error('overlay boom')"));
  Draw(kDisplayW);
  ASSERT_GE(g_probes.size(), 3u);
  EXPECT_EQ(g_probes[0].name, "item");
  EXPECT_EQ(g_probes[1].name, "overlay 1");
  EXPECT_EQ(g_probes[2].name, "overlay 2");
  EXPECT_TRUE(registry_.guard.IsPaused(registry_.overlays[2].id));
  const Box border = VerticesOf(ImGui::GetColorU32(ImGuiCol_Border));
  EXPECT_FLOAT_EQ(border.min.y, kDisplayH - kBarH);
  // With 1 px of height at the bar's top, no other side of the window may be drawn in the border
  // colour.
  EXPECT_FLOAT_EQ(border.h(), 1);
  EXPECT_FLOAT_EQ(border.w(), kDisplayW);
}

TEST_F(StatusBarTest, TopBorderGrowsWithTheScale) {
  Add("left", "item", 0);
  // The thickness is the scale rounded down to whole pixels: 1.9 still gives 1 and 2.99 gives 2.
  const struct {
    float scale, height;
  } cases[] = {{1.0f, 1}, {1.9f, 1}, {2.0f, 2}, {2.99f, 2}, {3.0f, 3}};
  for (const auto& c : cases) {
    // The scale is changed between frames with the same item in place, so the border must follow
    // it at the next Draw.
    registry_.ui_scale = c.scale;
    Draw(kDisplayW);
    EXPECT_FLOAT_EQ(VerticesOf(ImGui::GetColorU32(ImGuiCol_Border)).h(), c.height) << c.scale;
  }
}

}  // namespace
}  // namespace drelk
