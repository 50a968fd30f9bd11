#pragma once
// The chart a plug-in view draws: bars, area, line or candlesticks over a value grid, flat or
// as a small scene the user turns by dragging; the wheel zooms, hovering shows a tooltip.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "imgui.h"
#include "ui/widgets/ChartScene.h"

namespace drelk {

enum class ChartKind { Bars = 0, Area = 1, Line = 2, Candlestick = 3 };

inline constexpr std::size_t kChartMaxSamples = 512;

struct ChartSample {
  float open = 0.0f;
  float high = 0.0f;
  float low = 0.0f;
  float close = 0.0f;
  std::string label;
  std::string detail;
};

struct ChartOptions {
  std::string series;
  std::string x_label;
  std::string unit;
  std::optional<float> minimum;
  std::optional<float> maximum;
};

using ChartColours = std::array<ImVec4, 3>;  // series, rising candle, falling candle

struct ChartAxisLabel {
  ImVec2 pos;
  float width = 0.0f;
  const std::string* text = nullptr;
};

// Draws one chart at the cursor as the item "chart-canvas"; may turn and zoom `view`.
void ChartCanvas(ChartKind kind, bool is3d, const std::vector<ChartSample>& samples, ChartView& view,
                 const ChartColours& colours, float width, float height, const ChartOptions& options);

// The value range of the samples: lo, the top, the tick spacing range and the normalising span.
struct ChartRange {
  float lo = 0.0f, top = 1.0f, range = 1.0f, norm = 1.0f;
  float Y(float v) const { return (v - lo) * 2.0f / norm - 1.0f; }
};
ChartRange ComputeChartRange(const std::vector<ChartSample>& samples, const ChartOptions& options);

// Which labels of those collected (sorted by x here) are drawn: from left to right, each at
// least h after the previous one and ending h before the last, which is always drawn.
std::vector<ChartAxisLabel> PackChartLabels(std::vector<ChartAxisLabel> labels, float left, float h);

}  // namespace drelk
