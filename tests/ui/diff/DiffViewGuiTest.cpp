// The diff view drawn for real: the output of `git diff` from a temporary repository, shown
// in a GLFW window; rows, gutter, signs and the overview strip are checked in the pixels,
// selection copy and "Copy patch" through the GLFW clipboard, scrolling through the strip.
// Set DRELK_TEST_SHOT_DIR to keep the screenshots.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../ImGuiTestWindow.h"
#include "imgui_internal.h"
#include "support/TestSupport.h"
#include "ui/capture/Png.h"
#include "ui/diff/DiffView.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

constexpr int kWidth = 900;
constexpr int kHeight = 600;

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Rgb& c) { return out << c.r << "," << c.g << "," << c.b; }

constexpr Rgb kBackground{16, 16, 16};
constexpr Rgb kAdded{40, 200, 60}, kRemoved{220, 50, 50};
constexpr Rgb kAddedBg{20, 60, 30}, kRemovedBg{70, 20, 20};
constexpr Rgb kMuted{128, 128, 128}, kSelection{40, 70, 140}, kText{230, 230, 230};

ImU32 Pack(Rgb c) { return IM_COL32(c.r, c.g, c.b, 255); }

// RunProgram takes a path, not a name to look up.
std::string GitProgram() {
  for (const char* candidate : {"/usr/bin/git", "/usr/local/bin/git", "/bin/git"})
    if (fs::exists(candidate)) return candidate;
  return "git";
}

std::string Git(const test::TempDir& repo, const std::map<std::string, std::string>& env,
                std::vector<std::string> args) {
  args.insert(args.begin(), {GitProgram(), "-c", "user.name=Diff Test", "-c", "user.email=diff@example.com", "-c",
                             "core.autocrlf=false", "-c", "diff.noprefix=false", "-c", "color.ui=never"});
  const test::ProgramResult r = test::RunProgram(args, env, repo.str());
  EXPECT_EQ(r.exitCode, 0) << args[11] << ": " << r.err;
  return r.out;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

class DiffViewGui : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!window) GTEST_SKIP() << "no display: " << test::GlTestWindow::LastError();
    palette.fill(Pack(kText));
    palette[12] = Pack(kBackground);
    options.added = Pack(kAdded);
    options.removed = Pack(kRemoved);
    options.added_bg = Pack(kAddedBg);
    options.removed_bg = Pack(kRemovedBg);
    options.muted = Pack(kMuted);
    options.selection = Pack(kSelection);
    ImGui::GetIO().ConfigInputTrickleEventQueue = false;
    ImGui::GetStyle().WindowBorderSize = 0;  // the host window's own border is not the view's
  }

  // A 200-line file, committed, then edited in nine places; the patch is git's own.
  void MakeGitDiff() {
    const auto env = test::IsolatedEnv(repo);
    Git(repo, env, {"init", "-q", "."});
    for (int i = 1; i <= 200; ++i) old_file.push_back("line " + std::to_string(i) + (i % 7 == 0 ? "\tafter tab" : ""));
    test::WriteFile(repo / "file.txt", Lines(old_file));
    Git(repo, env, {"add", "file.txt"});
    Git(repo, env, {"commit", "-q", "-m", "first"});
    // Edited from the bottom up, so every index below is the old file's.
    new_file = old_file;
    new_file.push_back("appended at the end");
    for (int line : {180, 150, 120, 90, 60}) new_file[static_cast<size_t>(line - 1)] = "changed " + std::to_string(line);
    new_file.erase(new_file.begin() + 29);                               // old line 30
    new_file.insert(new_file.begin() + 20, {"inserted a", "inserted b"});  // after line 20
    new_file[9] = "changed 10";
    test::WriteFile(repo / "file.txt", Lines(new_file));
    patch = Git(repo, env, {"diff"});
  }

  void Draw() {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
    ImGui::PopStyleVar();
    start = ImGui::GetCursorScreenPos();
    row_height = std::round(ImGui::GetFontSize() / 1.33f * 1.35f);
    char_width = ImGui::CalcTextSize("M").x;
    view.Update(patch, language_key, tokenizer ? &tokenizer : nullptr, 0);
    view.Render(ImVec2(kWidth, kHeight), options, palette, fonts);
    after_cursor = ImGui::GetCursorScreenPos();
    ImGui::End();
  }

  // Renders a frame and keeps its pixels.
  void Frame() {
    window.Frame([&] { Draw(); }, [&] { pixels = window.ReadPixels(fb_width, fb_height); });
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) Frame();
  }

  Rgb At(int x, int y) const {
    const uint8_t* p = &pixels[(static_cast<size_t>(y) * static_cast<size_t>(fb_width) + static_cast<size_t>(x)) * 3];
    return {p[0], p[1], p[2]};
  }
  // Pixels in [x0, x1) x [y0, y1) of colour `c`.
  int Count(int x0, int y0, int x1, int y1, Rgb c) const {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        if (At(x, y) == c) ++n;
    return n;
  }
  int RowTop(int row) const { return static_cast<int>(start.y + static_cast<float>(row) * row_height - Scroll()); }

  ImGuiWindow* CodeChild() const {
    for (ImGuiWindow* w : window.context()->Windows)
      if (std::string(w->Name).find("/code_") != std::string::npos) return w;
    return nullptr;
  }
  float Scroll() const {
    const ImGuiWindow* child = CodeChild();
    return child ? child->Scroll.y : 0.0f;
  }

  void Click(float x, float y, int button = 0) {
    test::ImGuiTestWindow::MouseMove(x, y);
    Frame();
    test::ImGuiTestWindow::MouseButton(button, true);
    Frame();
    test::ImGuiTestWindow::MouseButton(button, false);
    Frame();
  }
  void Chord(ImGuiKey key) {
    test::ImGuiTestWindow::Key(ImGuiMod_Ctrl, true);
    Frame();
    test::ImGuiTestWindow::Key(key, true);
    Frame();
    test::ImGuiTestWindow::Key(key, false);
    Frame();
    test::ImGuiTestWindow::Key(ImGuiMod_Ctrl, false);
    Frame();
  }
  float RowCenter(int row) const { return static_cast<float>(RowTop(row)) + row_height / 2.0f; }
  std::string Clipboard() const {
    const char* text = glfwGetClipboardString(window.window());
    return text ? text : "";
  }

  void Shot(const std::string& name) {
    const char* dir = std::getenv("DRELK_TEST_SHOT_DIR");
    const std::string folder = dir ? dir : shots.str();
    EXPECT_FALSE(SaveCapturePng(folder, name, fb_width, fb_height, pixels).empty());
  }

  // The copy tests read the clipboard back, which every client of a shared display may take.
  test::ProcessDisplay display_;
  test::ImGuiTestWindow window{kWidth, kHeight};
  test::TempDir repo, shots;
  std::vector<std::string> old_file, new_file;
  std::string patch;
  DiffView view;
  std::string language_key;
  DiffTokenizer tokenizer;
  DiffViewOptions options;
  std::array<ImU32, 35> palette{};
  std::array<ImFont*, 17> fonts{};
  ImVec2 start, after_cursor;
  float row_height = 0, char_width = 0;
  std::vector<uint8_t> pixels;
  int fb_width = 0, fb_height = 0;
};

TEST_F(DiffViewGui, GitDiffRendersNumbersRowColoursSignsAndOverview) {
  MakeGitDiff();
  ASSERT_NE(patch.find("@@ -7,7 +7,7 @@"), std::string::npos) << patch;
  Frames(3);
  Shot("diff-git");
  const std::vector<DiffLine>& lines = view.lines();
  ASSERT_GT(lines.size(), 40u);

  // Every numbered line is the line of that number in its file.
  int added = 0, removed = 0, context = 0;
  for (const DiffLine& line : lines) {
    if (line.old_line != 0) {
      EXPECT_EQ(line.text, ExpandTabsForDisplay(old_file[line.old_line - 1])) << line.old_line;
    }
    if (line.new_line != 0) {
      EXPECT_EQ(line.text, ExpandTabsForDisplay(new_file[line.new_line - 1])) << line.new_line;
    }
    added += line.kind == DiffLineKind::Added;
    removed += line.kind == DiffLineKind::Removed;
    context += line.kind == DiffLineKind::Context;
  }
  EXPECT_EQ(added, 9);  // six changed, two inserted, one appended
  EXPECT_EQ(removed, 7);  // six changed, one deleted
  EXPECT_GT(context, 20);
  EXPECT_EQ(lines[0].kind, DiffLineKind::Meta);
  EXPECT_EQ(lines[0].text, "diff --git a/file.txt b/file.txt");

  // The cursor is left below the widget.
  EXPECT_FLOAT_EQ(after_cursor.x, start.x);
  EXPECT_FLOAT_EQ(after_cursor.y, start.y + kHeight);

  const float overview = std::min(std::max(0.2f * kWidth, 12.0f), options.overview_width);
  const int code_right = static_cast<int>(kWidth - overview - ImGui::GetStyle().ScrollbarSize);
  const int digits = 3;  // the largest number is 202
  const int gutter = static_cast<int>((2 * digits + 5) * char_width);
  const int visible_rows = static_cast<int>((kHeight - ImGui::GetStyle().ScrollbarSize) / row_height);
  for (int row = 0; row < visible_rows && row < static_cast<int>(lines.size()); ++row) {
    const DiffLine& line = lines[static_cast<size_t>(row)];
    const int top = RowTop(row), bottom = top + static_cast<int>(row_height);
    // Row background, sampled far right of the text.
    Rgb bg = kBackground;
    if (line.kind == DiffLineKind::Added) bg = kAddedBg;
    if (line.kind == DiffLineKind::Removed) bg = kRemovedBg;
    EXPECT_EQ(At(code_right - 3, top + 1), bg) << "row " << row;
    // Old and new number columns hold muted digits exactly when the line has that number.
    const int old_right = static_cast<int>((digits + 0.5f) * char_width);
    const int new_right = static_cast<int>((2 * digits + 1.5f) * char_width);
    const int old_ink = Count(old_right - digits * static_cast<int>(char_width), top, old_right, bottom, kMuted);
    const int new_ink = Count(new_right - digits * static_cast<int>(char_width), top, new_right, bottom, kMuted);
    EXPECT_EQ(old_ink > 0, line.old_line != 0) << "row " << row << " old " << line.old_line;
    EXPECT_EQ(new_ink > 0, line.new_line != 0) << "row " << row << " new " << line.new_line;
    // The sign column: "+" in the added colour, "-" in the removed colour.
    const int sign_x = static_cast<int>((2 * digits + 2.5f) * char_width);
    const int sign_w = static_cast<int>(char_width);
    EXPECT_EQ(Count(sign_x, top, sign_x + sign_w, bottom, kAdded) > 0, line.kind == DiffLineKind::Added) << row;
    EXPECT_EQ(Count(sign_x, top, sign_x + sign_w, bottom, kRemoved) > 0, line.kind == DiffLineKind::Removed) << row;
    // Code text: the default colour on numbered lines, muted on the others.
    const bool numbered = line.old_line != 0 || line.new_line != 0;
    const int text_end = gutter + static_cast<int>(static_cast<float>(line.text.size()) * char_width);
    EXPECT_EQ(Count(gutter, top, text_end, bottom, kText) > 0, numbered && !line.text.empty()) << row;
    EXPECT_EQ(Count(gutter, top, text_end, bottom, kMuted) > 0, !numbered && !line.text.empty()) << row;
  }

  // Overview strip: two pixel rows per line here; marks in the colour of the last changed line
  // of their range, below the viewport box (which covers the visible rows).
  const int ox = kWidth - static_cast<int>(overview);
  const float visible = kHeight - ImGui::GetStyle().ScrollbarSize;
  const float content = std::max(static_cast<float>(lines.size()) * row_height, visible);
  const float strip = std::min(2.0f * content / row_height, static_cast<float>(kHeight));
  const float k = strip / content;
  const int box = static_cast<int>(std::min(std::max(visible * k, 8.0f), strip));
  EXPECT_EQ(At(ox + 2, box / 2), kSelection);  // the box fill, outside the marks' x range
  EXPECT_EQ(At(ox + 2, static_cast<int>(strip) + 5), kBackground);
  int checked = 0;
  for (int j = box + 2; j < static_cast<int>(strip); ++j) {
    const size_t first = static_cast<size_t>(j / (row_height * k));
    const size_t last = std::min(static_cast<size_t>((j + 1) / (row_height * k)) + 1, lines.size());
    Rgb expect = kMuted;
    size_t longest = 0;
    for (size_t i = first; i < last; ++i) {
      if (lines[i].kind == DiffLineKind::Added) expect = kAdded;
      if (lines[i].kind == DiffLineKind::Removed) expect = kRemoved;
      longest = std::max(longest, lines[i].text.size());
    }
    if (longest < 4) continue;  // marks shorter than 6.4 px leave the sampled pixel
    EXPECT_EQ(At(ox + 5, j), expect) << "strip row " << j;
    EXPECT_EQ(At(ox + 2, j), kBackground) << "strip row " << j;  // marks start 4 px in
    ++checked;
  }
  EXPECT_GT(checked, 10);
}

TEST_F(DiffViewGui, SelectionCopiesDisplayTextsAndCopyPatchCopiesThePatch) {
  MakeGitDiff();
  Frames(2);
  const std::vector<DiffLine>& lines = view.lines();
  // Click row 5, shift-click row 9: five rows selected, drawn in the selection colour.
  Click(400, RowCenter(5));
  EXPECT_EQ(view.selection_anchor(), 5);
  EXPECT_EQ(view.selection_end(), 5);
  test::ImGuiTestWindow::Key(ImGuiMod_Shift, true);
  Frame();
  Click(400, RowCenter(9));
  test::ImGuiTestWindow::Key(ImGuiMod_Shift, false);
  Frame();
  EXPECT_EQ(view.selection_anchor(), 5);
  EXPECT_EQ(view.selection_end(), 9);
  for (int row = 4; row <= 10; ++row)
    EXPECT_EQ(At(600, RowTop(row) + 1) == kSelection, row >= 5 && row <= 9) << row;
  Shot("diff-selection");
  glfwSetClipboardString(window.window(), "before");
  Chord(ImGuiKey_C);
  std::string expected;
  for (int i = 5; i <= 9; ++i) expected += lines[static_cast<size_t>(i)].text + "\n";
  EXPECT_EQ(Clipboard(), expected);

  // A click without Shift starts again; dragging moves the selection end.
  Click(400, RowCenter(12));
  EXPECT_EQ(view.selection_anchor(), 12);
  test::ImGuiTestWindow::MouseButton(0, true);
  Frame();
  for (int step = 1; step <= 4; ++step) {
    test::ImGuiTestWindow::MouseMove(400, RowCenter(12) - static_cast<float>(step) * row_height);
    Frame();
  }
  test::ImGuiTestWindow::MouseButton(0, false);
  Frame();
  EXPECT_EQ(view.selection_anchor(), 12);
  EXPECT_EQ(view.selection_end(), 8);
  Chord(ImGuiKey_C);
  expected.clear();
  for (int i = 8; i <= 12; ++i) expected += lines[static_cast<size_t>(i)].text + "\n";
  EXPECT_EQ(Clipboard(), expected);

  // Ctrl+A selects every line.
  Chord(ImGuiKey_A);
  EXPECT_EQ(view.selection_anchor(), 0);
  EXPECT_EQ(view.selection_end(), static_cast<int>(lines.size()) - 1);
  Chord(ImGuiKey_C);
  expected.clear();
  for (const DiffLine& line : lines) expected += line.text + "\n";
  EXPECT_EQ(Clipboard(), expected);

  // "Copy patch" from the context menu: the stored text byte for byte, tabs and all.
  glfwSetClipboardString(window.window(), "before");
  Click(300, RowCenter(3), 1);
  Frame();
  ImGuiContext& g = *window.context();
  ASSERT_EQ(g.OpenPopupStack.Size, 1);
  ImGuiWindow* menu = g.OpenPopupStack.back().Window;
  ASSERT_NE(menu, nullptr);
  // The menu's minimum width: 160 units, the unit being the font size over 17.29.
  const float unit = ImGui::GetStyle().FontSizeBase / 17.29f;
  EXPECT_GE(menu->Size.x, std::trunc(160 * unit + 0.5f));
  // The workbench menu look, as every other menu has: side padding of 30 units.
  EXPECT_EQ(menu->WindowPadding.x, std::trunc(30 * unit + 0.5f));
  Shot("diff-menu");
  Click(menu->Pos.x + menu->WindowPadding.x + 10, menu->Pos.y + menu->WindowPadding.y + ImGui::GetFontSize() / 2);
  EXPECT_EQ(Clipboard(), patch);
  EXPECT_NE(patch.find('\t'), std::string::npos);
  EXPECT_EQ(g.OpenPopupStack.Size, 0);

  // A new text clears the selection; Ctrl+C in the still focused listing then copies nothing.
  Click(400, RowCenter(2));
  EXPECT_EQ(view.selection_anchor(), 2);
  glfwSetClipboardString(window.window(), "unchanged");
  patch += " \n";
  Frame();
  EXPECT_EQ(view.selection_anchor(), -1);
  EXPECT_EQ(view.selection_end(), -1);
  ASSERT_NE(g.NavWindow, nullptr);
  EXPECT_NE(std::string(g.NavWindow->Name).find("/code_"), std::string::npos);
  Chord(ImGuiKey_C);
  EXPECT_EQ(Clipboard(), "unchanged");
}

TEST_F(DiffViewGui, OverviewStripScrollsTheListingByDragAndWheel) {
  MakeGitDiff();
  Frames(2);
  const float overview = std::min(std::max(0.2f * kWidth, 12.0f), options.overview_width);
  const float ox = kWidth - overview;
  const float content = static_cast<float>(view.lines().size()) * row_height;
  const float visible = kHeight - ImGui::GetStyle().ScrollbarSize;
  const float strip = std::min(2.0f * content / row_height, static_cast<float>(kHeight));
  const float k = strip / content;
  const float box = std::min(std::max(visible * k, 8.0f), strip);
  const float max_scroll = content - visible;

  // Pressing the strip asks for the scroll that centres the box on the mouse, next frame.
  ASSERT_GT(max_scroll, 0.0f);
  test::ImGuiTestWindow::MouseMove(ox + 20, 80);
  Frame();
  test::ImGuiTestWindow::MouseButton(0, true);
  Frame();
  const float wanted = (80 - box / 2) / k;
  ASSERT_GT(wanted, 0.0f);
  ASSERT_LT(wanted, max_scroll);
  EXPECT_NEAR(view.pending_scroll_y(), wanted, 0.01f);
  test::ImGuiTestWindow::MouseButton(0, false);
  Frames(3);
  EXPECT_NEAR(Scroll(), wanted, 1.0f);
  EXPECT_LT(view.pending_scroll_y(), 0.0f);
  // The rows follow: the first visible row is now the line at that scroll position.
  const int first_row = static_cast<int>(std::ceil(Scroll() / row_height));
  const DiffLine& line = view.lines()[static_cast<size_t>(first_row)];
  Rgb bg = kBackground;
  if (line.kind == DiffLineKind::Added) bg = kAddedBg;
  if (line.kind == DiffLineKind::Removed) bg = kRemovedBg;
  EXPECT_EQ(At(600, RowTop(first_row) + 1), bg);
  Shot("diff-scrolled");

  // Dragging past the end clamps to the last page.
  test::ImGuiTestWindow::MouseButton(0, true);
  Frame();
  test::ImGuiTestWindow::MouseMove(ox + 20, kHeight - 2);
  Frame();
  EXPECT_NEAR(view.pending_scroll_y(), max_scroll, 0.01f);
  test::ImGuiTestWindow::MouseButton(0, false);
  Frames(3);
  // The view reserves a horizontal scroll bar's height that these short lines don't need;
  // the listing clamps to its own end.
  ASSERT_NE(CodeChild(), nullptr);
  EXPECT_NEAR(Scroll(), std::min(max_scroll, CodeChild()->ScrollMax.y), 1.0f);

  // The wheel over the strip scrolls five rows a notch.
  const float before = Scroll();
  ImGui::GetIO().AddMouseWheelEvent(0, 1.0f);
  Frame();
  EXPECT_NEAR(view.pending_scroll_y(), before - 5 * row_height, 0.01f);
  Frames(3);
  EXPECT_NEAR(Scroll(), before - 5 * row_height, 1.0f);
}

TEST_F(DiffViewGui, SpansTakeThePaletteColourOfTheirClass) {
  constexpr Rgb kKeyword{250, 160, 40}, kNumber{90, 200, 250};
  palette[1] = Pack(kKeyword);  // "keyword"
  palette[2] = Pack(kNumber);   // "number"
  MakeGitDiff();
  // Every "line" is a keyword (class 1), every run of digits a number (class 2).
  tokenizer = [](std::string_view text) {
    std::vector<HighlightSpan> spans;
    for (size_t i = 0; i < text.size();) {
      if (text.compare(i, 4, "line") == 0) {
        spans.push_back({i, i + 4, 1});
        i += 4;
      } else if (std::isdigit(static_cast<unsigned char>(text[i]))) {
        size_t j = i;
        while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
        spans.push_back({i, j, 2});
        i = j;
      } else {
        ++i;
      }
    }
    return spans;
  };
  language_key = "plain";
  Frames(2);
  Shot("diff-spans");
  const int gutter = static_cast<int>(11 * char_width);
  const int cw = static_cast<int>(char_width);
  int checked = 0;
  for (int row = 0; row < 40; ++row) {
    const DiffLine& line = view.lines()[static_cast<size_t>(row)];
    if (line.text.rfind("line ", 0) != 0 || (line.old_line == 0 && line.new_line == 0)) continue;
    const int top = RowTop(row), bottom = top + static_cast<int>(row_height);
    EXPECT_GT(Count(gutter, top, gutter + 4 * cw, bottom, kKeyword), 0) << row;
    EXPECT_EQ(Count(gutter, top, gutter + 4 * cw, bottom, kText), 0) << row;
    EXPECT_GT(Count(gutter + 5 * cw, top, gutter + 6 * cw, bottom, kNumber), 0) << row;
    ++checked;
  }
  EXPECT_GT(checked, 10);
  // Meta lines carry no spans: the header keeps its muted colour.
  EXPECT_TRUE(view.lines()[0].spans.empty());
}

TEST_F(DiffViewGui, EmptyTextDrawsAnEmptyListingAndOnlyTheViewportBox) {
  patch = "x";
  Frame();
  patch.clear();
  Frames(2);
  EXPECT_TRUE(view.lines().empty());
  EXPECT_EQ(view.max_line_length(), 1u);
  const float overview = std::min(std::max(0.2f * kWidth, 12.0f), options.overview_width);
  const int ox = kWidth - static_cast<int>(overview);
  const float visible = kHeight - ImGui::GetStyle().ScrollbarSize;
  const float strip = std::min(2.0f * visible / row_height, static_cast<float>(kHeight));
  // The box covers the whole (short) strip; below it only the background.
  EXPECT_EQ(Count(ox + 2, 2, kWidth - 2, static_cast<int>(strip) - 2, kSelection),
            (kWidth - 2 - ox - 2) * (static_cast<int>(strip) - 4));
  EXPECT_EQ(Count(ox, static_cast<int>(strip) + 2, kWidth, kHeight, kBackground),
            (kWidth - ox) * (kHeight - static_cast<int>(strip) - 2));
  // The listing holds no row colour and no text.
  EXPECT_EQ(Count(0, 0, ox - 20, kHeight - 20, kBackground), (ox - 20) * (kHeight - 20));
  Shot("diff-empty");
}

}  // namespace
}  // namespace drelk
