// The `ui` member `markdown`: options become the render's style, the state table carries the
// outline, the heading to scroll to and the scroll fraction. Plug-in callbacks run in
// protected calls; their failures are drawn (after_code) or logged (on_link), never raised.
#include <cmath>
#include <string>

#include "base/FrameScheduler.h"
#include "base/Logger.h"
#include "editor/CodeHighlighter.h"
#include "imgui_internal.h"
#include "script/LuaRef.h"
#include "script/LuaState.h"
#include "lua/api/UiFamily.h"
#include "lua/api/UiState.h"
#include "ui/fonts/FontManager.h"
#include "ui/markdown/MarkdownRenderer.h"
#include "ui/markdown/MarkdownStyle.h"
#include "ui/themes/ThemeService.h"

extern "C" {
#include <lauxlib.h>
}

namespace drelk {
namespace {

using markdown::MarkdownStyle;

// The message of the error on top of the stack, popped; an error without text is named, so a
// failing callback never draws or logs an empty message.
std::string PopError(lua_State* L) {
  std::string text = LuaFailureText(L, -1);
  lua_pop(L, 1);
  return text;
}

void ReadNumber(lua_State* L, int options, const char* key, float& field) {
  lua_getfield(L, options, key);
  if (lua_type(L, -1) == LUA_TNUMBER) field = static_cast<float>(lua_tonumber(L, -1));
  lua_pop(L, 1);
}

void ReadBool(lua_State* L, int options, const char* key, bool& field) {
  lua_getfield(L, options, key);
  if (lua_type(L, -1) == LUA_TBOOLEAN) field = lua_toboolean(L, -1) != 0;
  lua_pop(L, 1);
}

void ReadColour(lua_State* L, int colours, const char* key, ImU32& field) {
  lua_getfield(L, colours, key);
  ImVec4 colour;
  if (lua_type(L, -1) == LUA_TSTRING && ParseHexColor(lua_tostring(L, -1), colour))
    field = ImGui::ColorConvertFloat4ToU32(colour);
  lua_pop(L, 1);
}

void ApplyOptions(lua_State* L, int options, MarkdownStyle& style) {
  style.preserve_line_breaks = StateString(L, options, "line_breaks") == "preserve";
  if (StateString(L, options, "selection") == "text") style.selection_mode = markdown::SelectionMode::Text;
  if (StateString(L, options, "text_align") == "right") style.text_align = markdown::TextAlign::Right;
  lua_getfield(L, options, "colors");
  if (lua_type(L, -1) == LUA_TTABLE) {
    const int colours = lua_gettop(L);
    ReadColour(L, colours, "code", style.code_color);
    ReadColour(L, colours, "bold", style.bold_color);
    ReadColour(L, colours, "italic", style.italic_color);
    ReadColour(L, colours, "heading", style.heading_color);
    ReadColour(L, colours, "link", style.link_color);
    ReadColour(L, colours, "code_bg", style.code_bg_color);
    ReadColour(L, colours, "quote", style.quote_color);
  }
  lua_pop(L, 1);
  lua_getfield(L, options, "heading_scales");
  if (lua_type(L, -1) == LUA_TTABLE)
    for (int i = 1; i <= 6; ++i) {
      lua_rawgeti(L, -1, i);
      if (lua_type(L, -1) == LUA_TNUMBER) style.heading_scales[static_cast<std::size_t>(i) - 1] = static_cast<float>(lua_tonumber(L, -1));
      lua_pop(L, 1);
    }
  lua_pop(L, 1);
  ReadBool(L, options, "heading_spacing", style.heading_spacing);
  ReadBool(L, options, "para_spacing", style.para_spacing);
  lua_getfield(L, options, "code_padding");
  if (lua_type(L, -1) == LUA_TTABLE) {
    lua_rawgeti(L, -1, 1);
    if (lua_type(L, -1) == LUA_TNUMBER) style.code_padding.x = static_cast<float>(lua_tonumber(L, -1));
    lua_pop(L, 1);
    lua_rawgeti(L, -1, 2);
    if (lua_type(L, -1) == LUA_TNUMBER) style.code_padding.y = static_cast<float>(lua_tonumber(L, -1));
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  ReadNumber(L, options, "table_pad_x", style.table_pad_x);
  ReadNumber(L, options, "table_pad_y", style.table_pad_y);
  ReadNumber(L, options, "table_min_column_width", style.table_min_column_width);
  ReadNumber(L, options, "code_line_height", style.code_line_height);
  ReadNumber(L, options, "line_height", style.line_height);
  ReadNumber(L, options, "paragraph_gap", style.paragraph_gap);
  ReadNumber(L, options, "heading_before", style.heading_before);
  ReadNumber(L, options, "heading_after", style.heading_after);
  ReadNumber(L, options, "code_rounding", style.code_rounding);
  ReadNumber(L, options, "bullet_indent", style.bullet_indent);
  ReadNumber(L, options, "quote_indent", style.quote_indent);
  ReadNumber(L, options, "wrap_width", style.wrap_width);
  lua_getfield(L, options, "after_code");
  if (IsUiCallable(L, -1)) {
    const LuaRef fn = LuaRef::FromStack(L, -1);
    style.after_code = [L, fn](const std::string& language, const std::string& code) {
      fn.Push(L);
      lua_pushlstring(L, language.data(), language.size());
      lua_pushlstring(L, code.data(), code.size());
      if (lua_pcall(L, 2, 0, 0) != 0) {
        const std::string message = PopError(L);
        ImGui::TextDisabled("%s", message.c_str());
      }
    };
  }
  lua_pop(L, 1);
  lua_getfield(L, options, "on_link");
  if (IsUiCallable(L, -1)) {
    const LuaRef fn = LuaRef::FromStack(L, -1);
    style.on_link = [L, fn](const std::string& target) {
      fn.Push(L);
      lua_pushlstring(L, target.data(), target.size());
      if (lua_pcall(L, 1, 1, 0) != 0) {
        // Escaped: a line feed in the plug-in's message would forge a record of its own.
        LogWarn("markdown on_link: " + EscapeLogText(PopError(L)));
        return false;
      }
      const bool handled = lua_type(L, -1) == LUA_TBOOLEAN && lua_toboolean(L, -1) != 0;
      lua_pop(L, 1);
      return handled;
    };
  }
  lua_pop(L, 1);
}

// markdown(text, options?, state?); upvalues: font manager, frame scheduler, highlighter handle
int Markdown(lua_State* L) {
  const UiArgs args(L, "markdown", "text: string, options?: table, state?: table");
  const std::string text(args.String(1));
  const bool hasOptions = lua_type(L, 2) == LUA_TTABLE;
  const bool hasState = lua_type(L, 3) == LUA_TTABLE;
  const auto* fonts = UpvalueService<const FontManager>(L, 1);
  auto* scheduler = UpvalueService<FrameScheduler>(L, 2);
  markdown::CodeHighlighter* highlighter = UiHighlighterUpvalue(L, 3);

  MarkdownStyle style = markdown::DefaultMarkdownStyle();
  style.bold_font = fonts != nullptr ? fonts->uiBold : nullptr;
  style.italic_font = fonts != nullptr ? fonts->uiItalic : nullptr;
  style.code_highlighter = highlighter;
  if (hasOptions) ApplyOptions(L, 2, style);

  markdown::MarkdownOutline outline;
  bool changed = false;
  if (hasState) {
    changed = StateString(L, 3, "source") != text;
    if (!changed)
      if (const std::optional<double> target = StateNumber(L, 3, "target");
          target && std::isfinite(*target) && *target >= 1.0 && std::trunc(*target) == *target &&
          *target <= static_cast<double>(text.size()))
        outline.scroll_target = static_cast<uint64_t>(*target);
  }
  markdown::MarkdownRenderer(text, fonts != nullptr ? fonts->editorRegular : nullptr, &style,
                             hasState ? &outline : nullptr);
  if (!hasState) return 0;

  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float maximum = window->ScrollMax.y;
  double ratio = maximum > 0.0f ? window->Scroll.y / maximum : 0.0;
  if (outline.scroll_target == 0 && !changed)
    if (const std::optional<double> wanted = StateNumber(L, 3, "scroll_target")) {
      if (std::isfinite(*wanted)) {
        ratio = std::clamp(*wanted, 0.0, 1.0);
        ImGui::SetScrollY(window, static_cast<float>(ratio * maximum));
        if (scheduler != nullptr) scheduler->RequestRedraw();
      }
      SetStateNil(L, 3, "scroll_target");
    }
  lua_pushnumber(L, ratio);
  lua_setfield(L, 3, "scroll_ratio");
  lua_pushnumber(L, maximum);
  lua_setfield(L, 3, "scroll_maximum");
  lua_createtable(L, static_cast<int>(outline.headings.size()), 0);
  for (std::size_t i = 0; i < outline.headings.size(); ++i) {
    const markdown::MarkdownHeading& heading = outline.headings[i];
    lua_createtable(L, 0, 3);
    lua_pushlstring(L, heading.text.data(), heading.text.size());
    lua_setfield(L, -2, "title");
    lua_pushinteger(L, heading.level);
    lua_setfield(L, -2, "level");
    lua_pushinteger(L, static_cast<lua_Integer>(heading.ordinal));
    lua_setfield(L, -2, "offset");
    lua_rawseti(L, -2, static_cast<int>(i) + 1);
  }
  lua_setfield(L, 3, "headings");
  SetStateInteger(L, 3, "active", static_cast<lua_Integer>(outline.active));
  SetStateString(L, 3, "source", text);
  if (!changed) {
    SetStateNil(L, 3, "target");
    if (outline.scroll_target != 0 && scheduler != nullptr) scheduler->RequestRedraw();
  } else if (scheduler != nullptr) {
    scheduler->RequestRedraw();
  }
  return 0;
}

}  // namespace

void AddUiMarkdownMembers(UiMemberDefs& defs) {
  defs.push_back({"markdown", &UiEntry<Markdown>, UiUpvalue::FontsSchedulerHighlighter});
}

}  // namespace drelk
