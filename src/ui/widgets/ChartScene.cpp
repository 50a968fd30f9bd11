// The chart's projection, its box builder and the depth-sorted painting of its triangles.
#include <algorithm>
#include <cmath>

#include "ui/widgets/ChartScene.h"

namespace drelk {

ImVec2 ProjectChartPoint(float x, float y, float z, ChartView view, ImVec2 origin, ImVec2 size, bool perspective,
                         float* depth_out) {
  // Clearing the turn and z lets the flat case run through the same formulas, with depth 0 for
  // every point.
  if (!perspective) {
    view.yaw = 0.0f;
    view.pitch = 0.0f;
    z = 0.0f;
  }
  // Yaw turns the point about the vertical axis first, then pitch tilts the result; swapping the
  // two would give another picture.
  const float cy = std::cos(view.yaw), sy = std::sin(view.yaw);
  const float cp = std::cos(view.pitch), sp = std::sin(view.pitch);
  const float x1 = x * cy + z * sy;
  const float z1 = z * cy - x * sy;
  const float y1 = y * cp - z1 * sp;
  const float depth = y * sp + z1 * cp;
  if (depth_out != nullptr) *depth_out = depth;
  // Perspective grows with nearness but stops at 6, so a point right at the eye stays finite.
  const float f = perspective ? 6.0f / std::max(depth + 6.0f, 1.0f) : 1.0f;
  // One scale for both axes keeps the proportions, and 5.4 by 3.5 leaves room around the world's 4
  // by 2. A canvas of 540 by 350 gives 100 pixels per unit at zoom 1 and depth 0.
  const float s = std::min(size.x / 5.4f, size.y / 3.5f) * view.zoom * f;
  return ImVec2(origin.x + 0.5f * size.x + x1 * s, origin.y + 0.5f * size.y - y1 * s);
}

ImVec2 MapChartPoint(const ChartMapping& m, float x, float y, float z, float* depth_out) {
  // Here width and height stretch separately: at zoom 1, x from -2 to 2 spans the whole plot, and
  // at zoom 2 its middle half does.
  if (m.framed && !m.is3d) {
    if (depth_out != nullptr) *depth_out = 0.0f;
    return ImVec2(m.plot_min.x + m.plot_size.x * (0.5f + 0.25f * m.view.zoom * x),
                  m.plot_min.y + m.plot_size.y * (0.5f - 0.5f * m.view.zoom * y));
  }
  const ImVec2 at = m.framed ? m.plot_min : m.origin;
  const ImVec2 size = m.framed ? m.plot_size : m.size;
  return ProjectChartPoint(x, y, z, m.view, at, size, m.is3d, depth_out);
}

void AddChartTriangle(ChartTriangles& list, const ChartMapping& mapping, ChartPoint3 a, ChartPoint3 b, ChartPoint3 c,
                      const ImVec4& colour) {
  float da = 0.0f, db = 0.0f, dc = 0.0f;
  ChartTriangle t;
  t.p0 = MapChartPoint(mapping, a.x, a.y, a.z, &da);
  t.p1 = MapChartPoint(mapping, b.x, b.y, b.z, &db);
  t.p2 = MapChartPoint(mapping, c.x, c.y, c.z, &dc);
  // The mean of the corners stands for the whole triangle in the sort.
  t.depth = (da + db + dc) / 3.0f;
  t.colour = ImGui::GetColorU32(colour);
  list.push_back(t);
}

void AddChartBox(ChartTriangles& list, const ChartMapping& mapping, float x0, float x1, float y0, float y1, float d,
                 const ImVec4& colour) {
  // Corners 0 to 3 lie at -d, the near side of an unturned scene, and 4 to 7 behind them. Each
  // face lists its corners around the outline, so the cut from its first to its third gives two
  // matching triangles.
  const ChartPoint3 c[8] = {{x0, y0, -d}, {x1, y0, -d}, {x1, y1, -d}, {x0, y1, -d},
                            {x0, y0, d},  {x1, y0, d},  {x1, y1, d},  {x0, y1, d}};
  static constexpr int kFaces[6][4] = {{0, 1, 2, 3}, {4, 7, 6, 5}, {0, 4, 5, 1},
                                       {3, 2, 6, 7}, {0, 3, 7, 4}, {1, 5, 6, 2}};
  for (int i = 0; i < 6; ++i) {
    // Shades run from 0.65 to 1.0. In a flat chart all depths are 0, so the face at d, added
    // second, covers the one at -d and the box shows at 0.72.
    const float shade = 0.65f + 0.07f * static_cast<float>(i);
    const ImVec4 face(colour.x * shade, colour.y * shade, colour.z * shade, colour.w);
    const int* f = kFaces[i];
    AddChartTriangle(list, mapping, c[f[0]], c[f[1]], c[f[2]], face);
    AddChartTriangle(list, mapping, c[f[0]], c[f[2]], c[f[3]], face);
  }
}

void PaintChartTriangles(ChartTriangles& list, ImDrawList* draw) {
  // Reorders the caller's list in place.
  std::stable_sort(list.begin(), list.end(),
                   [](const ChartTriangle& a, const ChartTriangle& b) { return a.depth > b.depth; });
  const ImDrawListFlags flags = draw->Flags;
  draw->Flags &= ~ImDrawListFlags_AntiAliasedFill;
  for (const ChartTriangle& t : list) draw->AddTriangleFilled(t.p0, t.p1, t.p2, t.colour);
  draw->Flags = flags;
}

}  // namespace drelk
