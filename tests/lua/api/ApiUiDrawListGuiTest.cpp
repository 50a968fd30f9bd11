// The `ui` draw-list members: channel splits guarded against nesting and the host's own
// channels, and rectangles drawn in channel order.
#include <gtest/gtest.h>

#include "lua/api/UiTestFixture.h"

namespace drelk {
namespace {

using ApiUiDrawListGui = test::UiFamilyFixture;

constexpr const char* kNested = "unbalanced UI state: Invalid or nested plugin draw-channel split; ignored";

TEST_F(ApiUiDrawListGui, SplitsAndChannelsAreChecked) {
  ASSERT_TRUE(Draw(R"(return function()
    r = {}
    r.nested = { ui.guarded(function() ui.dl_split(2); ui.dl_split(3); r.kept = test_channels(); ui.dl_merge() end) }
    for _, n in ipairs({ 0, 65, -1 }) do
      r['count' .. n] = select(2, ui.guarded(function() ui.dl_split(n); r['after' .. n] = test_channels() end))
    end
    r.fraction = select(2, pcall(ui.dl_split, 2.5))
    r.index = select(2, ui.guarded(function() ui.dl_split(2); ui.dl_channel(2); ui.dl_merge() end))
    r.merged = test_channels()
    r.ok = { ui.guarded(function() ui.dl_split(64); ui.dl_channel(63); ui.dl_channel(0); ui.dl_merge() end) }
  end)"));
  host_->Run(std::string(R"lua(
    local nested = ')lua") + kNested + R"lua('
    assert(r.nested[1] == false and r.nested[2] == nested and r.kept == 2, tostring(r.nested[2]))
    assert(r.count0 == nested and r.count65 == nested and r['count-1'] == nested)
    assert(r.after0 == 1 and r.after65 == 1)
    assert(r.fraction:find("bad argument #1 to 'ui.dl_split' (integer expected, got number)", 1, true), r.fraction)
    assert(r.index == 'unbalanced UI state: Invalid plugin draw-channel index; ignored', r.index)
    assert(r.merged == 1 and r.ok[1] == true)
  )lua");
}

// The host split its draw list before the view drew: the view may neither switch nor merge
// those channels, nor split again; the fixture checks the host's channels every frame.
TEST_F(ApiUiDrawListGui, HostChannelsAreNotTheViews) {
  hostChannels_ = true;
  ASSERT_TRUE(Draw(R"(return function()
    r = {}
    r.channel = select(2, ui.guarded(function() ui.dl_channel(1) end))
    r.merge = select(2, ui.guarded(function() ui.dl_merge() end))
    r.split = select(2, ui.guarded(function() ui.dl_split(2) end))
  end)"));
  host_->Run(std::string(R"(
    local refused = 'unbalanced UI state: Plugin pop/end would consume host-owned UI state; ignored'
    assert(r.channel == refused and r.merge == refused, tostring(r.channel))
    assert(r.split == ')") + kNested + "')");
}

TEST_F(ApiUiDrawListGui, HigherChannelsCoverLowerOnesAndColoursAreChecked) {
  ASSERT_TRUE(Draw(R"(return function()
    ui.dl_split(2)
    ui.dl_channel(1)
    ui.dl_rect_filled(10, 10, 60, 60, '#ff0000')
    ui.dl_channel(0)
    ui.dl_rect_filled(20, 20, 70, 70, { 0, 1, 0 }, '4')
    ui.dl_rect(5, 5, 80, 80, '#0000ff')
    ui.dl_merge()
    red, green, blue = test_draw_order(0xff0000), test_draw_order(0x00ff00), test_draw_order(0x0000ff)
    ui.dl_rect_filled(0, 0, 10, 10, 'white')
    ui.dl_rect_filled(0, 0, 10, 10, { 1, 'x' })
    ui.dl_rect_filled(0, 0, 10, 10, nil)
    white = test_draw_order(0xffffff)
  end)"));
  host_->Run("assert(green >= 0 and blue >= 0 and red > green and red > blue, red .. ' ' .. green .. ' ' .. blue)");
  host_->Run("assert(white == -1)");
}

// A split the view leaves behind is merged for it, in channel order, with a report: in its own
// window by the guard, in a child of its own by end_child, where both rectangles are kept.
TEST_F(ApiUiDrawListGui, UnmergedSplitsAreMergedAndReported) {
  EXPECT_FALSE(Draw("return function() ui.dl_split(2); ui.dl_channel(1); ui.dl_rect_filled(0, 0, 9, 9, '#f00') end"));
  bool reported = false;
  for (const LogEntry& e : Logged(kLogError)) reported |= e.text.find("Unclosed plugin draw channels") != std::string::npos;
  EXPECT_TRUE(reported);

  guard_.Forget("uitest");
  Logger::Instance().Clear();
  errorLog_.ForgetReported();
  int red = -1, green = -1;
  ImDrawList* child = nullptr;
  lua_pushlightuserdata(L, &child);
  lua_pushcclosure(
      L,
      [](lua_State* S) {
        *static_cast<ImDrawList**>(lua_touserdata(S, lua_upvalueindex(1))) = ImGui::GetWindowDrawList();
        return 0;
      },
      1);
  lua_setglobal(L, "test_child_list");
  EXPECT_FALSE(Draw(R"(return function()
    ui.begin_child('painted', 200, 120)
    test_child_list()
    local x, y = ui.get_cursor_screen_pos()
    ui.dl_split(2)
    ui.dl_channel(1)
    ui.dl_rect_filled(x, y, x + 50, y + 50, '#ff0000')
    ui.dl_channel(0)
    ui.dl_rect_filled(x + 10, y + 10, x + 60, y + 60, '#00ff00')
    ui.end_child()
  end)",
                    1, {}, [&] {
                      ASSERT_NE(child, nullptr);
                      EXPECT_EQ(child->_Splitter._Count, 1);
                      for (int i = 0; i < child->IdxBuffer.Size; ++i) {
                        const ImU32 c = child->VtxBuffer[child->IdxBuffer[i]].col;
                        if (red < 0 && c == IM_COL32(255, 0, 0, 255)) red = i;
                        if (green < 0 && c == IM_COL32(0, 255, 0, 255)) green = i;
                      }
                    }));
  EXPECT_GE(green, 0);
  EXPECT_GT(red, green) << "channel 1 above channel 0";
  reported = false;
  for (const LogEntry& e : Logged(kLogError)) reported |= e.text.find("Unclosed plugin draw channels") != std::string::npos;
  EXPECT_TRUE(reported);
}

}  // namespace
}  // namespace drelk
