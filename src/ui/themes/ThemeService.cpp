#include "ui/themes/ThemeService.h"

#include <cmath>
#include <cstring>

#include <lua.hpp>
#include <nlohmann/json.hpp>

#include "base/EventBus.h"
#include "base/Logger.h"
#include "ui/dock/DockTree.h"
#include "ui/workbench/WorkbenchStyle.h"

namespace drelk {
namespace {

struct ColorName {
  const char* name;
  ThemeColorSlot slot;
};

constexpr ThemeColorSlot Im(int index) { return {ThemeColorSlot::Target::ImGui, index}; }
constexpr ThemeColorSlot Dock(int index) { return {ThemeColorSlot::Target::Dock, index}; }

// Themes are written against the docking branch's names: TabActive, TabUnfocused and
// TabUnfocusedActive are that branch's earlier names of the selected and dimmed tab slots,
// and its two docking slots live in our dock tree.
const ColorName kColorNames[] = {
    {"Text", Im(ImGuiCol_Text)},
    {"TextDisabled", Im(ImGuiCol_TextDisabled)},
    {"WindowBg", Im(ImGuiCol_WindowBg)},
    {"ChildBg", Im(ImGuiCol_ChildBg)},
    {"PopupBg", Im(ImGuiCol_PopupBg)},
    {"Border", Im(ImGuiCol_Border)},
    {"BorderShadow", Im(ImGuiCol_BorderShadow)},
    {"FrameBg", Im(ImGuiCol_FrameBg)},
    {"FrameBgHovered", Im(ImGuiCol_FrameBgHovered)},
    {"FrameBgActive", Im(ImGuiCol_FrameBgActive)},
    {"TitleBg", Im(ImGuiCol_TitleBg)},
    {"TitleBgActive", Im(ImGuiCol_TitleBgActive)},
    {"TitleBgCollapsed", Im(ImGuiCol_TitleBgCollapsed)},
    {"MenuBarBg", Im(ImGuiCol_MenuBarBg)},
    {"ScrollbarBg", Im(ImGuiCol_ScrollbarBg)},
    {"ScrollbarGrab", Im(ImGuiCol_ScrollbarGrab)},
    {"ScrollbarGrabHovered", Im(ImGuiCol_ScrollbarGrabHovered)},
    {"ScrollbarGrabActive", Im(ImGuiCol_ScrollbarGrabActive)},
    {"CheckMark", Im(ImGuiCol_CheckMark)},
    {"SliderGrab", Im(ImGuiCol_SliderGrab)},
    {"SliderGrabActive", Im(ImGuiCol_SliderGrabActive)},
    {"Button", Im(ImGuiCol_Button)},
    {"ButtonHovered", Im(ImGuiCol_ButtonHovered)},
    {"ButtonActive", Im(ImGuiCol_ButtonActive)},
    {"Header", Im(ImGuiCol_Header)},
    {"HeaderHovered", Im(ImGuiCol_HeaderHovered)},
    {"HeaderActive", Im(ImGuiCol_HeaderActive)},
    {"Separator", Im(ImGuiCol_Separator)},
    {"SeparatorHovered", Im(ImGuiCol_SeparatorHovered)},
    {"SeparatorActive", Im(ImGuiCol_SeparatorActive)},
    {"ResizeGrip", Im(ImGuiCol_ResizeGrip)},
    {"ResizeGripHovered", Im(ImGuiCol_ResizeGripHovered)},
    {"ResizeGripActive", Im(ImGuiCol_ResizeGripActive)},
    {"Tab", Im(ImGuiCol_Tab)},
    {"TabHovered", Im(ImGuiCol_TabHovered)},
    {"TabActive", Im(ImGuiCol_TabSelected)},
    {"TabUnfocused", Im(ImGuiCol_TabDimmed)},
    {"TabUnfocusedActive", Im(ImGuiCol_TabDimmedSelected)},
    {"DockingPreview", Dock(DockCol_DockingPreview)},
    {"DockingEmptyBg", Dock(DockCol_DockingEmptyBg)},
    {"PlotLines", Im(ImGuiCol_PlotLines)},
    {"PlotLinesHovered", Im(ImGuiCol_PlotLinesHovered)},
    {"PlotHistogram", Im(ImGuiCol_PlotHistogram)},
    {"PlotHistogramHovered", Im(ImGuiCol_PlotHistogramHovered)},
    {"TableHeaderBg", Im(ImGuiCol_TableHeaderBg)},
    {"TableBorderStrong", Im(ImGuiCol_TableBorderStrong)},
    {"TableBorderLight", Im(ImGuiCol_TableBorderLight)},
    {"TableRowBg", Im(ImGuiCol_TableRowBg)},
    {"TableRowBgAlt", Im(ImGuiCol_TableRowBgAlt)},
    {"TextLink", Im(ImGuiCol_TextLink)},
    {"TextSelectedBg", Im(ImGuiCol_TextSelectedBg)},
    {"DragDropTarget", Im(ImGuiCol_DragDropTarget)},
    {"NavCursor", Im(ImGuiCol_NavCursor)},
    {"NavWindowingHighlight", Im(ImGuiCol_NavWindowingHighlight)},
    {"NavWindowingDimBg", Im(ImGuiCol_NavWindowingDimBg)},
    {"ModalWindowDimBg", Im(ImGuiCol_ModalWindowDimBg)},
};
static_assert(sizeof(kColorNames) / sizeof(kColorNames[0]) == 56);

struct FloatMember {
  const char* name;
  float ImGuiStyle::*member;
};
struct PairMember {
  const char* name;
  ImVec2 ImGuiStyle::*member;
};

// Applied in this order: the numbers, then the pairs.
const FloatMember kFloatMembers[] = {
    {"Alpha", &ImGuiStyle::Alpha},
    {"DisabledAlpha", &ImGuiStyle::DisabledAlpha},
    {"WindowRounding", &ImGuiStyle::WindowRounding},
    {"ChildRounding", &ImGuiStyle::ChildRounding},
    {"FrameRounding", &ImGuiStyle::FrameRounding},
    {"PopupRounding", &ImGuiStyle::PopupRounding},
    {"ScrollbarRounding", &ImGuiStyle::ScrollbarRounding},
    {"GrabRounding", &ImGuiStyle::GrabRounding},
    {"TabRounding", &ImGuiStyle::TabRounding},
    {"WindowBorderSize", &ImGuiStyle::WindowBorderSize},
    {"ChildBorderSize", &ImGuiStyle::ChildBorderSize},
    {"PopupBorderSize", &ImGuiStyle::PopupBorderSize},
    {"FrameBorderSize", &ImGuiStyle::FrameBorderSize},
    {"TabBarBorderSize", &ImGuiStyle::TabBarBorderSize},
    {"IndentSpacing", &ImGuiStyle::IndentSpacing},
    {"ScrollbarSize", &ImGuiStyle::ScrollbarSize},
    {"GrabMinSize", &ImGuiStyle::GrabMinSize},
};
const PairMember kPairMembers[] = {
    {"WindowPadding", &ImGuiStyle::WindowPadding},
    {"FramePadding", &ImGuiStyle::FramePadding},
    {"ItemSpacing", &ImGuiStyle::ItemSpacing},
    {"ItemInnerSpacing", &ImGuiStyle::ItemInnerSpacing},
    {"CellPadding", &ImGuiStyle::CellPadding},
    {"TouchExtraPadding", &ImGuiStyle::TouchExtraPadding},
    {"ButtonTextAlign", &ImGuiStyle::ButtonTextAlign},
    {"SelectableTextAlign", &ImGuiStyle::SelectableTextAlign},
};

const char* const kSyntaxRoles[] = {"type",     "field",     "macro",        "string",        "number",
                                    "keyword",  "comment",   "function",     "variable",      "operator",
                                    "parameter", "namespace", "preprocessor", "enum_constant", "template_param",
                                    "macro_parameter"};

bool IsStyleMember(std::string_view key) {
  for (const FloatMember& m : kFloatMembers)
    if (key == m.name) return true;
  for (const PairMember& m : kPairMembers)
    if (key == m.name) return true;
  return false;
}

bool IsSyntaxRole(std::string_view role) {
  for (const char* known : kSyntaxRoles)
    if (role == known) return true;
  return false;
}

bool ParseFontStyle(std::string_view text, TokenFontStyle& style) {
  if (text == "normal") style = TokenFontStyle::Normal;
  else if (text == "bold") style = TokenFontStyle::Bold;
  else if (text == "italic") style = TokenFontStyle::Italic;
  else if (text == "bold_italic") style = TokenFontStyle::BoldItalic;
  else return false;
  return true;
}

int HexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view StringAt(lua_State* L, int index) {
  std::size_t size = 0;
  const char* text = lua_tolstring(L, index, &size);
  return {text, size};
}

// Everything the protected registration works on lives here, outside the Lua frames.
struct Registration {
  Theme theme;
  std::string fault;
};

// A colour map field ("imgui" or "semantic"): the table is on top of the stack.
bool ReadColorMap(lua_State* L, Registration& reg, const char* prefix, bool imguiNames,
                  std::unordered_map<std::string, ImVec4>& into) {
  const int table = lua_gettop(L);
  lua_pushnil(L);
  while (lua_next(L, table) != 0) {
    if (lua_type(L, -2) != LUA_TSTRING) {
      reg.fault = std::string(prefix) + ": non-string key";
      return false;
    }
    std::string key(StringAt(L, -2));
    ThemeColorSlot slot;
    if (imguiNames && !LookupImGuiColor(key, slot)) {
      reg.fault = std::string(prefix) + ": unknown color '" + key + "'";
      return false;
    }
    if (lua_type(L, -1) != LUA_TSTRING) {
      reg.fault = std::string(prefix) + ": '" + key + "' must be a hex string";
      return false;
    }
    ImVec4 color;
    if (!ParseHexColor(StringAt(L, -1), color)) {
      reg.fault = std::string(prefix) + ": bad color value for '" + key + "'";
      return false;
    }
    into[key] = color;
    lua_pop(L, 1);
  }
  return true;
}

bool ReadStyle(lua_State* L, Registration& reg) {
  const int table = lua_gettop(L);
  lua_pushnil(L);
  while (lua_next(L, table) != 0) {
    if (lua_type(L, -2) != LUA_TSTRING) {
      reg.fault = "theme style: non-string key";
      return false;
    }
    std::string_view key = StringAt(L, -2);
    if (!IsStyleMember(key)) {
      reg.fault = "theme style: unknown member '" + std::string(key) + "'";
      return false;
    }
    lua_pop(L, 1);
  }
  reg.theme.style = LuaRef::FromStack(L, table);
  return true;
}

bool ReadTokens(lua_State* L, Registration& reg) {
  const int table = lua_gettop(L);
  lua_pushnil(L);
  while (lua_next(L, table) != 0) {
    if (lua_type(L, -2) != LUA_TSTRING) {
      reg.fault = "theme.tokens: non-string key";
      return false;
    }
    std::string key(StringAt(L, -2));
    if (lua_type(L, -1) != LUA_TSTRING) {
      reg.fault = "theme.tokens." + key + " must be a string";
      return false;
    }
    std::string_view value = StringAt(L, -1);
    constexpr std::string_view kSuffix = ".style";
    if (key.size() > kSuffix.size() && key.compare(key.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0) {
      std::string role = key.substr(0, key.size() - kSuffix.size());
      if (!IsSyntaxRole(role)) {
        reg.fault = "theme.tokens." + key + ": unknown syntax style role";
        return false;
      }
      TokenFontStyle style;
      if (!ParseFontStyle(value, style)) {
        reg.fault = "theme.tokens." + key + ": expected normal/bold/italic/bold_italic";
        return false;
      }
      reg.theme.token_styles[role] = style;
    } else {
      ImVec4 color;
      if (!ParseHexColor(value, color)) {
        reg.fault = "theme.tokens." + key + ": invalid hex color";
        return false;
      }
      reg.theme.token_colors[key] = color;
    }
    lua_pop(L, 1);
  }
  return true;
}

// (Registration*, declaration). Field reads may run metamethods, which may raise: that is
// why this runs as a protected call. A fault is left in the record and ends the call.
int RegisterProtected(lua_State* L) {
  auto& reg = *static_cast<Registration*>(lua_touserdata(L, 1));
  const int decl = 2;
  if (lua_type(L, decl) != LUA_TTABLE) {
    reg.fault = "theme: missing meta table";
    return 0;
  }
  lua_getfield(L, decl, "meta");
  if (lua_type(L, -1) != LUA_TTABLE) {
    reg.fault = "theme: missing meta table";
    return 0;
  }
  lua_getfield(L, -1, "name");
  if (lua_type(L, -1) == LUA_TSTRING) reg.theme.name = std::string(StringAt(L, -1));
  if (reg.theme.name.empty()) {
    reg.fault = "theme: meta.name is empty";
    return 0;
  }
  lua_settop(L, decl);

  lua_getfield(L, decl, "imgui");
  if (lua_type(L, -1) == LUA_TTABLE &&
      !ReadColorMap(L, reg, "theme imgui", true, reg.theme.imgui_colors)) {
    return 0;
  }
  lua_settop(L, decl);
  lua_getfield(L, decl, "semantic");
  if (lua_type(L, -1) == LUA_TTABLE &&
      !ReadColorMap(L, reg, "theme semantic", false, reg.theme.semantic_colors)) {
    return 0;
  }
  lua_settop(L, decl);
  lua_getfield(L, decl, "style");
  if (lua_type(L, -1) == LUA_TTABLE && !ReadStyle(L, reg)) return 0;
  lua_settop(L, decl);
  lua_getfield(L, decl, "tokens");
  if (!lua_isnil(L, -1)) {
    if (lua_type(L, -1) != LUA_TTABLE) {
      reg.fault = "theme.tokens must be a table";
      return 0;
    }
    if (!ReadTokens(L, reg)) return 0;
  }
  return 0;
}

// The style table is read raw: its keys were checked raw at registration, and an apply
// outside any Lua call must not run a plug-in's metamethods.
void ApplyStyleTable(lua_State* L, const LuaRef& ref, ImGuiStyle& style) {
  if (!lua_checkstack(L, 4)) return;
  ref.Push(L);
  if (lua_type(L, -1) != LUA_TTABLE) {
    lua_pop(L, 1);
    return;
  }
  const int table = lua_gettop(L);
  for (const FloatMember& m : kFloatMembers) {
    lua_pushstring(L, m.name);
    lua_rawget(L, table);
    if (lua_type(L, -1) == LUA_TNUMBER) style.*(m.member) = static_cast<float>(lua_tonumber(L, -1));
    lua_pop(L, 1);
  }
  for (const PairMember& m : kPairMembers) {
    lua_pushstring(L, m.name);
    lua_rawget(L, table);
    if (lua_type(L, -1) == LUA_TTABLE) {
      ImVec2 pair(0.0f, 0.0f);
      lua_rawgeti(L, -1, 1);
      if (lua_type(L, -1) == LUA_TNUMBER) pair.x = static_cast<float>(lua_tonumber(L, -1));
      lua_rawgeti(L, -2, 2);
      if (lua_type(L, -1) == LUA_TNUMBER) pair.y = static_cast<float>(lua_tonumber(L, -1));
      lua_pop(L, 2);
      style.*(m.member) = pair;
    }
    lua_pop(L, 1);
  }
  lua_settop(L, table - 1);
}

}  // namespace

bool ParseHexColor(std::string_view text, ImVec4& color) {
  const std::size_t n = text.size();
  if ((n != 4 && n != 7 && n != 9) || text[0] != '#') return false;
  int digits[8];
  for (std::size_t i = 1; i < n; ++i) {
    digits[i - 1] = HexDigit(static_cast<unsigned char>(text[i]));
    if (digits[i - 1] < 0) return false;
  }
  if (n == 4) {
    color = ImVec4(digits[0] / 15.0f, digits[1] / 15.0f, digits[2] / 15.0f, 1.0f);
    return true;
  }
  auto pair = [&digits](int i) { return static_cast<float>(digits[2 * i] * 16 + digits[2 * i + 1]) / 255.0f; };
  color = ImVec4(pair(0), pair(1), pair(2), n == 9 ? pair(3) : 1.0f);
  return true;
}

bool LookupImGuiColor(std::string_view name, ThemeColorSlot& slot) {
  for (const ColorName& entry : kColorNames) {
    if (name.size() == std::strlen(entry.name) && std::memcmp(name.data(), entry.name, name.size()) == 0) {
      slot = entry.slot;
      return true;
    }
  }
  return false;
}

ThemeService::ThemeService(EventBus* events) : events_(events) {}

bool ThemeService::RegisterTheme(lua_State* L, int index, std::string* error) {
  auto fail = [error](std::string message) {
    if (error) *error = std::move(message);
    return false;
  };
  if (!lua_checkstack(L, 8)) return fail("stack overflow (not enough Lua stack space for a theme)");
  index = index < 0 && index > LUA_REGISTRYINDEX ? lua_gettop(L) + index + 1 : index;
  Registration reg;
  const int base = lua_gettop(L);
  lua_pushcfunction(L, &RegisterProtected);
  lua_pushlightuserdata(L, &reg);
  lua_pushvalue(L, index);
  if (lua_pcall(L, 2, 0, 0) != 0) {
    std::string message = lua_type(L, -1) == LUA_TSTRING ? std::string(StringAt(L, -1)) : "Unknown exception";
    lua_settop(L, base);
    return fail(std::move(message));
  }
  lua_settop(L, base);
  if (!reg.fault.empty()) return fail(std::move(reg.fault));
  const std::string name = reg.theme.name;
  themes_[name] = std::move(reg.theme);
  LogInfo("theme registered: " + name);
  return true;
}

bool ThemeService::RegisterTheme(const LuaRef& declaration, std::string* error) {
  lua_State* L = declaration.state();
  if (L == nullptr) {
    if (error) *error = "theme: missing meta table";
    return false;
  }
  declaration.Push(L);
  bool ok = RegisterTheme(L, -1, error);
  lua_pop(L, 1);
  return ok;
}

bool ThemeService::HasTheme(const std::string& name) const { return themes_.count(name) > 0; }

const Theme* ThemeService::FindTheme(const std::string& name) const {
  auto it = themes_.find(name);
  return it == themes_.end() ? nullptr : &it->second;
}

bool ThemeService::ApplyTheme(const std::string& name, float scale) {
  auto it = themes_.find(name);
  if (it == themes_.end()) {
    LogWarn("unknown theme: " + name);
    return false;
  }
  const Theme& theme = it->second;
  current_ = name;
  ApplyWorkbenchStyle(1.0f);
  ImGuiStyle& style = ImGui::GetStyle();
  DockTree* dock = DockTree::Current();
  if (dock) {
    // The dock tree's colours are part of the base look: a fresh tree holds their defaults.
    const DockTree defaults;
    for (int i = 0; i < DockCol_COUNT; ++i) dock->Colors[i] = defaults.Colors[i];
  }
  for (const auto& [key, color] : theme.imgui_colors) {
    ThemeColorSlot slot;
    if (!LookupImGuiColor(key, slot)) continue;
    if (slot.target == ThemeColorSlot::Target::ImGui) {
      style.Colors[slot.index] = color;
    } else if (dock) {
      dock->Colors[slot.index] = color;
    }
  }
  if (theme.style.valid()) ApplyStyleTable(theme.style.state(), theme.style, style);
  // An infinite factor would make every size infinite; it counts like the other factors
  // that cannot scale.
  if (std::isfinite(scale) && scale > 0.0f && scale != 1.0f) style.ScaleAllSizes(scale);
  if (events_) events_->Publish("theme.changed", nlohmann::json{{"name", name}});
  LogInfo("theme applied: " + name);
  return true;
}

void ThemeService::ReleaseLuaReferences() {
  for (auto& [name, theme] : themes_) theme.style.Reset();
}

ImVec4 ThemeService::TokenColour(const std::string& role, const ImVec4& fallback) const {
  const Theme* active = FindTheme(current_);
  if (!active) return fallback;
  const auto found = active->token_colors.find(role);
  return found == active->token_colors.end() ? fallback : found->second;
}

uint8_t ThemeService::TokenStyle(const std::string& role) const {
  const Theme* active = FindTheme(current_);
  if (!active) return 0;
  const auto found = active->token_styles.find(role);
  return found == active->token_styles.end() ? 0 : static_cast<uint8_t>(found->second);
}

}  // namespace drelk
