// The `markdown` member over frames: the heading target and scroll-fraction protocol of its
// state table, options of wrong types, the outline, and callbacks that fail.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "lua/api/UiTestFixture.h"
#include "ui/markdown/TextSelection.h"

namespace drelk::test {
namespace {

class ApiUiMarkdown : public UiFamilyFixture {
 protected:
  void SetUp() override {
    UiFamilyFixture::SetUp();
    UsePrivateClipboard();
  }
};

// A fake xdg-open first on PATH while it lives, recording each address it is given on a line
// of its own; PATH comes back as it was even when a case stops early.
class FakeOpener {
 public:
  // getenv returns null for an unset variable, and a std::string must not be built from null.
  FakeOpener() : savedPath_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    // The script appends, so a second opening would show up as a second line and break the exact
    // comparisons in the tests. The usual system directories stay on PATH behind the fake one.
    WriteFile(bin_ / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (bin_ / "opened").string() + "'\n");
    ::chmod((bin_ / "xdg-open").c_str(), 0755);
    ::setenv("PATH", (bin_.str() + ":/usr/bin:/bin").c_str(), 1);
  }
  // The destructor's body runs before the members are destroyed, so PATH stops naming the
  // directory while `bin_` still exists.
  ~FakeOpener() { ::setenv("PATH", savedPath_.c_str(), 1); }
  std::string Opened() const { return ReadFile(bin_ / "opened"); }
  // What it recorded once it recorded anything; empty after three seconds without.
  std::string WaitForOpened() const {
    std::string text;
    // The opener is a separate process and writes at its own pace, hence the polling: 60 rounds of
    // 50 ms make the three seconds.
    for (int i = 0; i < 60 && text.empty(); ++i) {
      text = Opened();
      if (text.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return text;
  }

 private:
  TempDir bin_;
  std::string savedPath_;
};

// A document long enough to scroll in the host window, with three headings.
constexpr const char* kDocument = R"(
  local parts = {}
  for h = 1, 3 do
    parts[#parts + 1] = "## Chapter " .. h
    for i = 1, 40 do parts[#parts + 1] = "line " .. h .. "." .. i .. "  " end
  end
  DOC = table.concat(parts, "\n")
)";

// The stored source differs from the text, so the first frame counts as a new text: it writes the
// outline, keeps the target and asks for another frame. The second frame scrolls and clears the
// target.
TEST_F(ApiUiMarkdown, AHeadingTargetWaitsForTheTextAndThenScrolls) {
  const LuaRef fn = Function(std::string(kDocument) + R"(
    S = {source = "stale", target = 2}
    return function() ui.markdown(DOC, nil, S) TARGET = S.target end)");
  // Takes any redraw request that is already pending, so the check after the frame sees only what
  // that frame asked for.
  host_->scheduler.ConsumeRedraw();
  Frames(fn, 1);
  EXPECT_EQ(Value("TARGET"), "2") << "a target given with a new text survives its first frame";
  EXPECT_TRUE(host_->scheduler.ConsumeRedraw());
  // Read as 3 headings, the title "Chapter 2", level 2, and 3 as the offset of the third heading.
  EXPECT_EQ(Value("#S.headings .. S.headings[2].title .. S.headings[2].level .. S.headings[3].offset"), "3Chapter 223");
  Frames(fn, 1);
  EXPECT_EQ(Value("TARGET"), "nil");
  EXPECT_TRUE(host_->scheduler.ConsumeRedraw());
  // ImGui applies a scroll request when the window begins its next frame, so the active heading
  // follows later than the request.
  Frames(fn, 2);
  EXPECT_EQ(Value("S.active"), "2") << "the second heading is at the top of the view";
}

TEST_F(ApiUiMarkdown, ScrollFractions) {
  struct Case {
    const char* request;
    const char* ratio;  // the ratio reported by the call that takes the request
    const char* left;   // what scroll_target holds afterwards
  };
  // Numbers are held between 0 and 1, NaN counts as 0, and a request that was taken is cleared.
  // The string '0.5' is not taken although Lua could convert it: it stays in the table and the
  // view stays at the top.
  const Case cases[] = {{"1", "1", "nil"}, {"-3", "0", "nil"}, {"0/0", "0", "nil"}, {"'0.5'", "0", "0.5"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    // Frame 0 goes back to the top, because the first case leaves the shared host window scrolled
    // to the end. The request waits until frame 2, when the window knows the height of its
    // content.
    const LuaRef fn = Function(std::string(kDocument) + R"(
      S = {} F = nil
      return function()
        F = (F or -1) + 1
        if F == 0 then ui.set_scroll(0, 0) end
        if F == 2 then S.scroll_target = )" + c.request + R"( end
        ui.markdown(DOC, nil, S)
        if F == 2 then RATIO = S.scroll_ratio end
      end)");
    Frames(fn, 3);
    EXPECT_EQ(Value("RATIO"), c.ratio);
    EXPECT_EQ(Value("S.scroll_target"), c.left);
    EXPECT_EQ(Value("S.scroll_maximum > 0"), "true");
  }
}

TEST_F(ApiUiMarkdown, WrongTypesAreIgnoredAndEmptyTextWritesAnEmptyOutline) {
  // Options, state and single option values of a wrong type are passed over without an error. For
  // the empty text the state is still written: the stale `active` of 9 becomes 0 and `headings` is
  // an empty table.
  ASSERT_TRUE(Draw(R"(
    S = {active = 9}
    return function()
      ui.markdown("# Heading", 5, "state")
      ui.markdown("plain", {line_height = "2", colors = {link = 3}, heading_scales = {2, nil, 2}}, nil)
      ui.markdown("", nil, S)
    end)"));
  EXPECT_EQ(Value("#S.headings .. ':' .. S.active .. ':' .. S.scroll_ratio"), "0:0:0");
  EXPECT_FALSE(Draw("return function() ui.markdown(3) end")) << "a text that is not a string raises";
}

TEST_F(ApiUiMarkdown, AFailingAfterCodeIsDrawnAsDisabledText) {
  int disabled = 0;
  ASSERT_TRUE(Draw(R"(
    return function()
      ui.markdown("```lua\nlocal x = 1\n```", {after_code = function(language, code)
        assert(language == "lua" and code == "local x = 1")
        error("after code failed", 0)
      end})
    end)", 1, {}, [&] {
    // ImGui draws a glyph with four vertices and a space with none, so counting vertices of the
    // disabled colour measures the message. "after code failed" has 15 visible letters, 60
    // vertices, well above the 40 asked for.
    const ImU32 colour = ImGui::GetColorU32(ImGuiCol_TextDisabled);
    for (const ImDrawVert& vertex : ImGui::GetWindowDrawList()->VtxBuffer) disabled += vertex.col == colour;
  }));
  EXPECT_GT(disabled, 4 * 10) << "the message is drawn in place";
}

// An after_code error without text, or with a number, still shows a message in place.
TEST_F(ApiUiMarkdown, AfterCodeErrorsWithoutTextOrWithANumberAreShown) {
  // The pushed green occurs nowhere else in the window, which permits exact counts. Character 6 of
  // the case is the first one after "error(", a '4' for the number and a quote for the empty
  // string, and it picks the expected count.
  for (const char* raise : {"error('', 0)", "error(42, 0)"}) {
    int disabled = 0;
    ASSERT_TRUE(Draw(std::string(R"(
      return function()
        ui.push_style_color('TextDisabled', '#00ff00')
        ui.markdown("```lua\nlocal x = 1\n```", {after_code = function() )") + raise + R"( end})
        ui.pop_style_color()
      end)", 1, {}, [&] {
      for (const ImDrawVert& vertex : ImGui::GetWindowDrawList()->VtxBuffer) disabled += vertex.col == IM_COL32(0, 255, 0, 255);
    }));
    // Four vertices a glyph: "42", or the 16 glyphs of "Unknown exception".
    if (raise[6] == '4') { EXPECT_EQ(disabled, 8) << raise; }
    else { EXPECT_EQ(disabled, 4 * 16) << raise; }
  }
}

TEST_F(ApiUiMarkdown, AFailingOnLinkIsLoggedEscapedAndTheOpenerRuns) {
  const FakeOpener opener;
  // The raw string needs the delimiter `lua` because the Markdown link ends in a parenthesis
  // followed by a quote, which would close a plain one.
  const LuaRef fn = Function(R"lua(
    return function()
      X, Y = test_cursor()
      ui.markdown("[go](https://example.test/x)", {on_link = function() error("bad\nline", 0) end})
    end)lua");
  Frames(fn, 1);
  const float x = std::stof(Value("X")) + 5.0f, y = std::stof(Value("Y")) + 5.0f;
  Frames(fn, 4, ClickAt(x, y));
  const std::string text = opener.WaitForOpened();
  // The failing callback does not stop the link: its address is opened, and exactly once.
  EXPECT_EQ(text, "https://example.test/x\n");
  bool logged = false;
  for (const LogEntry& entry : Logged(kLogWarn))
    if (entry.text == "markdown on_link: bad\\nline") logged = true;
  EXPECT_TRUE(logged) << "one escaped record";
}

// A press at (x0, y), a drag over frames to (x1, y), a release: for `before`.
std::function<void(int)> DragFromTo(float x0, float x1, float y) {
  // Captures by value, as the returned function outlives the parameters. The four moves of frames
  // 2 to 5 cover a quarter of the way each and end at x1 exactly. Callers need at least seven
  // frames for the release to happen.
  return [=](int frame) {
    if (frame == 0) ImGuiTestWindow::MouseMove(x0, y);
    if (frame == 1) ImGuiTestWindow::MouseButton(0, true);
    if (frame >= 2 && frame <= 5) ImGuiTestWindow::MouseMove(x0 + (x1 - x0) * static_cast<float>(frame - 1) / 4, y);
    if (frame == 6) ImGuiTestWindow::MouseButton(0, false);
  };
}

std::function<void(int)> CtrlKey(ImGuiKey key, int at = 0) {
  // Ctrl goes down before the key and comes up after it, so the key is seen with the modifier
  // held. This takes two frames, counted from `at`.
  return [=](int frame) {
    if (frame == at) {
      ImGui::GetIO().AddKeyEvent(ImGuiMod_Ctrl, true);
      ImGui::GetIO().AddKeyEvent(key, true);
    }
    if (frame == at + 1) {
      ImGui::GetIO().AddKeyEvent(key, false);
      ImGui::GetIO().AddKeyEvent(ImGuiMod_Ctrl, false);
    }
  };
}

TEST_F(ApiUiMarkdown, DragSelectsAndCopiesTheExactTextAndEscapeResets) {
  const LuaRef fn = Function(R"(
    TEXT = "hello world foo"
    return function()
      X, Y = test_cursor()
      W = ui.calc_text_size("hello world")
      ui.markdown(TEXT, {selection = "text"})
    end)");
  Frames(fn, 1);
  const float x = std::stof(Value("X")), y = std::stof(Value("Y")) + 5.0f, w = std::stof(Value("W"));
  // Text put there beforehand makes a copy that did nothing visible, as the comparison would then
  // find "before".
  ImGui::SetClipboardText("before");
  Frames(fn, 8, DragFromTo(x + 1.0f, x + w, y));
  Frames(fn, 3, CtrlKey(ImGuiKey_C));
  EXPECT_STREQ(ImGui::GetClipboardText(), "hello world");
  Frames(fn, 3, CtrlKey(ImGuiKey_A));
  Frames(fn, 3, CtrlKey(ImGuiKey_C));
  EXPECT_STREQ(ImGui::GetClipboardText(), "hello world foo");

  // Appending keeps the selection; an edit before its end drops it.
  host_->Run("TEXT = TEXT .. ' and more'");
  Frames(fn, 2);
  EXPECT_NE(markdown::GetTextSelection().owner, 0u);
  // Changes the first character, which lies inside the selection made with Ctrl+A.
  host_->Run("TEXT = 'J' .. TEXT:sub(2)");
  Frames(fn, 2);
  EXPECT_EQ(markdown::GetTextSelection().owner, 0u);

  Frames(fn, 8, DragFromTo(x + 1.0f, x + w, y));
  Frames(fn, 3, [](int frame) {
    if (frame == 0) ImGui::GetIO().AddKeyEvent(ImGuiKey_Escape, true);
    if (frame == 1) ImGui::GetIO().AddKeyEvent(ImGuiKey_Escape, false);
  });
  ImGui::SetClipboardText("kept");
  Frames(fn, 3, CtrlKey(ImGuiKey_C));
  EXPECT_STREQ(ImGui::GetClipboardText(), "kept") << "Escape reset the selection";
}

// With spaced lines the space below the glyphs is part of the line: a drag that starts there
// selects the line's text.
TEST_F(ApiUiMarkdown, ADragFromTheSpaceOfASpacedLineSelectsIt) {
  const LuaRef fn = Function(R"(
    return function()
      X, Y = test_cursor()
      W, FS = ui.calc_text_size("hello world"), ui.font_size()
      ui.markdown("hello world", {selection = "text", line_height = 3})
    end)");
  Frames(fn, 1);
  const float x = std::stof(Value("X")), w = std::stof(Value("W"));
  // At a line height of 3 the line is three font sizes tall. With a font size of 13 that is 39
  // pixels, and the drag runs 28.6 below the top, under the glyphs but inside the line.
  const float y = std::stof(Value("Y")) + 2.2f * std::stof(Value("FS"));
  ImGui::SetClipboardText("before");
  Frames(fn, 8, DragFromTo(x + 1.0f, x + w, y));
  Frames(fn, 3, CtrlKey(ImGuiKey_C));
  EXPECT_STREQ(ImGui::GetClipboardText(), "hello world");
}

TEST_F(ApiUiMarkdown, SelectableLinksOpenOnAClickButNotAfterADrag) {
  const FakeOpener opener;
  const LuaRef fn = Function(R"lua(
    return function()
      X, Y = test_cursor()
      W = ui.calc_text_size("a long link text")
      ui.markdown("[a long link text](https://example.test/y)", {selection = "text"})
    end)lua");
  Frames(fn, 1);
  const float x = std::stof(Value("X")), y = std::stof(Value("Y")) + 5.0f, w = std::stof(Value("W"));
  // Starts and ends two pixels inside the link, so both the press and the release land on it.
  Frames(fn, 8, DragFromTo(x + 2.0f, x + w - 2.0f, y));
  // That nothing happens cannot be polled for, so a late opener process is given half a second to
  // show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(opener.Opened(), "") << "a drag selects and opens nothing";
  Frames(fn, 4, ClickAt(x + 10.0f, y));
  const std::string text = opener.WaitForOpened();
  EXPECT_EQ(text, "https://example.test/y\n");
}

}  // namespace
}  // namespace drelk::test
