// The per-frame update of a drawn tab. The order of one frame's messages is a contract with
// the helper: visibility, resize, releases and focus, mouse, clicks of buttons 0 to 2, wheel,
// keys in table order, text.
#include "ui/browser/BrowserFramePump.h"

#include <GLFW/glfw3.h>
#include <GL/gl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "base/FrameScheduler.h"
#include "imgui_internal.h"
#include "ui/browser/BrowserSurface.h"
#include "ui/render/PresentedFrame.h"

namespace drelk {
namespace {

using nlohmann::json;

// Turns one ImGui item into a live view of a remote page. BrowserFramePump asks PollFrame for new
// pixels, has Upload put them in a GL texture, draws that texture, then translates this frame's
// ImGui input into JSON messages for the surface. What must outlast a frame, such as the sent
// size, the focus, the held buttons and the last pointer position, lives in the surface's fields,
// and several messages go out only when the current value differs from it. Those fields are
// therefore updated after the comparisons that read them.
struct KeyRow {
  ImGuiKey key;
  int virtual_key;
  int glfw_key;
};

// Wire values: the helper expects these virtual-key codes; "scan" is the platform scancode of
// the GLFW key.
const std::vector<KeyRow>& KeyTable() {
  static const std::vector<KeyRow> rows = [] {
    std::vector<KeyRow> t = {
        {ImGuiKey_Backspace, 8, 259},  {ImGuiKey_Tab, 9, 258},         {ImGuiKey_Enter, 13, 257},
        {ImGuiKey_Escape, 27, 256},    {ImGuiKey_Space, 32, 32},       {ImGuiKey_PageUp, 33, 266},
        {ImGuiKey_PageDown, 34, 267},  {ImGuiKey_End, 35, 269},        {ImGuiKey_Home, 36, 268},
        {ImGuiKey_LeftArrow, 37, 263}, {ImGuiKey_UpArrow, 38, 265},    {ImGuiKey_RightArrow, 39, 262},
        {ImGuiKey_DownArrow, 40, 264}, {ImGuiKey_Delete, 46, 261},
    };
    // Letters and digits use their ASCII code for both numbers: i = 2 gives ImGuiKey_C with 67 and
    // 67. The function keys below differ: i = 4 gives F5 with 116 and 294.
    for (int i = 0; i < 26; ++i) t.push_back({static_cast<ImGuiKey>(ImGuiKey_A + i), 65 + i, 65 + i});
    for (int i = 0; i < 10; ++i) t.push_back({static_cast<ImGuiKey>(ImGuiKey_0 + i), 48 + i, 48 + i});
    for (int i = 0; i < 12; ++i) t.push_back({static_cast<ImGuiKey>(ImGuiKey_F1 + i), 112 + i, 290 + i});
    return t;
  }();
  return rows;
}
// Must equal the number of literal rows at the head of KeyTable, because the pump indexes rows 0
// to 13 directly. A named key added there without raising this count would either push Delete out
// of the claim or stay unclaimed itself.
constexpr int kNamedKeys = 14;  // Backspace through Delete: claimed from ImGui's navigation

void Upload(BrowserSurfaceFields& f) {
  if (f.texture == 0) {
    GLuint name = 0;
    glGenTextures(1, &name);
    f.texture = name;
  }
  // The unpack settings and the texture binding are global GL state shared with other drawing in
  // this context, so they are saved here and put back at the end.
  GLint rowLength = 0, alignment = 4, bound = 0;
  glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glBindTexture(GL_TEXTURE_2D, f.texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // The pixels are tightly packed. At 4 bytes each, every row is a multiple of 4 long, so
  // alignment 4 adds no padding; a row length left over from other code would skew the picture.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  // The storage is specified anew on each upload, so a frame of another size needs no separate
  // path and the texture name stays the same.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, f.frame_width, f.frame_height, 0, GL_BGRA, GL_UNSIGNED_BYTE, f.pixels.data());
  NoteDrawResourcesChanged();
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
  glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
  glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
}

json Message(const char* op) { return json{{"op", op}}; }

void PointerShape(const json& state) {
  const auto cursor = state.find("cursor");
  // A missing or non-numeric cursor counts as 0, and every shape other than 2 and 3 ends up as the
  // arrow.
  const int shape = cursor != state.end() && cursor->is_number() ? static_cast<int>(cursor->get<double>()) : 0;
  ImGui::SetMouseCursor(shape == 2 ? ImGuiMouseCursor_Hand : shape == 3 ? ImGuiMouseCursor_TextInput : ImGuiMouseCursor_Arrow);
}

// Truncated toward zero; a position that is no finite number is sent as 0.
int Truncate(float value) {
  if (!std::isfinite(value)) return 0;
  // 2147483520 is the largest float below 2^31. The int maximum itself would round up to 2^31 as a
  // float and overflow the cast. Example: -3.7 becomes -3.
  return static_cast<int>(std::clamp(value, -2147483520.0f, 2147483520.0f));
}

}  // namespace

bool PollFrame(BrowserSurface& surface) {
  BrowserSurfaceFields& f = surface.fields();
  // Close drops the transport, so a surface without a session can still be pumped and simply gets
  // no new frame.
  if (!f.frame_transport) return false;
  bool busy = false;
  const bool copied =
      platform::CopyFrame(*f.frame_transport, f.last_frame_sequence, f.frame_width, f.frame_height, f.pixels, busy);
  if (busy && f.scheduler != nullptr) f.scheduler->RequestRedraw();
  return copied;
}

int CurrentModifiers() {
  const ImGuiIO& io = ImGui::GetIO();
  // ImGui numbers the right button 1 and the middle button 2, hence the crossed indexes. Shift
  // with the left button held gives 2 | 16 = 18.
  return (io.KeyShift ? 2 : 0) | (io.KeyCtrl ? 4 : 0) | (io.KeyAlt ? 8 : 0) | (io.MouseDown[0] ? 16 : 0) |
         (io.MouseDown[2] ? 32 : 0) | (io.MouseDown[1] ? 64 : 0) | (io.KeySuper ? 128 : 0);
}

void SendKey(BrowserSurface& surface, int modifiers, ImGuiKey key, int virtual_key, int glfw_key) {
  // Repeat is on, so a key held down sends further messages with "up" false at ImGui's repeat
  // rate.
  const bool pressed = ImGui::IsKeyPressed(key, true), released = ImGui::IsKeyReleased(key);
  if (!pressed && !released) return;
  surface.SendMessage({{"op", "key"}, {"key", virtual_key}, {"scan", glfwGetKeyScancode(glfw_key)},
                       {"up", released}, {"modifiers", modifiers}});
}

void ReleaseHeldButtons(BrowserSurface& surface) {
  BrowserSurfaceFields& f = surface.fields();
  // Bit i stands for button i, so a mask of 5 releases buttons 0 and 2. The mask is cleared
  // afterwards whether or not the sends succeeded, so a release is not reported twice.
  for (int i = 0; i < 3; ++i)
    if (f.held_buttons & (1u << i))
      surface.SendMessage({{"op", "click"}, {"x", Truncate(f.last_pointer_x)}, {"y", Truncate(f.last_pointer_y)},
                           {"button", i}, {"up", true}, {"count", 1}, {"modifiers", 0}});
  f.held_buttons = 0;
}

void BrowserFramePump(BrowserSurface& surface, float width, float height, int frame_width, int frame_height) {
  BrowserSurfaceFields& f = surface.fields();
  ImGuiContext& g = *ImGui::GetCurrentContext();
  f.last_rendered_frame = ImGui::GetFrameCount();
  const bool running = f.process_id != 0;
  // The flag is set only after a successful send, so a failed one is tried again on the next
  // frame. The resize below follows the same rule with the sent size.
  if (!f.visible_sent && running) {
    json message = Message("visibility");
    message["value"] = true;
    if (surface.SendMessage(message)) f.visible_sent = true;
  }
  // A zero or NaN size would make the scale zero or NaN, and the pointer position is later divided
  // by it.
  if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0) return;

  // The limit of 1e6 keeps the float-to-int cast in range before the clamp. With no requested
  // size, a region of 800.6 x 0.4 gives a page of 800 x 1.
  const int w = std::clamp(frame_width > 0 ? frame_width : static_cast<int>(std::min(width, 1e6f)), 1, 4096);
  const int h = std::clamp(frame_height > 0 ? frame_height : static_cast<int>(std::min(height, 1e6f)), 1, 4096);
  if (running && (w != f.sent_width || h != f.sent_height)) {
    if (surface.SendMessage({{"op", "resize"}, {"width", w}, {"height", h}})) {
      f.sent_width = w;
      f.sent_height = h;
    }
  }
  if (PollFrame(surface)) Upload(f);

  const ImVec2 p = ImGui::GetCursorScreenPos();
  // The smaller ratio fits the whole page into the region, centred across and aligned to the top.
  // An 800 x 800 page in a 1000 x 500 region gets scale 0.625, so it is drawn 500 x 500 with 250
  // free on each side.
  const float scale = std::min(height / static_cast<float>(h), width / static_cast<float>(w));
  const ImVec2 imageMin(p.x + (width - static_cast<float>(w) * scale) * 0.5f, p.y);
  const ImVec2 imageMax(imageMin.x + static_cast<float>(w) * scale, imageMin.y + static_cast<float>(h) * scale);

  // The surface's address keeps the "browser" ids of several surfaces in one window apart. Each
  // way out from here on needs its PopID.
  ImGui::PushID(static_cast<const void*>(&surface));
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImGuiID id = window->GetID("browser");
  const ImRect rect(p, ImVec2(p.x + width, p.y + height));
  ImGui::ItemSize(ImVec2(width, height), -1.0f);
  if (!ImGui::ItemAdd(rect, id)) {
    ImGui::PopID();
    return;
  }
  ImDrawList* draw = window->DrawList;
  draw->AddRectFilled(rect.Min, rect.Max, ImGui::GetColorU32(ImGuiCol_ChildBg));
  if (f.texture != 0)
    draw->AddImage(ImTextureRef(static_cast<ImTextureID>(f.texture)), imageMin, imageMax, ImVec2(0, 0), ImVec2(1, 1),
                   IM_COL32_WHITE);

  const ImGuiIO& io = ImGui::GetIO();
  const bool hovered = ImGui::ItemHoverable(rect, id, ImGuiItemFlags_None);
  const ImVec2 mouse = io.MousePos;
  // The margins beside the page belong to the item but not to the page, so a click there does not
  // give the page focus.
  const bool inside = hovered && mouse.x >= imageMin.x && mouse.y >= imageMin.y && mouse.x < imageMax.x &&
                      mouse.y < imageMax.y;

  bool anyClick = false;
  for (int i = 0; i < 3; ++i) anyClick = anyClick || ImGui::IsMouseClicked(i);
  if (anyClick) {
    if (inside && running) {
      ImGui::SetActiveID(id, window);
      ImGui::SetFocusID(id, window);
      ImGui::FocusWindow(window);
    } else if (g.ActiveId == id) {
      ImGui::ClearActiveID();
    }
  }
  // ImGui's active id serves as the page's keyboard focus. Losing the window focus or the helper
  // ends it too, not just a click elsewhere.
  const bool focusedNow =
      running && g.ActiveId == id && ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows);
  if (focusedNow != f.focused) {
    // The releases go out first, at the previous frame's pointer position, so a drag cut short
    // leaves no button down in the page. The emptied mask also keeps the click loop below from
    // sending them again.
    if (!focusedNow) ReleaseHeldButtons(surface);
    f.focused = focusedNow;
    json message = Message("focus");
    message["value"] = focusedNow;
    surface.SendMessage(message);
  }

  const int modifiers = CurrentModifiers();
  // From screen to page pixels: at scale 0.625, a mouse 125 to the right of the image edge is at
  // page x 200.
  const float qx = (mouse.x - imageMin.x) / scale, qy = (mouse.y - imageMin.y) / scale;
  const int x = Truncate(qx), y = Truncate(qy);
  // pointer_inside still holds last frame's value, so the frame in which the pointer leaves gets
  // through and sends "leave". Held buttons keep a drag reported outside the page.
  if (inside || f.pointer_inside || f.held_buttons != 0) {
    // A NaN compares unequal, so an unknown position always counts as a move.
    if (!(qx == f.last_pointer_x) || !(qy == f.last_pointer_y) || inside != f.pointer_inside)
      surface.SendMessage({{"op", "mouse"}, {"x", x}, {"y", y}, {"leave", !inside}, {"modifiers", modifiers}});
    for (int i = 0; i < 3; ++i) {
      const bool down = inside && ImGui::IsMouseClicked(i, false);
      // A release is reported only for a button whose press was sent, even when it happens outside
      // the page. If the send fails, the bit stays set and the release is tried again next frame.
      const bool up = (f.held_buttons & (1u << i)) != 0 && !ImGui::IsMouseDown(i);
      if (!down && !up) continue;
      const int count = ImGui::IsMouseDoubleClicked(i) ? 2 : 1;
      if (!surface.SendMessage({{"op", "click"}, {"x", x}, {"y", y}, {"button", i}, {"up", up}, {"count", count},
                                {"modifiers", modifiers}}))
        continue;
      if (up) f.held_buttons &= ~(1u << i);
      if (down) f.held_buttons |= 1u << i;
    }
    if (inside) {
      // One wheel step counts as 120, so half a step sends 60.
      if (io.MouseWheel != 0 || io.MouseWheelH != 0)
        surface.SendMessage({{"op", "wheel"}, {"x", x}, {"y", y}, {"dx", Truncate(io.MouseWheelH * 120)},
                             {"dy", Truncate(io.MouseWheel * 120)}, {"modifiers", modifiers}});
      PointerShape(f.state);
      // Claiming the wheel keeps ImGui from scrolling the surrounding window as well.
      ImGui::SetKeyOwner(ImGuiKey_MouseWheelY, id);
      ImGui::SetKeyOwner(ImGuiKey_MouseWheelX, id);
    }
  }
  f.pointer_inside = inside;
  f.last_pointer_x = qx;
  f.last_pointer_y = qy;

  if (f.focused && running) {
    // ImGui drops an active id that no item keeps alive during a frame, and with it the page would
    // lose its focus.
    ImGui::KeepAliveID(id);
    g.ActiveIdUsingNavDirMask = (1 << ImGuiDir_Left) | (1 << ImGuiDir_Right) | (1 << ImGuiDir_Up) | (1 << ImGuiDir_Down);
    const std::vector<KeyRow>& keys = KeyTable();
    for (int i = 0; i < kNamedKeys; ++i) ImGui::SetKeyOwner(keys[i].key, id);
    // With no button down, other items may still react to hovering while the page is active;
    // during a drag the page keeps the pointer to itself.
    g.ActiveIdAllowOverlap = !ImGui::IsMouseDown(0) && !ImGui::IsMouseDown(1) && !ImGui::IsMouseDown(2);
    // Both requests last for one frame only and so are renewed for as long as the page has focus.
    ImGui::SetNextFrameWantCaptureKeyboard(true);
    g.WantTextInputNextFrame = 1;
    for (const KeyRow& row : keys) SendKey(surface, modifiers, row.key, row.virtual_key, row.glfw_key);
    for (const ImWchar c : io.InputQueueCharacters) {
      const uint32_t codepoint = static_cast<uint32_t>(c);
      // Control characters other than carriage return are dropped here; Tab and Backspace, for
      // example, reach the helper as key messages only.
      if (codepoint == 13 || codepoint > 31)
        surface.SendMessage({{"op", "text"}, {"codepoint", codepoint}, {"modifiers", modifiers}});
    }
  }
  ImGui::PopID();
}

}  // namespace drelk
