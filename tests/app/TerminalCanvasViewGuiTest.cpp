// The terminal canvas in a real window on a real shell in a pseudo terminal: the grid that
// fits, the cells in their colours with the cursor, typed input reaching the child, and the
// wheel turned into steps.
#include "ui/terminal/TerminalCanvasView.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "services/ProcessService.h"
#include "services/TerminalService.h"
#include "support/TestSupport.h"
#include "ui/ImGuiTestWindow.h"

namespace drelk {
namespace {

using namespace std::chrono_literals;

TEST(TerminalCanvasView, GridAndTextSize) {
  struct Case { float w, h, cw, ch; int32_t columns, rows; };
  for (const Case& c : {Case{1000, 800, 8, 16, 125, 50}, Case{1000, 800, 4, 16, 250, 50}, Case{1000, 80000, 4, 16, 250, 262},
                        Case{1000, 80000, 8, 16, 125, 500}, Case{10, 10, 8, 16, 1, 1}, Case{8000, 100, 4, 16, 500, 6}}) {
    const TerminalGrid g = TerminalGridFor(c.w, c.h, c.cw, c.ch);
    EXPECT_EQ(g.columns, c.columns) << c.w << "x" << c.h;
    EXPECT_EQ(g.rows, c.rows) << c.w << "x" << c.h;
  }
  EXPECT_EQ(TerminalTextSize(5000, 13), 1024);
  EXPECT_EQ(TerminalTextSize(0.5f, 13), 1);
  EXPECT_EQ(TerminalTextSize(0, 13), 13);
  EXPECT_EQ(TerminalTextSize(-3, 13), 13);
}

struct Shell {
  ProcessService processes;
  TerminalService terminals{processes};
  uint64_t id = 0;
  explicit Shell(const std::string& script) {
    LaunchRequest request;
    request.executable = "sh";
    request.args = {"-c", script};
    request.transport = LaunchRequest::PseudoConsole;
    request.rows = 24;
    request.cols = 80;
    id = terminals.Open("p", request, false, false).id;
  }
  ~Shell() { terminals.Shutdown(); }
  void Pump() {
    processes.Dispatch(DispatchBudget{262144, 256, 2000});
    terminals.Poll();
  }
  std::string Row(int row) {
    std::string text;
    TerminalCell cell;
    TerminalSession* s = terminals.Find("p", id);
    for (int col = 0; s && s->screen.CellAt(row, col, cell); ++col) text += cell.chars[0] ? static_cast<char>(cell.chars[0]) : ' ';
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
};

TEST(TerminalCanvasView, ColouredCellsCursorAndTypedInput) {
  test::ImGuiTestWindow window(640, 400);
  if (!window) GTEST_SKIP() << "no display: " << test::GlTestWindow::LastError();
  ImGui::GetStyle().WindowBorderSize = 0;
  ImGui::GetStyle().WindowRounding = 0;
  Shell shell("printf '\\033[41;97mRED\\033[0m plain\\n'; read line; echo \"got $line\"; sleep 30");
  ASSERT_NE(shell.id, 0u);
  bool focus = true;
  auto frame = [&] {
    window.Frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(640, 400));
      ImGui::Begin("term", nullptr, ImGuiWindowFlags_NoDecoration);
      TerminalCanvasView(shell.terminals, "p", shell.id, 0, 0, nullptr, 0, focus);
      ImGui::End();
    });
    focus = false;
    shell.Pump();
  };
  const auto until = [&](const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!done() && std::chrono::steady_clock::now() < end) {
      frame();
      std::this_thread::sleep_for(5ms);
    }
    return done();
  };
  ASSERT_TRUE(until([&] { return shell.Row(0) == "RED plain"; })) << shell.Row(0);
  // The session follows the canvas: the window's content width in the default font's cells.
  const TerminalSession* session = shell.terminals.Find("p", shell.id);
  const float pad = ImGui::GetStyle().WindowPadding.x;
  EXPECT_EQ(session->screen.Columns(), static_cast<int>((640 - 2 * pad) / ImGui::CalcTextSize("M").x));

  for (const char c : std::string("abc")) ImGui::GetIO().AddInputCharacter(c);
  frame();
  test::ImGuiTestWindow::Key(ImGuiKey_Enter, true);
  frame();
  test::ImGuiTestWindow::Key(ImGuiKey_Enter, false);
  ASSERT_TRUE(until([&] { return shell.Row(2) == "got abc"; })) << shell.Row(1) << "|" << shell.Row(2);
  frame();
  int w = 0, h = 0;
  const std::vector<uint8_t> rgb = window.ReadPixels(w, h);
  test::SaveTestShot(testing::TempDir(), "terminal-canvas", w, h, rgb);
  const float cw = ImGui::CalcTextSize("M").x, ch = ImGui::GetFontSize();
  // The first cell's background is red; "plain" lies on the window background.
  auto at = [&](float x, float y) {
    const std::size_t i = (static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)) * 3;  // top row first
    return std::array<int, 3>{rgb[i], rgb[i + 1], rgb[i + 2]};
  };
  const ImVec2 o = ImGui::GetStyle().WindowPadding;  // the canvas origin
  const auto red = at(o.x + 1, o.y + ch - 2);
  EXPECT_GT(red[0], 150);
  EXPECT_LT(red[1], 60);
  const auto plain = at(o.x + cw * 9 + 1, o.y + 1);
  EXPECT_LT(plain[0], 100);
  // The focused cursor: a bar in the text colour near the bottom of its cell (row 3).
  EXPECT_GT(at(o.x + 2, o.y + 4 * ch - 2)[0], 150);
  EXPECT_LT(at(o.x + 2, o.y + 4 * ch - 6)[0], 100);
}

TEST(TerminalCanvasView, WheelStepsReachAMouseReportingChild) {
  test::ImGuiTestWindow window(400, 300);
  if (!window) GTEST_SKIP() << "no display: " << test::GlTestWindow::LastError();
  // The child turns mouse reporting on and shows the first six bytes it gets: one wheel report.
  Shell shell("stty raw -echo; printf '\\033[?1000h'; dd bs=1 count=6 2>/dev/null | od -An -c; sleep 30");
  ASSERT_NE(shell.id, 0u);
  auto frame = [&] {
    window.Frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(400, 300));
      ImGui::Begin("term", nullptr, ImGuiWindowFlags_NoDecoration);
      TerminalCanvasView(shell.terminals, "p", shell.id, 0, 0, nullptr, 0, false);
      ImGui::End();
    });
    shell.Pump();
  };
  auto reported = [&] {
    for (int row = 0; row < 5; ++row)
      if (shell.Row(row).find("033   [   M") != std::string::npos) return true;
    return false;
  };
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (!shell.terminals.Find("p", shell.id)->screen.MouseReporting() && std::chrono::steady_clock::now() < end) {
    frame();
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(shell.terminals.Find("p", shell.id)->screen.MouseReporting());
  test::ImGuiTestWindow::MouseMove(50, 50);
  frame();
  ImGui::GetIO().AddMouseWheelEvent(0, 0.4f);
  for (int i = 0; i < 40; ++i) {
    frame();
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_FALSE(reported()) << shell.Row(0);  // 0.4 notch: nothing yet
  ImGui::GetIO().AddMouseWheelEvent(0, 0.6f);
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!reported() && std::chrono::steady_clock::now() < until) {
    frame();
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(reported()) << shell.Row(0);
}

// Ctrl+Shift+C is the copy shortcut and sends nothing; Ctrl+C sends the interrupt byte and a
// typed character follows it.
TEST(TerminalCanvasView, CopyShortcutSendsNothingAndCtrlCIsTheInterruptByte) {
  test::ImGuiTestWindow window(400, 300);
  if (!window) GTEST_SKIP() << "no display: " << test::GlTestWindow::LastError();
  Shell shell("stty raw -echo; printf 'ready\\r\\n'; dd bs=1 count=2 2>/dev/null | od -An -tx1; sleep 30");
  ASSERT_NE(shell.id, 0u);
  bool focus = true;
  auto frame = [&] {
    window.Frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(400, 300));
      ImGui::Begin("term", nullptr, ImGuiWindowFlags_NoDecoration);
      TerminalCanvasView(shell.terminals, "p", shell.id, 0, 0, nullptr, 0, focus);
      ImGui::End();
    });
    focus = false;
    shell.Pump();
  };
  auto until = [&](const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!done() && std::chrono::steady_clock::now() < end) {
      frame();
      std::this_thread::sleep_for(5ms);
    }
    return done();
  };
  ASSERT_TRUE(until([&] { return shell.Row(0) == "ready"; })) << shell.Row(0);
  auto chord = [&](std::vector<ImGuiKey> keys) {
    for (ImGuiKey k : keys) test::ImGuiTestWindow::Key(k, true);
    frame();
    frame();
    for (ImGuiKey k : keys) test::ImGuiTestWindow::Key(k, false);
    frame();
    frame();
  };
  chord({ImGuiMod_Ctrl, ImGuiMod_Shift, ImGuiKey_C});
  chord({ImGuiMod_Ctrl, ImGuiKey_C});
  ImGui::GetIO().AddInputCharacter('x');
  ASSERT_TRUE(until([&] { return shell.Row(1).find("03 78") != std::string::npos; })) << shell.Row(1);
  EXPECT_EQ(shell.Row(1), " 03 78");
}

}  // namespace
}  // namespace drelk
