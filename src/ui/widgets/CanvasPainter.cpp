/*
 * Works out each frame whether a canvas item holds the keyboard, and turns checked commands into
 * draw-list calls. The focus state lives in the window's ImGui storage as an armed flag and a
 * frame number, read first and written back once the decision is made. The painter gathers
 * consecutive depth triangles in one vector and hands them over as a mesh before it paints
 * anything else, or at Finish, so runs and flat shapes keep the order of the commands. Until
 * Finish the window's draw list carries a changed clip and changed flags, which affect other
 * drawing there too.
 */
#include "ui/widgets/CanvasPainter.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "base/FrameScheduler.h"
#include "base/Logger.h"
#include "imgui_internal.h"

namespace drelk {
namespace {

constexpr float kMaxRadius = 8192;
constexpr std::size_t kMaxTextBytes = 1024;
constexpr int kAnimationMs = 300;

// The single keys of kCanvasKeyNames before "shift" and "ctrl", and the left Shift.
constexpr ImGuiKey kSingleKeys[] = {ImGuiKey_UpArrow, ImGuiKey_DownArrow, ImGuiKey_LeftArrow, ImGuiKey_RightArrow,
                                    ImGuiKey_W,       ImGuiKey_A,         ImGuiKey_S,         ImGuiKey_D,
                                    ImGuiKey_Q,       ImGuiKey_E,         ImGuiKey_R,         ImGuiKey_Space};
// Positions in CanvasKeys::down and pressed, after the twelve single keys at 0 to 11. They and the
// order of kSingleKeys must follow kCanvasKeyNames, or keys are reported under the wrong name.
constexpr std::size_t kShift = 12, kCtrl = 13;

}  // namespace

void WarnCanvasOnce(const std::string& text) {
  // Allocated once and never freed, so it stays usable while other statics are destroyed. It gains
  // an entry for each distinct text, so a message with a changing number in it would be logged and
  // kept each time.
  static std::unordered_set<std::string>* logged = new std::unordered_set<std::string>();
  if (logged->insert(text).second) LogWarn(EscapeLogText(text));
}

std::string CanvasAnimationKey(ImGuiID id) { return "host:canvas:" + std::to_string(id); }

CanvasKeys CanvasFocus(const char* id, ImVec2 size, bool interactive, FrameScheduler* scheduler) {
  ImGuiContext& g = *GImGui;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // Taken from the same ID stack as the button below, so it equals the button's own id. A dummy
  // has no id, yet the passive canvas still needs one for its storage and animation keys.
  const ImGuiID itemId = ImGui::GetID(id);
  if (interactive)
    ImGui::InvisibleButton(id, size, ImGuiButtonFlags_EnableNav);
  else
    ImGui::Dummy(size);

  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID armedKey = ImHashStr("canvas.armed", 0, itemId);
  const ImGuiID frameKey = ImHashStr("canvas.frame", 0, itemId);
  const int frame = ImGui::GetFrameCount();
  CanvasKeys keys;
  if (interactive) {
    // The armed flag counts only if it was stored in the frame just before: stored in frame 41 it
    // holds in 42 but has lapsed in 43. The default of -2 gives -1, which matches no frame count.
    const bool prev = storage->GetBool(armedKey, false) && storage->GetInt(frameKey, -2) + 1 == frame;
    const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_None);
    // A click elsewhere disarms at once, and a click on the canvas keeps an armed one armed.
    // Arming a fresh canvas is left to the branch below.
    bool armed = ImGui::IsMouseClicked(ImGuiMouseButton_Left, false) ? hovered && prev : prev;
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left) || g.NavActivateId == itemId) {
      ImGui::SetFocusID(itemId, window);
      ImGui::SetWindowFocus();
      armed = true;
    }
    const ImGuiIO& io = ImGui::GetIO();
    // Losing the focus here lasts beyond this frame, because the result is what gets stored as
    // armed: after Alt is released the canvas needs a new click or activation.
    bool focused = armed && ImGui::IsWindowFocused(ImGuiFocusedFlags_None) && !io.AppFocusLost && !io.WantTextInput &&
                   !io.KeyAlt && !io.KeySuper && !ImGui::IsKeyPressed(ImGuiKey_Escape, false);
    // IsItemActive speaks of the last submitted item, so nothing may be submitted between the
    // canvas button and this test. The canvas being held by the mouse itself does not end its
    // focus.
    if (focused && ImGui::IsAnyItemActive() && !ImGui::IsItemActive()) focused = false;
    if (focused && g.NavCursorVisible && g.NavId != itemId) focused = false;
    keys.focused = focused;
  }
  // Written for a passive canvas too, as false, so one that turns interactive later starts
  // disarmed.
  storage->SetBool(armedKey, keys.focused);
  storage->SetInt(frameKey, frame);

  if (scheduler != nullptr) {
    if (keys.focused)
      scheduler->AnimateFor(CanvasAnimationKey(itemId), kAnimationMs);
    else
      scheduler->CancelAnimation(CanvasAnimationKey(itemId));
  }
  if (!keys.focused) return keys;

  // Owned for this frame: no other widget sees these keys while the canvas holds the keyboard.
  // The lock also lasts until release, so the host's shortcuts, dispatched at the start of the
  // next frame before any view draws, leave a press that began while the canvas was armed alone.
  const ImGuiInputFlags lock = ImGuiInputFlags_LockThisFrame | ImGuiInputFlags_LockUntilRelease;
  // Ownership is set before the reads, since they name itemId as the owner whose keys they ask
  // for.
  for (std::size_t i = 0; i < std::size(kSingleKeys); ++i) {
    ImGui::SetKeyOwner(kSingleKeys[i], itemId, lock);
    keys.down[i] = ImGui::IsKeyDown(kSingleKeys[i], itemId);
    keys.pressed[i] = ImGui::IsKeyPressed(kSingleKeys[i], ImGuiInputFlags_None, itemId);
  }
  ImGui::SetKeyOwner(ImGuiKey_LeftShift, itemId, lock);
  ImGui::SetKeyOwner(ImGuiKey_RightShift, itemId, lock);
  keys.down[kShift] = ImGui::IsKeyDown(ImGuiKey_LeftShift, itemId) || ImGui::IsKeyDown(ImGuiKey_RightShift, itemId);
  keys.pressed[kShift] = ImGui::IsKeyPressed(ImGuiKey_LeftShift, ImGuiInputFlags_None, itemId) ||
                         ImGui::IsKeyPressed(ImGuiKey_RightShift, ImGuiInputFlags_None, itemId);
  ImGui::SetKeyOwner(ImGuiKey_LeftCtrl, itemId, lock);
  ImGui::SetKeyOwner(ImGuiKey_RightCtrl, itemId, lock);
  // ImGui keeps the Ctrl modifier as a key apart from the two physical ones, so it needs an owner
  // of its own.
  ImGui::SetKeyOwner(ImGuiMod_Ctrl, itemId, lock);
  keys.down[kCtrl] = ImGui::GetIO().KeyCtrl;
  keys.pressed[kCtrl] = ImGui::IsKeyPressed(ImGuiKey_LeftCtrl, ImGuiInputFlags_None, itemId) ||
                        ImGui::IsKeyPressed(ImGuiKey_RightCtrl, ImGuiInputFlags_None, itemId);
  return keys;
}

// Points take two numbers each, so a quad has 4 × 2 = 8. The circle adds a radius, and a depth
// triangle has x, y and depth for each corner, 3 × 3 = 9, which fills CanvasCommand::numbers.
int CanvasOpNumbers(CanvasOp op) {
  switch (op) {
    case CanvasOp::Rect:
    case CanvasOp::Line: return 4;
    case CanvasOp::Circle: return 3;
    case CanvasOp::Text: return 2;
    case CanvasOp::Quad: return 8;
    case CanvasOp::Triangle: return 6;
    case CanvasOp::TriangleDepth: return 9;
  }
  return 0;
}

bool CanvasOpByName(std::string_view name, CanvasOp& op) {
  static constexpr std::pair<std::string_view, CanvasOp> kOps[] = {
      {"rect", CanvasOp::Rect}, {"line", CanvasOp::Line},         {"circle", CanvasOp::Circle},
      {"text", CanvasOp::Text}, {"quad", CanvasOp::Quad},         {"triangle", CanvasOp::Triangle},
      {"triangle_depth", CanvasOp::TriangleDepth}};
  for (const auto& [known, value] : kOps) {
    if (known == name) {
      op = value;
      return true;
    }
  }
  return false;
}

CanvasPainter::CanvasPainter(ImVec2 origin, ImVec2 size) : draw_(ImGui::GetWindowDrawList()), origin_(origin) {
  // The last argument intersects with the clip already in force, so a canvas partly scrolled out
  // of view does not paint beyond its window.
  draw_->PushClipRect(origin, ImVec2(origin.x + size.x, origin.y + size.y), true);
  savedFlags_ = draw_->Flags;
  // Hard edges: filled shapes of neighbouring commands must meet without a blended seam.
  draw_->Flags &= ~ImDrawListFlags_AntiAliasedFill;
}

CanvasPainter::~CanvasPainter() { Finish(); }

void CanvasPainter::Finish() {
  // The destructor calls this again after an explicit Finish; a second pop would remove a clip
  // that is not the painter's.
  if (finished_) return;
  finished_ = true;
  // The pending run must go out while the canvas clip is still pushed.
  FlushMesh();
  draw_->Flags = savedFlags_;
  draw_->PopClipRect();
}

void CanvasPainter::FlushMesh() {
  if (!mesh_.empty()) AddCanvasMesh(draw_, std::move(mesh_));
  mesh_.clear();
}

// All checks come before FlushMesh, so a skipped command neither splits a mesh run nor counts as a
// primitive.
const char* CanvasPainter::Paint(const CanvasCommand& command) {
  const auto& n = command.numbers;
  auto point = [&](int i) {
    return ImVec2(origin_.x + static_cast<float>(n[i]), origin_.y + static_cast<float>(n[i + 1]));
  };
  if (command.op == CanvasOp::TriangleDepth) {
    // The alpha tested is the command's own, before GetColorU32 multiplies in the style's alpha.
    if (n[2] < 1 || n[5] < 1 || n[8] < 1 || command.color.w < 1)
      return "canvas: invalid depth or nonopaque mesh; skipped";
    const ImU32 color = ImGui::GetColorU32(command.color);
    for (int i = 0; i < 9; i += 3) {
      const ImVec2 at = point(i);
      mesh_.push_back(MeshVertex{at.x, at.y, static_cast<float>(n[i + 2]), color});
    }
    ++primitives_;
    return nullptr;
  }
  if (command.op == CanvasOp::Circle && (n[2] < 0 || n[2] > kMaxRadius)) return "canvas: invalid radius; skipped";
  if (command.op == CanvasOp::Text && !command.hasText) return "canvas: invalid text; skipped";
  // What is painted now lies over the mesh run before it.
  FlushMesh();
  const ImU32 color = ImGui::GetColorU32(command.color);
  switch (command.op) {
    case CanvasOp::Rect: draw_->AddRectFilled(point(0), point(2), color, 0.0f, ImDrawFlags_None); break;
    case CanvasOp::Line: draw_->AddLine(point(0), point(2), color, 1.5f); break;
    case CanvasOp::Circle: draw_->AddCircleFilled(point(0), static_cast<float>(n[2]), color, 16); break;
    case CanvasOp::Text: {
      // A string_view need not end in a null, so AddText gets the end as well. The limit counts
      // bytes, not characters.
      const std::string_view text = command.text.substr(0, std::min(command.text.size(), kMaxTextBytes));
      draw_->AddText(point(0), color, text.data(), text.data() + text.size());
      break;
    }
    case CanvasOp::Quad: draw_->AddQuadFilled(point(0), point(2), point(4), point(6), color); break;
    case CanvasOp::Triangle: draw_->AddTriangleFilled(point(0), point(2), point(4), color); break;
    case CanvasOp::TriangleDepth: break;
  }
  ++primitives_;
  return nullptr;
}

}  // namespace drelk
