// The chart's projection, box faces, depth order, value range and label packing, without a window.
#include <gtest/gtest.h>

#include <cmath>

#include "imgui_internal.h"
#include "support/ImGuiContext.h"
#include "ui/widgets/ChartCanvas.h"
#include "ui/widgets/ChartScene.h"

namespace drelk {
namespace {

// Gives each test its own ImGui context and no window: the colour helpers read the current
// context, and the draw lists are built by hand. The tests follow a chart from projected points
// through box triangles and painting order to the value range and axis labels. Expected values are
// worked out by hand from a scale s, the smaller of width / 5.4 and height / 3.5 pixels per world
// unit.
class ChartScene : public ::testing::Test {
 protected:
  void SetUp() override { context_ = test::CreateImGuiContext(); }
  void TearDown() override { ImGui::DestroyContext(context_); }
  ImGuiContext* context_ = nullptr;
};

// Half the absolute cross product of two edges, so winding does not matter and a triangle seen
// edge-on gives 0.
float Area(const ChartTriangle& t) {
  return std::fabs((t.p1.x - t.p0.x) * (t.p2.y - t.p0.y) - (t.p2.x - t.p0.x) * (t.p1.y - t.p0.y)) * 0.5f;
}

TEST_F(ChartScene, FlatProjectionFitsTheWorldToTheSmallerSide) {
  const ChartView turned{1.0f, 0.7f, 1.0f};
  // Width-limited: 4 world units cover 4/5.4 of 540 pixels.
  ImVec2 p = ProjectChartPoint(2, 1, 0.5f, turned, ImVec2(10, 20), ImVec2(540, 1000), false);
  // s = min(540 / 5.4, 1000 / 3.5) = 100. The centre is x = 10 + 270, and world x = 2 adds 200.
  // World y points up while screen y points down, so y = 1 subtracts 100 from 20 + 500.
  EXPECT_FLOAT_EQ(p.x, 10 + 270 + 200);
  EXPECT_FLOAT_EQ(p.y, 20 + 500 - 100);
  // Height-limited: 2 world units cover 2/3.5 of 350 pixels; yaw, pitch and z do nothing flat.
  p = ProjectChartPoint(-2, -1, 3, turned, ImVec2(0, 0), ImVec2(1000, 350), false);
  EXPECT_FLOAT_EQ(p.x, 500 - 200);
  EXPECT_FLOAT_EQ(p.y, 175 + 100);
  EXPECT_FLOAT_EQ(turned.yaw, 1.0f);
}

TEST_F(ChartScene, PerspectiveTurnsAndCapsTheFactorNearTheEye) {
  float depth = 0;
  const ChartView straight{0, 0, 1};
  const ImVec2 size(540, 350);  // s = 100
  // The expected values fit a factor of 6 / (6 + depth): 1 at depth 0, 6 at -5 and 0.5 at 6. At
  // -10 the quotient would be -1.5 and mirror the point, which the cap prevents.
  ImVec2 p = ProjectChartPoint(1, 0, 0, straight, ImVec2(0, 0), size, true, &depth);
  EXPECT_FLOAT_EQ(depth, 0);
  EXPECT_FLOAT_EQ(p.x, 270 + 100);
  // z = -5 and z = -10 lie at or beyond the eye: the factor stops at 6 for both.
  p = ProjectChartPoint(1, 0, -5, straight, ImVec2(0, 0), size, true, &depth);
  EXPECT_FLOAT_EQ(depth, -5);
  EXPECT_FLOAT_EQ(p.x, 270 + 600);
  p = ProjectChartPoint(1, 0, -10, straight, ImVec2(0, 0), size, true);
  EXPECT_FLOAT_EQ(p.x, 270 + 600);
  // Farther points shrink: depth 6 halves the picture.
  p = ProjectChartPoint(1, 0, 6, straight, ImVec2(0, 0), size, true, &depth);
  EXPECT_FLOAT_EQ(p.x, 270 + 50);
  // A quarter turn of yaw brings x into depth.
  ProjectChartPoint(1, 0, 0, ChartView{static_cast<float>(M_PI / 2), 0, 1}, ImVec2(0, 0), size, true, &depth);
  // Negative depth is nearer the viewer. The comparison needs a tolerance because the float
  // nearest to pi / 2 is not an exact quarter turn.
  EXPECT_NEAR(depth, -1.0f, 1e-6f);
}

TEST_F(ChartScene, FramedFlatMappingFillsThePlotAndZoomsAboutItsCentre) {
  ChartMapping m;
  m.framed = true;
  m.plot_min = ImVec2(100, 50);
  m.plot_size = ImVec2(400, 200);
  // Starts at a value the mapping must overwrite, so the later check for 0 proves that flat mode
  // writes the depth even for z = 5.
  float depth = 7;
  ImVec2 p = MapChartPoint(m, -2, 1, 5, &depth);
  EXPECT_FLOAT_EQ(p.x, 100);
  EXPECT_FLOAT_EQ(p.y, 50);
  EXPECT_FLOAT_EQ(depth, 0);
  m.view.zoom = 2;
  p = MapChartPoint(m, 1, -0.5f, 0);
  // The plot's centre is (300, 150). Unzoomed, x = 1 lies 100 right of it and y = -0.5 lies 50
  // below; zoom 2 doubles both, which lands exactly on the lower right corner (500, 250).
  EXPECT_FLOAT_EQ(p.x, 100 + 400);
  EXPECT_FLOAT_EQ(p.y, 50 + 200);
}

TEST_F(ChartScene, FlatBoxesPaintOnlyBackAndFrontInInsertionOrder) {
  ChartMapping m;
  m.framed = true;
  m.plot_min = ImVec2(0, 0);
  m.plot_size = ImVec2(400, 200);
  ChartTriangles list;
  AddChartBox(list, m, -1, 1, -0.5f, 0.5f, 0.24f, ImVec4(1, 1, 1, 1));
  ASSERT_EQ(list.size(), 12u);
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Each face adds two triangles in a row, so triangles 0 and 1 are face 0, the back, and 2 and
    // 3 are face 1, the front. Seen flat, the other four faces are edge-on and have no area.
    const int face = static_cast<int>(i / 2);
    EXPECT_EQ(Area(list[i]) > 0, face <= 1) << "face " << face;
    const float shade = 0.65f + 0.07f * face;
    EXPECT_EQ(list[i].colour, ImGui::GetColorU32(ImVec4(shade, shade, shade, 1))) << face;
  }
  ImDrawListSharedData shared;
  ImDrawList draw(&shared);
  // Opens the first draw command. A draw list made by hand has none until this call, and adding
  // triangles needs one.
  draw._ResetForNewFrame();
  draw.PushClipRectFullScreen();
  // Both flags are switched on so that the test can tell whether painting turns the fill flag off
  // for its triangles and puts the caller's flags back. An anti-aliased triangle would take 6
  // vertices instead of 3, giving 72 rather than 36.
  draw.Flags = ImDrawListFlags_AntiAliasedFill | ImDrawListFlags_AntiAliasedLines;
  PaintChartTriangles(list, &draw);
  EXPECT_EQ(draw.Flags, ImDrawListFlags_AntiAliasedFill | ImDrawListFlags_AntiAliasedLines);
  ASSERT_EQ(draw.VtxBuffer.Size, 36) << "plain triangles, no anti-aliasing fringe";
  // Equal depths keep their order, so the front face (0.72) is drawn after the back (0.65).
  EXPECT_EQ(draw.VtxBuffer[0].col, ImGui::GetColorU32(ImVec4(0.65f, 0.65f, 0.65f, 1)));
  EXPECT_EQ(draw.VtxBuffer[6].col, ImGui::GetColorU32(ImVec4(0.72f, 0.72f, 0.72f, 1)));
}

TEST_F(ChartScene, TrianglesPaintFarthestFirstAndTiesStable) {
  ChartTriangles list;
  for (int i = 0; i < 5; ++i) {
    ChartTriangle t;
    t.depth = i == 2 ? 1.0f : 0.0f;
    // The low byte tags the triangle with its insertion number from 1. The alpha byte must be set,
    // since ImGui drops fully transparent triangles.
    t.colour = static_cast<ImU32>(0xff000000u | static_cast<unsigned>(i + 1));
    t.p1 = ImVec2(1, 0);
    t.p2 = ImVec2(0, 1);
    list.push_back(t);
  }
  ImDrawListSharedData shared;
  ImDrawList draw(&shared);
  draw._ResetForNewFrame();
  draw.PushClipRectFullScreen();
  PaintChartTriangles(list, &draw);
  // Tag 3 has depth 1 and is painted first; the four triangles at depth 0 follow in insertion
  // order.
  const ImU32 expected[5] = {3, 1, 2, 4, 5};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(draw.VtxBuffer[i * 3].col & 0xffu, expected[i]) << i;
}

TEST_F(ChartScene, ValueRangeTable) {
  auto closes = [](std::initializer_list<float> values) {
    std::vector<ChartSample> samples;
    for (float v : values) samples.push_back({v, v, v, v, "", ""});
    return samples;
  };
  struct Case {
    const char* name;
    std::vector<ChartSample> samples;
    ChartOptions options;
    float lo, top;
  };
  ChartOptions min90, min5, maxLow, maxHigh;
  min90.minimum = 90;
  min5.minimum = 5;
  maxLow.minimum = 2;
  maxLow.maximum = 2;
  maxHigh.maximum = 3e6f;
  // The rows show the rules: lo is 0 unless the data goes below it or a minimum is set, top is at
  // least lo + 1, and a set maximum stops at 1e6. With a minimum of 5 and a close of 3, top is
  // therefore 6. The range is at least 1 in every row, so it can be divided by.
  const Case cases[] = {
      {"no samples", {}, {}, 0, 1},
      {"negative closes", closes({-5, -5}), {}, -5, 1},
      {"candles near 100", closes({98, 103}), {}, 0, 103},
      {"minimum 90", closes({98, 103}), min90, 90, 103},
      {"minimum above the data", closes({3}), min5, 5, 6},
      {"maximum not above lo", closes({3}), maxLow, 2, 3},
      {"maximum capped", closes({3}), maxHigh, 0, 1e6f},
  };
  for (const Case& c : cases) {
    const ChartRange r = ComputeChartRange(c.samples, c.options);
    EXPECT_FLOAT_EQ(r.lo, c.lo) << c.name;
    EXPECT_FLOAT_EQ(r.top, c.top) << c.name;
    EXPECT_FLOAT_EQ(r.range, c.top - c.lo) << c.name;
  }
  // The range is -5 to 1, and 0 lies 5/6 of the way up. Y maps the range to -1..1, so the result
  // is -1 + 2 * 5/6 = 0.6667.
  EXPECT_NEAR(ComputeChartRange(closes({-5}), {}).Y(0), 0.6667f, 1e-3f) << "the zero line of closes -5";
}

TEST_F(ChartScene, LabelPackingKeepsTheLastLabelAndGaps) {
  const std::string text = "label";
  // A label holds a pointer to its text, so the string must outlive the packed result.
  auto label = [&](float x) { return ChartAxisLabel{ImVec2(x, 0), 30, &text}; };
  // h = 5: each drawn label ends at least 5 before the next and before the last one starts.
  const std::vector<ChartAxisLabel> drawn =
      PackChartLabels({label(100), label(0), label(20), label(40), label(75), label(90)}, 0, 5);
  std::vector<float> xs;
  for (const ChartAxisLabel& l : drawn) xs.push_back(l.pos.x);
  EXPECT_EQ(xs, (std::vector<float>{0, 40, 100}));
  EXPECT_EQ(PackChartLabels({label(10), label(12)}, 0, 5).back().pos.x, 12) << "crowded: the last wins";
}

}  // namespace
}  // namespace drelk
