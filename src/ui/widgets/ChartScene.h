#pragma once
// The chart's small world (x -2..2, y -1..1, z depth), its mapping to the screen flat or as a
// turned scene in perspective, and the frame's list of filled triangles painted back to front.
#include <vector>

#include "imgui.h"

namespace drelk {

struct ChartView {
  float yaw = -0.55f;
  float pitch = 0.45f;
  float zoom = 1.0f;
};

struct ChartTriangle {
  ImVec2 p0, p1, p2;
  float depth = 0.0f;  // larger is farther
  ImU32 colour = 0;
};
using ChartTriangles = std::vector<ChartTriangle>;

struct ChartPoint3 {
  float x, y, z;
};

// A world point on the screen, centred in (origin, size); without perspective the view's turn
// and z are ignored (the caller's view is never changed). `depth_out` gets the turned depth.
ImVec2 ProjectChartPoint(float x, float y, float z, ChartView view, ImVec2 origin, ImVec2 size, bool perspective,
                         float* depth_out = nullptr);

// The mapping of one frame: framed 2D fills the plot rectangle, everything else projects
// into the plot (framed) or the canvas.
struct ChartMapping {
  bool framed = false;
  bool is3d = false;
  ImVec2 plot_min, plot_size;
  ImVec2 origin, size;
  ChartView view;
};

// MapChartPoint: the one mapping all chart drawing uses.
ImVec2 MapChartPoint(const ChartMapping& mapping, float x, float y, float z, float* depth_out = nullptr);

void AddChartTriangle(ChartTriangles& list, const ChartMapping& mapping, ChartPoint3 a, ChartPoint3 b, ChartPoint3 c,
                      const ImVec4& colour);
// The twelve triangles of the box x0..x1, y0..y1, -d..d, each face shaded 0.65 + 0.07 × face.
void AddChartBox(ChartTriangles& list, const ChartMapping& mapping, float x0, float x1, float y0, float y1, float d,
                 const ImVec4& colour);
// Farthest first, equal depths in the order they were added; anti-aliased fill off meanwhile.
void PaintChartTriangles(ChartTriangles& list, ImDrawList* draw);

}  // namespace drelk
