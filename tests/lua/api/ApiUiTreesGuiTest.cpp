// The `ui` tree and selectable rows: geometry, ellipsis, detail, label segments, icons,
// shared identities and the guarded tree_pop.
#include <gtest/gtest.h>

#include <cfloat>

#include "lua/api/UiTestFixture.h"

namespace drelk {
namespace {

using ApiUiTreesGui = test::UiFamilyFixture;

// The extent of the vertices of one colour drawn since test_mark().
struct Extent {
  float minX = FLT_MAX, maxX = -FLT_MAX, minY = FLT_MAX, maxY = -FLT_MAX;
  int count = 0;
};
Extent ExtentOf(const test::UiProbe& probe, ImU32 color) {
  Extent e;
  for (int i = probe.vertexMark; i < probe.drawList->VtxBuffer.Size; ++i) {
    const ImDrawVert& v = probe.drawList->VtxBuffer[i];
    if (v.col != color) continue;
    ++e.count;
    e.minX = std::min(e.minX, v.pos.x);
    e.maxX = std::max(e.maxX, v.pos.x);
    e.minY = std::min(e.minY, v.pos.y);
    e.maxY = std::max(e.maxY, v.pos.y);
  }
  return e;
}

ImU32 Opaque(int r, int g, int b) { return IM_COL32(r, g, b, 255); }

TEST_F(ApiUiTreesGui, RowGeometryEllipsisAndDetail) {
  Extent label, detail;
  ImRect rows[4];
  ASSERT_TRUE(Draw(R"(return function()
    ui.push_style_color('Text', '#ff0000')
    ui.push_style_color('TextDisabled', '#00ff00')
    test_mark()
    if ui.tree_node('A label that is far too long for the row it is drawn in', 120) then ui.tree_pop() end
    test_item()
    ui.selectable_icon('item', '', false, 0, 300, nil, nil, nil, nil, 'a detail that is longer than half the row')
    test_item()
    ui.tree_node('short', nil, false, 2); test_item()
    ui.tree_node('tall', nil, false, 10000); test_item()
    ui.pop_style_color(2)
  end)", 1, {}, [&] {
    label = ExtentOf(probe_, Opaque(255, 0, 0));
    detail = ExtentOf(probe_, Opaque(0, 255, 0));
    for (int i = 0; i < 4; ++i) rows[i] = probe_.items[i];
  }));
  const float left = rows[0].Min.x;
  EXPECT_GT(label.count, 0);
  EXPECT_LE(label.maxX, left + 120 + 1) << "the label stops at the row's right edge";
  EXPECT_LE(detail.maxX, rows[1].Min.x + 300 + 1) << "the detail ends at the right edge";
  EXPECT_GE(detail.minX, rows[1].Min.x + 300 - (300 - 4) / 2.0f - 1) << "at most half the space";
  EXPECT_FLOAT_EQ(rows[2].GetHeight(), ImGui::GetFontSize());
  EXPECT_FLOAT_EQ(rows[3].GetHeight(), 4096.0f);
}

TEST_F(ApiUiTreesGui, SegmentsColourAndBoxTheirText) {
  Extent a, box, b;
  float x0 = 0;
  ASSERT_TRUE(Draw(R"(return function()
    test_mark()
    ui.selectable_icon('segments', '', false, 0, 400, nil, nil, nil, nil, nil,
      { { text = 'a', color = '#ff0000' }, 'skipped', { text = 'b', bg_color = '#0000ff', color = '#00ff00' } })
    test_item()
  end)", 1, {}, [&] {
    a = ExtentOf(probe_, Opaque(255, 0, 0));
    box = ExtentOf(probe_, Opaque(0, 0, 255));
    b = ExtentOf(probe_, Opaque(0, 255, 0));
    x0 = probe_.items[0].Min.x;
  }));
  EXPECT_GT(a.count, 0);
  ASSERT_GT(box.count, 0);
  const float pad = ImGui::GetStyle().ItemInnerSpacing.x * 0.5f;
  EXPECT_NEAR(box.maxX - box.minX, ImGui::CalcTextSize("b").x + 2 * pad, 0.01f);
  EXPECT_NEAR(box.minX, x0 + ImGui::CalcTextSize("a").x, 0.01f) << "the string element is skipped";
  EXPECT_GE(b.minX, box.minX + pad - 1);
  // An empty table draws the label; a table without array entries draws none.
  Extent plain, none;
  ASSERT_TRUE(Draw(R"(return function()
    ui.push_style_color('Text', '#ff00ff')
    test_mark()
    ui.tree_node('plain', nil, false, nil, {})
    ui.pop_style_color()
  end)", 1, {}, [&] { plain = ExtentOf(probe_, Opaque(255, 0, 255)); }));
  ASSERT_TRUE(Draw(R"(return function()
    ui.push_style_color('Text', '#ff00ff')
    test_mark()
    ui.tree_node('hidden', nil, false, nil, { text = 'x' })
    ui.pop_style_color()
  end)", 1, {}, [&] { none = ExtentOf(probe_, Opaque(255, 0, 255)); }));
  // Both rows draw the node's arrow (one triangle) in the text colour.
  EXPECT_GT(plain.count, 3);
  EXPECT_EQ(none.count, 3);
}

TEST_F(ApiUiTreesGui, IconsReserveTheirBox) {
  std::vector<Extent> text;
  ASSERT_TRUE(Draw(R"(return function()
    ui.push_style_color('Text', '#ffff00')
    for _, icon in ipairs({ 'codicon:folder', 'codicon:no-such-icon', '', 'codicon:chevron-right' }) do
      test_mark()
      ui.tree_node_icon('L', icon, nil, false, nil, 4, nil, 20)
      test_report()
    end
    ui.pop_style_color()
  end)", 1, [&](int) {
    lua_pushlightuserdata(L, &text);
    lua_pushlightuserdata(L, &probe_);
    lua_pushcclosure(
        L,
        [](lua_State* S) {
          auto* out = static_cast<std::vector<Extent>*>(lua_touserdata(S, lua_upvalueindex(1)));
          out->push_back(ExtentOf(*static_cast<test::UiProbe*>(lua_touserdata(S, lua_upvalueindex(2))),
                                  Opaque(255, 255, 0)));
          return 0;
        },
        2);
    lua_setglobal(L, "test_report");
  }));
  ASSERT_EQ(text.size(), 4u);
  // Every row keeps the label at the same place; the known glyph and the chevron add ink.
  EXPECT_GT(text[0].count, text[1].count) << "the folder glyph is drawn";
  EXPECT_EQ(text[1].count, text[2].count) << "an unknown name draws nothing but keeps its box";
  EXPECT_GT(text[3].count, text[1].count) << "the chevron is drawn as a polyline";
  EXPECT_FLOAT_EQ(text[1].maxX, text[2].maxX);
}

TEST_F(ApiUiTreesGui, SameLabelRowsShareOpenStateAndTreePopIsGuarded) {
  const LuaRef fn = Function(R"(return function()
    opened = {}
    for i = 1, 2 do
      if ui.tree_node('same') then opened[i] = true; ui.tree_pop() end
      if i == 1 then first = { test_item() } end
    end
    pop_ok, pop_msg = ui.guarded(function() ui.tree_pop() end)
    drawn = (drawn or 0) + 1
  end)");
  ASSERT_TRUE(Frames(fn, 1));
  const ImRect row = probe_.items[0];
  EXPECT_TRUE(Frames(fn, 8, ClickAt(row.GetCenter().x, row.GetCenter().y)));
  host_->Run(R"(
    assert(opened[1] == true and opened[2] == true, 'the second row shares the open state')
    assert(pop_ok == false and pop_msg == 'unbalanced UI state: Plugin pop/end would consume host-owned UI state; ignored')
    assert(drawn == 9)
  )");
  EXPECT_TRUE(Logged(kLogError).empty());
}

TEST_F(ApiUiTreesGui, SelectableRowsReportClicks) {
  const LuaRef fn = Function(R"(return function()
    if ui.selectable_icon('row', 'codicon:folder', selected == true) then clicks = (clicks or 0) + 1; selected = true end
    row = { test_item() }
    spacing = ui.tree_label_spacing()
  end)");
  ASSERT_TRUE(Frames(fn, 1));
  const ImRect row = probe_.items[0];
  Frames(fn, 5, ClickAt(row.GetCenter().x, row.GetCenter().y));
  host_->Run("assert(clicks == 1 and selected == true)");
  host_->Run("assert(spacing > 0)");
}

}  // namespace
}  // namespace drelk
