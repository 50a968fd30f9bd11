#pragma once
// The colour themes plug-ins declare in Lua, and the one that is laid over the ImGui style of
// the whole workbench. Also home of ParseHexColor, the parser of every colour the interface
// reads as text. Main thread only: declarations are Lua tables and the style belongs to the
// frame loop's ImGui context.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "imgui.h"
#include "script/LuaRef.h"

struct lua_State;

namespace drelk {

class EventBus;

// "#" and 3, 6 or 8 hex digits (#RGB, #RRGGBB, #RRGGBBAA). On success writes the colour
// (components 0..1) and answers true; anything else leaves `color` as it was. Allocates
// nothing: drawing code calls it every frame.
bool ParseHexColor(std::string_view text, ImVec4& color);

// Where a theme colour name lands: an ImGui colour slot, or one of the dock tree's colours
// (the master ImGui has no docking slots; the dock tree keeps those colours).
struct ThemeColorSlot {
  enum class Target { ImGui, Dock };
  Target target = Target::ImGui;
  int index = 0;  // an ImGuiCol_ or a DockCol_ value
};

// Exact, case-sensitive lookup in the table of the 56 colour names a theme may set.
bool LookupImGuiColor(std::string_view name, ThemeColorSlot& slot);

enum class TokenFontStyle : int32_t { Normal = 0, Bold = 1, Italic = 2, BoldItalic = 3 };

struct Theme {
  std::string name;
  std::unordered_map<std::string, ImVec4> imgui_colors;  // keyed by the name as written
  std::unordered_map<std::string, ImVec4> semantic_colors;
  // The declaration's own `style` table, read afresh at every apply so that later changes
  // the plug-in makes show at the next apply. Empty when the theme has none.
  LuaRef style;
  std::unordered_map<std::string, ImVec4> token_colors;
  std::unordered_map<std::string, TokenFontStyle> token_styles;  // keyed by syntax role
};

class ThemeService {
 public:
  // Without an event bus no "theme.changed" is published.
  explicit ThemeService(EventBus* events = nullptr);
  ThemeService(const ThemeService&) = delete;
  ThemeService& operator=(const ThemeService&) = delete;

  // Validates the declaration at `index` of `L`; stores it under meta.name (replacing a
  // theme of that name whole) and logs "theme registered: <name>". On the first fault
  // answers false with its message in `error`, storing nothing. Never raises: a Lua error
  // met while reading the declaration (a raising metamethod) is reported as the message.
  bool RegisterTheme(lua_State* L, int index, std::string* error = nullptr);
  bool RegisterTheme(const LuaRef& declaration, std::string* error = nullptr);

  bool HasTheme(const std::string& name) const;
  const Theme* FindTheme(const std::string& name) const;

  // Resets the style to the workbench base, lays the theme's colours and sizes over it,
  // scales every size by `scale` (only when finite, above 0 and not 1), publishes
  // "theme.changed" {"name"} and logs "theme applied: <name>". False (with the warning
  // "unknown theme: <name>") only for a name not registered; nothing changes then.
  // Needs a current ImGui context.
  bool ApplyTheme(const std::string& name, float scale);

  const std::string& current() const { return current_; }
  // The active theme's colour and font style (0 to 3) of a token role; the fallback, or 0,
  // when no theme is active or it does not name the role.
  ImVec4 TokenColour(const std::string& role, const ImVec4& fallback) const;
  uint8_t TokenStyle(const std::string& role) const;
  const std::unordered_map<std::string, Theme>& themes() const { return themes_; }

  // Drops the references the themes hold into the Lua state; call before the state closes.
  // The themes stay registered, without their style tables.
  void ReleaseLuaReferences();

 private:
  std::unordered_map<std::string, Theme> themes_;
  std::string current_;
  EventBus* events_ = nullptr;
};

}  // namespace drelk
