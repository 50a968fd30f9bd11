// The `ui` members for ImGui's style, ID and font stacks and the global font size. A view
// pops only what it pushed itself in its current render: every pop asks the plug-in UI guard,
// which reports and refuses anything deeper.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "imgui_internal.h"
#include "lua/api/UiFamily.h"
#include "ui/fonts/FontManager.h"
#include "ui/themes/ThemeService.h"
#include "ui/workbench/PluginUiGuard.h"

namespace drelk {
namespace {

constexpr double kMaxPopCount = 1000000.0;
constexpr float kFallbackBaseSize = 13.0f;

// The count of a pop call: a number argument, else 1. -1 when the count is refused (reported).
int PopCount(lua_State* L, int index) {
  const double count = lua_type(L, index) == LUA_TNUMBER ? lua_tonumber(L, index) : 1.0;
  if (!std::isfinite(count) || count < 0.0 || count > kMaxPopCount) {
    ImGui::ErrorLog("Invalid plugin pop count; ignored");
    return -1;
  }
  return static_cast<int>(std::trunc(count));
}

// push_style_color(name, color) -> pushed
int PushStyleColor(lua_State* L) {
  const UiArgs args(L, "push_style_color", "name: string, color: string");
  const std::string_view name = args.String(1);
  const std::string_view hex = args.String(2);
  ImVec4 color;
  ThemeColorSlot slot;
  // The docking names select colours of the dock tree, which are no slot of the style.
  const bool pushed = ParseHexColor(hex, color) && LookupImGuiColor(name, slot) &&
                      slot.target == ThemeColorSlot::Target::ImGui && slot.index >= 0 && slot.index < ImGuiCol_COUNT;
  if (pushed) ImGui::PushStyleColor(slot.index, color);
  lua_pushboolean(L, pushed);
  return 1;
}

// pop_style_color(count?)
int PopStyleColor(lua_State* L) {
  const int n = PopCount(L, 1);
  if (n >= 0 && PluginUiGuard::CanPop(PluginPop_StyleColor, n) && n > 0) ImGui::PopStyleColor(n);
  return 0;
}

struct StyleVarName {
  const char* name;
  ImGuiStyleVar var;
  bool pair;
};
constexpr StyleVarName kStyleVars[] = {
    {"item_spacing", ImGuiStyleVar_ItemSpacing, true},         {"frame_padding", ImGuiStyleVar_FramePadding, true},
    {"window_padding", ImGuiStyleVar_WindowPadding, true},     {"frame_rounding", ImGuiStyleVar_FrameRounding, false},
    {"child_rounding", ImGuiStyleVar_ChildRounding, false},    {"indent_spacing", ImGuiStyleVar_IndentSpacing, false},
    {"frame_border_size", ImGuiStyleVar_FrameBorderSize, false},
};

// push_style_var(name, a?, b?) -> pushed; a non-finite number pushes nothing.
int PushStyleVar(lua_State* L) {
  const UiArgs args(L, "push_style_var", "name: string, a?: number, b?: number");
  const std::string_view name = args.String(1);
  const StyleVarName* found = nullptr;
  for (const StyleVarName& entry : kStyleVars)
    if (name == entry.name) found = &entry;
  auto number = [&](int index, double& out) {
    out = lua_type(L, index) == LUA_TNUMBER ? lua_tonumber(L, index) : 0.0;
    return std::isfinite(out);
  };
  double a = 0.0, b = 0.0;
  const bool finite = number(2, a) && (!found || !found->pair || number(3, b));
  if (found == nullptr || !finite) {
    lua_pushboolean(L, 0);
    return 1;
  }
  const float x = UiLayoutClamp(a, 0.0f);
  if (found->pair)
    ImGui::PushStyleVar(found->var, ImVec2(x, UiLayoutClamp(b, 0.0f)));
  else
    ImGui::PushStyleVar(found->var, x);
  lua_pushboolean(L, 1);
  return 1;
}

// pop_style_var(count?)
int PopStyleVar(lua_State* L) {
  const int n = PopCount(L, 1);
  if (n >= 0 && PluginUiGuard::CanPop(PluginPop_StyleVar, n) && n > 0) ImGui::PopStyleVar(n);
  return 0;
}

// push_id(id)
int PushId(lua_State* L) {
  const UiArgs args(L, "push_id", "id: string");
  const std::string_view id = args.String(1);
  ImGui::PushID(id.data(), id.data() + id.size());
  return 0;
}

// pop_id()
int PopId(lua_State*) {
  if (PluginUiGuard::CanPop(PluginPop_ID, 1)) ImGui::PopID();
  return 0;
}

// push_font(name) -> pushed; only "mono", the editor's regular face at the current size.
// Upvalue 1: the font manager.
int PushFont(lua_State* L) {
  const UiArgs args(L, "push_font", "name: string");
  const std::string_view name = args.String(1);
  const auto* fonts = UpvalueService<const FontManager>(L, 1);
  ImFont* mono = fonts != nullptr ? fonts->editorRegular : nullptr;
  const bool pushed = name == "mono" && mono != nullptr;
  if (pushed) ImGui::PushFont(mono, 0.0f);
  lua_pushboolean(L, pushed);
  return 1;
}

// pop_font()
int PopFont(lua_State*) {
  if (PluginUiGuard::CanPop(PluginPop_Font, 1)) ImGui::PopFont();
  return 0;
}

// Not a positive finite number: 1; otherwise 0.1 .. 10.
float SanitizedScale(double scale) {
  if (!std::isfinite(scale) || !(scale > 0.0)) return 1.0f;
  return static_cast<float>(std::clamp(scale, 0.1, 10.0));
}

// push_font_scale(scale): the current font at scale × the current base size; pop_font pops it.
int PushFontScale(lua_State* L) {
  const UiArgs args(L, "push_font_scale", "scale: number");
  const float scale = SanitizedScale(args.Number(1));
  ImGui::PushFont(ImGui::GetFont(), GImGui->FontSizeBase * scale);
  return 0;
}

// set_window_font_scale(scale)
int SetWindowFontScale(lua_State* L) {
  const UiArgs args(L, "set_window_font_scale", "scale: number");
  ImGui::SetWindowFontScale(SanitizedScale(args.Number(1)));
  return 0;
}

// font_size() -> the size of the font in use here, every scale included
int FontSize(lua_State* L) {
  PushFloat(L, ImGui::GetFontSize());
  return 1;
}

// The base UI size the global size is a multiple of; 13 without a usable one, so the
// main font scale never becomes infinite or NaN.
float BaseSize(lua_State* L) {
  const auto* fonts = UpvalueService<const FontManager>(L, 1);
  const float base = fonts != nullptr ? fonts->uiSize : kFallbackBaseSize;
  return std::isfinite(base) && base > 0.0f ? base : kFallbackBaseSize;
}

// set_font_size(size): the main font scale that makes the global UI size `size` (8 .. 48).
// Upvalue 1: the font manager.
int SetFontSize(lua_State* L) {
  const UiArgs args(L, "set_font_size", "size: number");
  const double size = args.Number(1);
  const float base = BaseSize(L);
  const float wanted = static_cast<float>(std::clamp(std::isfinite(size) ? size : double(base), 8.0, 48.0));
  ImGui::GetStyle().FontScaleMain = wanted / base;
  return 0;
}

// get_font_size() -> the global UI size. Upvalue 1: the font manager.
int GetFontSize(lua_State* L) {
  PushFloat(L, ImGui::GetStyle().FontScaleMain * BaseSize(L));
  return 1;
}

}  // namespace

void AddUiStackMembers(UiMemberDefs& defs) {
  defs.insert(defs.end(), {
                              {"set_window_font_scale", &UiEntry<SetWindowFontScale>},
                              {"push_style_color", &UiEntry<PushStyleColor>},
                              {"pop_style_color", &UiEntry<PopStyleColor>},
                              {"push_style_var", &UiEntry<PushStyleVar>},
                              {"pop_style_var", &UiEntry<PopStyleVar>},
                              {"push_id", &UiEntry<PushId>},
                              {"pop_id", &UiEntry<PopId>},
                              {"push_font", &UiEntry<PushFont>, UiUpvalue::Fonts},
                              {"pop_font", &UiEntry<PopFont>},
                              {"push_font_scale", &UiEntry<PushFontScale>},
                              {"font_size", &UiEntry<FontSize>},
                              {"set_font_size", &UiEntry<SetFontSize>, UiUpvalue::Fonts},
                              {"get_font_size", &UiEntry<GetFontSize>, UiUpvalue::Fonts},
                          });
}

}  // namespace drelk
