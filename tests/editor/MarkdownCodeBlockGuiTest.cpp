// Fenced code blocks of the markdown view with the real code highlighter: a block comment
// over three lines takes its colour on each of them, an empty block is one line high, lines
// are recorded for selection, and two blocks keep their own sideways scroll.
#include <gtest/gtest.h>

#include "editor/CodeHighlighter.h"
#include "editor/LanguageRegistry.h"
#include "imgui_internal.h"
#include "script/Sol.h"
#include "ui/ImGuiTestWindow.h"
#include "ui/fonts/FontManager.h"
#include "ui/fonts/FontTestSupport.h"
#include "ui/markdown/CodeBlock.h"
#include "ui/markdown/MarkdownStyle.h"
#include "ui/markdown/TextSelection.h"
#include "ui/themes/ThemeService.h"

namespace drelk::markdown {
namespace {

using namespace drelk::test;

// SetUp registers a small C-like language and a theme whose comment colour is pure green, so a
// test can recognise highlighted text by colour alone. Frame then draws blocks through the real
// highlighter and hands back what was recorded for selection and the box of each block.
class MarkdownCodeBlock : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(window_);
    lua_.open_libraries(sol::lib::base);
    // The font atlas owns the font, so mono_ is a borrowed pointer that lives as long as the ImGui
    // context. Its 14 pixels are the size the height checks below count with.
    mono_ = ImGui::GetIO().Fonts->AddFontFromFileTTF(kDejaVuSansMono.c_str(), 14.0f);
    std::string error;
    ASSERT_TRUE(registry_.RegisterLanguage(
        "c", lua_.script("return {name = 'C', lexer = 'c_like', line_comment = '//', block_comment = {'/*', '*/'}}")
                 .get<sol::table>(),
        error))
        << error;
    lua_State* L = lua_.lua_state();
    // The chunk leaves its table on top of the Lua stack, where index -1 finds it for
    // RegisterTheme; the pop afterwards balances the stack.
    ASSERT_EQ(luaL_dostring(L, "return {meta = {name = 'probe'}, tokens = {comment = '#00ff00'}}"), 0);
    ASSERT_TRUE(theme_.RegisterTheme(L, -1, &error)) << error;
    lua_pop(L, 1);
    window_.Frame([&] { ASSERT_TRUE(theme_.ApplyTheme("probe", 1.0f)); });
  }

  // One frame with the blocks drawn one below the other in a 300-pixel column.
  void Frame(const std::vector<std::vector<std::string_view>>& blocks, SelectableText* record,
             std::vector<ImRect>* boxes = nullptr) {
    window_.Frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(600, 460));
      ImGui::Begin("Host", nullptr, ImGuiWindowFlags_NoDecoration);
      MarkdownStyle style = DefaultMarkdownStyle();
      style.code_highlighter = &highlighter_;
      NormaliseMarkdownStyle(style);
      for (std::size_t i = 0; i < blocks.size(); ++i) {
        // Block numbers start at 2, so in a call with three blocks the second and third become 3
        // and 4, the numbers looked for in the window names below.
        DrawCodeBlock(blocks[i], static_cast<int>(i) + 2, mono_, style, ImGui::GetCursorScreenPos().x + 300.0f,
                      record, "c");
        // ImGui reports the rectangle of the last item only, so it has to be read before the next
        // block is drawn.
        if (boxes) boxes->emplace_back(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
      }
      // Done once after the last block and before a test reads the record's lines and plain text.
      if (record) record->MergeLayers();
      ImGui::End();
    });
  }

  sol::state lua_;
  ImGuiTestWindow window_{640, 480};
  ImFont* mono_ = nullptr;
  LanguageRegistry registry_;
  ThemeService theme_;
  FontManager fonts_;
  // Takes the addresses of the three members above, so it is declared after them and destroyed
  // before them.
  CodeHighlighter highlighter_{&registry_, &theme_, &fonts_};
};

TEST_F(MarkdownCodeBlock, ABlockCommentColoursAllItsLines) {
  SelectableText record;
  Frame({{"int a; /* one", "two", "three */ int b;"}}, &record);
  const ImU32 green = IM_COL32(0, 255, 0, 255);
  std::vector<std::string> coloured, plain;
  for (const SelectableLine& line : record.lines)
    (line.colour == green ? coloured : plain).push_back(record.plain.substr(line.offset, line.length));
  EXPECT_EQ(coloured, (std::vector<std::string>{"/* one", "two", "three */"}));
  EXPECT_EQ(std::count(plain.begin(), plain.end(), "int"), 2) << "the code around the comment keeps other colours";
  EXPECT_EQ(record.plain, "int a; /* one\ntwo\nthree */ int b;");
}

TEST_F(MarkdownCodeBlock, AnEmptyBlockIsOneLineHighAndLongLinesScrollOnTheirOwn) {
  std::vector<ImRect> boxes;
  SelectableText record;
  // Blocks are passed as string views, so this string has to outlive each Frame call that draws
  // it.
  const std::string wide(200, 'x');
  Frame({{}, {wide}, {wide}}, &record, &boxes);
  ASSERT_EQ(boxes.size(), 3u);
  const float fs = 14.0f;
  // 0.35 * 14 is 4.9, floored to 4, so the empty block is 14 + 2 * 4 = 22 pixels high.
  const float padY = std::floor(0.35f * fs);
  EXPECT_FLOAT_EQ(boxes[0].GetHeight(), std::ceil(fs) + 2 * padY);
  EXPECT_FLOAT_EQ(boxes[1].GetHeight(), ImGui::GetStyle().ScrollbarSize + std::ceil(fs) + 2 * padY)
      << "a line wider than the box adds the scroll bar";
  EXPECT_TRUE(record.lines.size() == 2u) << "the empty block records nothing";

  // Scroll the first wide block sideways: the second keeps its position.
  ImGuiWindow* first = nullptr;
  ImGuiWindow* second = nullptr;
  // The blocks' scrolling windows are reachable only through ImGui's internal window list, by the
  // block number in their names.
  for (ImGuiWindow* window : GImGui->Windows) {
    const std::string name = window->Name;
    if (name.find("code-3") != std::string::npos) first = window;
    if (name.find("code-4") != std::string::npos) second = window;
  }
  ASSERT_TRUE(first && second && first != second);
  // This sets a scroll target that the window takes up when it is next begun, hence the frames
  // drawn before the position is read.
  ImGui::SetScrollX(first, 100.0f);
  Frame({{}, {wide}, {wide}}, nullptr);
  Frame({{}, {wide}, {wide}}, nullptr);
  EXPECT_GT(first->Scroll.x, 50.0f);
  EXPECT_EQ(second->Scroll.x, 0.0f);
}

}  // namespace
}  // namespace drelk::markdown
