// The `ui` members for scrolling, popups, modal dialogs and menu rows in the host's menu look.
// A begun popup is noted with the plug-in UI guard, which closes it if the render fails, and
// end_popup asks the guard first.
#include <algorithm>
#include <cmath>
#include <string>

#include "imgui_internal.h"
#include "lua/api/UiFamily.h"
#include "script/LuaState.h"
#include "base/FrameScheduler.h"
#include "ui/layout/MenuWidgets.h"
#include "ui/workbench/PluginUiGuard.h"

namespace drelk {
namespace {

// Lets Lua views scroll, show popups, modals and corner overlays, and draw menu rows through
// ImGui's immediate-mode calls. Handlers with arguments read them through UiArgs, drive ImGui and
// push their results; AddUiPopupMembers publishes them by Lua name. Nothing is kept in C++ between
// frames: virtual_rows stores its position in the caller's table. begin_popup and
// begin_popup_modal need end_popup only after returning true, while begin_overlay needs
// end_overlay either way. Both closing calls do nothing when the guard refuses.
constexpr float kMaxPadding = 4096.0f;

// The style's window padding with each component usable: finite and above 0 (at most 4096),
// else 8.
ImVec2 SanitizedWindowPadding() {
  // Keeps a NaN, zero or huge padding out of the windows begun below. A style padding of (0, 5000)
  // becomes (8, 4096).
  const ImVec2 p = ImGui::GetStyle().WindowPadding;
  auto usable = [](float v) { return std::isfinite(v) && v > 0.0f ? std::min(v, kMaxPadding) : 8.0f; };
  return ImVec2(usable(p.x), usable(p.y));
}

// Doubles hold every whole number up to this one exactly, so stepping a row index by one never
// gets lost in rounding.
constexpr double kMaxExactCount = 9007199254740991.0;
// Caps the height reported to ImGui. Beyond it, scroll pixels map to rows by proportion: 1,000,000
// rows of 20 px are reported as 1,000,000 px, so one pixel of scroll stands for about one row.
constexpr double kMaxVirtualContent = 1000000.0;

// Only a real number counts: a numeric string in the field yields the fallback instead of being
// converted.
double NumberField(lua_State* L, int table, const char* key, double fallback) {
  lua_getfield(L, table, key);
  const double value = lua_type(L, -1) == LUA_TNUMBER ? lua_tonumber(L, -1) : fallback;
  lua_pop(L, 1);
  return value;
}

// `table` must be an absolute index, because the value is pushed before the field is set and would
// shift a relative one.
void SetNumber(lua_State* L, int table, const char* key, double value) {
  lua_pushnumber(L, value);
  lua_setfield(L, table, key);
}

// virtual_rows(state, count, height, callback) -> ok, message: a list of `count` rows of
// `height` pixels where only the visible rows are drawn (by the callback, given first and end,
// zero-based, end excluded), while the scroll bar, the wheel and the paging keys act as if all
// rows were there. Upvalue 1: the frame scheduler.
int VirtualRows(lua_State* L) {
  const UiArgs args(L, "virtual_rows", "state: table, count: number, height: number, callback: function");
  args.Table(1);
  const double count = args.Number(2);
  const double height = args.Number(3);
  args.Callable(4);
  // Values out of range come back as false and a message, with the state table untouched. NaN and
  // infinity fail the finite test, 2.5 rows the floor test.
  if (!std::isfinite(count) || count < 0.0 || count > kMaxExactCount || std::floor(count) != count ||
      !std::isfinite(height) || height < 1.0 || height > 4096.0) {
    lua_pushboolean(L, 0);
    lua_pushliteral(L, "virtual_rows: expected an exact nonnegative row count and row height 1..4096px");
    return 2;
  }
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // ImGui is skipping this window, so the callback isn't run. The state stays as it was, and a
  // pending `target` waits for the next drawn frame.
  if (window->SkipItems) {
    lua_pushboolean(L, 1);
    lua_pushliteral(L, "");
    return 2;
  }
  // An inner height of 226 px with 8 px padding leaves 210 px. With 20 px rows, 10 fit whole, so
  // for 1000 rows maxFirst is 990.
  const double viewport = std::max(1.0, double(window->InnerRect.GetHeight()) - 2.0 * window->WindowPadding.y);
  const double visible = std::max(1.0, std::floor(viewport / height));
  const double maxFirst = std::max(0.0, count - visible);
  auto clampFirst = [&](double v) { return std::clamp(v, 0.0, maxFirst); };
  // The table belongs to the script, so `first` may hold anything. Clamping also pulls the
  // position back when the list has become shorter.
  double stored = NumberField(L, 1, "first", 0.0);
  if (!std::isfinite(stored)) stored = 0.0;
  double first = clampFirst(std::floor(stored));
  // Missing fields read as -1, which no valid value equals, so the first call is never `same`.
  // After a change of size or count, a scroll offset that ImGui adjusted must not be taken for the
  // user's, and the stored row wins.
  const bool same = NumberField(L, 1, "_count", -1.0) == count && NumberField(L, 1, "_height", -1.0) == height &&
                    NumberField(L, 1, "_viewport", -1.0) == viewport;
  const double scroll = window->Scroll.y;
  const double content = std::max(std::min(height * count, kMaxVirtualContent), viewport);
  const double range = content - viewport;
  const double lastScroll = NumberField(L, 1, "_scroll", scroll);
  // A scroll offset other than the one stored last frame means the scroll bar was moved. With
  // content of 20000 px the range is 19790, so an offset of 9895 gives row 9895 / 19790 * 990 =
  // 495.
  if (same && std::fabs(scroll - lastScroll) > 0.125 && range > 0.0)
    first = clampFirst(std::round(scroll / range * maxFirst));
  const ImGuiIO& io = ImGui::GetIO();
  // Five rows per wheel notch, with the fraction carried over: a touchpad step of 0.3 makes 1.5,
  // moving one row and leaving 0.5 in `_wheel`. A positive wheel value moves towards the first
  // row.
  if (same && GImGui->HoveredWindow == window && io.MouseWheel != 0.0f && !io.KeyCtrl) {
    const double a = NumberField(L, 1, "_wheel", 0.0) + double(io.MouseWheel) * 5.0;
    const double steps = std::trunc(a);
    SetNumber(L, 1, "_wheel", a - steps);
    first = clampFirst(std::floor(first) - steps);
  }
  // Each key starts from the same `base`, so keys pressed together don't add up; the last matching
  // line wins. Typing in a text field leaves the list alone.
  if (ImGui::IsWindowFocused(ImGuiFocusedFlags_None) && !io.WantTextInput) {
    const double base = std::floor(first);
    if (ImGui::IsKeyPressed(ImGuiKey_PageDown, true)) first = std::min(base + visible, maxFirst);
    if (ImGui::IsKeyPressed(ImGuiKey_PageUp, true)) first = std::max(base - visible, 0.0);
    if (ImGui::IsKeyPressed(ImGuiKey_Home, true)) first = 0.0;
    if (ImGui::IsKeyPressed(ImGuiKey_End, true)) first = maxFirst;
  }
  // A one-time jump requested by the script. It is read last, so it overrides bar, wheel and keys,
  // and it is cleared even if unusable, or the list would be pinned to that row.
  lua_getfield(L, 1, "target");
  if (lua_type(L, -1) == LUA_TNUMBER && std::isfinite(lua_tonumber(L, -1)))
    first = clampFirst(std::floor(lua_tonumber(L, -1)));
  lua_pop(L, 1);
  lua_pushnil(L);
  lua_setfield(L, 1, "target");
  // Turns the row back into a scroll offset: row 495 gives 9895 again. The test on count keeps
  // maxFirst from being a zero divisor.
  float fresh = 0.0f;
  if (range > 0.0 && count - visible > 0.0)
    fresh = std::min(static_cast<float>(std::trunc(first / maxFirst * range + 0.5)), static_cast<float>(range));
  // SetScrollY takes effect only when the window next begins, hence the request for another frame.
  if (std::fabs(scroll - fresh) > 0.125) {
    ImGui::SetScrollY(fresh);
    if (auto* scheduler = UpvalueService<FrameScheduler>(L, 1)) scheduler->RequestRedraw();
  }
  // `_scroll` holds the offset asked for, not the current one, so next frame our own change isn't
  // mistaken for the user dragging the bar.
  SetNumber(L, 1, "first", first);
  SetNumber(L, 1, "_scroll", fresh);
  SetNumber(L, 1, "_count", count);
  SetNumber(L, 1, "_height", height);
  SetNumber(L, 1, "_viewport", viewport);

  const ImVec2 start = window->DC.CursorPos;
  // Spacing between rows would make them taller than `height` and break the row arithmetic.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0.0f));
  // Reserves the full height, which gives ImGui the extent for its scroll bar.
  ImGui::Dummy(ImVec2(0.0f, static_cast<float>(content)));
  const ImVec2 after = window->DC.CursorPos;
  // The content start has moved up by the current offset; adding `scroll` back puts the rows at
  // the top of the view. It has to be this frame's offset, as `fresh` isn't applied yet.
  ImGui::SetCursorScreenPos(ImVec2(start.x, start.y + static_cast<float>(scroll)));
  // Rounded up so that a partly visible last row is drawn: 210 / 20 gives 11 rows, from 495 to
  // 506. An empty list still calls back, with 0 and 0.
  const double end = std::min(first + std::ceil(viewport / height), count);
  lua_pushvalue(L, 4);
  lua_pushnumber(L, first);
  lua_pushnumber(L, end);
  std::string message;
  // The protected call lets the cursor and the style var be restored even when the callback raises
  // an error.
  if (lua_pcall(L, 2, 0, 0) != 0) {
    message = LuaFailureText(L, -1);
    lua_pop(L, 1);
  }
  // Layout continues below the reserved height, not below the few rows drawn.
  ImGui::SetCursorScreenPos(after);
  ImGui::PopStyleVar();
  lua_pushboolean(L, message.empty());
  lua_pushlstring(L, message.data(), message.size());
  return 2;
}

int GetScrollY(lua_State* L) {
  PushFloat(L, ImGui::GetScrollY());
  return 1;
}

// 0 when the content fits. get_scroll_y reaches this value at the bottom.
int GetScrollMaxY(lua_State* L) {
  PushFloat(L, ImGui::GetScrollMaxY());
  return 1;
}

// set_scroll_here_y(): the cursor's line at the bottom edge
int SetScrollHereY(lua_State*) {
  ImGui::SetScrollHereY(1.0f);
  return 0;
}

// begin_overlay(id, placement, width, height, margin_x, margin_y) -> visible; a small window
// in a corner of the work area, in front of everything. end_overlay follows every call.
int BeginOverlay(lua_State* L) {
  const UiArgs args(L, "begin_overlay",
                    "id: string, placement: string, width: number, height: number, margin_x: number, margin_y: number");
  const std::string id(args.String(1));
  const std::string_view placement = args.String(2);
  const double width = args.Number(3), height = args.Number(4), marginX = args.Number(5), marginY = args.Number(6);
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImVec2 wp = viewport->WorkPos, ws = viewport->WorkSize;
  auto finite = [](double v) { return std::isfinite(v) ? static_cast<float>(v) : 0.0f; };
  // Margins take at most a quarter of the work area per side, so at least half is left: in 1000
  // px, a margin of 400 becomes 250 and the width is limited to 500.
  const float mx = std::clamp(finite(marginX), 0.0f, 0.25f * ws.x);
  const float my = std::clamp(finite(marginY), 0.0f, 0.25f * ws.y);
  const float w = std::clamp(finite(width), 0.0f, std::max(1.0f, ws.x - 2.0f * mx));
  const float h = std::clamp(finite(height), 0.0f, std::max(1.0f, ws.y - 2.0f * my));
  // Top left is the default, also for an unknown placement. The pivot names the window corner that
  // sits at `pos`, so an overlay grows inwards from its corner.
  ImVec2 pos(wp.x + mx, wp.y + my), pivot(0.0f, 0.0f);
  if (placement == "top_right") {
    pos = ImVec2(wp.x + ws.x - mx, wp.y + my);
    pivot = ImVec2(1.0f, 0.0f);
  } else if (placement == "bottom_left") {
    pos = ImVec2(wp.x + mx, wp.y + ws.y - my);
    pivot = ImVec2(0.0f, 1.0f);
  } else if (placement == "bottom_right") {
    pos = ImVec2(wp.x + ws.x - mx, wp.y + ws.y - my);
    pivot = ImVec2(1.0f, 1.0f);
  }
  const float fw = std::max(w, 1.0f);
  ImGui::SetNextWindowPos(pos, ImGuiCond_Always, pivot);
  ImGui::SetNextWindowSize(ImVec2(fw, 0.0f));
  // Equal minimum and maximum pin the width, while the height follows the contents up to `h`.
  ImGui::SetNextWindowSizeConstraints(ImVec2(fw, 1.0f), ImVec2(fw, std::max(h, 1.0f)));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, SanitizedWindowPadding());
  // The identity is the part after "###": the id's hash in the current ID scope.
  const std::string name = id + "###overlay:" + std::to_string(ImGui::GetID(id.c_str()));
  const bool visible = ImGui::Begin(name.c_str(), nullptr,
                                    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                        ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                        ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                                        ImGuiWindowFlags_NoFocusOnAppearing);
  // Repeated each call, since windows focused later would otherwise cover it.
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  ImGui::PopStyleVar();
  lua_pushboolean(L, visible);
  return 1;
}

// end_overlay(): a split left in the overlay is merged first, or its channels would be lost.
int EndOverlay(lua_State*) {
  if (!PluginUiGuard::CanPop(PluginPop_End, 1)) return 0;
  ImDrawList* list = ImGui::GetWindowDrawList();
  if (list->_Splitter._Count > 1) {
    ImGui::ErrorLog("Unclosed plugin draw channels");
    list->ChannelsMerge();
  }
  ImGui::End();
  return 0;
}

// menu_item(label, shortcut, enabled) -> clicked
int MenuItem(lua_State* L) {
  const UiArgs args(L, "menu_item", "label: string, shortcut: string, enabled: boolean");
  const std::string label(args.String(1));
  const std::string shortcut(args.String(2));
  // No Lua truthiness here: nil or a number isn't accepted as the enabled flag.
  if (lua_type(L, 3) != LUA_TBOOLEAN) args.Fail(3, "boolean");
  const bool enabled = lua_toboolean(L, 3) != 0;
  float unit = 1.0f;
  PushMenuStyle(unit);
  const bool clicked = WorkbenchMenuItem(label.c_str(), shortcut.c_str(), false, enabled, "");
  PopMenuStyle();
  lua_pushboolean(L, clicked && enabled);
  return 1;
}

// open_popup(id)
int OpenPopup(lua_State* L) {
  const UiArgs args(L, "open_popup", "id: string");
  const std::string id(args.String(1));
  // The id is hashed with the current ID stack, so begin_popup must be called in the same ID scope
  // to find this popup.
  ImGui::OpenPopup(id.c_str(), ImGuiPopupFlags_None);
  return 0;
}

// begin_popup(id, content?, position?) -> open
int BeginPopup(lua_State* L) {
  const UiArgs args(L, "begin_popup", "id: string, content?: string, position?: string");
  const std::string id(args.String(1));
  // Any other string counts as absent. A menu popup also ignores `item_above`.
  const bool menu = args.OptString(2) == std::optional<std::string_view>("menu");
  const bool above = args.OptString(3) == std::optional<std::string_view>("item_above");
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  bool open = false;
  if (menu) {
    float unit = 1.0f;
    const float s = PushMenuStyle(unit);
    const ImGuiViewport* current = ImGui::GetCurrentWindowRead()->Viewport;
    // The minimum width is a whole pixel count, 240 at a scale of 1.5, and is held to the work
    // width so that it can't exceed the maximum.
    ImGui::SetNextWindowSizeConstraints(
        ImVec2(std::min(std::trunc(160.0f * s + 0.5f), current->WorkSize.x), 0.0f), current->WorkSize);
    open = ImGui::BeginPopup(id.c_str(), ImGuiWindowFlags_None);
    PopMenuStyle();
  } else {
    const float sp = ImGui::GetStyle().ItemSpacing.y;
    // Read before the popup begins, because Begin replaces the last item's data.
    const ImVec2 itemMin = ImGui::GetItemRectMin(), itemMax = ImGui::GetItemRectMax();
    const ImVec2 wp = viewport->WorkPos, ws = viewport->WorkSize;
    // Limits the popup to the room above the item: with the work area at 0, an item top of 500 and
    // a gap of 4, that is 492 px.
    if (above)
      ImGui::SetNextWindowSizeConstraints(
          ImVec2(1.0f, 1.0f), ImVec2(std::max(1.0f, ws.x - 2.0f * sp), std::max(1.0f, itemMin.y - wp.y - 2.0f * sp)));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, SanitizedWindowPadding());
    open = ImGui::BeginPopup(id.c_str(), ImGuiWindowFlags_None);
    ImGui::PopStyleVar();
    if (open && above) {
      const ImVec2 size = ImGui::GetWindowSize();
      // `hi` never falls below `lo`, as std::clamp requires; a popup too large for the area stays
      // at its top or left edge.
      auto place = [&](float want, float origin, float extent, float side) {
        const float lo = origin + sp;
        const float hi = std::max(lo, origin + extent - side - sp);
        return std::clamp(want, lo, hi);
      };
      // Done after Begin because the size is needed. The right edges line up: an item ending at
      // 300 puts a 200 px popup at 100, and one ending at 150 is moved from -50 to the gap at the
      // left edge.
      ImGui::SetWindowPos(ImVec2(place(itemMax.x - size.x, wp.x, ws.x, size.x),
                                 place(itemMin.y - size.y - sp, wp.y, ws.y, size.y)));
    }
  }
  // Noted only when open, since ImGui expects no EndPopup after a false result.
  if (open) PluginUiGuard::NotePopupBegun();
  lua_pushboolean(L, open);
  return 1;
}

// begin_popup_modal(title) -> open; centred in the work area
int BeginPopupModal(lua_State* L) {
  const UiArgs args(L, "begin_popup_modal", "title: string");
  const std::string title(args.String(1));
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->GetWorkCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  // Centring splits the 32 px, leaving at least 16 px on each side.
  ImGui::SetNextWindowSizeConstraints(
      ImVec2(0.0f, 0.0f), ImVec2(std::max(1.0f, viewport->WorkSize.x - 32.0f), std::max(1.0f, viewport->WorkSize.y - 32.0f)));
  const ImGuiStyle& style = ImGui::GetStyle();
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, SanitizedWindowPadding());
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                      ImVec2(std::max(style.FramePadding.x, 8.0f), std::max(style.FramePadding.y, 3.0f)));
  const bool open = ImGui::BeginPopupModal(title.c_str(), nullptr, ImGuiWindowFlags_AlwaysAutoResize);
  // Begin has already used both values for the window and its title bar, so the contents get the
  // caller's frame padding back.
  ImGui::PopStyleVar(2);
  if (open) PluginUiGuard::NotePopupBegun();
  lua_pushboolean(L, open);
  return 1;
}

// end_popup()
int EndPopup(lua_State*) {
  if (!PluginUiGuard::CanPop(PluginPop_EndPopup, 1)) return 0;
  // A split left in the popup would lose its channels when the popup ends.
  ImDrawList* list = ImGui::GetWindowDrawList();
  if (list->_Splitter._Count > 1) {
    ImGui::ErrorLog("Unclosed plugin draw channels");
    list->ChannelsMerge();
  }
  ImGui::EndPopup();
  return 0;
}

// close_current_popup()
int CloseCurrentPopup(lua_State*) {
  // Only marks the popup closed; end_popup is still due in this render.
  ImGui::CloseCurrentPopup();
  return 0;
}

}  // namespace

// virtual_rows alone asks for an upvalue, the scheduler it uses to request redraws.
void AddUiPopupMembers(UiMemberDefs& defs) {
  defs.insert(defs.end(), {
                              {"virtual_rows", &UiEntry<VirtualRows>, UiUpvalue::Scheduler},
                              {"get_scroll_y", &UiEntry<GetScrollY>},
                              {"get_scroll_max_y", &UiEntry<GetScrollMaxY>},
                              {"set_scroll_here_y", &UiEntry<SetScrollHereY>},
                              {"begin_overlay", &UiEntry<BeginOverlay>},
                              {"end_overlay", &UiEntry<EndOverlay>},
                              {"menu_item", &UiEntry<MenuItem>},
                              {"open_popup", &UiEntry<OpenPopup>},
                              {"begin_popup", &UiEntry<BeginPopup>},
                              {"begin_popup_modal", &UiEntry<BeginPopupModal>},
                              {"end_popup", &UiEntry<EndPopup>},
                              {"close_current_popup", &UiEntry<CloseCurrentPopup>},
                          });
}

}  // namespace drelk
