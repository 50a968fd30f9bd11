#pragma once
// Depth-tested triangles for plug-in canvases. Dear ImGui draws without a depth buffer, so a
// run of such triangles goes into the draw list as a callback that draws them with a small
// program of its own against the window's depth buffer, cleared inside the canvas's clip
// rectangle. Main thread only; the program, buffers and queue are process-wide.
#include <cstdint>
#include <vector>

#include "imgui.h"

namespace drelk {

struct MeshVertex {
  float x = 0, y = 0;  // Dear ImGui display coordinates
  float z = 1;         // view depth, at least 1: smaller is nearer
  ImU32 color = 0;     // Dear ImGui's packed colour (R, G, B, A bytes)
};
static_assert(sizeof(MeshVertex) == 16, "the vertex layout is uploaded as is");

// Batches one Dear ImGui context may queue per frame; later ones are dropped.
constexpr int kCanvasMeshBatchLimit = 64;

// Queues the vertices (three per triangle) as one batch and adds its callback to `drawList`,
// followed by the renderer's reset-render-state command. `vertices` is empty afterwards.
void AddCanvasMesh(ImDrawList* drawList, std::vector<MeshVertex>&& vertices);

// The draw callback; the command's user data is the batch.
void DrawCanvasMeshBatch(const ImDrawList* drawList, const ImDrawCmd* command);

// Deletes the GL objects and the queued batches; a later batch sets the program up again.
// Called while the OpenGL context still exists.
void ShutdownCanvasMesh();

}  // namespace drelk
