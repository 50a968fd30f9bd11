// ui.terminal: the place of a terminal view in a plug-in's layout. Bad views draw nothing, a
// failing _draw becomes one disabled line and drawing goes on, and a real shell session of the
// terminal family shows its output through it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "lua/api/UiTestFixture.h"
#include "services/ProcessService.h"
#include "services/TerminalService.h"

namespace drelk {
namespace {

using ApiUiTerminal = test::UiFamilyFixture;

// A bad view is skipped silently whatever its type, and the unchanged cursor shows that it takes
// up no layout space. A size of the wrong type is different: it raises an ordinary argument error.
TEST_F(ApiUiTerminal, ViewsWithoutADrawFunctionDrawNothing) {
  ASSERT_TRUE(Draw(R"(return function()
    local x1, y1 = test_cursor()
    ui.terminal(nil, 100, 100)
    ui.terminal({}, 100, 100)
    ui.terminal(5, 100, 100)
    ui.terminal({ _draw = 'x' }, 100, 100)
    ui.terminal(setmetatable({}, { __index = function() return nil end }), 100, 100)
    local x2, y2 = test_cursor()
    moved = x1 ~= x2 or y1 ~= y2
  end)"));
  EXPECT_TRUE(host_->Run("assert(not moved)"));
  EXPECT_TRUE(Logged(kLogError).empty());
  const std::string error = FailsInFrame("ui.terminal({}, 'x', 10)");
  EXPECT_NE(error.find("bad argument #2 to 'ui.terminal' (number expected, got string)"), std::string::npos) << error;
}

// Runs a `_draw` that raises in several ways. Each time the frame must still succeed, the message
// must appear as one line, and the button after it must be laid out below.
TEST_F(ApiUiTerminal, DrawGetsTheSizeAndAFailureBecomesOneDisabledLine) {
  // `raise` is Lua source pasted into the body of `_draw`; `shown` is the full line expected in
  // its place.
  struct Case {
    const char* raise;
    const char* shown;
  };
  // Level 0 keeps Lua from putting a source position in front of the message, so the text can be
  // compared exactly. An error value that is a table and an empty message both fall back to the
  // same generic text.
  for (const Case& c : {Case{"error('boom', 0)", "Terminal: boom"}, Case{"error('100%n%s', 0)", "Terminal: 100%n%s"},
                        Case{"error(setmetatable({}, {}))", "Terminal: Unknown exception"},
                        Case{"error('', 0)", "Terminal: Unknown exception"}}) {
    ImRect line, after;
    ImU32 colour = 0;
    int green = 0;
    ASSERT_TRUE(Draw(std::string(R"(return function()
      got = nil
      ui.push_style_color('TextDisabled', '#00ff00')
      test_mark()
      ui.terminal({ _draw = function(...) got = { n = select('#', ...), ... } )") +
                         c.raise + R"( end }, 321, 123)
      test_item()
      ui.pop_style_color()
      ui.button('after')
      test_item()
      shown_width = ui.calc_text_size(')" + c.shown + R"(')
    end)",
                     1, {}, [&] {
                       line = probe_.items[0];
                       after = probe_.items[1];
                       colour = IM_COL32(0, 255, 0, 255);
                       // Counts only vertices added since test_mark() whose colour equals the
                       // pushed TextDisabled value, so drawing from before the mark cannot make
                       // the check pass.
                       for (int i = probe_.vertexMark; i < probe_.drawList->VtxBuffer.Size; ++i)
                         green += probe_.drawList->VtxBuffer[i].col == colour;
                     }))
        << c.raise;
    EXPECT_TRUE(host_->Run("assert(got.n == 2 and got[1] == 321 and got[2] == 123)")) << "the size, not the view";
    lua_getglobal(L, "shown_width");
    EXPECT_NEAR(line.GetWidth(), lua_tonumber(L, -1), 0.5) << c.shown << ": the message is text, not a format";
    lua_pop(L, 1);
    EXPECT_GT(green, 0) << "drawn in the disabled colour";
    EXPECT_GT(after.Min.y, line.Min.y) << "the next widget follows the line";
  }
  EXPECT_TRUE(Logged(kLogError).empty()) << "no report: the view keeps drawing";
}

// The terminal family present: a shell in a pseudo terminal, drawn through ui.terminal.
class ApiUiTerminalSession : public test::UiFamilyFixture {
 protected:
  // Replaces the host made by the base class with one whose services include the terminal service.
  // `L` must be fetched again, because the earlier state goes away with the host that owned it.
  void SetUp() override {
    UiFamilyFixture::SetUp();
    host_ = std::make_unique<test::LuaHost>([this](RegistrarServices& services) {
      services.icon_font = &icons_;
      services.fonts = &fonts_;
      services.terminals = &terminals_;
    });
    L = host_->lua.raw();
  }
  // The order matters: disposal comes first, while the fixture and the terminal service are both
  // still there, and the service is shut down last because the host was given a pointer to it.
  void TearDown() override {
    host_->registrar->DisposeAll();
    UiFamilyFixture::TearDown();
    terminals_.Shutdown();
  }
  // Joins the first character of each cell until CellAt reports the end of the row. Empty cells
  // become spaces and trailing spaces are cut; on a blank row npos + 1 wraps to 0, which gives an
  // empty string, as does an unknown session. The narrowing to char suits ASCII output only.
  std::string Row(uint64_t id, int row) {
    std::string text;
    TerminalCell cell;
    TerminalSession* s = terminals_.Find("p", id);
    for (int col = 0; s && s->screen.CellAt(row, col, cell); ++col)
      text += cell.chars[0] ? static_cast<char>(cell.chars[0]) : ' ';
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }

  // Must be declared before `terminals_`, which is constructed from it; members are destroyed in
  // reverse order, so it also outlives it.
  ProcessService processes_;
  TerminalService terminals_{processes_};
};

TEST_F(ApiUiTerminalSession, AShellSessionShowsItsOutputInTheLayout) {
  host_->registrar->BeginActivation("p");
  // `exec cat` keeps the process waiting for input after the echo, so the session is still running
  // when its pixels are read.
  host_->RunAs("p", R"(
    local client = assert(drelk.terminal.bind())
    view = assert(client.create({ executable = '/bin/sh', args = { '-c', 'echo hello; exec cat' } }))
  )");
  host_->registrar->EndActivation();
  lua_getglobal(L, "view");
  lua_getfield(L, -1, "id");
  const auto id = static_cast<uint64_t>(lua_tonumber(L, -1));
  lua_pop(L, 2);
  // lua_tonumber gives 0 for a missing id, so this also catches a view without one.
  ASSERT_NE(id, 0u);
  const LuaRef fn = Function(R"(return function()
    ui.text('above')
    origin_x, origin_y = ui.get_cursor_screen_pos()
    ui.terminal(view, 400, 200)
  end)");
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Shell output arrives at its own pace, so each turn draws a frame, passes on process output,
  // polls the terminals and sleeps briefly. The loop ends as soon as the text is there; the
  // deadline only bounds a failure, which the assertion after the loop reports.
  while (Row(id, 0) != "hello" && std::chrono::steady_clock::now() < end) {
    ASSERT_TRUE(Frames(fn, 1));
    processes_.Dispatch(DispatchBudget{262144, 256, 2000});
    terminals_.Poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(Row(id, 0), "hello");
  Frames(fn, 2);
  const std::vector<uint8_t> rgb = Pixels(fn, "ui-terminal");
  lua_getglobal(L, "origin_x");
  lua_getglobal(L, "origin_y");
  const int ox = static_cast<int>(lua_tonumber(L, -2)), oy = static_cast<int>(lua_tonumber(L, -1));
  lua_pop(L, 2);
  // The five cells of "hello" hold text-coloured pixels; the cells after them only background.
  const float cw = 15 * 0.6f;  // a generous cell width for the 15 px monospace face
  // Counts pixels with all three channels above 150; the upper bounds are exclusive. The image has
  // three bytes per pixel in rows of kWidth, so with a width of 800 the pixel x = 2, y = 1 starts
  // at byte 2406.
  auto bright = [&](int x0, int x1, int y0, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const std::size_t i = (static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)) * 3;
        n += rgb[i] > 150 && rgb[i + 1] > 150 && rgb[i + 2] > 150;
      }
    return n;
  };
  // With cw = 9 the text is looked for in the first 45 px and the blank area runs from 63 to 126
  // px. The two cells in between are left out, so a slightly different real cell width does not
  // matter.
  const int text = bright(ox, ox + static_cast<int>(5 * cw), oy, oy + 16);
  const int blank = bright(ox + static_cast<int>(7 * cw), ox + static_cast<int>(14 * cw), oy, oy + 16);
  EXPECT_GT(text, 20) << "hello in the text colour";
  EXPECT_EQ(blank, 0) << "the background after it";
}

}  // namespace
}  // namespace drelk
