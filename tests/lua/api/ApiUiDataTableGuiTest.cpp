// ui.data_table over real plug-in sources: the warnings of bad input, keys and selection,
// columns, virtualised fetching, scroll requests, clicks and double-click copy.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "lua/api/UiTestFixture.h"

namespace drelk {
namespace {

// Tables are drawn from Lua sources in a real window and checked through log records, ImGui's own
// table and window structures, vertices and the state table that the script passes in. Most
// scripts keep state, mode or counters in Lua globals, so a test can change a request between
// frames and read what the table wrote back. Positions are worked out in row heights, with the
// header counting as one row. The structures are read inside the frame callback, where the table's
// ID resolves in the host window's scope.
class ApiUiDataTable : public test::UiFamilyFixture {
 protected:
  // A copied cell is read back: the display's clipboard is every window test's.
  void SetUp() override {
    UiFamilyFixture::SetUp();
    test::UsePrivateClipboard();
  }
  // How many warning records carry exactly this text.
  int Warned(const std::string& text) const {
    int n = 0;
    for (const LogEntry& entry : Logged(kLogWarn)) n += entry.text == text;
    return n;
  }
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix
  // without scanning the whole text.
  int WarnedWithPrefix(const std::string& prefix) const {
    int n = 0;
    for (const LogEntry& entry : Logged(kLogWarn)) n += entry.text.rfind(prefix, 0) == 0;
    return n;
  }
  // Gives 0 for a global that is missing or not a number, so a script has to set the value before
  // it is compared.
  double Global(const char* name) {
    lua_getglobal(L, name);
    const double value = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return value;
  }
  bool GlobalIsNil(const char* name) {
    lua_getglobal(L, name);
    const bool nil = lua_isnil(L, -1);
    lua_pop(L, 1);
    return nil;
  }
  // The table drawn last in the host's scope, and its scrolling window.
  static ImGuiTable* LastTable() { return ImGui::TableFindByID(ImGui::GetID("##data-table")); }
  // One line of text plus the cell padding above and below. It depends on the current font and
  // style, so it has to be called within a frame.
  static float RowHeightNow() { return ImGui::GetFontSize() + 2.0f * ImGui::GetStyle().CellPadding.y; }
  // The row height of the host window's font, measured inside a frame.
  float RowHeight() {
    float h = 0;
    // This draws a frame of its own with an empty script, so the table is absent from that frame;
    // anything needed from the table's last frame must be read earlier.
    Draw("return function() end", 1, {}, [&] { h = RowHeightNow(); });
    return h;
  }
};

// Ten frames repeat the same bad input, yet each text may appear once. The sources account for
// three texts, the first_row and row_count options for two more and the 512 columns for the last,
// which makes six.
TEST_F(ApiUiDataTable, BadSourcesAreLoggedOncePerDistinctText) {
  // 2 ^ 31 is one above INT_MAX (2147483647) and is tried both as a count field and as the result
  // of __len. The three sources at the front lack get, give the count as a string, or have a get
  // that is not a function.
  ASSERT_TRUE(Draw(R"(
    local get = function(i) return { 'r' .. i } end
    local long = setmetatable({}, { __len = function() return 2 ^ 31 end })
    local sources = {
      { count = 3 }, { count = '3', get = get }, { count = 3, get = 5 },
      { count = 2.5, get = get }, { count = -1, get = get }, { count = 2 ^ 31, get = get },
      { count = 0 / 0, get = get }, long,
    }
    zero_calls = 0
    local zero = { count = -0.0, get = function() zero_calls = zero_calls + 1 end }
    return function()
      results = {}
      for _, source in ipairs(sources) do results[#results + 1] = ui.data_table({ 'a' }, source, 200, 100) end
      ui.data_table({ 'a' }, zero, 200, 100)
      ui.data_table({ 'a' }, { { 'x' } }, 200, 100, nil, nil, { first_row = 'x', row_count = 0 / 0 })
      local wide = {}
      for i = 1, 512 do wide[i] = 'c' end
      results[#results + 1] = ui.data_table(wide, { { 'x' } }, 200, 100)
    end)",
                   10));
  EXPECT_EQ(Warned("data_table: row source requires numeric count and get(index)"), 1);
  EXPECT_EQ(Warned("data_table: row count must be an integer from 0 to INT_MAX"), 1);
  EXPECT_EQ(Warned("data_table: row count exceeds INT_MAX"), 1);
  EXPECT_EQ(Warned("data_table: invalid first_row"), 1);
  EXPECT_EQ(Warned("data_table: invalid row_count"), 1);
  EXPECT_EQ(Warned("data_table: column count exceeds the ImGui limit (511)"), 1);
  EXPECT_EQ(WarnedWithPrefix("data_table: "), 6) << "negative zero is a count of 0, no warning";
  // Refused tables answer 0, the same as a table where no row was clicked, and a count of zero
  // never calls get.
  host_->Run("for _, r in ipairs(results) do assert(r == 0) end assert(zero_calls == 0)");
}

// Each of the 101 tables raises its own text, so merging equal texts cannot hide the limit: 100
// records are kept and the last text is dropped.
TEST_F(ApiUiDataTable, WarningsStopAfterAHundredDistinctTexts) {
  // The cursor goes back to the same spot before each table, so all of them stay in view and their
  // rows are really fetched. The pushed id keeps the tables apart. Error level 0 leaves out the
  // source position, so the text is exactly what was raised.
  ASSERT_TRUE(Draw(R"(return function()
    local x, y = test_cursor()
    for i = 1, 101 do
      ui.set_cursor_screen_pos(x, y)
      ui.push_id('t' .. i)
      ui.data_table({ 'a' }, { count = 1, get = function() error('problem ' .. i, 0) end }, 200, 60)
      ui.pop_id()
    end
  end)", 2));
  EXPECT_EQ(WarnedWithPrefix("data_table: problem "), 100);
  EXPECT_EQ(Warned("data_table: problem 101"), 0);
}

// Three failures are covered: a get that raises text with a line break, one that raises a table
// instead of text, and a colour resolver that raises. Each is drawn for ten frames and must leave
// a single record.
TEST_F(ApiUiDataTable, ARaisingGetGivesAnEmptyRowAndOneEscapedRecord) {
  ASSERT_TRUE(Draw(R"(return function()
    ui.push_style_color('Text', '#ff0000')
    ui.data_table({ 'a' }, { count = 3, get = function(i)
      if i == 2 then error('bad\nrow', 0) end
      return { 'row ' .. i }
    end }, 200, 200, false, 'content')
    ui.data_table({ 'b' }, { count = 1, get = function() error(setmetatable({}, {})) end }, 200, 60)
    ui.data_table({ 'c' }, { { color = 'no colour' } }, 200, 60, false, 'content',
      { resolve_color = function() error('resolver failed', 0) end })
    ui.pop_style_color()
  end)", 10));
  // The doubled backslash stands for a backslash and an n in the record, so the line break was
  // escaped and the record stays on one line.
  EXPECT_EQ(Warned("data_table: bad\\nrow"), 1);
  EXPECT_EQ(Warned("data_table: Unknown exception"), 1);
  EXPECT_EQ(Warned("data_table: resolver failed"), 1);
  for (const LogEntry& entry : Logged(kLogWarn)) EXPECT_EQ(entry.text.find('\n'), std::string::npos);
}

// Row 3 has the key 'three' and its own selected flag, while the other rows have no key and are
// known by their number. This separates three outcomes: a matching key, a key that matches
// nothing, and no key in the state at all.
TEST_F(ApiUiDataTable, KeysSelectByLuaEqualityAndDefaultToTheRowNumber) {
  struct Case {
    const char* selectedKey;
    bool drawn;
  };
  // The text is pasted in as Lua source, so "7" becomes a number, "'7'" a string, and "nil" leaves
  // selected_key absent from the state.
  for (const Case& c : {Case{"7", true}, Case{"'7'", false}, Case{"nil", false}}) {
    int marked = 0;
    float top = 0, bottom = 0;
    ASSERT_TRUE(Draw(std::string(R"(
      local rows = {}
      for i = 1, 10 do rows[i] = { 'row ' .. i, selected = (i == 3) } end
      rows[3].key = 'three'
      local state = { selected_key = )") + c.selectedKey + R"( }
      return function()
        ui.push_style_color('Header', '#ff00ff')
        test_mark()
        table_y = select(2, test_cursor())
        ui.data_table({ 'a' }, rows, 300, 0, true, 'content', { state = state })
        ui.pop_style_color()
      end)",
                     1, {}, [&] {
                       // The script sets the Header colour to pure magenta, so vertices of this
                       // colour after the mark belong to the highlighted row.
                       const ImU32 magenta = IM_COL32(255, 0, 255, 255);
                       top = FLT_MAX;
                       bottom = -FLT_MAX;
                       for (int i = probe_.vertexMark; i < probe_.drawList->VtxBuffer.Size; ++i)
                         if (probe_.drawList->VtxBuffer[i].col == magenta) {
                           ++marked;
                           top = std::min(top, probe_.drawList->VtxBuffer[i].pos.y);
                           bottom = std::max(bottom, probe_.drawList->VtxBuffer[i].pos.y);
                         }
                     }))
        << c.selectedKey;
    const float h = RowHeight();
    if (c.drawn) {
      ASSERT_GT(marked, 0) << "key 7 is row 7's default key";
      // The header and rows 1 to 6 lie above row 7, so its middle is 7.5 row heights below the top
      // of the table.
      EXPECT_NEAR((top + bottom) / 2, Global("table_y") + h * 7.5f, h / 2);
    } else if (std::string(c.selectedKey) == "nil") {
      EXPECT_GT(marked, 0) << "without selected_key the row's own selected flag counts";
    } else {
      EXPECT_EQ(marked, 0) << "the string '7' is not the number 7, and rows[3].selected is ignored";
    }
  }
}

// Five column forms are mixed: a plain string, tables with and without a label, and a bare number.
// A column without a usable label is named by its position, so the number 7 in third place becomes
// "3" and not "7".
TEST_F(ApiUiDataTable, ColumnsTakeLabelsSizingAndWidthAsGiven) {
  ImGuiTable* table = nullptr;
  std::vector<std::string> labels;
  std::vector<ImGuiTableColumnFlags> flags;
  std::vector<float> widths;
  ASSERT_TRUE(Draw(R"(return function()
    ui.data_table({ 'Name', { label = 'Size', sizing = 'Stretch', width = 1e9 }, 7,
                    { sizing = 'stretch', width = -5 }, { align = 'middle' } }, { { 'x' } }, 600, 100)
  end)", 2, {}, [&] {
    table = LastTable();
    ASSERT_NE(table, nullptr);
    // The callback runs in both frames, so the lists are emptied first; otherwise the second frame
    // would append its five columns to those of the first.
    labels.clear();
    flags.clear();
    widths.clear();
    for (int c = 0; c < table->ColumnsCount; ++c) {
      labels.emplace_back(ImGui::TableGetColumnName(table, c));
      flags.push_back(table->Columns[c].Flags);
      widths.push_back(table->Columns[c].InitStretchWeightOrWidth);
    }
  }));
  EXPECT_EQ(labels, (std::vector<std::string>{"Name", "Size", "3", "4", "5"}));
  EXPECT_TRUE(flags[1] & ImGuiTableColumnFlags_WidthFixed) << "sizing is case-sensitive";
  EXPECT_TRUE(flags[3] & ImGuiTableColumnFlags_WidthStretch);
  // The requested 1e9 is cut to 32768, and the negative width two columns further on becomes 0.
  EXPECT_FLOAT_EQ(widths[1], 32768.0f);
  EXPECT_FLOAT_EQ(widths[2], 12.0f * 15.0f) << "a plain column is 12 font sizes";
  EXPECT_FLOAT_EQ(widths[3], 0.0f) << "width 0 lets ImGui choose";
}

// The source claims 100000 rows, and get records how often it is called and the lowest index it is
// asked for. Both are reset at the start of each frame, so the numbers describe the last frame
// alone.
TEST_F(ApiUiDataTable, OnlyVisibleRowsAreFetched) {
  const LuaRef fn = Function(R"(
    calls, lowest = 0, math.huge
    state = {}
    local source = { count = 100000, get = function(i)
      calls = calls + 1
      lowest = math.min(lowest, i)
      return { 'row ' .. i, tostring(i * 2) }
    end }
    return function()
      calls, lowest = 0, math.huge
      ui.data_table({ 'a', { label = 'b', align = 'right' } }, source, 400, 300, false, 'scroll', { state = state })
    end)");
  ASSERT_TRUE(Frames(fn, 3));
  // The number of rows that fit in 300 pixels, rounded up. The checks allow two more for rows that
  // are partly in view.
  const double visible = std::ceil(300.0 / RowHeight());
  EXPECT_GT(Global("calls"), 0);
  EXPECT_LE(Global("calls"), visible + 2) << "get is called only for rows in view";
  host_->Run("state.scroll_to_row = 1e9");
  ASSERT_TRUE(Frames(fn, 3));
  EXPECT_LE(Global("calls"), visible + 2);
  // A request far past the end has to stop at the last screenful, so the lowest index fetched is
  // close to 100000 less the visible rows.
  EXPECT_GE(Global("lowest"), 100000 - visible - 2) << "the end shows only the last screenful";
  EXPECT_GE(Global("lowest"), 1);
}

TEST_F(ApiUiDataTable, ScrollRequestsAreClampedInRowsAndConsumed) {
  const LuaRef fn = Function(R"(
    state = {}
    options = { state = state }
    local source = { count = 1000, get = function(i) return { 'row ' .. i } end }
    return function() ui.data_table({ 'a' }, source, 300, 60, false, mode, options) end)");
  // Measured before the table is first drawn, since the measurement draws a frame without it.
  const float h = RowHeight();
  host_->Run("mode = 'scroll'");
  float scroll = -1, scrollMax = -1;
  auto read = [&] {
    scroll = LastTable()->InnerWindow->Scroll.y;
    scrollMax = LastTable()->InnerWindow->ScrollMax.y;
  };
  struct Case {
    const char* request;
    float expected;
  };
  // A huge request lands on the last row (as far as the view can scroll), not on pixel 999.
  const Case cases[] = {{"1e9", 999 * h}, {"-3", 0}, {"10", 10 * h}, {"'5'", 10 * h}, {"2.5", 2.5f * h}};
  // The order of the cases matters: the string '5' is no valid request, so the view has to stay at
  // the 10 rows reached by the case before it.
  for (const Case& c : cases) {
    host_->Run(std::string("state.scroll_to_row = ") + c.request);
    ASSERT_TRUE(Frames(fn, 2, {}, read));
    ASSERT_GT(scrollMax, 990 * h);
    // Row 999 cannot reach the top of the view, because the last rows already fill it. The huge
    // request is therefore checked against the end of the scroll range instead of an exact offset.
    if (c.expected > scrollMax)
      EXPECT_GT(scroll, 995 * h) << c.request << ": the view's end, " << scrollMax;
    else
      EXPECT_NEAR(scroll, c.expected, 0.5f) << c.request;
    EXPECT_TRUE(host_->Run("assert(state.scroll_to_row == nil)")) << c.request;
  }
  // A window into the source: the request counts from the first shown row.
  host_->Run("options.first_row = 100 state.scroll_to_row = 0");
  ASSERT_TRUE(Frames(fn, 2, {}, read));
  // With first_row at 100 the request 0 means source row 100, so the scroll is 0 while
  // first_visible_row gives the index in the source.
  EXPECT_NEAR(scroll, 0, 0.5f);
  EXPECT_TRUE(host_->Run("assert(state.first_visible_row == 100, state.first_visible_row)"));
  // Content mode neither scrolls nor takes the request.
  host_->Run("mode = 'content' options.first_row = 990 state.scroll_to_row = 3");
  ASSERT_TRUE(Frames(fn, 2));
  EXPECT_TRUE(host_->Run("assert(state.scroll_to_row == 3)"));
}

// The script copies the global n into the source on each draw, so the count can fall from 1000 to
// 10 while the view is scrolled to the end.
TEST_F(ApiUiDataTable, AShrinkingSourcePullsTheViewBack) {
  const LuaRef fn = Function(R"(
    state, n = {}, 1000
    local source = { get = function(i) return { 'row ' .. i } end }
    return function()
      source.count = n
      ui.data_table({ 'a' }, source, 300, 200, false, 'scroll', { state = state })
    end)");
  const float h = RowHeight();
  float scroll = -1, inner = 0;
  auto read = [&] {
    scroll = LastTable()->InnerWindow->Scroll.y;
    inner = LastTable()->InnerWindow->InnerRect.GetHeight();
  };
  host_->Run("state.scroll_to_row = 1e9");
  ASSERT_TRUE(Frames(fn, 3, {}, read));
  EXPECT_GT(scroll, 900 * h);
  host_->Run("n = 10");
  ASSERT_TRUE(Frames(fn, 3, {}, read));
  // Ten rows and the header make 11 row heights; whatever exceeds the inner height is the furthest
  // the view may stay scrolled. If all of it fits, that limit is 0, with one pixel allowed for
  // rounding.
  EXPECT_LE(scroll, std::max(0.0f, 10 * h + h - inner) + 1) << "the last rows fill the view";
}

// A scrolling table prepares content size and scroll for the next window to begin. When the table
// is clipped away its inner window never begins, so those values must not be left for the child
// that follows.
TEST_F(ApiUiDataTable, AClippedTableLeaksNothingIntoTheNextChild) {
  ImVec2 content(-1, -1), scroll(-1, -1);
  // The dummy of 2000 pixels pushes the table below the visible part of the window, so it is
  // skipped while its request for row 50 is pending.
  ASSERT_TRUE(Draw(R"(
    state = { scroll_to_row = 50 }
    local source = { count = 1000, get = function(i) return { 'row ' .. i } end }
    return function()
      ui.dummy(10, 2000)
      ui.data_table({ 'a' }, source, 300, 200, false, 'scroll', { state = state })
      ui.begin_child('after', 100, 100)
      ui.end_child()
    end)",
                   2, {}, [&] {
                     ImGuiWindow* child = nullptr;
                     // ImGui builds a child's window name from the parent's name, a slash, the
                     // given name and an underscore with the id, so the search is for that middle
                     // part.
                     for (ImGuiWindow* w : GImGui->Windows)
                       if (std::strstr(w->Name, "/after_") != nullptr) child = w;
                     ASSERT_NE(child, nullptr);
                     content = child->ContentSizeExplicit;
                     scroll = child->Scroll;
                   }));
  EXPECT_EQ(content.y, 0.0f);
  EXPECT_EQ(scroll.y, 0.0f);
  EXPECT_TRUE(host_->Run("assert(state.scroll_to_row == nil)")) << "the request is consumed all the same";
}

// Row 12 alone has its own key and a second cell with a line break. One click therefore tells the
// returned row number, 12, from the stored key, 'twelve', and a copy shows how the line break is
// displayed.
TEST_F(ApiUiDataTable, ClickingACellSelectsItsRowAndDoubleClickCopies) {
  const LuaRef fn = Function(R"(
    state = {}
    clicked = {}
    local rows = {}
    for i = 1, 20 do rows[i] = { 'row ' .. i, i == 12 and 'a\nb' or 'x', key = (i == 12) and 'twelve' or nil } end
    return function()
      table_x, table_y = test_cursor()
      local r = ui.data_table({ 'a', 'b' }, rows, 400, 0, true, 'content', { state = state })
      if r ~= 0 then clicked[#clicked + 1] = r end
    end)");
  ASSERT_TRUE(Frames(fn, 1));
  const float h = RowHeight();
  // Column a has the default width of 12 font sizes, 12 * 15 = 180 pixels, so another 20 pixels
  // land in column b.
  const float x = static_cast<float>(Global("table_x")) + 12 * 15 + 20;  // inside column b
  const float y = static_cast<float>(Global("table_y")) + h * 12.5f;      // header, then rows 1..11
  ASSERT_TRUE(Frames(fn, 4, ClickAt(x, y)));
  EXPECT_TRUE(host_->Run("assert(#clicked == 1 and clicked[1] == 12, #clicked)"));
  EXPECT_TRUE(host_->Run("assert(state.selected_key == 'twelve' and state.selected_index == 12)"));
  // A double click reports the click again and copies the cell's display text.
  host_->Run("clicked = {} ui.set_clipboard_text('')");
  // Two presses and releases at the same place in consecutive frames make ImGui see a double
  // click. The clipboard was emptied beforehand, so text left from earlier cannot pass the check.
  ASSERT_TRUE(Frames(fn, 6, [&](int frame) {
    if (frame == 0) test::ImGuiTestWindow::MouseMove(x, y);
    if (frame == 1 || frame == 3) test::ImGuiTestWindow::MouseButton(0, true);
    if (frame == 2 || frame == 4) test::ImGuiTestWindow::MouseButton(0, false);
  }));
  EXPECT_TRUE(host_->Run("assert(#clicked >= 2, #clicked)"));
  // Two levels of escaping apply here: C++ turns the four backslashes into two, and Lua reads
  // those as one. The copied text is thus a, a backslash, n and b, with no real line break.
  EXPECT_TRUE(host_->Run("assert(ui.get_clipboard_text() == 'a\\\\nb', ui.get_clipboard_text())"));
  // Without selectable rows a click changes nothing.
  host_->Run("state = {} clicked = {}");
  const LuaRef plain = Function(R"(
    local rows = { { 'one' }, { 'two' } }
    return function()
      local r = ui.data_table({ 'a' }, rows, 400, 0, false, 'content', { state = state })
      if r ~= 0 then clicked[#clicked + 1] = r end
    end)");
  // This script does not set table_y; the value from the earlier script still holds because both
  // tables are the first item in the window. The click is 1.5 rows down, on the first data row.
  ASSERT_TRUE(Frames(plain, 4, ClickAt(x, static_cast<float>(Global("table_y")) + h * 1.5f)));
  EXPECT_TRUE(host_->Run("assert(#clicked == 0 and state.selected_key == nil)"));
}

// Red and green are used for the segment texts alone, so the horizontal extent of each word can be
// read from the vertices of its colour.
TEST_F(ApiUiDataTable, SegmentsDrawSideBySideAndRightAlignmentUsesTheirWidth) {
  float redMin = FLT_MAX, redMax = -FLT_MAX, greenMin = FLT_MAX, greenMax = -FLT_MAX, right = 0;
  // The second row has an empty segments list as well as a red text. If that text were drawn, it
  // would be right-aligned under the green word and push the red maximum past the green minimum,
  // so the order check below also shows that segments take precedence.
  ASSERT_TRUE(Draw(R"(return function()
    test_mark()
    ui.data_table({ { label = 'a', width = 300 } , { label = 'b', align = 'right', width = 300 } }, {
      { 'tab\there', { segments = { { text = 'RED', color = '#ff0000' }, 5, { text = 'GREEN', color = '#00ff00' } } } },
      { 42, { segments = {}, text = 'hidden', color = '#ff0000' } },
    }, 700, 0, false, 'content')
  end)", 2, {}, [&] {
    const ImDrawList* list = probe_.drawList;
    for (int i = probe_.vertexMark; i < list->VtxBuffer.Size; ++i) {
      const ImDrawVert& v = list->VtxBuffer[i];
      // The comma operator keeps both updates under the one condition, so the minimum and maximum
      // come from the same vertices.
      if (v.col == IM_COL32(255, 0, 0, 255)) redMin = std::min(redMin, v.pos.x), redMax = std::max(redMax, v.pos.x);
      if (v.col == IM_COL32(0, 255, 0, 255))
        greenMin = std::min(greenMin, v.pos.x), greenMax = std::max(greenMax, v.pos.x);
    }
    right = LastTable()->Columns[1].WorkMaxX;
  }));
  ASSERT_LE(redMax, greenMin) << "green follows red on the same line";
  EXPECT_LT(greenMin - redMax, 6.0f) << "no spacing between segments";
  // The width used for right alignment has to be that of all segments together; the 3 pixels allow
  // for the space beside the last letter.
  EXPECT_NEAR(greenMax, right, 3.0f) << "the pair ends at the right edge of its cell";
  EXPECT_TRUE(Logged(kLogWarn).empty());
}

// A wrong type in the leading arguments raises a Lua error that names the position, unlike bad
// contents of a source, which are logged while drawing goes on.
TEST_F(ApiUiDataTable, TheFirstFourArgumentsAreChecked) {
  const std::string error = FailsInFrame("ui.data_table({}, {}, 'wide', 10)");
  EXPECT_NE(error.find("bad argument #3 to 'ui.data_table' (number expected, got string)"), std::string::npos)
      << error;
  EXPECT_NE(FailsInFrame("ui.data_table({}, 5, 1, 1)").find("bad argument #2"), std::string::npos);
}

}  // namespace
}  // namespace drelk
