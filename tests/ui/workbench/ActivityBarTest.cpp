// The activity bar drawn into a headless ImGui context with a real Lua interpreter and a
// simulated mouse. The bar's colours are pushed as distinct opaque values, so the draw list's
// vertices tell where the accent bar, hover fills, icons, titles and badges went; a glyph is
// recognised by the atlas coordinates of its quad at the size it was baked.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <lua.hpp>
#include <string>

#include "../WorkbenchTestSupport.h"
#include "support/TestSupport.h"
#include "ui/fonts/IconFont.h"
#include "ui/workbench/PanelRegistry.h"

namespace drelk {
namespace {

using test::HeadlessImGui;
using test::TestLua;

// Top and bottom window padding pushed by Draw. With the six-pixel spacer it puts the first
// 48-pixel button at y 14 to 62, the sum most expectations below start from.
constexpr float kPadY = 8;
constexpr ImU32 kAccent = IM_COL32(0, 122, 204, 255);
constexpr ImU32 kWhite = IM_COL32(255, 255, 255, 255);
// These float colours are what Draw pushes, and kText, kDisabled and kHover are the same values
// packed as they appear in vertices. Change a pair together, or VerticesOf finds nothing. Draw
// pushes neither kAccent nor kWhite, so those two must equal what the bar draws with.
const ImVec4 kTextColor(1, 1, 0, 1), kDisabledColor(0, 1, 1, 1), kHoverColor(1, 0, 1, 1);
constexpr ImU32 kText = IM_COL32(255, 255, 0, 255);
constexpr ImU32 kDisabled = IM_COL32(0, 255, 255, 255);
constexpr ImU32 kHover = IM_COL32(255, 0, 255, 255);

// Lets the plain C function LuaRemove reach the fixture's registry. It is set in SetUp and null
// again after TearDown, so remove_entry may only be called while a test runs.
PanelRegistry* g_registry = nullptr;

int LuaRemove(lua_State* L) {
  // luaL_checkstring raises a Lua error when the argument is not a string, so RemovePanel is not
  // reached in that case.
  g_registry->RemovePanel(luaL_checkstring(L, 1));
  return 0;
}

// Bounds of a set of vertices. It starts inside out, so the first vertex sets both corners; while
// count is 0 the corners hold no position and must not be read as one.
struct Box {
  ImVec2 min{FLT_MAX, FLT_MAX}, max{-FLT_MAX, -FLT_MAX};
  int count = 0;
};

// Each test adds entries, calls Draw or Click, then inspects the vertices of the last frame
// through VerticesOf and DrewGlyph. Input is queued on ImGui's IO and has no effect until the next
// Draw.
class ActivityBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_registry = &registry_;
    // The failing-callback test counts error lines from zero, so lines left by earlier tests must
    // go.
    Logger::Instance().Clear();
    lua_pushcfunction(lua_.raw(), LuaRemove);
    lua_setglobal(lua_.raw(), "remove_entry");
    lua_.Run("clicks = {}");
    // Icon names on ASCII code points, which the default font has.
    test::WriteFile(dir_ / "codicon.tsv", "files\t41\nsearch\t42\nmenu\t4D\n");
    // The second column is hexadecimal: 41 is 'A', 42 is 'B' and 4D is 'M', the letters the tests
    // look for in place of icons. "gear" and "account" are left out, so they take the fallback
    // letter.
    ASSERT_TRUE(icons_.Load((dir_ / "codicon.tsv").string()));
    registry_.icon_font = &icons_;
    imgui_.Frame([] {});  // builds the default font
  }
  void TearDown() override { g_registry = nullptr; }

  // Counts its calls in clicks[name].
  LuaRef Counter(const std::string& name) {
    // The evaluated chunk returns the function itself. The name is pasted into single-quoted Lua
    // strings, so it must not contain a quote or a backslash.
    return lua_.Eval("return function() clicks['" + name + "'] = (clicks['" + name + "'] or 0) + 1 end");
  }
  // A name that was never counted reads as nil, which lua_tointeger turns into 0, so callers need
  // not tell "not called" from "unknown".
  int Clicks(const std::string& name) {
    lua_State* L = lua_.raw();
    lua_getglobal(L, "clicks");
    lua_getfield(L, -1, name.c_str());
    const int n = static_cast<int>(lua_tointeger(L, -1));
    // Removes the value and the clicks table, leaving the Lua stack as it was found.
    lua_pop(L, 2);
    return n;
  }
  // Returns the entry's id, which SelectActivity, remove_entry and active_activity work with. The
  // argument order differs from AddActivityEntry, and the callback is empty unless given.
  std::string Add(const std::string& icon, const std::string& title, int order, bool bottom = false, int badge = 0,
                  LuaRef fn = {}) {
    return registry_.AddActivityEntry(icon, title, badge, std::move(fn), bottom, order);
  }

  // One frame with the bar window at the display's left edge, set up as the frame composition
  // sets it up.
  void Draw(float width = 48, float button_height = 48, float height = 600, float font_size = 0) {
    imgui_.Frame([&] {
      // With the window at the origin, window coordinates equal the vertex coordinates in the draw
      // list, so no expectation needs an offset.
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(width, height));
      ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, kPadY));
      // Without spacing the buttons touch: the first ends at y 62 and the second begins there.
      ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
      ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(0, 0));
      ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
      ImGui::PushStyleColor(ImGuiCol_Text, kTextColor);
      ImGui::PushStyleColor(ImGuiCol_TextDisabled, kDisabledColor);
      ImGui::PushStyleColor(ImGuiCol_HeaderHovered, kHoverColor);
      ImGui::Begin("Activity##view:activity", nullptr,
                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove);
      // A null font keeps the current face and changes only the size. Zero skips the push, so
      // font_size_ then holds the context's own size.
      if (font_size > 0) ImGui::PushFont(nullptr, font_size);
      font_size_ = ImGui::GetFontSize();
      registry_.RenderActivityBar(lua_.state(), width, button_height);
      // Has to be read before End, while the bar is still the current window. The value counts
      // from the window's top and includes the padding.
      cursor_y_ = ImGui::GetCursorPosY();
      if (font_size > 0) ImGui::PopFont();
      // The list belongs to the ImGui window and is refilled when that window begins again, so
      // checks made after Draw see this frame only until the next Draw.
      list_ = ImGui::GetWindowDrawList();
      ImGui::End();
      ImGui::PopStyleColor(3);
      ImGui::PopStyleVar(4);
      tooltip_ = false;
      // ImGui keeps tooltip windows in its list after they close, so the name prefix alone is not
      // enough; Active tells whether one was submitted this frame.
      for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows)
        if (window->Active && std::string(window->Name).rfind("##Tooltip", 0) == 0) tooltip_ = true;
    });
  }
  void MoveTo(ImVec2 at) { ImGui::GetIO().AddMousePosEvent(at.x, at.y); }
  // Press and release each get a frame of their own, so the bar sees the button go down and come
  // up. Afterwards list_ holds the release frame, in which a change made by the press already
  // shows.
  void Click(ImVec2 at, float width = 48, float height = 600) {
    ImGuiIO& io = ImGui::GetIO();
    MoveTo(at);
    io.AddMouseButtonEvent(0, true);
    Draw(width, 48, height);
    io.AddMouseButtonEvent(0, false);
    Draw(width, 48, height);
  }

  // Matches the packed colour exactly, so the transparent fringe vertices of anti-aliased shapes
  // are left out. Both ends of the y range are inclusive: a range starting at 62 also takes in the
  // lower edge of a shape that ends there.
  Box VerticesOf(ImU32 color, float y0 = -FLT_MAX, float y1 = FLT_MAX) const {
    Box box;
    for (const ImDrawVert& v : list_->VtxBuffer) {
      if (v.col != color || v.pos.y < y0 || v.pos.y > y1) continue;
      box.min = ImMin(box.min, v.pos);
      box.max = ImMax(box.max, v.pos);
      ++box.count;
    }
    return box;
  }
  // Whether a quad of that glyph, baked at `size`, was drawn in `color`.
  bool DrewGlyph(ImWchar ch, float size, ImU32 color) const {
    ImFontBaked* baked = ImGui::GetIO().Fonts->Fonts[0]->GetFontBaked(size);
    const ImFontGlyph* glyph = baked ? baked->FindGlyph(ch) : nullptr;
    if (!glyph) return false;
    for (const ImDrawVert& v : list_->VtxBuffer) {
      if (v.col == color && v.uv.x == glyph->U0 && v.uv.y == glyph->V0) return true;
    }
    return false;
  }
  // The rectangle of an entry's button, read from its accent bar after selecting it.
  Box ButtonOf(const std::string& id, float height = 600) {
    registry_.SelectActivity(id);
    Draw(48, 48, height);
    return VerticesOf(kAccent);
  }

  test::TempDir dir_;
  HeadlessImGui imgui_;
  TestLua lua_;
  IconFont icons_;
  // Declared after lua_ and icons_, so it is destroyed before them and the Lua references in its
  // entries are released while the interpreter still exists.
  PanelRegistry registry_;
  // Null until the first Draw, so VerticesOf and DrewGlyph need a drawn frame first.
  ImDrawList* list_ = nullptr;
  float cursor_y_ = 0;
  float font_size_ = 0;
  bool tooltip_ = false;
};

TEST_F(ActivityBarTest, EmptyBarDrawsOnlyTheSpacer) {
  for (const float u : {1.0f, 2.0f}) {
    registry_.ui_scale = u;
    Draw();
    // The spacer scales with ui_scale while the pushed padding does not: 8 + 6 = 14 at scale 1 and
    // 8 + 12 = 20 at scale 2.
    EXPECT_FLOAT_EQ(cursor_y_, kPadY + 6 * u) << "u " << u;
    EXPECT_EQ(VerticesOf(kText).count + VerticesOf(kDisabled).count + VerticesOf(kAccent).count, 0);
    EXPECT_TRUE(registry_.active_activity.empty());
  }
}

TEST_F(ActivityBarTest, FirstSortedEntryIsActiveFromTheFirstFrame) {
  Add("search", "Search", 2);
  const std::string files = Add("files", "Explorer", 1);
  // Its order, 0, is the lowest of the three, yet "files" becomes active: the bottom group comes
  // after the top one whatever the numbers say.
  Add("gear", "Settings", 0, true);
  Draw();
  EXPECT_EQ(registry_.active_activity, files);
  const Box accent = VerticesOf(kAccent);
  EXPECT_FLOAT_EQ(accent.min.x, 0);
  EXPECT_FLOAT_EQ(accent.max.x, 2);
  EXPECT_FLOAT_EQ(accent.min.y, kPadY + 6) << "the first button follows the spacer";
  EXPECT_FLOAT_EQ(accent.max.y, kPadY + 6 + 48);
  EXPECT_TRUE(DrewGlyph('A', 18, kText)) << "the active icon in the text colour, at 1.5 icon cells";
  EXPECT_TRUE(DrewGlyph('B', 18, kDisabled)) << "others in the disabled colour";
  EXPECT_TRUE(DrewGlyph('G', font_size_, kDisabled)) << "unknown icon: its upper-cased first letter";
  EXPECT_FALSE(tooltip_);
}

TEST_F(ActivityBarTest, ZeroButtonHeightMakesSquareButtons) {
  Add("files", "Explorer", 1);
  // Zero and negative heights both fall back to the bar's width, here 40.
  for (const float height : {0.0f, -5.0f}) {
    Draw(40, height);
    const Box accent = VerticesOf(kAccent);
    EXPECT_FLOAT_EQ(accent.max.y - accent.min.y, 40) << height;
  }
}

TEST_F(ActivityBarTest, FallbackLetters) {
  const struct {
    std::string icon;
    bool with_font;
    ImWchar shown;
  } cases[] = {{"", true, '?'}, {"gear", true, 'G'}, {"x", true, 'X'}, {"files", false, 'F'}, {"?", false, '?'}};
  for (const auto& c : cases) {
    registry_.activity_entries.clear();
    // With the old id gone, the next Draw makes the new entry active, so its letter comes out in
    // kText.
    registry_.active_activity.clear();
    registry_.icon_font = c.with_font ? &icons_ : nullptr;
    // The title "T" is none of the expected letters, so a fallback taken from the title instead of
    // the icon name would fail.
    Add(c.icon, "T", 1);
    Draw();
    EXPECT_TRUE(DrewGlyph(c.shown, font_size_, kText)) << "icon '" << c.icon << "'";
    EXPECT_FALSE(DrewGlyph('A', 18, kText)) << "icon '" << c.icon << "'";
    // The letter is centred in the button.
    const Box text = VerticesOf(kText);
    const ImVec2 size = ImGui::CalcTextSize(std::string(1, static_cast<char>(c.shown)).c_str());
    // This entry is the only one, so all kText vertices belong to its letter. A letter 7 pixels
    // wide should start at (48 - 7) / 2 = 20.5; the tolerance covers the blank margin inside a
    // glyph's cell.
    EXPECT_NEAR(text.min.x, (48 - size.x) * 0.5f, 1.0f);
  }
}

TEST_F(ActivityBarTest, IconSizeFollowsTheFontSize) {
  Add("files", "Explorer", 1);
  const struct {
    float font;
    float icon;
  } cases[] = {{8, 11}, {13, 18}, {16, 23}, {20, 29}};
  for (const auto& c : cases) {
    Draw(48, 48, 600, c.font);
    EXPECT_FLOAT_EQ(font_size_, c.font);
    EXPECT_TRUE(DrewGlyph('A', c.icon, kText)) << "font " << c.font;
  }
}

TEST_F(ActivityBarTest, Badges) {
  const struct {
    int badge;
    const char* label;
  } cases[] = {{0, nullptr}, {-3, nullptr}, {7, "7"}, {42, "42"}, {150, "99"}};
  for (const auto& c : cases) {
    registry_.activity_entries.clear();
    registry_.active_activity.clear();
    Add("files", "Explorer", 1);
    Add("search", "Search", 2, false, c.badge);
    Draw();
    const float top = kPadY + 6 + 48;  // the second button, which is not active
    // The first entry's accent bar ends exactly at y 62, so the half pixel keeps its lower
    // vertices out of the badge's box.
    const Box badge = VerticesOf(kAccent, top + 0.5f, top + 48);
    const Box label = VerticesOf(kWhite);
    if (!c.label) {
      EXPECT_EQ(badge.count + label.count, 0) << c.badge;
      continue;
    }
    const float fs = font_size_ * 0.5f;
    const ImVec2 t = ImGui::GetFont()->CalcTextSizeA(fs, FLT_MAX, 0, c.label);
    const float bh = 4 + t.y;
    // The width is the largest of text plus 6, 12 and the height. A label of 3.5 by 6.5 gives a
    // height of 10.5 and the minimum width 12; one 7 wide gives 13.
    const float bw = std::max({6 + t.x, 12.0f, bh});
    // An 18-pixel icon centred in 48 starts at 15 and ends at 33, so k is (33, 95) for the second
    // button. The badge is centred on k.x and has 55 % of its height above k.y.
    const ImVec2 k(15 + 18, top + 15 + 18);  // lower right corner of the 18-pixel icon box
    // The opaque vertices of an anti-aliased fill sit half a pixel inside its rectangle.
    EXPECT_NEAR(badge.min.x, k.x - 0.5f * bw + 0.5f, 0.05f) << c.badge;
    EXPECT_NEAR(badge.min.y, k.y - 0.55f * bh + 0.5f, 0.05f);
    EXPECT_NEAR(badge.max.x - badge.min.x, bw - 1, 0.05f);
    EXPECT_NEAR(badge.max.y - badge.min.y, bh - 1, 0.05f);
    EXPECT_TRUE(DrewGlyph(static_cast<ImWchar>(c.label[0]), fs, kWhite)) << c.badge;
    EXPECT_NEAR((label.min.x + label.max.x) * 0.5f, badge.min.x + bw * 0.5f, 1.5f) << "label centred";
    EXPECT_FALSE(std::string(c.label) == "99" && DrewGlyph('1', fs, kWhite)) << "150 shows 99";
  }
}

TEST_F(ActivityBarTest, BarWidthRule) {
  const struct {
    const char* mode;  // nullptr: no presentation
    bool expanded;
    // Both em values are multiplied by the font size: 14 em at 16 pixels is a bar of 224 and 26 em
    // is 416 of content. Together they need 640, so 640 available pixels give the wide bar and 639
    // the narrow one.
    float width_em, min_content_em, available, font;
    float width;
  } cases[] = {
      {nullptr, true, 14, 26, 1000, 16, 48},       {"icons", true, 14, 26, 1000, 16, 48},
      {"collapsible", false, 14, 26, 1000, 16, 48}, {"collapsible", true, 14, 26, 640, 16, 224},
      {"collapsible", true, 14, 26, 639, 16, 48},   {"collapsible", true, 2, 26, 1000, 16, 48},
      {"collapsible", true, 20, 4, 1000, 13, 260},
  };
  for (const auto& c : cases) {
    registry_.activity_presentations.clear();
    if (c.mode) {
      registry_.AddActivityPresentation(c.mode, c.width_em, c.min_content_em);
      registry_.activity_presentations.back().expanded = c.expanded;
    }
    EXPECT_FLOAT_EQ(registry_.ActivityBarWidth(c.available, c.font, 48), c.width)
        << (c.mode ? c.mode : "none") << " " << c.available;
  }
}

TEST_F(ActivityBarTest, TitlesOnlyInTheWideForm) {
  Add("files", "Explorer", 1);
  // 'Q' occurs only at the very end, so finding it would prove that the title was not cut.
  Add("search", "A title far too long to fit beside the icon in the wide bar Q", 2);
  Draw(48);
  EXPECT_FALSE(DrewGlyph('E', font_size_, kText)) << "narrow bar: no titles";
  const float wide = 224;
  Draw(wide);
  EXPECT_TRUE(DrewGlyph('E', font_size_, kText)) << "the active entry's title in the text colour";
  // The band also holds the icon, but the title reaches further right, so max.x is the title's
  // end.
  const Box title = VerticesOf(kText, 0, kPadY + 6 + 48);
  EXPECT_GE(title.max.x, 48 + ImGui::CalcTextSize("Explorer").x - 2) << "after the icon cell";
  const float second = kPadY + 6 + 48;
  // For the 224-pixel bar the limit is 216, and the cut text has to end between 196 and 216. The
  // lower bound catches a title that is dropped or cut far too early.
  const Box cut = VerticesOf(kDisabled, second, second + 48);
  EXPECT_LE(cut.max.x, wide - 8 + 0.01f) << "cut 8u before the right edge";
  EXPECT_GT(cut.max.x, wide - 8 - 20) << "with an ellipsis near the limit";
  EXPECT_FALSE(DrewGlyph('Q', font_size_, kDisabled)) << "the end of the long title is cut away";
}

TEST_F(ActivityBarTest, ToggleFlipsTheCollapsibleForm) {
  Add("files", "Explorer", 1);
  registry_.AddActivityPresentation("icons", 14, 26);
  Draw();
  EXPECT_FLOAT_EQ(VerticesOf(kAccent).min.y, kPadY + 6) << "no toggle without a collapsible presentation";
  EXPECT_FALSE(DrewGlyph('M', font_size_, kText));

  registry_.AddActivityPresentation("collapsible", 14, 26);
  Draw();
  // The toggle takes y 8 to 56 and the spacer the next 6, so the first entry moves from 14 to 62.
  EXPECT_FLOAT_EQ(VerticesOf(kAccent).min.y, kPadY + 48 + 6) << "the toggle sits above the spacer";
  EXPECT_TRUE(DrewGlyph('M', font_size_, kText)) << "the menu icon";
  // The starting form is only recorded, not assumed; what counts is that one click changes it and
  // a second restores it.
  const bool first = registry_.activity_presentations.back().expanded;
  Click(ImVec2(24, kPadY + 24));
  EXPECT_NE(registry_.activity_presentations.back().expanded, first);
  Click(ImVec2(24, kPadY + 24));
  EXPECT_EQ(registry_.activity_presentations.back().expanded, first) << "twice returns to the first form";
  EXPECT_EQ(Clicks("files"), 0);

  registry_.icon_font = nullptr;
  Draw();
  EXPECT_TRUE(DrewGlyph('=', font_size_, kText)) << "without an icon font";
}

TEST_F(ActivityBarTest, BottomGroupPinnedToTheLowerEnd) {
  const std::string top = Add("files", "Explorer", 1);
  const std::string b1 = Add("gear", "Settings", 1, true);
  const std::string b2 = Add("account", "Accounts", 2, true);
  Box last = ButtonOf(b2);
  EXPECT_FLOAT_EQ(last.max.y, 600 - kPadY) << "the last one ends at the lower padding";
  // The group is stacked upwards from 600 - 8 = 592, so two buttons of 48 start at 496.
  EXPECT_FLOAT_EQ(ButtonOf(b1).min.y, 600 - kPadY - 96);
  EXPECT_FLOAT_EQ(ButtonOf(top).min.y, kPadY + 6);

  // Too short for all: the bottom group follows the top one.
  const Box t = ButtonOf(top, 100);
  const Box first = ButtonOf(b1, 100);
  last = ButtonOf(b2, 100);
  EXPECT_FLOAT_EQ(first.min.y, t.max.y);
  EXPECT_FLOAT_EQ(last.min.y, first.max.y);
}

TEST_F(ActivityBarTest, ClickActivatesAndRunsTheCallback) {
  const std::string files = Add("files", "Explorer", 1, false, 0, Counter("files"));
  const std::string search = Add("search", "Search", 2, false, 0, Counter("search"));
  // This frame makes "files" active, so the click that follows is a real change of entry.
  Draw();
  EXPECT_EQ(registry_.active_activity, files);
  const ImVec2 second(24, kPadY + 6 + 48 + 24);
  Click(second);
  EXPECT_EQ(registry_.active_activity, search);
  EXPECT_EQ(Clicks("search"), 1);
  EXPECT_EQ(Clicks("files"), 0);
  EXPECT_FLOAT_EQ(VerticesOf(kAccent).min.y, kPadY + 6 + 48) << "the accent moved";
  Click(second);
  EXPECT_EQ(Clicks("search"), 2) << "a click on the active entry calls it again";
  MoveTo(ImVec2(24, 400));
  Draw();
  ImGui::GetIO().AddMouseButtonEvent(1, true);
  Draw();
  ImGui::GetIO().AddMouseButtonEvent(1, false);
  Draw();
  EXPECT_EQ(Clicks("search") + Clicks("files"), 2) << "empty space and other buttons do nothing";
}

TEST_F(ActivityBarTest, FailingCallbackLeavesTheEntryActive) {
  Add("files", "Explorer", 1);
  const std::string bad = Add("search", "Search", 2, false, 0, lua_.Eval("return function() error('boom') end"));
  const ImVec2 second(24, kPadY + 6 + 48 + 24);
  Draw();
  const std::string prefix = "lua callback failed [activity:" + bad + " on_activate]: ";
  auto failures = [&] {
    int n = 0;
    for (const std::string& text : test::LogTexts(kLogError))
      if (text.rfind(prefix, 0) == 0 && text.find("boom") != std::string::npos) ++n;
    return n;
  };
  Click(second);
  EXPECT_EQ(registry_.active_activity, bad);
  EXPECT_EQ(failures(), 1);
  Click(second);
  EXPECT_EQ(failures(), 2) << "one error line per click";
  EXPECT_EQ(registry_.active_activity, bad);
}

TEST_F(ActivityBarTest, CallbackRemovingEntriesDrawsOnFromCopies) {
  const std::string first = Add("files", "Explorer", 1);
  const std::string second = Add("search", "Search", 2);
  const std::string third = Add("gear", "Settings", 3);
  // The callback needs the ids, which exist only after Add, so it is set on the entry afterwards.
  // The entry it belongs to is among those it removes.
  registry_.activity_entries[0].on_activate =
      lua_.Eval("return function() remove_entry('" + first + "') remove_entry('" + second + "') end");
  MoveTo(ImVec2(24, kPadY + 6 + 24));
  Draw();
  // Pressed by hand, not through Click: the callback runs in the press frame, and that frame must
  // be inspected before the release frame replaces the draw list.
  ImGui::GetIO().AddMouseButtonEvent(0, true);
  Draw();
  EXPECT_EQ(registry_.activity_entries.size(), 1u);
  EXPECT_TRUE(DrewGlyph('B', 18, kDisabled)) << "the removed entry is still drawn this frame";
  ImGui::GetIO().AddMouseButtonEvent(0, false);
  Draw();
  EXPECT_EQ(registry_.active_activity, third) << "the next frame makes the first remaining entry active";
  EXPECT_FALSE(DrewGlyph('B', 18, kDisabled));
}

TEST_F(ActivityBarTest, HoverFillsAndShowsTheTitle) {
  Add("files", "Explorer", 1);
  Add("search", "", 2);
  MoveTo(ImVec2(10, kPadY + 6 + 10));
  Draw();
  // ImGui picks the hovered window at the start of a frame from the windows it already knows, so
  // the first Draw introduces the bar and the second shows the hover.
  Draw();
  const Box hover = VerticesOf(kHover);
  EXPECT_FLOAT_EQ(hover.min.x, 0);
  EXPECT_FLOAT_EQ(hover.max.x, 48);
  EXPECT_FLOAT_EQ(hover.min.y, kPadY + 6);
  EXPECT_FLOAT_EQ(hover.max.y, kPadY + 6 + 48);
  EXPECT_TRUE(tooltip_) << "the title as tooltip";
  // y is 72, inside the second button (62 to 110).
  MoveTo(ImVec2(10, kPadY + 6 + 58));
  Draw();
  Draw();
  EXPECT_GT(VerticesOf(kHover).count, 0);
  EXPECT_FALSE(tooltip_) << "no tooltip for an entry without a title";
}

TEST_F(ActivityBarTest, NoRoomDrawsNothing) {
  Add("files", "Explorer", 1);
  Draw(0, 0);
  EXPECT_EQ(VerticesOf(kAccent).count, 0);
  // Choosing the active entry does not depend on there being room to draw it.
  EXPECT_FALSE(registry_.active_activity.empty());
}

}  // namespace
}  // namespace drelk
