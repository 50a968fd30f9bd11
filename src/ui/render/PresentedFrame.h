#pragma once
// What the window shows: a record of the draw data last presented, so a frame that would draw
// exactly the same pixels is not drawn again. An idle window builds a frame now and then (the
// caret's schedule, a hover delay) that mostly changes nothing; on a software rasteriser the
// drawing is most of what such a frame costs. Main thread only.
#include <cstdint>
#include <vector>

#include "imgui.h"

namespace drelk {

// Bumped when drawing the same draw data may give other pixels: new contents of a texture
// that draw data names only by its identifier (an image buffer, a browser frame, a cached
// image), or another text rendering mode of the renderer.
void NoteDrawResourcesChanged();

class PresentedFrame {
 public:
  // Records `drawData` as the frame about to be shown in a framebuffer of this size, and says
  // whether it draws what the last recorded frame drew. False whenever that cannot be told:
  // textures still to upload, a draw callback other than the state reset (its drawing is
  // unknown), draw resources changed in between, nothing recorded yet.
  bool RecordSame(const ImDrawData& drawData, int fbWidth, int fbHeight);
  // The window's pixels were lost or drawn without a record: the next frame differs.
  void Forget() { valid_ = false; }

 private:
  std::vector<unsigned char> last_;
  std::vector<unsigned char> current_;
  bool valid_ = false;
};

}  // namespace drelk
