// The combo in both modes and the selectable row, driven by real pointer and key input.
#include "lua/api/UiTestFixture.h"

namespace drelk::test {
namespace {

// Combos and selectable rows are exercised by feeding pointer and key events between frames and
// then reading Lua globals, popup sizes or pixels. Each script stores its cursor position in
// globals, and Number brings those back so that later clicks can be aimed at real rows.
// FrameHeight gives the height of the field and of a list row, which the tests use to work out
// where an option lies. A script has to be drawn once before its positions can be read.
class ApiUiChoice : public UiFamilyFixture {
 protected:
  // std::stof throws when the text does not start with a number, so the expression has to yield
  // one.
  float Number(const std::string& expression) { return std::stof(Value(expression)); }
  static float FrameHeight() { return ImGui::GetFontSize() + 2.0f * ImGui::GetStyle().FramePadding.y; }
};

// Indexes outside 1 to 2 must give exactly the same image as index 1. A differing image for index
// 2 shows that the comparison can see a changed preview.
TEST_F(ApiUiChoice, SelectPreviewFallsBackToTheFirstOption) {
  auto pixels = [&](const char* index) {
    const LuaRef fn = Function(std::string("return function() ui.combo('c', {index = ") + index +
                               "}, {'alpha', 'beta'}, 200) end");
    Frames(fn, 2);
    return Pixels(fn);
  };
  const std::vector<uint8_t> first = pixels("1");
  for (const char* index : {"0", "-1", "5", "nil"}) EXPECT_EQ(pixels(index), first) << index;
  EXPECT_NE(pixels("2"), first);
  ASSERT_TRUE(Draw("return function() EMPTY = ui.combo('e', {}, {}, 200) end"));
  EXPECT_EQ(Value("EMPTY"), "false");
}

// The index is 1 before and after the pick, so the return value is the only sign that the user
// chose something. PICKED is never reset, which lets any frame's report be seen after the run.
TEST_F(ApiUiChoice, RepickingTheCurrentOptionStillReports) {
  const LuaRef fn = Function(R"(
    S = {index = 1} PICKED = false
    return function()
      X, Y = test_cursor()
      if ui.combo("c", S, {"alpha", "beta"}, 200) then PICKED = true end
    end)");
  Frames(fn, 1);
  const float x = Number("X") + 30.0f, y = Number("Y");
  const float h = FrameHeight();
  auto click = ClickAt(x, y + h / 2);
  // The list opens right below the field, so the first option's middle is one field height plus
  // half a row down. The third argument delays this click until the first one has opened the list.
  auto pick = ClickAt(x, y + h + h / 2, 4);
  Frames(fn, 8, [&](int frame) {
    click(frame);
    pick(frame);
  });
  EXPECT_EQ(Value("PICKED"), "true");
  EXPECT_EQ(Value("S.index"), "1");
}

TEST_F(ApiUiChoice, EditableComboTypesOpensAndPicks) {
  // F counts the drawn frames from 0 and goes on across the Frames calls, so RESULTS[2] is the
  // answer in the frame that received the typed character.
  const LuaRef fn = Function(R"(
    S = {} OPTIONS = {} for i = 1, 20 do OPTIONS[i] = "option " .. i end
    RESULTS = {}
    return function()
      F = (F or -1) + 1
      if F == 0 then ui.focus_next_item() end
      X, Y = test_cursor()
      RESULTS[F] = ui.combo("e", S, OPTIONS, 240, "editable")
    end)");
  int popups = 0;
  float popupHeight = 0.0f, popupWidth = 0.0f;
  const auto watch = [&] {
    ImGuiContext& g = *GImGui;
    popups = g.OpenPopupStack.Size;
    // A popup can be on the stack before its window exists, so the window is checked before its
    // size is read.
    if (popups > 0 && g.OpenPopupStack.back().Window != nullptr) {
      popupHeight = g.OpenPopupStack.back().Window->Size.y;
      popupWidth = g.OpenPopupStack.back().Window->Size.x;
    }
  };
  Frames(fn, 4, [](int frame) {
    if (frame == 2) ImGui::GetIO().AddInputCharactersUTF8("x");
  }, watch);
  EXPECT_EQ(Value("RESULTS[2]"), "true");
  // Typed text that matches no option is kept as it is, with an index of 0.
  EXPECT_EQ(Value("S.text .. S.index"), "x0");
  Frames(fn, 3, [](int frame) {
    if (frame == 0) ImGui::GetIO().AddKeyEvent(ImGuiKey_DownArrow, true);
    if (frame == 1) ImGui::GetIO().AddKeyEvent(ImGuiKey_DownArrow, false);
  }, watch);
  ASSERT_EQ(popups, 1) << "Down in the field opens the list";
  const float h = FrameHeight();
  // Twenty options would need twice this height, so the bound shows that the list is limited to
  // ten rows and scrolls.
  EXPECT_LE(popupHeight, 10 * h + 2 * ImGui::GetStyle().FramePadding.y + 0.5f);
  EXPECT_NEAR(popupWidth, 240.0f, 0.5f);
  // Below the field, 2.5 rows down is the middle of the third option: row 1 covers 0 to 1, row 2
  // covers 1 to 2 and row 3 covers 2 to 3.
  Frames(fn, 3, ClickAt(Number("X") + 40.0f, Number("Y") + h + 2.5f * h), watch);
  EXPECT_EQ(Value("S.text .. '/' .. S.index"), "option 3/3");
}

TEST_F(ApiUiChoice, SelectableRowSizesAndClipping) {
  const LuaRef fn = Function(R"(
    CLICKED = {}
    return function()
      ui.begin_child("rows", 300, 300)
      AV = ui.content_width()
      X0, Y0 = test_cursor()
      ui.selectable("narrow", 1, 120) test_item()
      X1, Y1 = test_cursor()
      if ui.selectable("wide", true, 500) then CLICKED[#CLICKED + 1] = "wide" end
      ui.selectable("tall", false, 0, 40) test_item()
      ui.end_child()
    end)");
  Frames(fn, 1);
  // Only the narrow and tall rows are followed by test_item, so items[1] is the tall row.
  ASSERT_EQ(probe_.items.size(), 2u);
  EXPECT_NEAR(probe_.items[0].GetWidth(), 120.0f, 0.5f);
  EXPECT_NEAR(probe_.items[1].GetHeight(), 40.0f, 0.5f);
  const float x = Number("X1"), y = Number("Y1") + 5.0f, available = Number("AV");
  // The row asks for 500 inside a child of 300. Had it kept that width, a click 4 pixels past the
  // available width would still hit it.
  Frames(fn, 3, ClickAt(x + available + 4.0f, y));
  EXPECT_EQ(Value("#CLICKED"), "0") << "the wide row ends at the available width";
  Frames(fn, 3, ClickAt(x + available - 10.0f, y));
  EXPECT_EQ(Value("CLICKED[1]"), "wide");
}

}  // namespace
}  // namespace drelk::test
