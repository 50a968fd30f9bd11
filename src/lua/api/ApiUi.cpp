// The global `ui`: the table plug-in views draw with. InstallUi fills it group by group in the
// order of kUiMemberNames; this file holds the family's shared checks and its general-purpose
// members (clipboard, guarded calls, mounted panels, icons, frame counter, colours).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
}

#include "imgui.h"
#include "script/LuaRef.h"
#include "script/Sol.h"
#include "lua/api/ApiInstallers.h"
#include "lua/api/FrameScope.h"
#include "lua/api/UiFamily.h"
#include "editor/CodeHighlighter.h"
#include "ui/fonts/IconFont.h"
#include "ui/themes/ThemeService.h"
#include "ui/workbench/PluginUiGuard.h"

namespace drelk {

namespace {

// An index past the last argument reads "no value", which tells a missing argument from an
// explicit nil.
const char* ReceivedType(lua_State* L, int index) {
  return lua_type(L, index) == LUA_TNONE ? "no value" : lua_typename(L, lua_type(L, index));
}

}  // namespace

// Always throws, so the checks below may go on to use the value after calling it. A nil passed to
// hex reads: bad argument #1 to 'ui.hex' (string expected, got nil); parameters: s: string.
void UiArgs::Fail(int index, const char* expected) const {
  throw UiArgumentError("bad argument #" + std::to_string(index) + " to 'ui." + member_ + "' (" + expected +
                        " expected, got " + ReceivedType(L, index) + "); parameters: " + params_);
}

std::string_view UiArgs::String(int index) const {
  // Tests the exact type because lua_tolstring would accept a number and turn it into a string in
  // place on the stack. The returned view points into Lua's own string and is valid while that
  // string stays on the stack; it may contain zero bytes.
  if (lua_type(L, index) != LUA_TSTRING) Fail(index, "string");
  size_t length = 0;
  const char* text = lua_tolstring(L, index, &length);
  return {text, length};
}

double UiArgs::Number(int index) const {
  // Numeric strings are refused, but NaN and the infinities pass; a member that cannot take them
  // has to check for itself.
  if (lua_type(L, index) != LUA_TNUMBER) Fail(index, "number");
  return lua_tonumber(L, index);
}

lua_Integer UiArgs::Integer(int index) const {
  if (lua_type(L, index) != LUA_TNUMBER) Fail(index, "integer");
  const double value = lua_tonumber(L, index);
  // 3.0 is accepted, while 3.5, NaN and infinity fail. Up to 2^53 in either direction a double
  // holds every whole number exactly, so the cast below loses nothing.
  if (!std::isfinite(value) || std::trunc(value) != value || std::fabs(value) > 9007199254740992.0)
    Fail(index, "integer");
  return static_cast<lua_Integer>(value);
}

void UiArgs::Table(int index) const {
  if (lua_type(L, index) != LUA_TTABLE) Fail(index, "table");
}

// Looser than Table: a userdata with an __index metamethod passes as well, so the caller must read
// it through metamethods and not with raw access.
void UiArgs::TableLike(int index) const {
  if (!IsUiTableLike(L, index)) Fail(index, "table");
}

void UiArgs::Callable(int index) const {
  const int type = lua_type(L, index);
  if (type == LUA_TFUNCTION) return;
  // The metafield is on the stack only when the lookup succeeds, so the pop belongs inside this
  // branch.
  if ((type == LUA_TTABLE || type == LUA_TUSERDATA) && luaL_getmetafield(L, index, "__call")) {
    lua_pop(L, 1);
    return;
  }
  Fail(index, "function");
}

std::optional<std::string_view> UiArgs::OptString(int index) const {
  // A value of the wrong type counts as absent instead of raising, unlike String. The view has the
  // same lifetime as there.
  if (lua_type(L, index) != LUA_TSTRING) return std::nullopt;
  size_t length = 0;
  const char* text = lua_tolstring(L, index, &length);
  return std::string_view(text, length);
}

std::optional<double> UiArgs::OptNumber(int index) const {
  if (lua_type(L, index) != LUA_TNUMBER) return std::nullopt;
  const double value = lua_tonumber(L, index);
  // Treating NaN and infinity as absent spares the callers a check of their own.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

bool UiArgs::OptBool(int index, bool fallback) const {
  // Lua's truthiness does not apply: 1 or "yes" gives the fallback, as nil does.
  if (lua_type(L, index) != LUA_TBOOLEAN) return fallback;
  return lua_toboolean(L, index) != 0;
}

// Accepts a hex string or a list of up to four channels and answers false for anything else,
// without raising. { 1.5, -1 } becomes 1, 0, 0, 1: the values are clamped, blue keeps its default
// of 0 and alpha its default of 1.
bool ReadColor(lua_State* L, int index, ImVec4& color) {
  const int type = lua_type(L, index);
  if (type == LUA_TSTRING) {
    size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    return ParseHexColor(std::string_view(text, length), color);
  }
  if (type != LUA_TTABLE) return false;
  index = lua_absindex(L, index);
  float channels[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  for (int i = 0; i < 4; ++i) {
    lua_rawgeti(L, index, i + 1);
    const int elementType = lua_type(L, -1);
    const double value = lua_tonumber(L, -1);
    lua_pop(L, 1);
    if (elementType == LUA_TNIL) continue;
    // A numeric string is refused although lua_tonumber could read it. NaN must be caught before
    // the clamp, which would let it through.
    if (elementType != LUA_TNUMBER || !std::isfinite(value)) return false;
    channels[i] = static_cast<float>(std::clamp(value, 0.0, 1.0));
  }
  // Assigned once all the channels are known, so a refused table leaves the caller's colour as it
  // was.
  color = ImVec4(channels[0], channels[1], channels[2], channels[3]);
  return true;
}

// Raises the value on top of the stack, so the message must be pushed beforehand.
int UiRaise(lua_State* L) { return lua_error(L); }

namespace {

// get_clipboard_text()
int GetClipboardText(lua_State* L) {
  const char* text = ImGui::GetCurrentContext() ? ImGui::GetClipboardText() : nullptr;
  // lua_pushstring turns a null pointer into nil; the empty string keeps the result a string even
  // without a context or a clipboard text.
  lua_pushstring(L, text ? text : "");
  return 1;
}

// set_clipboard_text(text)
int SetClipboardText(lua_State* L) {
  const UiArgs args(L, "set_clipboard_text", "text: string");
  const std::string text(args.String(1));
  // The context is tested first because the platform table belongs to it. With no context or no
  // clipboard callback the member answers false instead of raising.
  if (!ImGui::GetCurrentContext() || !ImGui::GetPlatformIO().Platform_SetClipboardTextFn) {
    lua_pushboolean(L, 0);
    return 1;
  }
  ImGui::SetClipboardText(text.c_str());
  lua_pushboolean(L, 1);
  return 1;
}

// guarded(fn, ...)
int Guarded(lua_State* L) {
  const UiArgs args(L, "guarded", "fn: function, ...: any");
  args.Callable(1);
  // The function and its arguments are turned into references because they go to the guard as C++
  // values and not on the Lua stack.
  const LuaRef fn = LuaRef::FromStack(L, 1);
  std::vector<LuaRef> rest;
  const int top = lua_gettop(L);
  rest.reserve(static_cast<std::size_t>(std::max(0, top - 1)));
  // Goes by position up to the top, so nil arguments keep their place: guarded(fn, nil, 3) passes
  // on two arguments.
  for (int i = 2; i <= top; ++i) rest.push_back(LuaRef::FromStack(L, i));
  const std::string message = PluginUiGuard::RunViewNode(fn, rest);
  // An empty message means success. Both branches push two values, true and nil or false and the
  // message, to match the fixed return count.
  if (message.empty()) {
    lua_pushboolean(L, 1);
    lua_pushnil(L);
  } else {
    lua_pushboolean(L, 0);
    lua_pushlstring(L, message.data(), message.size());
  }
  return 2;
}

constexpr float kDefaultPanelPadding = 8.0f;
constexpr float kMaxPanelPadding = 4096.0f;

float PanelPadding(const UiArgs& args, int index) {
  const std::optional<double> value = args.OptNumber(index);
  // Zero, negative, missing and non-finite values all give the default, so a padding of 0 means 8
  // and not none. Large values are capped: 10000 becomes 4096.
  if (!value || !(*value > 0.0)) return kDefaultPanelPadding;
  return static_cast<float>(std::min(*value, static_cast<double>(kMaxPanelPadding)));
}

// plugin_panel(body, no_padding?, padding_x?, padding_y?, padding_owner?)
int PluginPanel(lua_State* L) {
  const UiArgs args(L, "plugin_panel",
                    "body: function, no_padding?: boolean, padding_x?: number, padding_y?: number, "
                    "padding_owner?: string");
  args.Callable(1);
  const bool noPadding = args.OptBool(2, false);
  const float padX = PanelPadding(args, 3);
  const float padY = PanelPadding(args, 4);
  // A value that is not a string falls back to "panel", whereas an unknown string is answered with
  // a message below.
  const std::string_view owner = args.OptString(5).value_or("panel");
  if (owner != "panel" && owner != "child") {
    // The problem comes back as the result string, the same way as a message from the mounted
    // panel, and the body is not run. An argument that is not callable raises instead.
    lua_pushliteral(L, "plugin_panel: padding owner must be panel or child");
    return 1;
  }
  const std::string message =
      PluginUiGuard::RunMountedPanel(LuaRef::FromStack(L, 1), noPadding, padX, padY, owner == "child");
  lua_pushlstring(L, message.data(), message.size());
  return 1;
}

// icon(name); upvalue 1: the icon font
int Icon(lua_State* L) {
  const UiArgs args(L, "icon", "name: string");
  const std::string name(args.String(1));
  // The font comes from the upvalue that PushUpvalues adds for this member. A missing font and an
  // unknown name both give nil, so a view can fall back to text.
  const auto* icons = UpvalueService<const IconFont>(L, 1);
  if (icons == nullptr || !icons->HasIcon(name)) {
    lua_pushnil(L);
    return 1;
  }
  const std::string glyph = icons->IconText(name);
  lua_pushlstring(L, glyph.data(), glyph.size());
  return 1;
}

// icon_size()
int IconSize(lua_State* L) {
  // Derived from the current font size and rounded to whole pixels, at least 1. A font size of 16
  // gives 16 / 1.33 * 1.2307693, about 14.8, hence 15.
  PushFloat(L, std::max(1.0f, std::round(ImGui::GetFontSize() / 1.33f * 1.2307693f)));
  return 1;
}

// frame_count()
int FrameCount(lua_State* L) {
  lua_pushinteger(L, ImGui::GetCurrentContext() ? ImGui::GetFrameCount() : 0);
  return 1;
}

// rgba(r, g, b, a?): the numbers as given, no clamping; ReadColor clamps when a widget reads it.
int Rgba(lua_State* L) {
  const UiArgs args(L, "rgba", "r: number, g: number, b: number, a?: any");
  const double channels[3] = {args.Number(1), args.Number(2), args.Number(3)};
  // An alpha of any other type becomes 1.0 without an error, while r, g and b must be numbers.
  // rgba(2, 0, 0) gives { 2, 0, 0, 1 }.
  const double alpha = lua_type(L, 4) == LUA_TNUMBER ? lua_tonumber(L, 4) : 1.0;
  lua_createtable(L, 4, 0);
  for (int i = 0; i < 3; ++i) {
    lua_pushnumber(L, channels[i]);
    lua_rawseti(L, -2, i + 1);
  }
  lua_pushnumber(L, alpha);
  lua_rawseti(L, -2, 4);
  return 1;
}

// hex(s)
int Hex(lua_State* L) {
  const UiArgs args(L, "hex", "s: string");
  ImVec4 color;
  // Text that does not parse gives nil, whereas an argument that is not a string raises in String.
  if (!ParseHexColor(args.String(1), color)) {
    lua_pushnil(L);
    return 1;
  }
  const float channels[4] = {color.x, color.y, color.z, color.w};
  lua_createtable(L, 4, 0);
  for (int i = 0; i < 4; ++i) {
    PushFloat(L, channels[i]);
    lua_rawseti(L, -2, i + 1);
  }
  return 1;
}

}  // namespace

// Each name must also stand in kUiMemberNames, or PushUiTable throws. Icon is the one member here
// that asks for an upvalue, which it reads at index 1.
void AddUiFrameMembers(UiMemberDefs& defs) {
  defs.insert(defs.end(), {
                              {"get_clipboard_text", &UiEntry<GetClipboardText>},
                              {"set_clipboard_text", &UiEntry<SetClipboardText>},
                              {"guarded", &UiEntry<Guarded>},
                              {"plugin_panel", &UiEntry<PluginPanel>},
                              {"icon", &UiEntry<Icon>, UiUpvalue::IconFont},
                              {"icon_size", &UiEntry<IconSize>},
                              {"frame_count", &UiEntry<FrameCount>},
                              {"rgba", &UiEntry<Rgba>},
                              {"hex", &UiEntry<Hex>},
                          });
}

namespace {

// The name under which the metatable is registered in the Lua state. Creation and the later type
// test must use the same one.
constexpr const char* kHighlighterHandle = "drelk.ui.highlighter";

using HighlighterHandle = std::shared_ptr<markdown::CodeHighlighter>;

int CollectHighlighterHandle(lua_State* L) {
  // Runs the destructor by hand to give up this share of the highlighter; the memory itself
  // belongs to Lua and must not be freed here.
  static_cast<HighlighterHandle*>(lua_touserdata(L, 1))->~HighlighterHandle();
  return 0;
}

// A full userdata holding one more share of the highlighter, released by the collector.
void PushHighlighterHandle(lua_State* L, const HighlighterHandle& highlighter) {
  new (lua_newuserdata(L, sizeof(HighlighterHandle))) HighlighterHandle(highlighter);
  // Returns non-zero only when the metatable is new, so __gc is set once per Lua state. In both
  // cases the metatable is on the stack for lua_setmetatable.
  if (luaL_newmetatable(L, kHighlighterHandle)) {
    lua_pushcfunction(L, &CollectHighlighterHandle);
    lua_setfield(L, -2, "__gc");
  }
  lua_setmetatable(L, -2);
}

// Pushes the member's upvalues; answers how many.
int PushUpvalues(lua_State* L, UiUpvalue upvalue, const UiServices& services) {
  const void* service = nullptr;
  switch (upvalue) {
    case UiUpvalue::None: return 0;
    case UiUpvalue::IconsAndTextures:
      lua_pushlightuserdata(L, const_cast<IconFont*>(services.icon_font));
      lua_pushlightuserdata(L, const_cast<TextureCache*>(services.textures));
      return 2;
    case UiUpvalue::TexturesAndBuffers:
      lua_pushlightuserdata(L, const_cast<TextureCache*>(services.textures));
      // Without a buffer source of its own the caller gets the native one, so this upvalue is not
      // null.
      lua_pushlightuserdata(L, const_cast<UiBufferSource*>(services.buffers ? services.buffers : &NativeBufferSource()));
      return 2;
    case UiUpvalue::HighlighterAndScheduler:
      PushHighlighterHandle(L, services.highlighter);
      lua_pushlightuserdata(L, services.scheduler);
      return 2;
    case UiUpvalue::FontsSchedulerHighlighter:
      lua_pushlightuserdata(L, const_cast<FontManager*>(services.fonts));
      lua_pushlightuserdata(L, services.scheduler);
      PushHighlighterHandle(L, services.highlighter);
      return 3;
    // The cases with a single service only choose the pointer and share the push below. A null
    // service is pushed as a null light userdata, so the upvalue still exists and the member can
    // test it.
    case UiUpvalue::IconFont: service = services.icon_font; break;
    case UiUpvalue::Textures: service = services.textures; break;
    case UiUpvalue::Fonts: service = services.fonts; break;
    case UiUpvalue::Scheduler: service = services.scheduler; break;
    case UiUpvalue::DataTableWarnings: PushDataTableWarnings(L); return 1;
  }
  lua_pushlightuserdata(L, const_cast<void*>(service));
  return 1;
}

// Members that read settings or build values and never touch the current window; every
// other member draws or reads the window and needs a frame in progress.
bool NeedsFrame(const char* name) {
  static constexpr const char* kFrameless[] = {
      "get_clipboard_text", "set_clipboard_text", "guarded", "plugin_panel", "icon", "icon_size", "frame_count",
      "rgba", "hex", "display_scale", "style_color", "font_size", "get_font_size", "set_font_size",
  };
  // A name missing from the list counts as needing a frame, so a new member is guarded unless it
  // is entered there.
  for (const char* frameless : kFrameless)
    if (std::strcmp(frameless, name) == 0) return false;
  return true;
}

// Upvalue 1: the member. Outside a frame the member is not entered at all.
int FrameGuard(lua_State* L) {
  if (!InsideFrame()) {
    lua_pushstring(L, kOutsideFrameMessage);
    return lua_error(L);
  }
  // Puts the member beneath its arguments: a, b becomes member, a, b, and the call takes three
  // slots less one as its argument count. The call consumes them all, so whatever is on the stack
  // afterwards is a result.
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
  return lua_gettop(L);
}

}  // namespace

markdown::CodeHighlighter* UiHighlighterUpvalue(lua_State* L, int upvalue) {
  // Tests the metatable, so an upvalue of another kind gives null instead of a wrong cast. The
  // pointer is borrowed: the share in the closure's upvalue keeps it valid, and the caller must
  // not delete it.
  auto* handle = static_cast<HighlighterHandle*>(luaL_testudata(L, lua_upvalueindex(upvalue), kHighlighterHandle));
  return handle != nullptr ? handle->get() : nullptr;
}

bool IsUiTableLike(lua_State* L, int index) {
  const int type = lua_type(L, index);
  if (type == LUA_TTABLE) return true;
  // A failed lookup pushes nothing, so this early return leaves the stack balanced; the found
  // field is popped below.
  if (type != LUA_TUSERDATA || !luaL_getmetafield(L, index, "__index")) return false;
  lua_pop(L, 1);
  return true;
}

// Applies the same test as UiArgs::Callable but answers instead of throwing.
bool IsUiCallable(lua_State* L, int index) {
  const int type = lua_type(L, index);
  if (type == LUA_TFUNCTION) return true;
  if ((type == LUA_TTABLE || type == LUA_TUSERDATA) && luaL_getmetafield(L, index, "__call")) {
    lua_pop(L, 1);
    return true;
  }
  return false;
}

// Leaves the finished table on top of the stack and returns the names in the order they were set.
// The declarations are first sorted into slots by kUiMemberNames, so the order of the Add calls
// does not affect the result.
std::vector<std::string> PushUiTable(lua_State* L, const UiServices& services) {
  UiMemberDefs defs;
  AddUiFrameMembers(defs);
  AddUiTextMembers(defs);
  AddUiLayoutMembers(defs);
  AddUiStackMembers(defs);
  AddUiQueryMembers(defs);
  AddUiDrawListMembers(defs);
  AddUiCanvasInputMembers(defs);
  AddUiTreeMembers(defs);
  AddUiPopupMembers(defs);
  AddUiImageMembers(defs);
  AddUiImageBufferMembers(defs);
  AddUiCanvasMembers(defs);
  AddUiWidgetMembers(defs);
  AddUiInputMembers(defs);
  AddUiChoiceMembers(defs);
  AddUiMarkdownMembers(defs);
  // The slots point into defs, which therefore must not grow after this line.
  std::vector<const UiMemberDef*> slots(kUiMemberNames.size(), nullptr);
  for (const UiMemberDef& def : defs) {
    std::size_t at = 0;
    while (at < kUiMemberNames.size() && std::strcmp(kUiMemberNames[at], def.name) != 0) ++at;
    // Unknown and doubly declared names are programming errors and throw here, before anything has
    // been pushed on the Lua stack.
    if (at == kUiMemberNames.size()) throw std::logic_error(std::string("ui member not in the list: ") + def.name);
    if (slots[at] != nullptr) throw std::logic_error(std::string("ui member declared twice: ") + def.name);
    slots[at] = &def;
  }
  std::vector<std::string> order;
  order.reserve(defs.size());
  lua_newtable(L);
  for (const UiMemberDef* def : slots) {
    // A listed name without a declaration is skipped, so it is missing from both the table and the
    // returned order.
    if (def == nullptr) continue;
    // PushUpvalues runs as an argument, hence before the closure is made, and leaves the upvalues
    // on top where lua_pushcclosure takes them.
    lua_pushcclosure(L, def->fn, PushUpvalues(L, def->upvalue, services));
    // The member just pushed becomes upvalue 1 of the guard, and the guard is what ends up in the
    // table.
    if (NeedsFrame(def->name)) lua_pushcclosure(L, &FrameGuard, 1);
    lua_setfield(L, -2, def->name);
    order.emplace_back(def->name);
  }
  return order;
}

void InstallUi(sol::state_view lua, const IconFont* icon_font, const TextureCache* textures, const FontManager* fonts,
               FrameScheduler* scheduler, const LanguageRegistry* languages, const ThemeService* theme) {
  lua_State* L = lua.lua_state();
  // The one highlighter of the run, made just before the first member that colours code.
  auto highlighter = std::make_shared<markdown::CodeHighlighter>(languages, theme, fonts);
  // The null buffer source selects the native one in PushUpvalues. Each member that colours code
  // receives its own share of the highlighter, so it lives as long as one of them does.
  PushUiTable(L, UiServices{icon_font, textures, fonts, scheduler, nullptr, std::move(highlighter)});
  // The reference takes hold of the table before the pop, so the stack is balanced again and the
  // table stays reachable until it is stored as the global.
  const LuaRef table = LuaRef::FromStack(L, -1);
  lua_pop(L, 1);
  SetGlobal(L, "ui", table);
}

void SetGlobal(lua_State* L, const char* name, const LuaRef& value) {
  value.Push(L);
  lua_setglobal(L, name);
}

}  // namespace drelk
