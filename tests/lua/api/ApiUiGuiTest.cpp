// The `ui` family's frame and its text, button and checkbox members, drawn in a real window.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "lua/api/UiFamily.h"
#include "lua/api/UiTestFixture.h"
#include "ui/PixelTestSupport.h"

namespace drelk {
namespace {

using ApiUiGui = test::UiFamilyFixture;

// Numbers come back as text, since lua_isstring accepts them too: a counter of 1 reads "1", while
// nil reads "<nil>" and a boolean "<boolean>". The text is copied before the pop, after which Lua
// may free its own string.
std::string Global(lua_State* L, const char* name) {
  lua_getglobal(L, name);
  std::string text = lua_isstring(L, -1) ? lua_tostring(L, -1) : std::string("<") + luaL_typename(L, -1) + ">";
  lua_pop(L, 1);
  return text;
}

TEST_F(ApiUiGui, TableHoldsTheMembersInListOrderAndIsNoFieldOfDrelk) {
  // Only the returned names matter here, so the table pushed along with them is popped at once.
  // The checks in Lua below use the global ui table instead.
  const std::vector<std::string> order = PushUiTable(L, UiServices{});
  lua_pop(L, 1);
  // The position only moves forward through kUiMemberNames. Names not bound yet are skipped, but a
  // name that stands earlier in the list than its predecessor is not found again and runs into the
  // end.
  std::size_t at = 0;
  for (const std::string& name : order) {
    while (at < kUiMemberNames.size() && name != kUiMemberNames[at]) ++at;
    ASSERT_LT(at, kUiMemberNames.size()) << name << " is out of order";
  }
  EXPECT_EQ(order.front(), "get_clipboard_text");
  // The number counts the names returned by PushUiTable, so binding another member means raising
  // it.
  EXPECT_EQ(order.size(), 111u);  // the groups bound so far
  // pairs visits a table in no fixed order, so the names are sorted and joined into one string
  // before C++ compares them.
  host_->Run(R"(
    assert(drelk.ui == nil)
    names = {}
    for name, value in pairs(ui) do assert(type(value) == 'function', name); names[#names + 1] = name end
    table.sort(names)
    names = table.concat(names, ',')
  )");
  std::vector<std::string> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  std::string expected;
  for (const std::string& name : sorted) expected += (expected.empty() ? "" : ",") + name;
  EXPECT_EQ(Global(L, "names"), expected);
}

TEST_F(ApiUiGui, ColourValues) {
  // lua is an expression evaluated as a chunk, ok is the result expected of ReadColor, and color
  // is what the output must hold afterwards, also when the value is refused.
  struct Case {
    const char* lua;
    bool ok;
    ImVec4 color;
  };
  // The output is filled with this beforehand. A refused value must leave it untouched, so the
  // refused cases expect all four channels at 0.25.
  const ImVec4 keep(0.25f, 0.25f, 0.25f, 0.25f);
  // In the short form each digit is doubled: 8 becomes 88 hex, which is 136 of 255 or 8/15. The cc
  // at the end of the eight-digit form is 204 of 255, an alpha of 0.8. Missing table elements take
  // 0, or 1 for alpha, so {} is opaque black, and so is {r = 1}, because only numbered elements
  // are read.
  const Case cases[] = {
      {"{}", true, {0, 0, 0, 1}},
      {"{1, 'x'}", false, keep},
      {"{1, nil, 1}", true, {1, 0, 1, 1}},
      {"{0/0}", false, keep},
      {"{1/0}", false, keep},
      {"'#F80'", true, {1, 8.0f / 15.0f, 0, 1}},
      {"'#ff8000cc'", true, {1, 128.0f / 255.0f, 0, 0.8f}},
      {"'ff8000'", false, keep},
      {"'#ff80'", false, keep},
      {"'white'", false, keep},
      {"ui.rgba(2, -1, 0.5)", true, {1, 0, 0.5f, 1}},
      {"{r = 1}", true, {0, 0, 0, 1}},
      {"7", false, keep},
  };
  for (const Case& c : cases) {
    std::string error;
    ASSERT_TRUE(host_->lua.RunChunk(std::string("value = ") + c.lua, "=colour", &error)) << c.lua << error;
    lua_getglobal(L, "value");
    ImVec4 color = keep;
    // color doubles as input and output here: it goes in as keep and is overwritten only on
    // success.
    EXPECT_EQ(ReadColor(L, -1, color), c.ok) << c.lua;
    lua_pop(L, 1);
    EXPECT_NEAR(color.x, c.color.x, 1e-6) << c.lua;
    EXPECT_NEAR(color.y, c.color.y, 1e-6) << c.lua;
    EXPECT_NEAR(color.z, c.color.z, 1e-6) << c.lua;
    EXPECT_NEAR(color.w, c.color.w, 1e-6) << c.lua;
  }
  // rgba keeps what it was given; hex gives single-precision channels.
  host_->Run(R"(
    local c = ui.rgba(2, -1, 0.5)
    assert(c[1] == 2 and c[2] == -1 and c[3] == 0.5 and c[4] == 1)
    assert(ui.rgba(1, 0, 0, 'x')[4] == 1 and ui.rgba(1, 0, 0, 0.25)[4] == 0.25)
    local w = ui.hex('#FFF'); assert(w[1] == 1 and w[2] == 1 and w[3] == 1 and w[4] == 1)
    assert(ui.hex('#ffffff')[2] == 1 and ui.hex('white') == nil)
    local g = ui.hex('#808080'); assert(#g == 4 and g[4] == 1 and g[1] ~= 128 / 255 and math.abs(g[1] - 128 / 255) < 1e-7)
  )");
}

// Each required argument of the wrong type raises naming its position, the types and the
// whole parameter list; optional ones of the wrong type take their defaults.
TEST_F(ApiUiGui, BadArgumentsRaiseOrTakeDefaults) {
  struct Case {
    const char* call;
    const char* message;  // empty: must not raise
  };
  // Some messages end before the parameter list because only the start of the raised text is
  // compared. The callable table in the last case shows that ui.guarded accepts more than plain
  // functions.
  const Case cases[] = {
      {"ui.text(5)", "bad argument #1 to 'ui.text' (string expected, got number); parameters: text: string"},
      {"ui.text()", "bad argument #1 to 'ui.text' (string expected, got no value); parameters: text: string"},
      {"ui.text_colored('#fff')", "bad argument #2 to 'ui.text_colored' (string expected, got no value); "
                                  "parameters: color: string, text: string, size_scale?: number"},
      {"ui.progress_bar('1', '')", "bad argument #1 to 'ui.progress_bar' (number expected, got string)"},
      {"ui.progress_bar(1, nil)", "bad argument #2 to 'ui.progress_bar' (string expected, got nil)"},
      {"ui.checkbox('x', 'yes')", "bad argument #2 to 'ui.checkbox' (table expected, got string); parameters: "
                                  "label: string, state: table, width?: number, box_size?: number, gap?: number"},
      {"ui.button(nil)", "bad argument #1 to 'ui.button' (string expected, got nil)"},
      {"ui.guarded(42)", "bad argument #1 to 'ui.guarded' (function expected, got number)"},
      {"ui.plugin_panel({})", "bad argument #1 to 'ui.plugin_panel' (function expected, got table)"},
      {"ui.rgba(1, 2)", "bad argument #3 to 'ui.rgba' (number expected, got no value)"},
      {"ui.hex({})", "bad argument #1 to 'ui.hex' (string expected, got table)"},
      {"ui.set_clipboard_text(1)", "bad argument #1 to 'ui.set_clipboard_text' (string expected, got number)"},
      {"ui.icon(true)", "bad argument #1 to 'ui.icon' (string expected, got boolean)"},
      {"ui.text_colored('#fff', 'x', 'big')", ""},
      {"ui.progress_bar(0.5, 'x', 'wide')", ""},
      {"ui.button('b', 'w', {}, 7, 'gap', 'no', {}, 'colors')", ""},
      {"ui.checkbox('c', {}, 'w', 'd', 'g')", ""},
      {"ui.plugin_panel(function() end, 'yes', 'x', {}, 5)", ""},
      {"ui.guarded(setmetatable({}, {__call = function() end}))", ""},
  };
  // Every call runs in its own pcall and adds exactly one entry, so case i ends up in results[i +
  // 1]. A call that does not raise adds the empty string, which counts as true in Lua and
  // therefore passes through "ok and '' or e".
  std::string script = "results = {}\n";
  for (const Case& c : cases)
    script += "do local ok, e = pcall(function() " + std::string(c.call) + " end) results[#results + 1] = ok and '' or e end\n";
  // The calls run inside a view because drawing members refuse to work outside a frame. The list
  // is created anew within the function, so a further frame would not lengthen it.
  ASSERT_TRUE(Frames(Function("return function() " + script + " end")));
  lua_getglobal(L, "results");
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
    lua_rawgeti(L, -1, i + 1);
    // lua_tostring gives a null pointer for a value that is neither text nor number, and a
    // std::string must not be built from that.
    const std::string got = lua_tostring(L, -1) ? lua_tostring(L, -1) : "<nil>";
    lua_pop(L, 1);
    if (cases[i].message[0] == '\0')
      EXPECT_EQ(got, "") << cases[i].call;
    else
      EXPECT_EQ(got.find(cases[i].message), 0u) << cases[i].call << "\n" << got;
  }
  lua_pop(L, 1);
  // The pcalls catch every raised error, so none may show up in the log as a failure of the view.
  EXPECT_TRUE(Logged(kLogError).empty());
}

TEST_F(ApiUiGui, GuardedReportsErrorsAndRepairsUnbalancedState) {
  // test_open_child leaves its window open on purpose. The guard closes it and turns the leftover
  // into a failure of that one call. In the nested case the inner guard has already repaired the
  // state, so the outer one finds nothing to report.
  const LuaRef fn = Function(R"(return function()
    ok1, msg1 = ui.guarded(function() error('x') end)
    ok2, msg2 = ui.guarded(function(a, b) return a + b end, 1, 2)
    ok3, msg3 = ui.guarded(function() test_open_child('left-open') end)
    -- nested: the inner failure stays inside; the outer call ends clean
    ok4, msg4 = ui.guarded(function()
      inner_ok = ui.guarded(function() test_open_child('inner') end)
      ui.text('after the inner call')
    end)
    ui.text('the render goes on')
  end)");
  // The second frame shows that the repair left ImGui in a state from which the view can draw
  // again.
  ASSERT_TRUE(Frames(fn, 2));
  // error('x') puts the chunk name and line before the text, hence the pattern instead of a plain
  // comparison. A successful call has no second result, even if the function returned a value, as
  // the sum of 1 and 2 shows.
  host_->Run(R"(
    assert(ok1 == false and msg1:match(':%d+: x$'), tostring(msg1))
    assert(ok2 == true and msg2 == nil)
    assert(ok3 == false and msg3 == 'unbalanced UI state: Unclosed plugin window', tostring(msg3))
    assert(inner_ok == false and ok4 == true and msg4 == nil, tostring(msg4))
  )");
  // The streamed part is evaluated only when the check fails, so front() is not reached on an
  // empty list.
  EXPECT_TRUE(Logged(kLogError).empty()) << Logged(kLogError).front().text;
}

// An error raised with an empty text (or with none) is still a failure, never a clean run.
TEST_F(ApiUiGui, GuardedAndPanelsFailOnErrorsWithoutText) {
  // Level 0 keeps Lua from adding a position, so the text really is empty; error() raises nil and
  // error({}) a table. plugin_panel returns '' for success, so an empty error text passed on
  // unchanged would look like a clean run. 'Unknown exception' takes its place.
  const LuaRef fn = Function(R"(return function()
    r = {}
    r.ok1, r.msg1 = ui.guarded(function() error('', 0) end)
    r.ok2, r.msg2 = ui.guarded(function() error() end)
    r.panel1 = ui.plugin_panel(function() error('', 0) end)
    r.panel2 = ui.plugin_panel(function() error({}) end, true)
  end)");
  ASSERT_TRUE(Frames(fn, 1));
  host_->Run(R"(
    assert(r.ok1 == false and r.msg1 == 'Unknown exception', tostring(r.msg1))
    assert(r.ok2 == false and r.msg2 == 'Unknown exception', tostring(r.msg2))
    assert(r.panel1 == 'Unknown exception', r.panel1)
    assert(r.panel2 == 'Unknown exception', r.panel2)
  )");
}

TEST_F(ApiUiGui, PluginPanelPaddingAndOwner) {
  // Panel a passes 0 and -5 and gets the default 8 for both. Panel b has 1e9 cut to 4096 and keeps
  // its 3. Panel c names an unknown owner and is refused before its function runs. In panel d the
  // owner is 'child', so the padding is left for a child to take, and it can be taken just once.
  const LuaRef fn = Function(R"(return function()
    local x0, y0 = test_cursor()
    panel = {}
    panel.a = ui.plugin_panel(function() local x, y = test_cursor(); panel.ax, panel.ay = x - x0, y - y0 end, false, 0, -5)
    x0, y0 = test_cursor()
    panel.b = ui.plugin_panel(function() local x, y = test_cursor(); panel.bx, panel.by = x - x0, y - y0 end, false, 1e9, 3)
    panel.ran = false
    panel.c = ui.plugin_panel(function() panel.ran = true end, nil, nil, nil, 'grid')
    panel.d = ui.plugin_panel(function()
      panel.first = { test_take_padding() }
      panel.second = { test_take_padding() }
    end, false, 12, 6, 'child')
  end)");
  ASSERT_TRUE(Frames(fn, 2));
  host_->Run(R"(
    assert(panel.a == '' and panel.ax == 8 and panel.ay == 8, panel.ax .. ',' .. panel.ay)
    assert(panel.b == '' and panel.bx == 4096 and panel.by == 3, panel.bx .. ',' .. panel.by)
    assert(panel.c == 'plugin_panel: padding owner must be panel or child' and panel.ran == false)
    assert(panel.d == '' and panel.first[1] == true and panel.first[2] == 12 and panel.first[3] == 6)
    assert(panel.second[1] == false)
  )");
}

TEST_F(ApiUiGui, IconsFrameCountAndClipboard) {
  // Each font size is popped right after it is read, which keeps the font stack balanced. The
  // clipboard text has characters of two and three bytes in UTF-8, so a round trip that mangles
  // the encoding would show.
  const LuaRef fn = Function(R"(return function()
    test_push_font_size(13); size13 = ui.icon_size(); test_pop_font()
    test_push_font_size(26); size26 = ui.icon_size(); test_pop_font()
    test_push_font_size(0.5); size_tiny = ui.icon_size(); test_pop_font()
    folder = ui.icon('folder')
    missing = ui.icon('no-such-icon')
    frame = ui.frame_count()
    set = ui.set_clipboard_text('Grüße, 世界 ✓')
    got = ui.get_clipboard_text()
  end)");
  ASSERT_TRUE(Frames(fn, 1));
  // The smallest font shows the lower limit: size 0.5 still gives an icon size of 1. A known icon
  // is a single glyph of three UTF-8 bytes, and an unknown name gives nil without raising.
  host_->Run(R"(
    assert(size13 == 12 and size26 == 24 and size_tiny == 1, size13 .. ' ' .. size26 .. ' ' .. size_tiny)
    assert(type(folder) == 'string' and #folder == 3 and missing == nil)
    assert(frame >= 1 and frame == math.floor(frame))
    assert(set == true and got == 'Grüße, 世界 ✓', tostring(got))
  )");
  EXPECT_EQ(Global(L, "folder"), icons_.IconText("folder"));
}

TEST_F(ApiUiGui, TextAndProgressBarItems) {
  // Every test_item call records the item drawn just before it, and the checks below use those
  // positions. The bar with width -1 has no such call; it is measured by how far the cursor moves.
  const LuaRef fn = Function(R"(return function()
    ui.text('100% ##done'); test_item()
    ui.progress_bar(1.7, ''); test_item()
    ui.progress_bar(0/0, 'x'); test_item()
    local before = select(2, test_cursor())
    ui.progress_bar(0.5, 'x', -1)
    skipped = select(2, test_cursor()) - before
    ui.progress_bar(0.5, 'x', 1e9); test_item()
    ui.progress_bar(0.5, 'x', 120); test_item()
    ui.text_colored('#0f0', 'big', 2); test_item()
    ui.text_colored('red', 'normal', -1); test_item()
    ui.text_wrapped('wrapped words go on and on', 60); test_item()
    ui.text_wrapped_colored('#f0f', 'plain'); test_item()
  end)");
  ASSERT_TRUE(Frames(fn, 2));
  // Two frames ran but only nine items are held, so the probe keeps those of the last frame.
  ASSERT_EQ(probe_.items.size(), 9u);
  const float avail = kWidth - 2 * ImGui::GetStyle().WindowPadding.x;
  // The false argument measures the part after ## as well. ui.text shows its text literally, so
  // neither the percent sign nor the ## has a special meaning.
  EXPECT_FLOAT_EQ(probe_.items[0].GetWidth(), ImGui::CalcTextSize("100% ##done", nullptr, false).x);
  EXPECT_FLOAT_EQ(probe_.items[1].GetWidth(), avail);
  const float barHeight = ImGui::GetFontSize() + 2 * ImGui::GetStyle().FramePadding.y;
  EXPECT_FLOAT_EQ(probe_.items[1].GetHeight(), barHeight);
  EXPECT_FLOAT_EQ(probe_.items[2].GetWidth(), avail);
  // A negative width skips the bar altogether, without even taking up a row.
  EXPECT_EQ(Global(L, "skipped"), "0");
  // A width of 1e9 is limited to the space available, the same as when no width is given.
  EXPECT_FLOAT_EQ(probe_.items[3].GetWidth(), avail);
  EXPECT_FLOAT_EQ(probe_.items[4].GetWidth(), 120);
  // The scale of 2 doubles the line height. The reference item was given -1, which falls back to
  // the normal size, and its unreadable colour 'red' did not stop the text from being drawn.
  EXPECT_NEAR(probe_.items[5].GetHeight(), 2 * probe_.items[6].GetHeight(), 2.0f);
  EXPECT_GT(probe_.items[7].GetHeight(), probe_.items[6].GetHeight() * 2.5f) << "wrapped onto several lines";
  EXPECT_LE(probe_.items[7].GetWidth(), 60.0f);
}

// The full bar is filled over its whole width and the NaN bar nowhere: the fill colour shows.
TEST_F(ApiUiGui, ProgressBarFill) {
  const LuaRef fn = Function(R"(return function()
    ui.progress_bar(1.7, '', 200)
    ui.progress_bar(0/0, '', 200)
  end)");
  Frames(fn, 2);
  const std::vector<uint8_t> pixels = Pixels(fn);
  const ImVec4 c = ImGui::GetStyle().Colors[ImGuiCol_PlotHistogram];
  // Style colours are floats from 0 to 1; adding 0.5 before the cut to int rounds them to the
  // nearest byte value.
  const test::Rgb fill{int(c.x * 255 + 0.5f), int(c.y * 255 + 0.5f), int(c.z * 255 + 0.5f)};
  const int barHeight = int(ImGui::GetFontSize() + 2 * ImGui::GetStyle().FramePadding.y);
  const int top = int(ImGui::GetStyle().WindowPadding.y);
  // A full bar covers 200 by barHeight pixels. Asking for 190 by two rows fewer leaves room for
  // its edges, yet a partly filled bar would still fall short.
  EXPECT_GT(test::CountColor(pixels, kWidth, kHeight, fill, 0, top, kWidth, top + barHeight, 4), 190 * (barHeight - 2));
  // The second bar starts one bar height and one item spacing below the first. NaN has to count as
  // empty, so not a single pixel of the fill colour may appear there.
  const int second = top + barHeight + int(ImGui::GetStyle().ItemSpacing.y);
  EXPECT_EQ(test::CountColor(pixels, kWidth, kHeight, fill, 0, second, kWidth, second + barHeight, 4), 0);
}

TEST_F(ApiUiGui, TwoLineButtonColoursEachLine) {
  // Holds the smallest y found for each vertex colour, which is the top edge of the text drawn in
  // it.
  std::map<ImU32, float> topOf;
  // The last argument gives one colour per line: the first for 'Top', the second for 'Bottom'. The
  // third has no line to go to, and 'bad' in the second button is not a colour.
  const LuaRef fn = Function(R"(return function()
    test_mark()
    ui.button('Top\nBottom', 0, 0, nil, nil, nil, nil, {'#f00', {0, 1, 0}, '#00f'})
    ui.button('One\nTwo', 0, 0, nil, nil, nil, nil, {'bad'})
  end)");
  Frames(fn, 2, {}, [&] {
    const ImDrawList* list = probe_.drawList;
    for (int i = probe_.vertexMark; i < list->VtxBuffer.Size; ++i) {
      const ImDrawVert& v = list->VtxBuffer[i];
      // emplace leaves an existing entry alone and reports it through fresh, so a colour seen
      // before is only lowered to the smaller y.
      auto [it, fresh] = topOf.emplace(v.col, v.pos.y);
      if (!fresh) it->second = std::min(it->second, v.pos.y);
    }
  });
  const ImU32 red = IM_COL32(255, 0, 0, 255), green = IM_COL32(0, 255, 0, 255), blue = IM_COL32(0, 0, 255, 255);
  ASSERT_TRUE(topOf.count(red) && topOf.count(green));
  EXPECT_NEAR(topOf[green] - topOf[red], ImGui::GetFontSize(), 2.0f) << "line B one font size below line A";
  EXPECT_EQ(topOf.count(blue), 0u) << "a third colour has no line";
  EXPECT_TRUE(topOf.count(ImGui::GetColorU32(ImGuiCol_Text))) << "a bad element keeps the text colour";
}

TEST_F(ApiUiGui, ButtonsReportPressesUnlessDisabled) {
  // The counters are globals that stay nil until the first press, so "<nil>" for 'Stop' means that
  // it did not report a single one.
  const LuaRef fn = Function(R"(return function()
    if ui.button('Go') then go = (go or 0) + 1 end
    go_rect = { test_item() }
    if ui.button('Stop', 0, 0, nil, nil, true) then stop = (stop or 0) + 1 end
    stop_rect = { test_item() }
    if ui.button('Open', 0, 0, 'folder') then open = (open or 0) + 1 end
    open_rect = { test_item() }
    if ui.small_button('tiny') then tiny = (tiny or 0) + 1 end
  end)");
  // This frame only finds out where the buttons are; the clicks need their rectangles.
  ASSERT_TRUE(Frames(fn, 1));
  // The rectangles are copied because the following frames record their items anew.
  const ImRect go = probe_.items[0], stop = probe_.items[1], open = probe_.items[2];
  auto clicks = [&](ImRect r, int start) { return ClickAt(r.GetCenter().x, r.GetCenter().y, start); };
  // The clicks start three frames apart, so that one is over before the next begins, and ten
  // frames leave room for the last of them.
  const auto a = clicks(go, 0), b = clicks(stop, 3), c = clicks(open, 6);
  Frames(fn, 10, [&](int frame) {
    a(frame);
    b(frame);
    c(frame);
  });
  EXPECT_EQ(Global(L, "go"), "1");
  EXPECT_EQ(Global(L, "stop"), "<nil>");
  EXPECT_EQ(Global(L, "open"), "1");
  // The label alone would not explain this width: at least half a font size more is needed, which
  // the icon accounts for.
  EXPECT_GT(open.GetWidth(), ImGui::CalcTextSize("Open").x + ImGui::GetFontSize() * 0.5f);
}

TEST_F(ApiUiGui, CheckboxTogglesItsStateOnClickFramesOnly) {
  // The tables are made once, outside the render function, so the checkbox works on the same state
  // in every frame. 'Yes' and 'Clipped away' have no test_item, so the recorded items are
  // 'Enabled', 'Huge' and the text after the clipped row.
  const LuaRef fn = Function(R"(
    state = {}
    yes = { value = 'yes' }
    changes = {}
    return function()
      local frame = ui.frame_count()
      if ui.checkbox('Enabled##with hash', state) then changes[#changes + 1] = tostring(state.value) end
      box = { test_item() }
      ui.checkbox('Yes', yes)
      ui.checkbox('Huge', {}, nil, 10000); huge = { test_item() }
      local y0 = select(2, test_cursor())
      ui.checkbox('Clipped away', {}, -5)
      clipped_height = select(2, test_cursor()) - y0
      ui.text('after the clipped row'); after = { test_item() }
    end)");
  ASSERT_TRUE(Frames(fn, 1));
  const ImRect box = probe_.items[0];
  const ImRect after = probe_.items[2];
  const float fontSize = ImGui::GetFontSize();
  EXPECT_FLOAT_EQ(box.GetHeight(), fontSize);
  // The width is the square box, the default gap of 4 and the label, whose ## part is displayed
  // like any other text.
  EXPECT_FLOAT_EQ(box.GetWidth(), fontSize + 4 + ImGui::CalcTextSize("Enabled##with hash", nullptr, false).x);
  // The requested box size of 10000 is cut to 4096.
  EXPECT_FLOAT_EQ(probe_.items[1].GetHeight(), 4096.0f);
  EXPECT_FLOAT_EQ(after.GetWidth(), ImGui::CalcTextSize("after the clipped row").x);
  // Both clicks land three pixels inside the corner of the box. The second starts at frame 5,
  // after the first has been released.
  const auto click = ClickAt(box.Min.x + 3, box.Min.y + 3);
  const auto again = ClickAt(box.Min.x + 3, box.Min.y + 3, 5);
  Frames(fn, 10, [&](int frame) {
    click(frame);
    again(frame);
  });
  // Two clicks over ten frames must give exactly two changes: the missing value becomes true, then
  // false. A checkbox that returned true on other frames would add entries. Drawing alone must not
  // turn the text 'yes' into a boolean, and the clipped row still takes up height.
  host_->Run(R"(
    assert(#changes == 2 and changes[1] == 'true' and changes[2] == 'false', table.concat(changes, ','))
    assert(yes.value == 'yes')
    assert(clipped_height > 0, clipped_height)
  )");
  // The clipped row's clip rectangle is gone: later items draw at full width.
  const LuaRef shot = Function(R"(return function()
    ui.checkbox('x', {}, -5)
    ui.text_colored('#00ff00', 'GREEN TEXT AFTER THE CLIPPED ROW')
  end)");
  const std::vector<uint8_t> pixels = Pixels(shot);
  // The count starts at x = 100, well to the right of the narrow row. A clip rectangle left behind
  // would cut the green text off before that point.
  EXPECT_GT(test::CountColor(pixels, kWidth, kHeight, {0, 255, 0}, 100, 0, kWidth, 80, 40), 50);
}

// Same-label rows share an identity, which plug-ins may rely on: hovering them logs one
// warning for the view and the view keeps drawing.
TEST_F(ApiUiGui, SharedIdentitiesWarnOnceAndKeepTheViewDrawing) {
  // Both buttons have the same label and therefore the same ID in ImGui, which notices the
  // conflict only while the mouse is over one of them.
  const LuaRef fn = Function(R"(return function()
    ui.small_button('same'); first = { test_item() }
    ui.small_button('same')
    drawn = (drawn or 0) + 1
  end)");
  ASSERT_TRUE(Frames(fn, 1));
  const ImRect row = probe_.items[0];
  // One event is enough, because the pointer stays there for all six frames that follow.
  ImGui::GetIO().AddMousePosEvent(row.GetCenter().x, row.GetCenter().y);
  EXPECT_TRUE(Frames(fn, 6));
  // One frame to find the row and six with the pointer over it make seven; a view stopped by the
  // conflict would have drawn fewer.
  EXPECT_EQ(Global(L, "drawn"), "7");
  std::vector<LogEntry> warnings = Logged(kLogWarn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].text, "plugin render [uitest]: Conflicting widget IDs in plugin render");
  EXPECT_TRUE(Logged(kLogError).empty());
}

// A plug-in's error text with line breaks stays one log record.
TEST_F(ApiUiGui, RenderErrorsCannotForgeLogRecords) {
  // The doubled backslashes leave the escapes to Lua, so the raised text holds a real line feed, a
  // carriage return and the byte 1. Level 0 adds no position in front of it.
  const LuaRef fn = Function("return function() error('bad\\n[error] forged\\r\\1', 0) end");
  EXPECT_FALSE(Frames(fn, 1));
  const std::vector<LogEntry> errors = Logged(kLogError);
  // One failing frame leaves two records: the error itself and the notice that the view is
  // quarantined.
  ASSERT_EQ(errors.size(), 2u);
  // Here the doubled backslashes are the expected output: the log shows a backslash and a letter
  // where the error had a control character. Only the start is compared, since more text may
  // follow the message.
  const std::string report = "UI error in Host: plugin render [uitest]: bad\\n[error] forged\\r\\x01";
  EXPECT_EQ(errors[0].text.substr(0, report.size()), report);
  EXPECT_EQ(errors[0].text.find_first_of("\r\n"), std::string::npos) << errors[0].text;
  EXPECT_EQ(errors[1].text.rfind("Plugin UI quarantined [uitest]", 0), 0u);
}

// The README's example view, run as it stands there.
TEST_F(ApiUiGui, ReadmeExampleViewDraws) {
  const std::string readme = test::ReadFile(std::string(DRELK_TEST_FIXTURES) + "/../README.md");
  const std::size_t marker = readme.find("<!-- ui example -->");
  ASSERT_NE(marker, std::string::npos);
  // 7 is the length of the opening fence with its language name and line break, so begin points at
  // the first character of the code.
  const std::size_t begin = readme.find("```lua\n", marker) + 7;
  const std::size_t end = readme.find("```", begin);
  std::string code = readme.substr(begin, end - begin);
  // The example is a plug-in that registers a view; here its render is taken from the call.
  host_->Run("drelk.views = { register = function(spec) example_view = spec; return {} end }");
  std::vector<LuaRef> results;
  std::string error;
  ASSERT_TRUE(host_->lua.RunChunk(code, "=readme", &results, &error)) << error;
  // The chunk has to return the plug-in's table; the next lines store it as a global, so that Lua
  // code can call its activate function.
  ASSERT_FALSE(results.empty());
  results[0].Push(L);
  lua_setglobal(L, "example_plugin");
  // Activation calls the register function replaced above, which stores the view's description in
  // example_view. Its render function can be fetched only after that.
  host_->Run("example_plugin.activate()");
  const LuaRef render = Function("return example_view.render");
  ASSERT_TRUE(render.valid());
  EXPECT_TRUE(Frames(render, 3));
  EXPECT_TRUE(Logged(kLogError).empty());
}

}  // namespace
}  // namespace drelk

namespace drelk {
namespace {

// Outside a frame (a plug-in's activation, a timer, a process event) every member that draws
// or reads the current window raises one message instead of reaching ImGui's null window;
// the members that only read settings or build values still answer, and the next frame draws.
TEST_F(ApiUiGui, MembersOutsideAFrameRaiseAndTheNextFrameDraws) {
  // These members need no current window. All others in kUiMemberNames are expected to refuse, so
  // a new member that works without a frame has to be added here.
  const std::set<std::string> frameless = {"get_clipboard_text", "set_clipboard_text", "guarded", "plugin_panel",
                                           "icon", "icon_size", "frame_count", "rgba", "hex", "display_scale",
                                           "style_color", "font_size", "get_font_size", "set_font_size"};
  // Every other member is called with the same arguments, whether they suit it or not. Since all
  // must give the same message, the check for a frame has to come before the check of the
  // arguments. Each entry reads name=message, or name=ran if the call went through.
  std::string script = "outside = {}\n";
  for (const char* name : kUiMemberNames)
    if (!frameless.count(name))
      script += std::string("do local ok, e = pcall(ui.") + name + ", 'x', {}, 1) outside[#outside + 1] = '" + name +
                "=' .. (ok and 'ran' or tostring(e)) end\n";
  script += "frameless = table.concat({tostring(ui.rgba(1, 0, 0) ~= nil), tostring(ui.hex('#fff') ~= nil), "
            "type(ui.frame_count()), type(ui.font_size())}, ',')\n";
  // The test proves nothing if a frame is open, so that is ruled out first.
  ASSERT_FALSE(ImGui::GetCurrentContext()->WithinFrameScope);
  ASSERT_TRUE(host_->Run(script));
  lua_getglobal(L, "outside");
  const int count = static_cast<int>(lua_objlen(L, -1));
  // The sizes match only if each name in frameless is also a real member; a misspelt one would
  // leave the count too high.
  EXPECT_EQ(count, static_cast<int>(kUiMemberNames.size() - frameless.size()));
  for (int i = 1; i <= count; ++i) {
    lua_rawgeti(L, -1, i);
    const std::string got = lua_tostring(L, -1);
    lua_pop(L, 1);
    const std::string name = got.substr(0, got.find('='));
    EXPECT_EQ(got, name + "=ui functions can only be called while a view is drawn");
  }
  lua_pop(L, 1);
  EXPECT_EQ(Global(L, "frameless"), "true,true,number,number");
  // Between two frames too: the context exists but no window is being built.
  Draw("return function() ui.text('first') end");
  // A frame has just been drawn and closed, so ImGui has windows by now but none is current. The
  // refusal must not depend on this being the first use.
  ASSERT_TRUE(host_->Run("ok_between, err_between = pcall(ui.button, 'b')"));
  EXPECT_EQ(Global(L, "err_between"), "ui functions can only be called while a view is drawn");
  // Text, a child window and a recorded item show that the refused calls left nothing behind that
  // disturbs the next frame.
  EXPECT_TRUE(Draw(R"(return function()
    ui.text('drawn'); test_item()
    if ui.begin_child('c', 50, 50) then ui.text('inside') end
    ui.end_child()
  end)"));
  // front() on an empty list would be undefined behaviour, so the test stops here if nothing was
  // recorded.
  ASSERT_FALSE(probe_.items.empty());
  EXPECT_GT(probe_.items.front().GetWidth(), 0.0f);
}

}  // namespace
}  // namespace drelk
