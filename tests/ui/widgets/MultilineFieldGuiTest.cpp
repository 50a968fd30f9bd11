// The multi-line field on a real window: its visual line layout (line feeds, word wrap, long
// words), editing with real key events (typing, selection, undo and redo, vertical moves
// over wrapped lines), a buffer that grows, and the text drawn through the per-thread hook.
#include "ui/widgets/MultilineField.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "imgui_internal.h"
#include "ui/ImGuiTestWindow.h"
#include "ui/fonts/FontTestSupport.h"

namespace drelk::test {
namespace {

// Drives the field with queued input events, one ImGui frame at a time, and judges it by the text
// left in buffer_. Focus must come before Type or Press, because the field takes keys only while
// it is active. SetText comes before Focus, so that editing starts from the new text.
class MultilineField : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(window_);
    font_ = ImGui::GetIO().Fonts->AddFontFromFileTTF(kDejaVuSansMono.c_str(), 15.0f);
    ASSERT_NE(font_, nullptr);
  }

  // One frame with the field in a host window; `input` runs before the frame.
  MultilineFieldResult Frame(int flags, const std::function<void()>& input = {}) {
    if (input) input();
    MultilineFieldResult result;
    window_.Frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(500, 400));
      ImGui::Begin("Host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      ImGui::PushFont(font_, 15.0f);
      // Focus goes to the next item submitted, so this must stand directly before the field. The
      // flag is cleared so that later frames don't request focus again.
      if (focus_) ImGui::SetKeyboardFocusHere();
      focus_ = false;
      // The qualified name is needed because inside the fixture MultilineField means the fixture
      // class.
      result = drelk::MultilineField("##field", buffer_, size_, flags);
      ImGui::PopFont();
      ImGui::End();
    });
    return result;
  }
  void Focus(int flags) {
    focus_ = true;
    // A focus request takes effect only in a later frame, so a few frames pass before any key is
    // sent.
    for (int i = 0; i < 3; ++i) Frame(flags);
  }
  void Type(int flags, const char* text) {
    Frame(flags, [&] { ImGui::GetIO().AddInputCharactersUTF8(text); });
  }
  // Takes two frames, one with the key down and one with it up, so that the next Press of the same
  // key counts as new. Modifiers go down before the key and up after it, which makes the key
  // arrive as a chord.
  void Press(int flags, ImGuiKey key, ImGuiKeyChord mods = 0) {
    Frame(flags, [&] {
      if (mods & ImGuiMod_Ctrl) ImGui::GetIO().AddKeyEvent(ImGuiMod_Ctrl, true);
      if (mods & ImGuiMod_Shift) ImGui::GetIO().AddKeyEvent(ImGuiMod_Shift, true);
      ImGui::GetIO().AddKeyEvent(key, true);
    });
    Frame(flags, [&] {
      ImGui::GetIO().AddKeyEvent(key, false);
      if (mods & ImGuiMod_Ctrl) ImGui::GetIO().AddKeyEvent(ImGuiMod_Ctrl, false);
      if (mods & ImGuiMod_Shift) ImGui::GetIO().AddKeyEvent(ImGuiMod_Shift, false);
    });
  }
  // Reads up to the first NUL, since the buffer may be larger than its text.
  std::string Text() const { return buffer_.data(); }
  void SetText(const std::string& text) {
    buffer_.assign(text.begin(), text.end());
    buffer_.push_back('\0');
  }

  ImGuiTestWindow window_{640, 480};
  ImFont* font_ = nullptr;
  std::vector<char> buffer_{'\0'};
  bool focus_ = false;
  ImVec2 size_{300, 120};
};

TEST_F(MultilineField, VisualLinesBreakAtFeedsAndWrap) {
  window_.Frame([&] {
    // Just wide enough for two words. The extra pixel keeps rounding from pushing "bbb" to the
    // next line.
    const float width = font_->CalcTextSizeA(15.0f, FLT_MAX, 0.0f, "aaa bbb").x + 1.0f;
    struct Case {
      const char* text;
      float wrap;
      std::vector<std::size_t> starts;
    };
    // A wrap width of 0 means no wrapping. A trailing line feed opens an empty last line, so
    // "ab\n" starts lines at 0 and 3. When wrapped, the space at offset 7 stays on the first line
    // and the second starts at 8.
    const Case cases[] = {
        {"", 0.0f, {0}},
        {"ab\ncd", 0.0f, {0, 3}},
        {"ab\n", 0.0f, {0, 3}},
        {"aaa bbb ccc", 0.0f, {0}},
        {"aaa bbb ccc", width, {0, 8}},
        {"aaa bbb ccc\nx", width, {0, 8, 12}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      const VisualLines lines = LayoutVisualLines(font_, 15.0f, c.text, c.wrap);
      EXPECT_EQ(lines.starts, c.starts);
      EXPECT_EQ(lines.end, std::string(c.text).size());
    }
    // A word wider than the field breaks between characters, never inside one.
    const std::string word(40, 'a');
    // Six characters of two bytes each, with no space to break at. An odd line start would
    // therefore lie inside a character.
    const std::string accents = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
    const VisualLines narrow = LayoutVisualLines(font_, 15.0f, accents, 20.0f);
    EXPECT_GT(narrow.starts.size(), 1u);
    for (const std::size_t start : narrow.starts) EXPECT_EQ(start % 2, 0u);
  });
}

TEST_F(MultilineField, EditingSelectionUndoAndGrowth) {
  const int flags = kFieldEnterSubmits;
  Focus(flags);
  ASSERT_EQ(buffer_.size(), 1u);
  Type(flags, "hello world");
  EXPECT_EQ(Text(), "hello world");
  // Eleven characters and the closing NUL need 12 bytes, while the buffer began with 1.
  EXPECT_GE(buffer_.size(), 12u) << "the buffer grew with the text";
  // Selects the word "world" back from the cursor, so the single Backspace removes all of it and
  // one undo brings it back.
  Press(flags, ImGuiKey_LeftArrow, ImGuiMod_Shift | ImGuiMod_Ctrl);
  Press(flags, ImGuiKey_Backspace);
  EXPECT_EQ(Text(), "hello ");
  Press(flags, ImGuiKey_Z, ImGuiMod_Ctrl);
  EXPECT_EQ(Text(), "hello world");
  Press(flags, ImGuiKey_Y, ImGuiMod_Ctrl);
  EXPECT_EQ(Text(), "hello ");
  // With kFieldEnterSubmits set, plain Enter is taken for submitting, and Ctrl+Enter breaks the
  // line.
  Press(flags, ImGuiKey_Enter, ImGuiMod_Ctrl);
  Type(flags, "x");
  EXPECT_EQ(Text(), "hello \nx");
  // The cursor stands after "x", in column 1 of the second line. Moving up puts it after the "h",
  // where "y" is inserted.
  Press(flags, ImGuiKey_UpArrow);
  Type(flags, "y");
  EXPECT_EQ(Text(), "hyello \nx") << "up keeps the column";
  MultilineFieldResult submitted;
  Frame(flags, [] { ImGui::GetIO().AddKeyEvent(ImGuiKey_Enter, true); });
  submitted = Frame(flags, [] { ImGui::GetIO().AddKeyEvent(ImGuiKey_Enter, false); });
  (void)submitted;
  EXPECT_EQ(Text(), "hyello \nx") << "Enter submits instead of breaking the line";
  Type(flags, "z");
  EXPECT_EQ(Text(), "hyello \nx") << "submitting ended editing";
}

TEST_F(MultilineField, ReadOnlyMovesButNeverEdits) {
  SetText("abc");
  const int flags = kFieldReadOnly;
  Focus(flags);
  // Tries three ways to edit: typing, deleting and breaking the line.
  Type(flags, "x");
  Press(flags, ImGuiKey_Backspace);
  Press(flags, ImGuiKey_Enter, ImGuiMod_Ctrl);
  EXPECT_EQ(Text(), "abc");
}

TEST_F(MultilineField, DownMovesOverWrappedLines) {
  SetText("aaa bbb ccc ddd eee fff ggg hhh");
  const int flags = kFieldWordWrap | kFieldEnterSubmits;
  // Room for about three words a line, plus slack for the space the frame takes up, so the eight
  // words wrap. Measuring needs the font, hence the extra frame.
  window_.Frame([&] { size_ = ImVec2(font_->CalcTextSizeA(15.0f, FLT_MAX, 0.0f, "aaa bbb ccc").x + 40.0f, 120.0f); });
  Focus(flags);
  // Makes sure that the text really wrapped and that starts[1] below exists.
  ASSERT_GT(LastFieldLines().starts.size(), 2u);
  // Going to the very start puts the cursor in column 0, so Down must land exactly on the first
  // byte of the second visual line. The typed "#" then marks that place.
  Press(flags, ImGuiKey_Home, ImGuiMod_Ctrl);
  Press(flags, ImGuiKey_DownArrow);
  Type(flags, "#");
  const std::size_t second = LastFieldLines().starts[1];
  EXPECT_EQ(Text().find('#'), second) << Text();
}

// The hook receives the visible part and draws instead of the field.
TEST_F(MultilineField, TheHookDrawsTheVisibleText) {
  std::string lines;
  // Forty lines of 15 pixel text need far more than the field's 120 pixels, so part of the text
  // has to stay out of view.
  for (int i = 0; i < 40; ++i) lines += "line " + std::to_string(i) + "\n";
  SetText(lines);
  struct Seen {
    int calls = 0;
    std::size_t begin = 0, end = 0;
    int vertices = 0;
  } seen;
  // The lambda captures nothing and reaches its record through the user pointer.
  ThreadTextDrawHook() = {[](void* user, const TextDrawArgs& args) {
                            auto* s = static_cast<Seen*>(user);
                            ++s->calls;
                            s->begin = static_cast<std::size_t>(args.visibleBegin - args.bufferStart);
                            s->end = static_cast<std::size_t>(args.visibleEnd - args.bufferStart);
                            // The draw list may already hold other shapes, such as the frame, so
                            // only the growth during DrawFieldText counts as text.
                            const int before = args.drawList->VtxBuffer.Size;
                            DrawFieldText(args);
                            s->vertices = args.drawList->VtxBuffer.Size - before;
                          },
                          &seen};
  Frame(0);
  // Must be cleared before the test ends, because the hook lives on in the thread while `seen` is
  // a local it points to.
  ThreadTextDrawHook() = {};
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.begin, 0u);
  EXPECT_GT(seen.end, 0u);
  EXPECT_LT(seen.end, lines.size()) << "only the visible lines are drawn";
  int glyphs = 0;
  // Spaces and line feeds draw nothing; each other character is one quad of four vertices. An
  // equal count shows that the visible range was drawn exactly once.
  for (std::size_t i = seen.begin; i < seen.end; ++i) glyphs += lines[i] != ' ' && lines[i] != '\n';
  EXPECT_EQ(seen.vertices, 4 * glyphs);
}

}  // namespace
}  // namespace drelk::test
