/*
 * Turns the draw data into one flat byte string and compares it with the string of the frame
 * before. RecordSame lets Describe fill current_, compares it with last_, then swaps the two. The
 * generation counter is part of the string, so a call of NoteDrawResourcesChanged between two
 * frames makes them differ even when their draw lists are equal.
 */
#include "ui/render/PresentedFrame.h"

#include <cstring>

namespace drelk {
namespace {

uint64_t g_drawResourcesGeneration = 0;

void AppendBytes(std::vector<unsigned char>& out, const void* data, std::size_t size) {
  // An empty ImGui buffer may have a null Data pointer, which memcpy must not get even for zero
  // bytes.
  if (size == 0) return;
  const std::size_t at = out.size();
  out.resize(at + size);
  std::memcpy(out.data() + at, data, size);
}

template <typename T>
void Append(std::vector<unsigned char>& out, const T& value) {
  AppendBytes(out, &value, sizeof value);
}

// Everything the renderer reads of the draw data, in the order it draws; false when a part of
// the frame's look is not in it.
bool Describe(const ImDrawData& drawData, int fbWidth, int fbHeight, std::vector<unsigned char>& out) {
  if (drawData.Textures)
    for (const ImTextureData* tex : *drawData.Textures)
      if (tex->Status != ImTextureStatus_OK) return false;
  Append(out, fbWidth);
  Append(out, fbHeight);
  Append(out, drawData.DisplayPos);
  Append(out, drawData.DisplaySize);
  Append(out, drawData.FramebufferScale);
  Append(out, g_drawResourcesGeneration);
  Append(out, drawData.CmdLists.Size);
  for (const ImDrawList* list : drawData.CmdLists) {
    // The sizes go before the contents, so the bytes of one buffer cannot pass for part of the
    // next.
    Append(out, list->VtxBuffer.Size);
    Append(out, list->IdxBuffer.Size);
    Append(out, list->CmdBuffer.Size);
    AppendBytes(out, list->VtxBuffer.Data, sizeof(ImDrawVert) * static_cast<std::size_t>(list->VtxBuffer.Size));
    AppendBytes(out, list->IdxBuffer.Data, sizeof(ImDrawIdx) * static_cast<std::size_t>(list->IdxBuffer.Size));
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback != nullptr && cmd.UserCallback != ImDrawCallback_ResetRenderState) return false;
      const ImTextureID texture = cmd.UserCallback != nullptr ? ImTextureID_Invalid : cmd.GetTexID();
      // Fields are added one by one, which keeps the struct's padding bytes out of the comparison.
      Append(out, cmd.UserCallback != nullptr);
      Append(out, cmd.ClipRect);
      Append(out, texture);
      Append(out, cmd.VtxOffset);
      Append(out, cmd.IdxOffset);
      Append(out, cmd.ElemCount);
    }
  }
  return true;
}

}  // namespace

void NoteDrawResourcesChanged() { ++g_drawResourcesGeneration; }

bool PresentedFrame::RecordSame(const ImDrawData& drawData, int fbWidth, int fbHeight) {
  current_.clear();
  if (!Describe(drawData, fbWidth, fbHeight, current_)) {
    // last_ still holds an older frame here; clearing valid_ keeps the next frame from matching
    // it.
    valid_ = false;
    return false;
  }
  const bool same = valid_ && current_.size() == last_.size() &&
                    std::memcmp(current_.data(), last_.data(), current_.size()) == 0;
  last_.swap(current_);
  valid_ = true;
  return same;
}

}  // namespace drelk
