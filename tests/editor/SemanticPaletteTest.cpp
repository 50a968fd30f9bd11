// A widget's palette and font styles from the default palette and the active theme.
#include <gtest/gtest.h>

#include <vector>

#include "editor/EditorService.h"
#include "script/LuaState.h"
#include "support/ImGuiContext.h"
#include "support/TestSupport.h"
#include "ui/dock/DockTree.h"
#include "ui/themes/ThemeService.h"

namespace drelk {
namespace {

// Applies the semantic palette to bare CodeEditor objects and compares slots by index, first with
// no theme service attached and then with a theme built from a Lua table. Activate runs the table,
// registers it under the name t and applies it; the editor service sees it once its themes pointer
// is set. The fixture also owns the ImGui context and the dock.
class SemanticPalette : public ::testing::Test {
 protected:
  SemanticPalette() : context_(test::CreateImGuiContext()) { dock_.Install(context_); }
  ~SemanticPalette() override {
    // Lua references are dropped while lua_ is still alive, and the dock leaves the context before
    // the context is destroyed.
    themes_.ReleaseLuaReferences();
    dock_.Uninstall();
    ImGui::DestroyContext(context_);
  }
  void Activate(const std::string& tokens) {
    std::vector<LuaRef> results;
    std::string error;
    ASSERT_TRUE(lua_.RunChunk("return { meta = { name = 't' }, tokens = " + tokens + " }", "theme", &results, &error))
        << error;
    ASSERT_TRUE(themes_.RegisterTheme(results.front(), &error)) << error;
    ASSERT_TRUE(themes_.ApplyTheme("t", 1.0f));
  }

  // Declaration order matters: lua_ is built from the folder's path, and themes_ comes last so
  // that it is destroyed before lua_.
  test::TempDir folder_;
  ImGuiContext* context_;
  DockTree dock_;
  LuaState lua_{folder_.str()};
  ThemeService themes_;
};

TEST_F(SemanticPalette, DefaultsWithoutATheme) {
  EditorService service;
  CodeEditor editor;
  // A style is planted first so the zero check below proves that applying the palette clears old
  // styles.
  editor.style_of_index[3] = 2;
  service.ApplySemanticPalette(editor);
  const std::pair<int, uint32_t> expected[] = {{21, 0xff9bc64d}, {22, 0xff9bc64d}, {23, 0xffaaaaaa}, {24, 0xffaaaaaa},
                                               {25, 0xffaaaaaa}, {29, 0xff408080}, {30, 0xffaaaaaa}, {31, 0xff9bc64d},
                                               {32, 0xff00ff00}, {33, 0xffaaaaaa}, {34, 0xff206020}, {26, 0xff302d2d},
                                               {27, 0xff3f2f25}, {28, 0xff4e4e4e}, {4, 0xff70a0e0}};
  for (const auto& [index, colour] : expected) EXPECT_EQ(editor.palette_base[static_cast<std::size_t>(index)], colour) << index;
  for (uint8_t style : editor.style_of_index) EXPECT_EQ(style, 0);
  // Colours are packed with red in the lowest byte: 0xff302d2d unpacks to red 2d, green 2d, blue
  // 30 and alpha ff.
  EXPECT_EQ(PaletteColourJson(editor, 26), nlohmann::json::array({0x2d, 0x2d, 0x30, 0xff}));
  // Kinds -1, 0 and 17 all land on index 7, so a negative kind must not be used as an array index.
  for (const auto& [kind, index] : std::vector<std::pair<int, int>>{{0, 7}, {17, 7}, {-1, 7}, {4, 10}, {16, 33}, {6, 5}})
    EXPECT_EQ(PaletteIndexOfKind(kind), index) << kind;
}

TEST_F(SemanticPalette, AThemeSettingOnlyVariableRecoloursItsDerivedSlots) {
  Activate("{ variable = '#ff0000', ['string.style'] = 'italic', ['type.style'] = 'bold' }");
  EditorService service;
  service.themes = &themes_;
  CodeEditor plain;
  // A service without themes gives the baseline that the untouched slots are compared with.
  EditorService().ApplySemanticPalette(plain);
  CodeEditor editor;
  service.ApplySemanticPalette(editor);
  for (int i = 0; i < kPaletteSize; ++i) {
    // These five slots take their colour from the variable token. #ff0000 is stored as 0xff0000ff
    // because red sits in the lowest byte.
    const bool variable = i == 23 || i == 24 || i == 25 || i == 30 || i == 33;
    if (variable) {
      EXPECT_EQ(editor.palette_base[static_cast<std::size_t>(i)], 0xff0000ffu) << i;
    } else if (i != 12) {  // the theme's editor background may differ
      EXPECT_EQ(editor.palette_base[static_cast<std::size_t>(i)], plain.palette_base[static_cast<std::size_t>(i)]) << i;
    }
  }
  EXPECT_EQ(editor.palette_base[4], 0xff70a0e0u);  // char keeps its colour
  // Style 2 is italic and 1 is bold. One style token can reach several slots: type.style covers
  // both 21 and 8.
  EXPECT_EQ(editor.style_of_index[3], 2);
  EXPECT_EQ(editor.style_of_index[4], 2);  // and takes the string style
  EXPECT_EQ(editor.style_of_index[21], 1);
  EXPECT_EQ(editor.style_of_index[8], 1);
  EXPECT_EQ(editor.style_of_index[1], 0);

  // New documents get it when they are made.
  const std::string id = service.NewUntitledBuffer();
  // No palette call is made for this document, so the colour must have been applied while the
  // buffer was created.
  EXPECT_EQ(service.documents.FindById(id)->editor->palette_base[23], 0xff0000ffu);
}

}  // namespace
}  // namespace drelk
