// The canvas members of `ui`: the input members (a snapshot of the mouse and modifiers, the
// wheel's owner, the window's scroll, the cursor shape, an invisible button, window and style
// queries and a line on the window's draw list) that custom widgets are built from, and
// `canvas`, which calls a plug-in's callback every frame and paints the commands it returns.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "imgui_internal.h"
#include "lua/api/UiFamily.h"
#include "script/LuaState.h"
#include "ui/themes/ThemeService.h"
#include "ui/widgets/CanvasPainter.h"

namespace drelk {
namespace {

constexpr float kMaxButtonSide = 100000.0f;

// Keeps NaN and infinity out of the deltas, which widgets add up from frame to frame: one such
// value would spoil the sum for good.
float FiniteOrZero(float value) { return std::isfinite(value) ? value : 0.0f; }

// Expects the target table on top of the stack; the value pushed above it moves the table to -2,
// and setting the field pops the value again.
void SetBoolField(lua_State* L, const char* key, bool value) {
  lua_pushboolean(L, value);
  lua_setfield(L, -2, key);
}

void SetNumberField(lua_State* L, const char* key, float value) {
  PushFloat(L, value);
  lua_setfield(L, -2, key);
}

// {left, right, middle} of one mouse query.
template <typename Query>
void SetButtons(lua_State* L, const char* key, Query query) {
  // The new table sits on top while the three buttons are filled in, then is stored under the key
  // in the table beneath it.
  lua_createtable(L, 0, 3);
  SetBoolField(L, "left", query(ImGuiMouseButton_Left));
  SetBoolField(L, "right", query(ImGuiMouseButton_Right));
  SetBoolField(L, "middle", query(ImGuiMouseButton_Middle));
  lua_setfield(L, -2, key);
}

// pointer() -> a new snapshot table of the mouse and modifiers
int Pointer(lua_State* L) {
  const ImGuiIO& io = ImGui::GetIO();
  lua_createtable(L, 0, 13);
  // The position is passed on unfiltered: ImGui uses a huge negative value for a mouse that is not
  // available, so callers should expect coordinates far outside any window.
  SetNumberField(L, "x", io.MousePos.x);
  SetNumberField(L, "y", io.MousePos.y);
  SetNumberField(L, "dx", FiniteOrZero(io.MouseDelta.x));
  SetNumberField(L, "dy", FiniteOrZero(io.MouseDelta.y));
  SetNumberField(L, "wheel", FiniteOrZero(io.MouseWheel));
  SetBoolField(L, "ctrl", io.KeyCtrl);
  SetBoolField(L, "shift", io.KeyShift);
  SetBoolField(L, "alt", io.KeyAlt);
  SetButtons(L, "down", [](ImGuiMouseButton b) { return ImGui::IsMouseDown(b); });
  // Key repeat is off, so a button that is held down counts as clicked in one frame only.
  SetButtons(L, "clicked", [](ImGuiMouseButton b) { return ImGui::IsMouseClicked(b, false); });
  SetButtons(L, "released", [](ImGuiMouseButton b) { return ImGui::IsMouseReleased(b); });
  SetBoolField(L, "text_input", io.WantTextInput);
  SetBoolField(L, "item_active", ImGui::IsAnyItemActive());
  return 1;
}

// claim_wheel(): ImGui stops scrolling windows with the vertical wheel this frame.
int ClaimWheel(lua_State*) {
  // The current window becomes the wheel's owner. The amount stays in the IO state, so pointer()
  // still reports it to the widget that made the claim.
  ImGui::SetKeyOwner(ImGuiKey_MouseWheelY, ImGui::GetCurrentWindow()->ID, ImGuiInputFlags_None);
  return 0;
}

// scroll() -> x, y, max x, max y
int Scroll(lua_State* L) {
  PushFloat(L, ImGui::GetScrollX());
  PushFloat(L, ImGui::GetScrollY());
  PushFloat(L, ImGui::GetScrollMaxX());
  PushFloat(L, ImGui::GetScrollMaxY());
  return 4;
}

// set_scroll(x?, y?): only finite numbers move.
int SetScroll(lua_State* L) {
  const UiArgs args(L, "set_scroll", "x?: any, y?: any");
  // The axes are independent: set_scroll(nil, 40) moves only vertically. ImGui stores the target
  // and applies it when the window next begins, so scroll() may still give the old position in
  // this frame.
  if (const std::optional<double> x = args.OptNumber(1)) ImGui::SetScrollX(static_cast<float>(*x));
  if (const std::optional<double> y = args.OptNumber(2)) ImGui::SetScrollY(static_cast<float>(*y));
  return 0;
}

// set_mouse_cursor(name)
int SetMouseCursor(lua_State* L) {
  const UiArgs args(L, "set_mouse_cursor", "name: string");
  const std::string_view name = args.String(1);
  // Any unknown name falls back to the arrow without an error. ImGui resets the shape at the start
  // of each frame, so a widget must ask again every frame.
  ImGuiMouseCursor cursor = ImGuiMouseCursor_Arrow;
  if (name == "text")
    cursor = ImGuiMouseCursor_TextInput;
  else if (name == "hand")
    cursor = ImGuiMouseCursor_Hand;
  else if (name == "none")
    cursor = ImGuiMouseCursor_None;
  else if (name == "resize_all")
    cursor = ImGuiMouseCursor_ResizeAll;
  else if (name == "not_allowed")
    cursor = ImGuiMouseCursor_NotAllowed;
  ImGui::SetMouseCursor(cursor);
  return 0;
}

// invisible_button(id, width, height) -> pressed, hovered, active
int InvisibleButton(lua_State* L) {
  const UiArgs args(L, "invisible_button", "id: string, width: number, height: number");
  const std::string id(args.String(1));
  const double width = args.Number(2), height = args.Number(3);
  bool pressed = false, hovered = false, active = false;
  // ImGui asserts on an invisible button of zero size, so anything below one pixel or not finite
  // takes the other branch and reports three times false.
  if (std::isfinite(width) && std::isfinite(height) && width >= 1.0 && height >= 1.0) {
    const ImVec2 size(std::min(static_cast<float>(width), kMaxButtonSide),
                      std::min(static_cast<float>(height), kMaxButtonSide));
    // Left and middle buttons activate it, which allows dragging with either; the right button
    // does not.
    pressed = ImGui::InvisibleButton(id.c_str(), size, ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonMiddle);
    // These queries speak of the last submitted item, so they must directly follow the button.
    hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_None);
    active = ImGui::IsItemActive();
  } else {
    // Still submits an item, so a following is_item_active() refers to this call and not to
    // whatever widget came before it.
    ImGui::Dummy(ImVec2(0.0f, 0.0f));
  }
  lua_pushboolean(L, pressed);
  lua_pushboolean(L, hovered);
  lua_pushboolean(L, active);
  return 3;
}

// is_item_active()
int IsItemActive(lua_State* L) {
  // Refers to the item submitted last, so plug-ins must call it right after the widget they mean.
  lua_pushboolean(L, ImGui::IsItemActive());
  return 1;
}

// window_hovered(): hovered and the mouse inside the inner rectangle (max edges exclusive).
int WindowHovered(lua_State* L) {
  const ImGuiWindow* window = ImGui::GetCurrentWindowRead();
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  // The inner rectangle leaves out the title bar and scrollbars, where the window also counts as
  // hovered. With an inner rectangle from 10 to 110, a mouse at 110 is outside.
  const ImRect& inner = window->InnerRect;
  const bool inside = mouse.x >= inner.Min.x && mouse.y >= inner.Min.y && mouse.x < inner.Max.x && mouse.y < inner.Max.y;
  lua_pushboolean(L, ImGui::IsWindowHovered(ImGuiHoveredFlags_None) && inside);
  return 1;
}

// focus_window()
int FocusWindow(lua_State*) {
  ImGui::SetWindowFocus();
  return 0;
}

// display_scale(): 1 while the framebuffer scale is unusable (a minimised window gives 0).
int DisplayScale(lua_State* L) {
  // The horizontal scale stands for both axes.
  const float scale = ImGui::GetIO().DisplayFramebufferScale.x;
  PushFloat(L, std::isfinite(scale) && scale > 0.0f ? scale : 1.0f);
  return 1;
}

// style_color(name) -> {r, g, b, a} without the global alpha
int StyleColor(lua_State* L) {
  const UiArgs args(L, "style_color", "name: string");
  const std::string_view name = args.String(1);
  // Every name other than "selection" and "nav" gives the text colour; there is no error for an
  // unknown one.
  const ImGuiCol slot = name == "selection" ? ImGuiCol_TextSelectedBg : name == "nav" ? ImGuiCol_NavCursor : ImGuiCol_Text;
  const ImVec4& c = ImGui::GetStyleColorVec4(slot);
  const float channels[4] = {c.x, c.y, c.z, c.w};
  lua_createtable(L, 4, 0);
  for (int i = 0; i < 4; ++i) {
    PushFloat(L, channels[i]);
    // Lua arrays start at 1, so red is stored at index 1 and alpha at 4.
    lua_rawseti(L, -2, i + 1);
  }
  return 1;
}

// dl_line(x1, y1, x2, y2, color, thickness?): the colour only in the table form.
int DlLine(lua_State* L) {
  const UiArgs args(L, "dl_line", "x1: number, y1: number, x2: number, y2: number, color: any, thickness?: any");
  const double x1 = args.Number(1), y1 = args.Number(2), x2 = args.Number(3), y2 = args.Number(4);
  ImVec4 color;
  // Bad coordinates or a bad colour draw nothing and raise no error; only then is the draw list
  // touched.
  if (!std::isfinite(x1) || !std::isfinite(y1) || !std::isfinite(x2) || !std::isfinite(y2)) return 0;
  if (lua_type(L, 5) != LUA_TTABLE || !ReadColor(L, 5, color)) return 0;
  float thickness = 1.0f;
  // A thickness of 0 becomes 0.5 and 100 becomes 32; when none is given it stays 1.
  if (const std::optional<double> given = args.OptNumber(6)) thickness = static_cast<float>(std::clamp(*given, 0.5, 32.0));
  // GetColorU32 multiplies in the global alpha. As style_color() leaves it out, a colour taken
  // from there and drawn here is faded once, not twice.
  ImGui::GetWindowDrawList()->AddLine(ImVec2(static_cast<float>(x1), static_cast<float>(y1)),
                                      ImVec2(static_cast<float>(x2), static_cast<float>(y2)), ImGui::GetColorU32(color),
                                      thickness);
  return 0;
}

// These limits bound the work and the numbers a plug-in can cause in one call. The side is
// clamped, excess commands are dropped, and a coordinate beyond its limit rejects its whole
// command.
constexpr float kMaxCanvasSide = 8192;
constexpr int kMaxCanvasCommands = 8192;
constexpr double kMaxCoordinate = 1000000;

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The command at the top of the stack, checked up to what only the painter can tell; answers
// the warning of a malformed one, or null.
const char* ReadCommand(lua_State* L, CanvasCommand& command) {
  // An absolute index, because the pushes below would shift a relative one.
  const int at = lua_gettop(L);
  if (lua_type(L, at) != LUA_TTABLE) return "canvas: invalid command; skipped";
  lua_rawgeti(L, at, 1);
  lua_rawgeti(L, at, 2);
  // The operation is at -2 and the colour at -1. Testing the types first matters, as lua_tostring
  // turns a number into a string in place and so would alter the plug-in's own table.
  const bool named = lua_type(L, -2) == LUA_TSTRING && lua_type(L, -1) == LUA_TSTRING &&
                     ParseHexColor(lua_tostring(L, -1), command.color);
  const std::string_view name = named ? lua_tostring(L, -2) : "";
  lua_pop(L, 2);  // the table still holds the name
  if (!named) return "canvas: invalid operation or color; skipped";
  if (!CanvasOpByName(name, command.op)) return "canvas: unknown operation; skipped";
  // The operation decides how many numbers follow, starting at slot 3; one that takes four reads
  // slots 3 to 6.
  const int count = CanvasOpNumbers(command.op);
  for (int i = 0; i < count; ++i) {
    lua_rawgeti(L, at, 3 + i);
    const bool number = lua_type(L, -1) == LUA_TNUMBER;
    const double value = number ? lua_tonumber(L, -1) : 0;
    lua_pop(L, 1);
    // One bad number rejects the whole command, so the painter never receives one with only part
    // of its numbers read.
    if (!number || !std::isfinite(value) || std::fabs(value) > kMaxCoordinate) return "canvas: invalid coordinates; skipped";
    command.numbers[static_cast<std::size_t>(i)] = value;
  }
  // The caller reuses one command for the whole list, so this must be reset; otherwise text from
  // an earlier command would carry over.
  command.hasText = false;
  if (command.op == CanvasOp::Text) {
    lua_rawgeti(L, at, 5);
    // A value that is not a string leaves hasText false and is not reported here; that case is
    // left to the painter.
    if (lua_type(L, -1) == LUA_TSTRING) {
      size_t length = 0;
      const char* text = lua_tolstring(L, -1, &length);
      command.text = {text, length};  // kept alive by the command table
      command.hasText = true;
    }
    lua_pop(L, 1);
  }
  return nullptr;
}

// Takes an absolute table index, unlike SetNumberField: the value pushed first would shift a
// relative one.
void SetField(lua_State* L, int table, const char* key, double value) {
  lua_pushnumber(L, value);
  lua_setfield(L, table, key);
}

// The table the callback receives.
void PushCanvasInput(lua_State* L, const CanvasKeys& keys, ImVec2 size) {
  lua_createtable(L, 0, 7);
  for (const auto* field : {"keys", "pressed"}) {
    // The first letter tells the two tables apart: "keys" holds what is down, "pressed" what was
    // pressed.
    const bool down = field[0] == 'k';
    lua_createtable(L, 0, static_cast<int>(kCanvasKeyNames.size()));
    for (std::size_t i = 0; i < kCanvasKeyNames.size(); ++i) {
      // Without focus every key reads false, so a canvas does not react to typing meant for
      // another widget. All names are still present, which spares the callback a nil test.
      lua_pushboolean(L, keys.focused && (down ? keys.down[i] : keys.pressed[i]));
      lua_setfield(L, -2, kCanvasKeyNames[i]);
    }
    lua_setfield(L, -2, field);
  }
  lua_pushboolean(L, keys.focused);
  lua_setfield(L, -2, "focused");
  const int input = lua_gettop(L);
  SetField(L, input, "width", size.x);
  SetField(L, input, "height", size.y);
  const float delta = ImGui::GetIO().DeltaTime;
  // The step is capped so that an animation does not jump after a stall, while frame_ms keeps the
  // true time: a frame of 2 seconds gives dt 0.1 and frame_ms 2000.
  SetField(L, input, "dt", std::isfinite(delta) ? std::clamp(delta, 0.0f, 0.1f) : 0.0f);
  SetField(L, input, "frame_ms", std::isfinite(delta) ? delta * 1000.0 : 0.0);
}

// canvas(id, width, height, callback, interaction?) -> {primitives, lua_ms, paint_ms, error?}
int Canvas(lua_State* L) {
  const UiArgs args(L, "canvas", "id: string, width: number, height: number, callback: function, interaction?: string");
  const std::string id(args.String(1));
  const double width = args.Number(2), height = args.Number(3);
  args.Callable(4);
  auto* scheduler = UpvalueService<FrameScheduler>(L, 1);
  // Pads a missing interaction with nil and drops extra arguments, so the callback stays at 4, the
  // mode is at 5 and the result table lands at 6.
  lua_settop(L, 5);
  lua_createtable(L, 0, 4);
  const int result = lua_gettop(L);
  // Zeros go in first so that every early return still hands back a table with these three fields.
  SetField(L, result, "primitives", 0);
  SetField(L, result, "lua_ms", 0);
  SetField(L, result, "paint_ms", 0);
  // Returns whatever is on top of the stack, so the result table must be the topmost value when
  // this is called.
  auto fail = [&](const char* message) {
    lua_pushstring(L, message);
    lua_setfield(L, result, "error");
    return 1;
  };

  bool interactive = true;
  // An omitted mode means interactive; any other value than the two names, including a non-string,
  // ends the call before the callback runs.
  if (!lua_isnil(L, 5)) {
    const std::string_view mode = lua_type(L, 5) == LUA_TSTRING ? lua_tostring(L, 5) : "";
    if (mode != "interactive" && mode != "passive") return fail("canvas: interaction must be interactive or passive");
    interactive = mode == "interactive";
  }
  if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0) {
    // Unusable dimensions are only logged and leave no error field, unlike a wrong mode or a
    // failing callback.
    WarnCanvasOnce("canvas: invalid dimensions; skipped");
    return 1;
  }
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  // The canvas shrinks to the space left: 500 wide with 320 available becomes 320. The callback is
  // given this final size, not the one asked for.
  const ImVec2 size(std::min({static_cast<float>(width), avail.x, kMaxCanvasSide}),
                    std::min({static_cast<float>(height), avail.y, kMaxCanvasSide}));
  // With less than a pixel of room the callback is not called at all. The negated test also
  // catches NaN.
  if (!(size.x >= 1) || !(size.y >= 1)) return 1;
  // Submitting an item moves the cursor, so the origin is read before CanvasFocus is given the id
  // and size.
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const CanvasKeys keys = CanvasFocus(id.c_str(), size, interactive, scheduler);

  // The function goes below its one argument, as lua_pcall requires; the call replaces both with a
  // single result or the error value.
  lua_pushvalue(L, 4);
  PushCanvasInput(L, keys, size);
  const auto called = std::chrono::steady_clock::now();
  // A protected call, so an error in the plug-in's callback becomes the error field. The painter
  // is created only afterwards, so a failure here leaves no half-painted canvas behind.
  const int status = lua_pcall(L, 1, 1, 0);
  SetField(L, result, "lua_ms", MillisecondsSince(called));
  if (status != 0) {
    const std::string message = LuaFailureText(L, -1);
    // Pushed with its length, so a message that contains zero bytes is not cut short.
    lua_pushlstring(L, message.data(), message.size());
    lua_setfield(L, result, "error");
    lua_settop(L, result);
    return 1;
  }
  if (lua_type(L, -1) != LUA_TTABLE) {
    // Drops the callback's value first, because fail returns the top of the stack, which must be
    // the result table.
    lua_settop(L, result);
    return fail("canvas callback must return a command array");
  }
  const int commands = lua_gettop(L);

  // Paint time covers reading the commands as well as drawing them; the callback's own time is
  // counted separately in lua_ms.
  const auto painted = std::chrono::steady_clock::now();
  CanvasPainter painter(origin, size);
  int count = static_cast<int>(lua_objlen(L, commands));
  if (count > kMaxCanvasCommands) {
    WarnCanvasOnce("canvas: command limit reached; excess skipped");
    // The first commands win: of 10000, numbers 1 to 8192 are painted and the rest are ignored.
    count = kMaxCanvasCommands;
  }
  CanvasCommand command;
  for (int i = 1; i <= count; ++i) {
    lua_rawgeti(L, commands, i);
    const char* warning = ReadCommand(L, command);
    // Only a well-formed command reaches the painter, which may still refuse it. Either way just
    // that command is skipped and the loop goes on.
    if (warning == nullptr) warning = painter.Paint(command);
    if (warning != nullptr) WarnCanvasOnce(warning);
    lua_pop(L, 1);
  }
  // No return lies between the painter's creation and this call, so it is always reached; keep it
  // that way when adding checks to the loop. It also has to come before the paint time is taken.
  painter.Finish();
  SetField(L, result, "primitives", painter.Primitives());
  SetField(L, result, "paint_ms", MillisecondsSince(painted));
  lua_settop(L, result);
  return 1;
}

}  // namespace

void AddUiCanvasMembers(UiMemberDefs& defs) {
  // Canvas reads the scheduler from its first upvalue, so this entry must request it; the input
  // members are registered without one.
  defs.push_back({"canvas", &UiEntry<Canvas>, UiUpvalue::Scheduler});
}

void AddUiCanvasInputMembers(UiMemberDefs& defs) {
  defs.insert(defs.end(), {
                              {"pointer", &UiEntry<Pointer>},
                              {"claim_wheel", &UiEntry<ClaimWheel>},
                              {"scroll", &UiEntry<Scroll>},
                              {"set_scroll", &UiEntry<SetScroll>},
                              {"set_mouse_cursor", &UiEntry<SetMouseCursor>},
                              {"invisible_button", &UiEntry<InvisibleButton>},
                              {"is_item_active", &UiEntry<IsItemActive>},
                              {"window_hovered", &UiEntry<WindowHovered>},
                              {"focus_window", &UiEntry<FocusWindow>},
                              {"display_scale", &UiEntry<DisplayScale>},
                              {"style_color", &UiEntry<StyleColor>},
                              {"dl_line", &UiEntry<DlLine>},
                          });
}

}  // namespace drelk
