// The terminal canvas in a real window on a real shell in a pseudo terminal: the grid that
// fits, the cells in their colours with the cursor, typed input reaching the child, and the
// wheel turned into steps.
#include "ui/terminal/TerminalCanvasView.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "imgui_internal.h"
#include "platform/x11/ImeHook.h"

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

// A combining mark is drawn on its base character, inside the base's cell: an e with an acute
// accent does not look like a bare e.
TEST(TerminalCanvasView, ACombiningMarkIsDrawnOnItsBase) {
  test::ImGuiTestWindow window(400, 200);
  if (!window) GTEST_SKIP() << "no display: " << test::GlTestWindow::LastError();
  ImFont* mono = ImGui::GetIO().Fonts->AddFontFromFileTTF("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", 20.0f);
  ASSERT_NE(mono, nullptr);
  Shell shell("printf 'e\\ne\\314\\201\\n'; sleep 30");
  ASSERT_NE(shell.id, 0u);
  float cw = 0, ch = 0;
  auto frame = [&](const std::function<void()>& after = {}) {
    window.Frame(
        [&] {
          ImGui::SetNextWindowPos(ImVec2(0, 0));
          ImGui::SetNextWindowSize(ImVec2(400, 200));
          ImGui::Begin("term", nullptr, ImGuiWindowFlags_NoDecoration);
          TerminalCanvasView(shell.terminals, "p", shell.id, 0, 0, mono, 20.0f, false);
          ImGui::PushFont(mono, 20.0f);
          cw = ImGui::CalcTextSize("M").x;
          ch = ImGui::GetFontSize();
          ImGui::PopFont();
          ImGui::End();
        },
        after);
    shell.Pump();
  };
  auto marked = [&] {
    TerminalCell cell;
    const TerminalSession* s = shell.terminals.Find("p", shell.id);
    return s && s->screen.CellAt(1, 0, cell) && cell.chars[0] == 'e' && cell.chars[1] == 0x301;
  };
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (!marked() && std::chrono::steady_clock::now() < end) {
    frame();
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(marked()) << shell.Row(1);
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  frame();
  frame([&] { rgb = window.ReadPixels(w, h); });
  test::SaveTestShot(testing::TempDir(), "terminal-combining", w, h, rgb);
  const ImVec2 o = ImGui::GetStyle().WindowPadding;
  auto ink = [&](int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)) * 3;
    return rgb[i] > 128;
  };
  // Cell by cell, row 0 (bare e) against row 1 (e and the mark): only the mark differs, and it
  // lies in the upper part of the cell.
  int differing = 0, upper = 0;
  for (int y = 0; y < static_cast<int>(ch); ++y)
    for (int x = 0; x < static_cast<int>(cw); ++x) {
      const int px = static_cast<int>(o.x) + x, py = static_cast<int>(o.y) + y;
      if (ink(px, py) != ink(px, py + static_cast<int>(ch))) {
        ++differing;
        upper += y < ch / 2 ? 1 : 0;
      }
    }
  EXPECT_GT(differing, 4) << "the mark is not drawn in the cell";
  EXPECT_GT(upper * 2, differing) << "the mark is not above the letter";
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

// A focused canvas on a session, drawn one frame at a time.
struct CanvasWindow {
  test::ImGuiTestWindow window;
  Shell& shell;
  bool focus = true;
  int32_t offset = 0;  // the history offset the canvas keeps, read back after each frame
  int typed_left = 0;   // typed characters a widget after the canvas would still see
  CanvasWindow(Shell& s, int width, int height) : window(width, height), shell(s) {}
  void Frame(const std::function<void()>& after_render = {}) {
    window.Frame(
        [&] {
          ImGui::SetNextWindowPos(ImVec2(0, 0));
          ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
          ImGui::Begin("term", nullptr, ImGuiWindowFlags_NoDecoration);
          TerminalCanvasView(shell.terminals, "p", shell.id, 0, 0, nullptr, 0, focus);
          typed_left = ImGui::GetIO().InputQueueCharacters.Size;
          ImGui::PushID(static_cast<int>(shell.id & 0x7FFFFFFF));
          offset = ImGui::GetStateStorage()->GetInt(ImGui::GetID("terminal-canvas"), 0);
          ImGui::PopID();
          ImGui::End();
        },
        after_render);
    focus = false;
    glfwPollEvents();  // other programs' clipboard requests are answered between frames
    shell.Pump();
  }
  bool Until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!done() && std::chrono::steady_clock::now() < end) {
      Frame();
      std::this_thread::sleep_for(5ms);
    }
    return done();
  }
};

// On the alternate screen without mouse reporting a wheel notch is three Up keys; with Shift
// the wheel moves the history instead, also while the child reports the mouse.
TEST(TerminalCanvasView, WheelOnTheAlternateScreenAndWithShift) {
  {
    Shell shell("stty raw -echo; printf '\\033[?1049halt\\r\\n'; dd bs=1 count=9 2>/dev/null | od -An -tx1; sleep 30");
    ASSERT_NE(shell.id, 0u);
    CanvasWindow canvas(shell, 400, 300);
    if (!canvas.window) GTEST_SKIP() << "no display: " << test::GlTestWindow::LastError();
    canvas.focus = false;
    ASSERT_TRUE(canvas.Until([&] { return shell.Row(0) == "alt"; })) << shell.Row(0);
    test::ImGuiTestWindow::MouseMove(50, 50);
    canvas.Frame();
    ImGui::GetIO().AddMouseWheelEvent(0, 1.0f);
    ASSERT_TRUE(canvas.Until([&] { return shell.Row(1).find("1b") != std::string::npos; })) << shell.Row(1);
    EXPECT_EQ(shell.Row(1), " 1b 5b 41 1b 5b 41 1b 5b 41");
  }

  Shell history("i=0; while [ $i -lt 60 ]; do echo line $i; i=$((i+1)); done; printf '\\033[?1000h'; sleep 30");
  ASSERT_NE(history.id, 0u);
  CanvasWindow scrolled(history, 400, 300);
  scrolled.focus = false;
  ASSERT_TRUE(scrolled.Until([&] { return history.terminals.Find("p", history.id)->screen.MouseReporting(); }));
  test::ImGuiTestWindow::MouseMove(50, 50);
  test::ImGuiTestWindow::Key(ImGuiMod_Shift, true);
  scrolled.Frame();
  ImGui::GetIO().AddMouseWheelEvent(0, 1.0f);
  scrolled.Frame();
  scrolled.Frame();
  EXPECT_EQ(scrolled.offset, 3) << "a Shift notch is three history lines";
  ImGui::GetIO().AddMouseWheelEvent(0, -2.0f);
  scrolled.Frame();
  scrolled.Frame();
  EXPECT_EQ(scrolled.offset, 0) << "the offset stops at the live screen";
  test::ImGuiTestWindow::Key(ImGuiMod_Shift, false);
  scrolled.Frame();
}

// A composition runs: the canvas draws it at the cursor cell, underlined, and keeps keys from
// the child meanwhile; the committed text reaches the child as typed text.
TEST(TerminalCanvasView, AnInputMethodCompositionIsDrawnAtTheCursorAndHoldsKeys) {
  Shell shell("stty raw -echo; printf 'ready\\r\\n'; dd bs=1 count=3 2>/dev/null | od -An -tx1; sleep 30");
  ASSERT_NE(shell.id, 0u);
  CanvasWindow canvas(shell, 400, 300);
  if (!canvas.window) GTEST_SKIP() << "no display: " << test::GlTestWindow::LastError();
  ASSERT_TRUE(canvas.Until([&] { return shell.Row(0) == "ready"; })) << shell.Row(0);
  canvas.Frame();  // a focused frame claims the composition

  ASSERT_TRUE(platform::ImeStartComposition()) << "the canvas owns the composition";
  ASSERT_TRUE(platform::ImeCompositionChanged("ni"));
  test::ImGuiTestWindow::Key(ImGuiKey_Enter, true);  // the input method's key, not the child's
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  canvas.Frame([&] { rgb = canvas.window.ReadPixels(w, h); });
  test::ImGuiTestWindow::Key(ImGuiKey_Enter, false);
  canvas.Frame();
  test::SaveTestShot(testing::TempDir(), "terminal-composition", w, h, rgb);
  const float cw = ImGui::CalcTextSize("M").x, ch = ImGui::GetFontSize();
  const ImVec2 o = ImGui::GetStyle().WindowPadding;
  auto red = [&](float x, float y) {
    return rgb[(static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)) * 3];
  };
  // Row 1 holds the cursor; the underline runs under both composed characters.
  EXPECT_GT(red(o.x + cw * 1.5f, o.y + 2 * ch - 1), 150) << "no underline under the second character";
  int ink = 0;
  for (float x = o.x + cw; x < o.x + 2 * cw; ++x)
    for (float y = o.y + ch; y < o.y + 2 * ch - 3; ++y) ink += red(x, y) > 150 ? 1 : 0;
  EXPECT_GT(ink, 3) << "the composed 'i' is not drawn";

  ASSERT_TRUE(platform::ImeCommit("\xE4\xBD\xA0"));
  platform::ImeEndComposition();
  canvas.Frame();
  EXPECT_EQ(canvas.typed_left, 0) << "typed text reached the widgets after the canvas";
  ASSERT_TRUE(canvas.Until([&] { return shell.Row(1).find("e4 bd a0") != std::string::npos; })) << shell.Row(1);
  EXPECT_EQ(shell.Row(1), " e4 bd a0") << "the held Enter reached the child";
  EXPECT_TRUE(platform::ImeCompositionText().empty());
}

// With the child's input and the session's pending input full, typing shows the tooltip.
TEST(TerminalCanvasView, AFullInputQueueShowsTheRetryTooltip) {
  Shell shell("stty raw -echo; printf 'ready\\r\\n'; sleep 60");
  ASSERT_NE(shell.id, 0u);
  CanvasWindow canvas(shell, 700, 300);
  if (!canvas.window) GTEST_SKIP() << "no display: " << test::GlTestWindow::LastError();
  ASSERT_TRUE(canvas.Until([&] { return shell.Row(0) == "ready"; })) << shell.Row(0);
  // The child reads nothing: the pseudo terminal, then the process's input queue fill up.
  const std::string chunk(65536, 'a');
  int written = 0;
  while (written < 200 && shell.terminals.Write("p", shell.id, chunk)) ++written;
  ASSERT_LT(written, 200) << "the input queue took 13 MiB";
  ASSERT_TRUE(shell.terminals.Paste("p", shell.id, std::string(65536 - 12 - 40, 'b')));
  auto tooltipShown = [] {
    for (ImGuiWindow* window : GImGui->Windows)
      if (std::string(window->Name).rfind("##Tooltip_", 0) == 0 && window->Active) return true;
    return false;
  };
  test::ImGuiTestWindow::MouseMove(200, 100);
  int shown = 0;
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  // A tooltip appears one frame after it is first begun: keep typing for a few frames.
  for (int i = 0; i < 6; ++i) {
    for (int k = 0; k < 80; ++k) ImGui::GetIO().AddInputCharacter('x');
    canvas.Frame([&] {
      shown += tooltipShown() ? 1 : 0;
      rgb = canvas.window.ReadPixels(w, h);
    });
  }
  EXPECT_GE(shown, 5);
  test::SaveTestShot(testing::TempDir(), "terminal-queue-full", w, h, rgb);
  EXPECT_GT(shell.terminals.Find("p", shell.id)->terminal_rejected, 0u);
}

// The X clipboard belongs to a display: on a server of its own, a selection copied with
// Ctrl+Shift+C is what another program reads, and what another program offers is pasted
// into the child with Ctrl+Shift+V.
TEST(TerminalCanvasView, CopyAndPasteGoThroughTheXClipboard) {
  test::OwnXServer server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  const char* before = std::getenv("DISPLAY");
  const std::string shared = before ? before : "";
  setenv("DISPLAY", server.display().c_str(), 1);
  struct RestoreDisplay {
    std::string value;
    ~RestoreDisplay() { setenv("DISPLAY", value.c_str(), 1); }
  } restore{shared};

  Shell shell("printf 'copy me\\n'; read line; echo \"got $line\"; sleep 30");
  ASSERT_NE(shell.id, 0u);
  CanvasWindow canvas(shell, 500, 300);
  ASSERT_TRUE(canvas.window) << test::GlTestWindow::LastError();
  ASSERT_TRUE(canvas.Until([&] { return shell.Row(0) == "copy me"; })) << shell.Row(0);
  const float cw = ImGui::CalcTextSize("M").x, ch = ImGui::GetFontSize();
  const ImVec2 o = ImGui::GetStyle().WindowPadding;
  test::ImGuiTestWindow::MouseMove(o.x + 1, o.y + ch / 2);
  test::ImGuiTestWindow::MouseButton(0, true);
  canvas.Frame();
  test::ImGuiTestWindow::MouseMove(o.x + 7 * cw + 1, o.y + ch / 2);
  canvas.Frame();
  canvas.Frame();
  test::ImGuiTestWindow::MouseButton(0, false);
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  canvas.Frame([&] { rgb = canvas.window.ReadPixels(w, h); });
  test::SaveTestShot(testing::TempDir(), "terminal-selection", w, h, rgb);
  // The blank between the words is selected, the blank after "me" is not.
  auto pixel = [&](float x, float y) {
    const std::size_t i = (static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)) * 3;
    return std::array<int, 3>{rgb[i], rgb[i + 1], rgb[i + 2]};
  };
  const auto selected = pixel(o.x + 4.5f * cw, o.y + ch / 2), plain = pixel(o.x + 9.5f * cw, o.y + ch / 2);
  EXPECT_GT(selected[2], selected[0] + 30) << "no selection highlight";
  EXPECT_LT(plain[2], plain[0] + 10);
  auto chord = [&](std::vector<ImGuiKey> keys) {
    for (ImGuiKey k : keys) test::ImGuiTestWindow::Key(k, true);
    canvas.Frame();
    canvas.Frame();
    for (ImGuiKey k : keys) test::ImGuiTestWindow::Key(k, false);
    canvas.Frame();
  };
  chord({ImGuiMod_Ctrl, ImGuiMod_Shift, ImGuiKey_C});

  const std::map<std::string, std::string> display{{"DISPLAY", server.display()}};
  auto read = std::async(std::launch::async, [&] {
    return test::RunProgram({"/usr/bin/xclip", "-o", "-selection", "clipboard"}, display, {}, 20);
  });
  while (read.wait_for(10ms) != std::future_status::ready) canvas.Frame();
  const test::ProgramResult copied = read.get();
  EXPECT_EQ(copied.exitCode, 0) << copied.err;
  EXPECT_EQ(copied.out, "copy me");

  test::TempDir folder;
  test::WriteFile(folder / "offer.txt", "pasted\n");
  const int offer = test::SpawnProgram(
      {"/usr/bin/xclip", "-i", "-quiet", "-selection", "clipboard", (folder / "offer.txt").string()}, display);
  // xclip owns the selection once another program's read sees its text.
  bool offered = false;
  for (int i = 0; i < 100 && !offered; ++i) {
    auto probe = std::async(std::launch::async, [&] {
      return test::RunProgram({"/usr/bin/xclip", "-o", "-selection", "clipboard"}, display, {}, 20);
    });
    while (probe.wait_for(10ms) != std::future_status::ready) canvas.Frame();
    offered = probe.get().out == "pasted\n";
  }
  ASSERT_TRUE(offered);
  chord({ImGuiMod_Ctrl, ImGuiMod_Shift, ImGuiKey_V});
  EXPECT_TRUE(canvas.Until([&] { return shell.Row(1) == "got pasted" || shell.Row(2) == "got pasted"; }))
      << shell.Row(1) << "|" << shell.Row(2);
  test::StopProgram(offer);
}

}  // namespace
}  // namespace drelk
