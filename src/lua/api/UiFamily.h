#pragma once
// What the groups of the `ui` family share: the list of member names in registration order,
// the table builder that keeps to it, the argument checks every member makes before it draws,
// the colour reader and the entry wrapper that turns host exceptions into Lua errors. The
// members are plain Lua C functions: the family binds over a hundred of them, and keeping the
// binding's templates out keeps these files light.
#include <array>
#include <cstdint>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "imgui.h"
#include "script/LuaRef.h"

extern "C" {
#include <lua.h>
}

namespace drelk {

class FrameScheduler;
class IconFont;
class LanguageRegistry;
class TextureCache;
class ThemeService;
struct FontManager;
namespace markdown {
class CodeHighlighter;
}

// Every member of the family, in the order the table is filled.
inline constexpr std::array<const char*, 111> kUiMemberNames = {
    // clipboard, guarded calls, mounted panels, icons, frame counter, colours
    "get_clipboard_text", "set_clipboard_text", "guarded", "plugin_panel", "icon", "icon_size", "frame_count", "rgba",
    "hex",
    // text, progress bar, buttons, checkbox
    "text", "text_disabled", "text_colored", "text_wrapped", "text_wrapped_colored", "progress_bar", "button",
    "small_button", "checkbox",
    // single-line input
    "input_text", "focus_next_item", "pin_input",
    // focus queries and rich text input
    "window_focused", "clear_input_focus", "input_text_enter", "input_text_multiline",
    // choices
    "combo", "selectable",
    // images
    "image", "image_viewer", "image_buffer",
    // canvas input
    "pointer", "claim_wheel", "scroll", "set_scroll", "set_mouse_cursor", "invisible_button", "is_item_active",
    "window_hovered", "focus_window", "display_scale", "style_color", "dl_line",
    "image_compare",
    // tree and selectable rows with icons
    "tree_label_spacing", "tree_node_icon", "selectable_icon",
    // layout and containers
    "separator", "splitter", "same_line", "spacing", "set_window_font_scale", "dummy", "indent", "unindent",
    "begin_child", "end_child", "tree_node", "tooltip", "tree_pop", "begin_tab_bar", "end_tab_bar", "begin_tab_item",
    "end_tab_item",
    // style and ID stacks
    "push_style_color", "pop_style_color", "push_style_var", "pop_style_var", "push_id", "pop_id",
    // item and window queries
    "is_item_hovered", "drag_drop_item", "is_rect_hovered", "is_item_clicked", "is_item_double_clicked",
    "key_pressed", "window_width", "window_height", "content_width", "content_height", "item_rect",
    "set_cursor_screen_pos", "get_cursor_screen_pos", "calc_text_size",
    // font stack
    "push_font", "pop_font", "push_font_scale",
    // composite widgets
    "data_table", "chart", "terminal",
    // font size
    "font_size", "set_font_size", "get_font_size",
    "markdown",
    // virtual rows, scrolling, overlays, menus, popups
    "virtual_rows", "get_scroll_y", "get_scroll_max_y", "set_scroll_here_y", "begin_overlay", "end_overlay",
    "menu_item", "open_popup", "begin_popup", "begin_popup_modal", "end_popup", "close_current_popup",
    // draw-list channels and rectangles
    "dl_split", "dl_channel", "dl_merge", "dl_rect_filled", "dl_rect",
    "canvas",
};

// The bytes of a buffer that image_buffer shows: the native bridge's byte buffers in the
// program, a userdata of their own in tests. `read` fills `out` and answers true for a value
// it accepts; it never raises.
struct UiBufferBytes {
  uint64_t serial = 0;
  const unsigned char* data = nullptr;
  uint64_t size = 0;
};
struct UiBufferSource {
  bool (*read)(lua_State* L, int index, UiBufferBytes& out);
};
// The native bridge's buffers.
const UiBufferSource& NativeBufferSource();

// The services the members reach; each is owned by the application and may be null.
struct UiServices {
  const IconFont* icon_font = nullptr;
  const TextureCache* textures = nullptr;
  const FontManager* fonts = nullptr;
  FrameScheduler* scheduler = nullptr;
  const UiBufferSource* buffers = nullptr;  // null: NativeBufferSource()
  // The one highlighter of the run; the members that colour code keep it alive.
  std::shared_ptr<markdown::CodeHighlighter> highlighter{};
};

// What a member closes over: nothing, or services as light userdata (IconsAndTextures: the
// icon font as upvalue 1, the texture cache as upvalue 2; TexturesAndBuffers: the texture
// cache as upvalue 1, the buffer source as upvalue 2). DataTableWarnings: a new warning
// set of the data table's own, made when the member is bound.
// HighlighterAndScheduler: the highlighter handle (a full userdata) as upvalue 1, the frame
// scheduler as upvalue 2.
// FontsSchedulerHighlighter: the font manager, the frame scheduler and the highlighter handle.
enum class UiUpvalue {
  None,
  IconFont,
  Textures,
  Fonts,
  Scheduler,
  IconsAndTextures,
  TexturesAndBuffers,
  DataTableWarnings,
  HighlighterAndScheduler,
  FontsSchedulerHighlighter
};

// One member as a group declares it; the table is filled in list order whatever the order
// of the declarations.
struct UiMemberDef {
  const char* name;
  lua_CFunction fn;
  UiUpvalue upvalue = UiUpvalue::None;
};
using UiMemberDefs = std::vector<UiMemberDef>;

// The family's argument error; its text reaches the script as the Lua error message.
class UiArgumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The argument checks of one call. `member` is the Lua name, `params` the member's whole
// parameter list as scripts read it ("label: string, state: table, width?: number").
// Required checks throw UiArgumentError naming the position, the expected and the received
// type and the list; optional reads never throw and give nothing for another type.
class UiArgs {
 public:
  UiArgs(lua_State* L, const char* member, const char* params) : L(L), member_(member), params_(params) {}

  std::string_view String(int index) const;
  double Number(int index) const;
  // A number with an integral value.
  lua_Integer Integer(int index) const;
  void Table(int index) const;
  // A table, or a userdata indexed like one (with __index).
  void TableLike(int index) const;
  // A function, or a table or userdata with a __call metamethod.
  void Callable(int index) const;

  std::optional<std::string_view> OptString(int index) const;
  // A number that is finite; NaN and the infinities count as absent.
  std::optional<double> OptNumber(int index) const;
  bool OptBool(int index, bool fallback) const;
  bool IsTable(int index) const { return lua_type(L, index) == LUA_TTABLE; }

  [[noreturn]] void Fail(int index, const char* expected) const;

  lua_State* const L;

 private:
  const char* member_;
  const char* params_;
};

// The family's colour reader: a hex string ("#RGB", "#RRGGBB", "#RRGGBBAA") or a table whose
// elements 1..4 are finite numbers (absent ones keep 0, 0, 0, 1; values clamped to 0..1).
// On success overwrites `color`; on failure leaves it as it was.
bool ReadColor(lua_State* L, int index, ImVec4& color);

// Numbers that reach ImGui's layout state (cursor, sizes, spacing): a NaN or an infinity
// would poison the window's scroll and content size for later frames, so it takes the
// member's default, and magnitudes stop at a million pixels.
inline constexpr double kMaxLayoutMagnitude = 1000000.0;
inline float UiLayoutClamp(double value, float fallback) {
  if (!std::isfinite(value)) return fallback;
  return static_cast<float>(value < -kMaxLayoutMagnitude ? -kMaxLayoutMagnitude
                            : value > kMaxLayoutMagnitude ? kMaxLayoutMagnitude
                                                          : value);
}
inline float UiLayoutNumber(const UiArgs& args, int index, float fallback) {
  const std::optional<double> value = args.OptNumber(index);
  return value ? UiLayoutClamp(*value, fallback) : fallback;
}

// Pushes a number exactly as a script should read it back (single precision widened).
inline void PushFloat(lua_State* L, float value) { lua_pushnumber(L, static_cast<lua_Number>(value)); }

// The one way a member is entered: a host exception becomes a Lua error with its text, raised
// only after the member's own C++ frames are gone.
int UiRaise(lua_State* L);
template <int (*Body)(lua_State*)>
int UiEntry(lua_State* L) {
  try {
    return Body(L);
  } catch (const std::exception& ex) {
    // Only host exceptions: a Lua error raised inside the member (a metamethod of a state
    // table) unwinds as a foreign exception and must pass on untouched.
    lua_pushstring(L, ex.what());
  }
  return UiRaise(L);
}

// Pushes a new table with every member the groups declare, bound in list order, and answers
// the names in the order they were bound. A name outside the list, or declared twice, is a
// programming error (std::logic_error). InstallUi publishes the table as the global `ui`.
std::vector<std::string> PushUiTable(lua_State* L, const UiServices& services);

// The groups, each in its own source.
void AddUiFrameMembers(UiMemberDefs& defs);
void AddUiTextMembers(UiMemberDefs& defs);
void AddUiLayoutMembers(UiMemberDefs& defs);
void AddUiStackMembers(UiMemberDefs& defs);
void AddUiQueryMembers(UiMemberDefs& defs);
void AddUiDrawListMembers(UiMemberDefs& defs);
void AddUiCanvasInputMembers(UiMemberDefs& defs);
void AddUiTreeMembers(UiMemberDefs& defs);
void AddUiPopupMembers(UiMemberDefs& defs);
void AddUiImageMembers(UiMemberDefs& defs);
void AddUiImageBufferMembers(UiMemberDefs& defs);
void AddUiCanvasMembers(UiMemberDefs& defs);
void AddUiWidgetMembers(UiMemberDefs& defs);

// Pushes a new, empty data-table warning set (a userdata that frees itself with the state).
void PushDataTableWarnings(lua_State* L);

// A function, or a table or userdata whose metatable has __call.
bool IsUiCallable(lua_State* L, int index);

// A table, or a userdata that indexes like one.
bool IsUiTableLike(lua_State* L, int index);

// A script value holding `value` as a Lua number; the stack is left as it was.
LuaRef MakeIntegerValue(lua_State* L, std::int32_t value);
void AddUiInputMembers(UiMemberDefs& defs);
void AddUiChoiceMembers(UiMemberDefs& defs);
void AddUiMarkdownMembers(UiMemberDefs& defs);

// Publishes `value` as the global `name` of the state (a plain assignment on the globals
// table): the one way a family makes its table reachable.
void SetGlobal(lua_State* L, const char* name, const LuaRef& value);

// The service an upvalue of the running member points at (pushed as light userdata).
template <typename T>
T* UpvalueService(lua_State* L, int upvalue) {
  return static_cast<T*>(lua_touserdata(L, lua_upvalueindex(upvalue)));
}

// The highlighter a member's upvalue handle holds, or null.
markdown::CodeHighlighter* UiHighlighterUpvalue(lua_State* L, int upvalue);

}  // namespace drelk
