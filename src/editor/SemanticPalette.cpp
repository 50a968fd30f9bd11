// The palette and font styles of a widget: the default palette with the analysis slots derived
// from it, overlaid by the active theme's token colours and styles.
#include "editor/EditorService.h"
#include "imgui.h"
#include "ui/layout/Layout.h"
#include "ui/themes/ThemeService.h"

namespace drelk {
namespace {

// Passed as the fallback in colour lookups: a negative alpha cannot be a real colour, so it tells
// "not set" from any colour a theme may hold.
const ImVec4 kAbsent(-1.0f, -1.0f, -1.0f, -1.0f);

}  // namespace

int32_t PaletteIndexOfKind(int32_t kind) {
  static constexpr int32_t kIndices[17] = {7, 1, 2, 3, 10, 6, 5, 21, 22, 23, 24, 25, 29, 30, 31, 32, 33};
  // Kinds run from 1 to 16 and index the table directly, so kind 4 gives slot 10. Anything outside
  // falls back to slot 7, the identifier slot.
  return kind >= 1 && kind <= 16 ? kIndices[kind] : 7;
}

nlohmann::json PaletteColourJson(const CodeEditor& editor, int32_t index) {
  // An index out of range reads as 0 and gives [0, 0, 0, 0]. The lowest byte comes first:
  // 0xff302d2d becomes [45, 45, 48, 255].
  const uint32_t colour = index >= 0 && index < kPaletteSize ? editor.palette_base[static_cast<std::size_t>(index)] : 0;
  return nlohmann::json::array({colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF, colour >> 24});
}

std::optional<ImVec4> EditorService::SemanticColour(const std::string& role) const {
  if (!themes) return std::nullopt;
  const ImVec4 colour = themes->TokenColour(role, kAbsent);
  if (colour.w < 0.0f) return std::nullopt;
  return colour;
}

void EditorService::ApplySemanticPalette(CodeEditor& editor) const {
  Palette p = CodeEditor::DefaultPalette();
  // Order matters here: slots 21 and 23 must be set before the slots that copy them.
  p[21] = p[8];
  p[22] = p[8];
  p[23] = p[7];
  p[24] = p[23];
  p[25] = p[23];
  p[26] = 0xff302d2d;
  p[27] = 0xff3f2f25;
  p[28] = 0xff4e4e4e;
  p[29] = p[6];
  p[30] = p[23];
  p[31] = p[21];
  p[32] = p[2];
  p[33] = p[23];
  p[34] = p[10];
  std::array<uint8_t, kPaletteSize> styles{};
  if (themes) {
    // A role the theme does not colour leaves its slots as they are, which is what keeps the
    // derived values below in force.
    auto put = [this, &p](const char* role, std::initializer_list<int> slots) {
      if (const std::optional<ImVec4> colour = SemanticColour(role)) {
        for (int slot : slots) p[static_cast<std::size_t>(slot)] = ImGui::ColorConvertFloat4ToU32(*colour);
      }
    };
    put("keyword", {1});
    put("string", {3});
    put("number", {2});
    put("comment", {10, 11});
    put("type", {21, 8});
    put("function", {22});
    put("variable", {23});
    // Derived again, as the first copies hold default colours. A theme that sets "variable" but
    // not "parameter" thus gets parameters in its variable colour. Each copy must follow the put
    // of its source and precede the put of its own role.
    p[24] = p[25] = p[23];
    put("parameter", {24});
    put("field", {25});
    put("operator", {5});
    put("preprocessor", {6});
    p[29] = p[6];
    p[30] = p[33] = p[23];
    p[31] = p[21];
    p[32] = p[2];
    put("macro", {29});
    put("macro_parameter", {30});
    put("namespace", {31});
    put("enum_constant", {32});
    put("template_param", {33});
    const ImVec4 background = ResolveThemeColor(themes, "editor.bg", kAbsent);
    if (background.w >= 0.0f) p[12] = ImGui::ColorConvertFloat4ToU32(background);
    put("ref_highlight", {26});
    put("ref_text", {27});
    put("bracket_match", {28});
    put("diagnostic_hint", {34});
    static const std::pair<const char*, int> kStyles[] = {
        {"keyword", 1},   {"string", 3},   {"string", 4},    {"number", 2},         {"comment", 10},
        {"comment", 11},  {"type", 21},    {"type", 8},      {"function", 22},      {"variable", 23},
        {"variable", 7},  {"parameter", 24}, {"field", 25},  {"operator", 5},       {"preprocessor", 6},
        {"macro", 29},    {"macro_parameter", 30}, {"namespace", 31}, {"enum_constant", 32}, {"template_param", 33}};
    // Slots not listed keep style 0, as do all slots when there is no theme service.
    for (const auto& [role, index] : kStyles) styles[static_cast<std::size_t>(index)] = themes->TokenStyle(role);
  }
  editor.style_of_index = styles;
  editor.SetPaletteBase(p);
}

}  // namespace drelk
