#pragma once
// The plug-in canvas: a rectangle that a plug-in paints every frame from a list of commands.
// CanvasFocus keeps the keyboard with a canvas from the click that arms it until Escape, Alt,
// a click elsewhere, another active item or a frame without it; CanvasPainter paints the
// checked commands, sending runs of depth-tested triangles to the canvas mesh renderer as one
// batch each.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "imgui.h"
#include "ui/canvas/CanvasMesh.h"

namespace drelk {

class FrameScheduler;

// Logs `text` as a warning the first time the process sees it (escaped for the log).
void WarnCanvasOnce(const std::string& text);

// The keys a canvas reports, in the order of kCanvasKeyNames.
inline constexpr std::array<const char*, 14> kCanvasKeyNames = {
    "up", "down", "left", "right", "w", "a", "s", "d", "q", "e", "r", "space", "shift", "ctrl"};

struct CanvasKeys {
  bool focused = false;
  std::array<bool, kCanvasKeyNames.size()> down{};
  std::array<bool, kCanvasKeyNames.size()> pressed{};
};

// Submits the canvas item `id` of `size` at the cursor (an invisible button a click or the
// keyboard navigation reaches, or for a passive canvas a dummy), works out whether it holds
// the keyboard, owns its keys for this frame while it does and reads them; keeps frames coming
// through `scheduler` (may be null) while focused. Main thread, inside a window.
CanvasKeys CanvasFocus(const char* id, ImVec2 size, bool interactive, FrameScheduler* scheduler);

// The animation key of the canvas item `id`: "host:canvas:" and the id in decimal.
std::string CanvasAnimationKey(ImGuiID id);

enum class CanvasOp { Rect, Line, Circle, Text, Quad, Triangle, TriangleDepth };

// How many numbers each operation reads, and the operation of a name (false when unknown).
int CanvasOpNumbers(CanvasOp op);
bool CanvasOpByName(std::string_view name, CanvasOp& op);

// One command whose operation, colour and numbers are already known to be well formed.
struct CanvasCommand {
  CanvasOp op = CanvasOp::Rect;
  ImVec4 color;
  std::array<double, 9> numbers{};
  bool hasText = false;
  std::string_view text;
};

// Paints inside the canvas rectangle at `origin`; coordinates of the commands are relative to
// it. Construction clips the window's draw list to the canvas and turns off anti-aliased fills;
// Finish sends the last mesh run and restores both.
class CanvasPainter {
 public:
  CanvasPainter(ImVec2 origin, ImVec2 size);
  ~CanvasPainter();
  CanvasPainter(const CanvasPainter&) = delete;
  CanvasPainter& operator=(const CanvasPainter&) = delete;

  // Paints one command; answers the warning of a command it skips, or null.
  const char* Paint(const CanvasCommand& command);
  void Finish();
  int Primitives() const { return primitives_; }

 private:
  void FlushMesh();

  ImDrawList* draw_;
  ImVec2 origin_;
  ImDrawListFlags savedFlags_;
  std::vector<MeshVertex> mesh_;
  int primitives_ = 0;
  bool finished_ = false;
};

}  // namespace drelk
