// The highlighter against a real font atlas and theme: token colours with the variable
// fallback, styled faces used only when they keep the monospace layout, and the recolouring
// of a multi-line field's glyph quads.
#include "editor/CodeHighlighter.h"

#include <gtest/gtest.h>

#include "editor/LanguageRegistry.h"
#include "imgui_internal.h"
#include "script/Sol.h"
#include "ui/ImGuiTestWindow.h"
#include "ui/fonts/FontManager.h"
#include "ui/fonts/FontTestSupport.h"
#include "ui/themes/ThemeService.h"
#include "ui/widgets/MultilineField.h"

namespace drelk::markdown {
namespace {

using namespace drelk::test;

// The bold twin of the DejaVu monospace face, with the same advances as the regular one, so
// swapping it in moves no glyph.
const std::string kMonoBold = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf";

// SetUp loads three faces into one atlas, registers a Lua language that uses the built-in lexer,
// and applies a small theme. The tests then build highlighters from pointers to the three
// services, so a change to fonts_ shows in the next SpanFont call.
class CodeHighlighterGui : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(window_);
    lua.open_libraries(sol::lib::base);
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    mono_ = atlas->AddFontFromFileTTF(kDejaVuSansMono.c_str(), 15.0f);
    monoBold_ = atlas->AddFontFromFileTTF(kMonoBold.c_str(), 15.0f);
    sansBold_ = atlas->AddFontFromFileTTF(kDejaVuSansBold.c_str(), 15.0f);
    ASSERT_TRUE(mono_ && monoBold_ && sansBold_);
    std::string error;
    ASSERT_TRUE(registry_.RegisterLanguage(
        "lua", lua.script("return {name = 'Lua', lexer = 'lua', keywords = {'local', 'end'}}").get<sol::table>(),
        error))
        << error;
    lua_State* L = lua.lua_state();
    // The chunk leaves its table on top of the Lua stack, where RegisterTheme reads it at index
    // -1; the pop below must therefore come after the registration. Only keyword, variable and
    // number get colours, so any other kind has to use a fallback.
    ASSERT_EQ(luaL_dostring(L, R"(return {meta = {name = 'probe'}, tokens = {
        keyword = '#ff0000', variable = '#00ff00', number = '#0000ff', ['keyword.style'] = 'bold',
        ['number.style'] = 'bold'}})"),
              0);
    ASSERT_TRUE(theme_.RegisterTheme(L, -1, &error)) << error;
    lua_pop(L, 1);
    window_.Frame([&] { ASSERT_TRUE(theme_.ApplyTheme("probe", 1.0f)); });
  }

  // Declared first, and so destroyed last, after the registry and the theme service that were
  // given tables from this state.
  sol::state lua;
  ImGuiTestWindow window_{640, 480};
  ImFont* mono_ = nullptr;
  ImFont* monoBold_ = nullptr;
  ImFont* sansBold_ = nullptr;
  LanguageRegistry registry_;
  ThemeService theme_;
  FontManager fonts_;
};

TEST_F(CodeHighlighterGui, ColoursComeFromTheThemeWithTheVariableFallback) {
  const CodeHighlighter highlighter(&registry_, &theme_, &fonts_);
  const ImU32 grey = IM_COL32(128, 128, 128, 255);
  EXPECT_EQ(highlighter.SpanColour("keyword", grey), IM_COL32(255, 0, 0, 255));
  // The theme names neither parameter nor field, so both take the variable green instead of the
  // grey passed in.
  EXPECT_EQ(highlighter.SpanColour("parameter", grey), IM_COL32(0, 255, 0, 255));
  EXPECT_EQ(highlighter.SpanColour("field", grey), IM_COL32(0, 255, 0, 255));
  EXPECT_EQ(highlighter.SpanColour("default", grey), grey);
  // With no theme there is nothing to look up, and even a keyword returns the caller's colour.
  EXPECT_EQ(CodeHighlighter(&registry_, nullptr, nullptr).SpanColour("keyword", grey), grey);
}

TEST_F(CodeHighlighterGui, StyledFacesOnlyWhenTheyKeepTheLayout) {
  window_.Frame([&] {
    fonts_.editorBold = monoBold_;
    const CodeHighlighter highlighter(&registry_, &theme_, &fonts_);
    EXPECT_EQ(highlighter.SpanFont("keyword", mono_, 15.0f, "local"), monoBold_);
    EXPECT_EQ(highlighter.SpanFont("number", mono_, 15.0f, "12"), monoBold_);
    EXPECT_EQ(highlighter.SpanFont("variable", mono_, 15.0f, "x"), mono_) << "normal style";
    // A NaN size allows no comparison of advances, so the base face is returned although the bold
    // one would fit.
    EXPECT_EQ(highlighter.SpanFont("keyword", mono_, std::nanf(""), "local"), mono_);
    fonts_.editorBold = sansBold_;  // proportional: its advances differ from the monospace face
    EXPECT_EQ(highlighter.SpanFont("keyword", mono_, 15.0f, "local"), mono_);
    EXPECT_EQ(highlighter.SpanFont("number", mono_, 15.0f, "12"), mono_);
    // The theme still asks for bold here, but a missing face leaves the text in the one it was
    // given.
    fonts_.editorBold = nullptr;
    EXPECT_EQ(highlighter.SpanFont("keyword", mono_, 15.0f, "local"), mono_);
  });
}

TEST_F(CodeHighlighterGui, RecolouredFieldGlyphsKeepTheTextAlpha) {
  CodeHighlighter highlighter(&registry_, &theme_, &fonts_);
  FieldColouring colouring{&highlighter, "lua"};
  std::vector<char> buffer;
  const std::string text = "local a = 1\r\n  local b\nend";
  buffer.assign(text.begin(), text.end());
  // assign copies the characters alone, so the terminator that ends the field's text is added by
  // hand.
  buffer.push_back('\0');
  std::vector<ImU32> colours;
  window_.Frame([&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(500, 400));
    ImGui::Begin("Host", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::PushFont(mono_, 15.0f);
    // The alpha of 100 differs from the opaque theme colours, which shows which of the two ends up
    // in the vertices.
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(200, 200, 200, 100));
    struct Capture {
      FieldColouring* colouring;
      std::vector<ImU32>* colours;
    } capture{&colouring, &colours};
    // The hook's state travels through its user pointer. Capture lives on this frame callback's
    // stack, so the hook has to be cleared before the callback returns.
    ThreadTextDrawHook() = {[](void* user, const TextDrawArgs& args) {
                              auto* c = static_cast<Capture*>(user);
                              // Vertices from this index on belong to the current call. A glyph is
                              // a quad of four vertices, so stepping by four records one colour
                              // per glyph.
                              const int first = args.drawList->VtxBuffer.Size;
                              RecolourRenderedText(c->colouring, args);
                              for (int i = first; i < args.drawList->VtxBuffer.Size; i += 4)
                                c->colours->push_back(args.drawList->VtxBuffer[i].col);
                            },
                            &capture};
    drelk::MultilineField("##code", buffer, ImVec2(400, 200), 0);
    ThreadTextDrawHook() = {};
    ImGui::PopStyleColor();
    ImGui::PopFont();
    ImGui::End();
  });
  // Theme red, green and blue with the pushed alpha of 100. The second "local" starts at byte 15,
  // counting the CR at 11 and the LF at 12; an offset that skipped the CR would shift every colour
  // on the later lines.
  const ImU32 red = IM_COL32(255, 0, 0, 100), green = IM_COL32(0, 255, 0, 100), blue = IM_COL32(0, 0, 255, 100),
              plain = IM_COL32(200, 200, 200, 100);
  // Glyphs in order: local a = 1 / local b / end (blanks and the CR draw nothing); the locals
  // are variables, "=" an operator the theme leaves in the text colour.
  const std::vector<ImU32> expected = {red, red, red, red, red, green, plain, blue, red,
                                       red, red, red, red, green, red, red, red};
  EXPECT_EQ(colours, expected);
}

}  // namespace
}  // namespace drelk::markdown
