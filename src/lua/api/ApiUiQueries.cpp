// The `ui` members that ask about items, windows and input: hover and click of the last
// item, rectangles under the mouse, keyboard shortcuts, sizes and positions, text metrics,
// and a text payload dragged from one item onto another.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "imgui_internal.h"
#include "lua/api/UiFamily.h"

namespace drelk {
namespace {

// Answers Lua's questions about the current ImGui frame and hands the results back as plain
// values. Item queries refer to the item submitted last, so a script must ask before it draws the
// next one. Rectangles and cursor positions share screen coordinates and can be passed from one
// member to another. Most members only read; drag_drop_item, key_pressed and set_cursor_screen_pos
// also change ImGui's state. AddUiQueryMembers publishes them all by Lua name.
constexpr std::size_t kMaxPayloadBytes = 4096;
// Stays within the fixed buffer in which ImGui keeps a payload's type name.
constexpr std::size_t kMaxPayloadTypeBytes = 31;

// is_item_hovered()
int IsItemHovered(lua_State* L) {
  lua_pushboolean(L, ImGui::IsItemHovered(ImGuiHoveredFlags_None));
  return 1;
}

// is_item_clicked(button?): buttons beyond ImGui's five are never clicked.
int IsItemClicked(lua_State* L) {
  const UiArgs args(L, "is_item_clicked", "button?: number");
  // Without an argument this is the left button. Fractions are cut, so 1.9 asks for button 1.
  const double button = std::trunc(args.OptNumber(1).value_or(0.0));
  // Checked while still a double, because converting NaN or a huge number to an integer is
  // undefined. NaN fails both comparisons.
  const bool valid = button >= 0.0 && button < static_cast<double>(ImGuiMouseButton_COUNT);
  lua_pushboolean(L, valid && ImGui::IsItemClicked(static_cast<ImGuiMouseButton>(button)));
  return 1;
}

// is_item_double_clicked()
int IsItemDoubleClicked(lua_State* L) {
  // The double click is known for the mouse as a whole, so the hover test ties it to this item.
  lua_pushboolean(L, ImGui::IsItemHovered(ImGuiHoveredFlags_None) && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left));
  return 1;
}

// is_rect_hovered(x1, y1, x2, y2)
int IsRectHovered(lua_State* L) {
  const UiArgs args(L, "is_rect_hovered", "x1: number, y1: number, x2: number, y2: number");
  const double x1 = args.Number(1), y1 = args.Number(2), x2 = args.Number(3), y2 = args.Number(4);
  // Corners in the wrong order aren't swapped; such a rectangle is simply not hovered.
  bool hovered = std::isfinite(x1) && std::isfinite(y1) && std::isfinite(x2) && std::isfinite(y2) && x1 <= x2 &&
                 y1 <= y2;
  // Child windows count as part of this one, and an item held down elsewhere doesn't block the
  // answer, so it works during a drag. The final `true` cuts the rectangle to the visible clip
  // area: parts scrolled out of sight don't respond.
  hovered = hovered &&
            ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
            ImGui::IsMouseHoveringRect(ImVec2(static_cast<float>(x1), static_cast<float>(y1)),
                                       ImVec2(static_cast<float>(x2), static_cast<float>(y2)), true);
  lua_pushboolean(L, hovered);
  return 1;
}

// drag_drop_item(type, payload, label) -> the payload dropped onto the last item this frame
int DragDropItem(lua_State* L) {
  const UiArgs args(L, "drag_drop_item", "type: string, payload: string, label: string");
  const std::string type(args.String(1));
  const std::string_view payload = args.String(2);
  const std::string_view label = args.String(3);
  // An embedded zero byte would shorten the name in c_str(), and two different types could then
  // match.
  if (type.empty() || type.size() > kMaxPayloadTypeBytes || type.find('\0') != std::string::npos ||
      payload.size() > kMaxPayloadBytes) {
    lua_pushnil(L);
    return 1;
  }
  // An item without an identity (plain text) can be neither source nor target: ImGui's
  // source path would assert on it.
  if (GImGui->LastItemData.ID == 0) {
    lua_pushnil(L);
    return 1;
  }
  // The same item acts as source here and as target below; ImGui doesn't offer a drag to the item
  // it began on.
  if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_None)) {
    // Set anew in every frame of the drag. ImGui copies the bytes, so the Lua string needn't
    // outlive this call. The label below is the preview at the mouse.
    ImGui::SetDragDropPayload(type.c_str(), payload.data(), payload.size(), ImGuiCond_Always);
    ImGui::TextUnformatted(label.data(), label.data() + label.size());
    ImGui::EndDragDropSource();
  }
  bool dropped = false;
  if (ImGui::BeginDragDropTarget()) {
    // Gives a payload only in the frame the mouse is released, so a drag merely hovering over the
    // item yields nil.
    if (const ImGuiPayload* got = ImGui::AcceptDragDropPayload(type.c_str(), ImGuiDragDropFlags_None)) {
      // Types are matched by name alone, so the size is checked again for what arrives.
      if (got->DataSize >= 1 && static_cast<std::size_t>(got->DataSize) <= kMaxPayloadBytes) {
        lua_pushlstring(L, static_cast<const char*>(got->Data), static_cast<std::size_t>(got->DataSize));
        dropped = true;
      }
    }
    ImGui::EndDragDropTarget();
  }
  // Exactly one value is returned on every path: the dropped bytes or this nil.
  if (!dropped) lua_pushnil(L);
  return 1;
}

// Names are case-sensitive: "C" is ImGuiKey_A + 2, while "c" gives ImGuiKey_None. An empty or
// unknown name gives None too, which key_pressed treats as not pressed.
ImGuiKey KeyByName(std::string_view name) {
  if (name.size() == 1) {
    const char c = name[0];
    if (c >= 'A' && c <= 'Z') return static_cast<ImGuiKey>(ImGuiKey_A + (c - 'A'));
    if (c >= '0' && c <= '9') return static_cast<ImGuiKey>(ImGuiKey_0 + (c - '0'));
    if (c == '/') return ImGuiKey_Slash;
    if (c == ',') return ImGuiKey_Comma;
    if (c == '`') return ImGuiKey_GraveAccent;
    return ImGuiKey_None;
  }
  // F1 to F12 only. "F12" has n = 1, becomes 10 + 2 = 12 and so F1 + 11; "F0", "F13" and "F25" are
  // refused. A lone "F" was already taken as the letter.
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'F' && name[1] >= '1' && name[1] <= '9') {
    int n = name[1] - '0';
    if (name.size() == 3) {
      if (n != 1 || name[2] < '0' || name[2] > '2') return ImGuiKey_None;
      n = 10 + (name[2] - '0');
    }
    return static_cast<ImGuiKey>(ImGuiKey_F1 + (n - 1));
  }
  static constexpr struct {
    const char* name;
    ImGuiKey key;
  } kNamed[] = {
      {"Space", ImGuiKey_Space},        {"Enter", ImGuiKey_Enter},          {"Tab", ImGuiKey_Tab},
      {"Escape", ImGuiKey_Escape},      {"Up", ImGuiKey_UpArrow},           {"Down", ImGuiKey_DownArrow},
      {"Left", ImGuiKey_LeftArrow},     {"Right", ImGuiKey_RightArrow},     {"Delete", ImGuiKey_Delete},
  };
  for (const auto& entry : kNamed)
    if (name == entry.name) return entry.key;
  return ImGuiKey_None;
}

// key_pressed(shortcut): modifiers must match exactly; an Alt chord keeps its Alt release
// from the rest of the frame's key queries.
int KeyPressed(lua_State* L) {
  const UiArgs args(L, "key_pressed", "shortcut: string");
  std::string_view rest = args.String(1);
  bool ctrl = false, shift = false, alt = false;
  // Cuts one modifier off the front per turn, in any order: "Ctrl+Shift+K" leaves "K". An unknown
  // modifier makes the whole shortcut false, and "Ctrl+" leaves an empty key name that matches
  // nothing.
  for (std::size_t plus = rest.find('+'); plus != std::string_view::npos; plus = rest.find('+')) {
    const std::string_view part = rest.substr(0, plus);
    if (part == "Ctrl")
      ctrl = true;
    else if (part == "Shift")
      shift = true;
    else if (part == "Alt")
      alt = true;
    else {
      lua_pushboolean(L, 0);
      return 1;
    }
    rest.remove_prefix(plus + 1);
  }
  const ImGuiKey key = KeyByName(rest);
  const ImGuiIO& io = ImGui::GetIO();
  // "Ctrl+S" stays false while Shift is also held. Key repeat is off, so holding the chord reports
  // one press.
  bool pressed = key != ImGuiKey_None && io.KeyCtrl == ctrl && io.KeyShift == shift && io.KeyAlt == alt &&
                 ImGui::IsKeyPressed(key, false);
  if (pressed && alt) {
    // KeyAlt doesn't tell which Alt key is down, so both are claimed. The lock lasts until the key
    // is released.
    const ImGuiID owner = ImGui::GetID("##lua-alt-shortcut");
    ImGui::SetKeyOwner(ImGuiKey_LeftAlt, owner, ImGuiInputFlags_LockUntilRelease);
    ImGui::SetKeyOwner(ImGuiKey_RightAlt, owner, ImGuiInputFlags_LockUntilRelease);
  }
  lua_pushboolean(L, pressed);
  return 1;
}

// The whole window, padding included, wherever the cursor is.
int WindowWidth(lua_State* L) {
  PushFloat(L, ImGui::GetWindowWidth());
  return 1;
}
int WindowHeight(lua_State* L) {
  PushFloat(L, ImGui::GetWindowHeight());
  return 1;
}
// Measured from the cursor to the right edge of the content, so it shrinks after same-line items.
int ContentWidth(lua_State* L) {
  PushFloat(L, ImGui::GetContentRegionAvail().x);
  return 1;
}
// The room left below the cursor, which gets smaller with each row drawn.
int ContentHeight(lua_State* L) {
  PushFloat(L, ImGui::GetContentRegionAvail().y);
  return 1;
}

// item_rect() -> x1, y1, x2, y2 of the last item
int ItemRect(lua_State* L) {
  // Suitable as arguments for is_rect_hovered.
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  PushFloat(L, min.x);
  PushFloat(L, min.y);
  PushFloat(L, max.x);
  PushFloat(L, max.y);
  return 4;
}

// get_cursor_screen_pos() -> x, y
int GetCursorScreenPos(lua_State* L) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  PushFloat(L, at.x);
  PushFloat(L, at.y);
  return 2;
}

// set_cursor_screen_pos(x, y): a non-finite coordinate moves nothing.
int SetCursorScreenPos(lua_State* L) {
  const UiArgs args(L, "set_cursor_screen_pos", "x: number, y: number");
  const double x = args.Number(1), y = args.Number(2);
  // One bad coordinate drops the whole move, so the cursor never shifts along one axis alone.
  if (std::isfinite(x) && std::isfinite(y))
    ImGui::SetCursorScreenPos(ImVec2(UiLayoutClamp(x, 0.0f), UiLayoutClamp(y, 0.0f)));
  return 0;
}

// calc_text_size(text) -> width, height of the whole text, "##" part included
int CalcTextSize(lua_State* L) {
  const UiArgs args(L, "calc_text_size", "text: string");
  const std::string_view text = args.String(1);
  // Uses the current font and size, so pushed fonts count. The explicit end measures past embedded
  // zero bytes, and -1 turns wrapping off: only line breaks in the text add height.
  const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size(), false, -1.0f);
  PushFloat(L, size.x);
  PushFloat(L, size.y);
  return 2;
}

}  // namespace

// No member here needs an upvalue; they work on ImGui's global state and their arguments.
void AddUiQueryMembers(UiMemberDefs& defs) {
  defs.insert(defs.end(), {
                              {"is_item_hovered", &UiEntry<IsItemHovered>},
                              {"drag_drop_item", &UiEntry<DragDropItem>},
                              {"is_rect_hovered", &UiEntry<IsRectHovered>},
                              {"is_item_clicked", &UiEntry<IsItemClicked>},
                              {"is_item_double_clicked", &UiEntry<IsItemDoubleClicked>},
                              {"key_pressed", &UiEntry<KeyPressed>},
                              {"window_width", &UiEntry<WindowWidth>},
                              {"window_height", &UiEntry<WindowHeight>},
                              {"content_width", &UiEntry<ContentWidth>},
                              {"content_height", &UiEntry<ContentHeight>},
                              {"item_rect", &UiEntry<ItemRect>},
                              {"set_cursor_screen_pos", &UiEntry<SetCursorScreenPos>},
                              {"get_cursor_screen_pos", &UiEntry<GetCursorScreenPos>},
                              {"calc_text_size", &UiEntry<CalcTextSize>},
                          });
}

}  // namespace drelk
