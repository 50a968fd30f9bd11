// One frame of a chart: size and view, the item, turning and zoom, range and layout, grid
// and ticks, the series with its hover pick, labels, notice and tooltip.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "imgui_internal.h"
#include "ui/widgets/ChartCanvas.h"
#include "ui/workbench/WidgetHelpers.h"

namespace drelk {
namespace {

constexpr float kMaxMagnitude = 1e6f;
constexpr float kTurnPerPixel = 0.008f;
constexpr float kPickRadiusSquared = 576.0f;  // 24 pixels

// NaN and infinities take the fallback, as std::clamp would hand a NaN straight through. For the
// zoom, 9 becomes 2.5 and NaN becomes 1.
float ClampOr(float value, float fallback, float lo, float hi) {
  return std::isfinite(value) ? std::clamp(value, lo, hi) : fallback;
}

// The clip of the plot in framed 2D, where a zoomed series would otherwise spill into the margins.
struct PlotClip {
  // `on` remembers whether a clip was pushed, so the destructor pops exactly then. The scopes
  // around its uses end the clip before any text goes into the margins.
  PlotClip(ImDrawList* draw, const ChartMapping& m) : draw(draw), on(m.framed && !m.is3d) {
    if (on) draw->PushClipRect(m.plot_min, m.plot_min + m.plot_size, true);
  }
  ~PlotClip() {
    if (on) draw->PopClipRect();
  }
  PlotClip(const PlotClip&) = delete;
  PlotClip& operator=(const PlotClip&) = delete;
  ImDrawList* draw;
  bool on;
};

void Tooltip(ChartKind kind, const ChartSample& sample, int index, const ChartOptions& options) {
  const float k = UiUnit();
  // Padding follows the interface unit, rounded to whole pixels and at least 1: a unit of 1.3
  // gives 10 by 8.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(std::max(1.0f, std::trunc(8.0f * k + 0.5f)),
                                                          std::max(1.0f, std::trunc(6.0f * k + 0.5f))));
  const bool open = ImGui::BeginTooltip();
  // Popped before the early return, so the style stack stays balanced when no tooltip opens;
  // EndTooltip may be called only when one did.
  ImGui::PopStyleVar();
  if (!open) return;
  // Labels and details go through TextUnformatted, so a percent sign in them is printed as it is.
  // A sample without a label is numbered from 1.
  if (!sample.label.empty())
    ImGui::TextUnformatted(sample.label.c_str(), sample.label.c_str() + sample.label.size());
  else
    ImGui::Text("Sample %d", index + 1);
  if (kind == ChartKind::Candlestick)
    ImGui::Text("Open %.2f  High %.2f\nLow %.2f  Close %.2f", sample.open, sample.high, sample.low, sample.close);
  else
    ImGui::Text("%s: %.2f%s", options.series.empty() ? "Value" : options.series.c_str(), sample.close,
                options.unit.c_str());
  if (!sample.detail.empty())
    ImGui::TextUnformatted(sample.detail.c_str(), sample.detail.c_str() + sample.detail.size());
  ImGui::EndTooltip();
}

}  // namespace

// The range starts as 0 to 1 and samples only widen it: values from 5 to 20 give 0 to 20, values
// from -3 to -1 give -3 to 1. A NaN sample changes nothing, because std::min and std::max keep
// their first argument then.
ChartRange ComputeChartRange(const std::vector<ChartSample>& samples, const ChartOptions& options) {
  float lo = 0.0f, hi = 1.0f;
  for (const ChartSample& s : samples) {
    lo = std::min(lo, s.low);
    hi = std::max(hi, s.high);
  }
  // The minimum comes first, since a maximum is accepted only above the resulting lo. The
  // magnitude limit applies to these two options, not to the samples.
  if (options.minimum && std::isfinite(*options.minimum)) lo = std::clamp(*options.minimum, -kMaxMagnitude, kMaxMagnitude);
  if (options.maximum && std::isfinite(*options.maximum) && *options.maximum > lo)
    hi = std::min(*options.maximum, kMaxMagnitude);
  ChartRange r;
  r.lo = lo;
  // The top can end up at or below lo: a minimum of 50 over samples reaching 20 would give 50 to
  // 20, and becomes 50 to 51.
  r.top = hi > lo ? hi : lo + 1.0f;
  r.range = r.top - lo;
  // Keeps the division in Y from blowing up a tiny range. A range of 0.0001 is divided by 0.001,
  // so its top lands at -0.8 instead of 1.
  r.norm = std::max(r.range, 0.001f);
  return r;
}

std::vector<ChartAxisLabel> PackChartLabels(std::vector<ChartAxisLabel> labels, float left, float h) {
  // Sorting makes labels.back() the rightmost label, which the loop keeps room for.
  std::sort(labels.begin(), labels.end(),
            [](const ChartAxisLabel& a, const ChartAxisLabel& b) { return a.pos.x < b.pos.x; });
  std::vector<ChartAxisLabel> drawn;
  float right = left;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const ChartAxisLabel& label = labels[i];
    const bool last = i + 1 == labels.size();
    // With h 5, left 0, widths of 20 and labels at 0, 10, 40 and 60, the first is drawn and moves
    // `right` to 25. The one at 10 starts too early, the one at 40 would need room up to 65, and
    // the one at 60 is drawn.
    if (label.pos.x < right) continue;
    if (!last && label.pos.x + label.width + h > labels.back().pos.x) continue;
    drawn.push_back(label);
    right = label.pos.x + label.width + h;
  }
  return drawn;
}

void ChartCanvas(ChartKind kind, bool is3d, const std::vector<ChartSample>& samples, ChartView& view,
                 const ChartColours& colours, float width, float height, const ChartOptions& options) {
  if (!std::isfinite(width) || !std::isfinite(height)) return;
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  // The chart shrinks to the space left in the window. Below one pixel nothing is submitted, as an
  // invisible button needs a size that is not zero.
  const ImVec2 size(std::min(avail.x, width), std::min(avail.y, height));
  if (size.x < 1.0f || size.y < 1.0f) return;

  // The caller's view is brought into range before use, with the same limits as dragging and the
  // wheel. A pitch of 1.2 stays short of a quarter turn, about 1.57, so the scene never tips over.
  view.yaw = ClampOr(view.yaw, -0.55f, -3.14f, 3.14f);
  view.pitch = ClampOr(view.pitch, 0.45f, -1.2f, 1.2f);
  view.zoom = ClampOr(view.zoom, 1.0f, 0.5f, 2.5f);

  const ImGuiIO& io = ImGui::GetIO();
  // Read before the button is submitted, because that moves the cursor.
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImGui::InvisibleButton("chart-canvas", size);
  const bool hovered = ImGui::IsItemHovered();
  // The item stays active while the button is held, so a turn goes on when the pointer leaves the
  // chart. A drag of 100 pixels to the right adds 0.8 to the yaw.
  if (is3d && ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
    view.yaw = std::clamp(view.yaw + io.MouseDelta.x * kTurnPerPixel, -3.14f, 3.14f);
    view.pitch = std::clamp(view.pitch + io.MouseDelta.y * kTurnPerPixel, -1.2f, 1.2f);
  }
  if (hovered) {
    // Claims the wheel for the chart, so that zooming does not scroll the window around it.
    ImGui::SetItemKeyOwner(ImGuiKey_MouseWheelY);
    view.zoom = std::clamp(view.zoom + io.MouseWheel * 0.1f, 0.5f, 2.5f);
  }

  ImDrawList* draw = ImGui::GetWindowDrawList();
  // Popped only near the end of the function, so no return may be added in between.
  draw->PushClipRect(origin, origin + size, true);
  draw->AddRectFilled(origin, origin + size, ImGui::GetColorU32(ImGuiCol_FrameBg));

  const ChartRange range = ComputeChartRange(samples, options);
  // The height of value zero, from which bars and areas grow. A range of -10 to 10 puts it at 0; a
  // range of 50 to 150 puts it at -2, below the plot, where the plot clip cuts off what framed 2D
  // draws.
  const float y0 = range.Y(0.0f);
  const float fs = ImGui::GetFontSize();
  const float h = 0.5f * fs;
  // One text for the axis, the series or any sample is enough to give the chart margins.
  bool framed = !options.x_label.empty() || !options.series.empty();
  for (const ChartSample& s : samples) framed = framed || !s.label.empty();

  // Five values a quarter of the range apart: 0 to 20 gives 0.0, 5.0, 10.0, 15.0 and 20.0.
  // snprintf cuts a long unit at the size of the buffer.
  char ticks[5][80];
  for (int k = 0; k < 5; ++k)
    std::snprintf(ticks[k], sizeof ticks[k], "%.1f%s", static_cast<double>(range.lo + k * range.range * 0.25f),
                  options.unit.c_str());
  // The gutter is the widest tick plus one font size, which is h on either side of the text. The
  // top margin holds the series name, and the bottom one grows when there is an axis label.
  float gutter = 0.0f, topMargin = 0.0f, bottomMargin = 0.0f;
  const float rightMargin = h;
  if (framed) {
    for (const char* t : ticks) gutter = std::max(gutter, ImGui::CalcTextSize(t).x + fs);
    topMargin = 2.0f * fs;
    bottomMargin = options.x_label.empty() ? 2.0f * fs : 3.5f * fs;
  }
  ChartMapping m;
  m.framed = framed;
  m.is3d = is3d;
  m.origin = origin;
  m.size = size;
  // Copied after the dragging and the wheel were handled, so they show in this same frame.
  m.view = view;
  m.plot_min = origin + ImVec2(gutter, topMargin);
  // The floor of one pixel keeps the plot from getting a negative size when the margins are larger
  // than the canvas.
  m.plot_size = ImVec2(std::max(size.x - (gutter + rightMargin), 1.0f), std::max(size.y - (topMargin + bottomMargin), 1.0f));
  auto map = [&m](float x, float y, float z) { return MapChartPoint(m, x, y, z); };

  const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
  const ImU32 disabled = ImGui::GetColorU32(ImGuiCol_TextDisabled);
  const ImU32 grid = ImGui::GetColorU32(ImGuiCol_TextDisabled, 0.35f);

  if (!options.series.empty()) {
    draw->AddRectFilled(origin + ImVec2(h, h), origin + ImVec2(h + 0.7f * fs, h + 0.7f * fs),
                        ImGui::GetColorU32(colours[0]));
    draw->AddText(ImVec2(origin.x + h + fs, origin.y + 0.5f * h), text, options.series.c_str());
  }

  for (int k = 0; k < 5; ++k) {
    // Grid heights -1, -0.5, 0, 0.5 and 1, which line up with the five tick texts.
    const float wk = 0.5f * static_cast<float>(k) - 1.0f;
    {
      const PlotClip clip(draw, m);
      draw->AddLine(map(static_cast<float>(k) - 2.0f, -1.0f, 0.7f), map(static_cast<float>(k) - 2.0f, -1.0f, -0.7f),
                    grid, 1.0f);
      draw->AddLine(map(2.0f, wk, -0.7f), map(-2.0f, wk, -0.7f), grid, 1.0f);
    }
    ImVec2 anchor = map(-2.0f, wk, -0.7f);
    // Tick texts stand in the gutter outside the plot clip, so those zoomed out of the plot are
    // skipped by hand. At zoom 2 the heights -1 and 1 fall outside, while -0.5 and 0.5 sit right
    // on the edges and stay.
    if (framed && !is3d) {
      anchor.x = m.plot_min.x;
      if (anchor.y < m.plot_min.y || anchor.y > m.plot_min.y + m.plot_size.y) continue;
    }
    const float tw = ImGui::CalcTextSize(ticks[k]).x;
    draw->AddText(ImVec2(anchor.x - tw - h, anchor.y - 0.5f * fs), disabled, ticks[k]);
  }
  {
    const PlotClip clip(draw, m);
    draw->AddLine(map(2.0f, y0, 0.0f), map(-2.0f, y0, 0.0f), disabled, 1.0f);
  }

  const std::size_t n = samples.size();
  // Each sample has an equal slot of the width 4 and sits at its middle: 4 samples give a step of
  // 1 and the places -1.5, -0.5, 0.5 and 1.5. The floor of 1 avoids dividing by zero for an empty
  // chart.
  const float step = 4.0f / static_cast<float>(std::max<std::size_t>(n, 1));
  auto xAt = [step](std::size_t i) { return (static_cast<float>(i) + 0.5f) * step - 2.0f; };
  ChartTriangles triangles;
  triangles.reserve(n * (kind == ChartKind::Candlestick ? 24 : 12));
  int hoveredIndex = -1;
  // Starting at the limit makes it part of the comparison: a sample exactly 24 pixels away is not
  // picked, and of two equally near the earlier one wins.
  float best = kPickRadiusSquared;
  const ImVec2 mouse = io.MousePos;
  for (std::size_t i = 0; i < n; ++i) {
    const ChartSample& s = samples[i];
    const float xi = xAt(i);
    const float yi = range.Y(s.close);
    switch (kind) {
      case ChartKind::Bars:
        AddChartBox(triangles, m, xi - 0.32f * step, xi + 0.32f * step, y0, yi, 0.24f, colours[0]);
        break;
      case ChartKind::Candlestick: {
        // A candle that closes where it opened takes the rising colour.
        const ImVec4& c = s.close >= s.open ? colours[1] : colours[2];
        AddChartBox(triangles, m, xi - 0.04f * step, xi + 0.04f * step, range.Y(s.low), range.Y(s.high), 0.025f, c);
        // The added 0.004 gives the body some height when open and close are equal.
        AddChartBox(triangles, m, xi - 0.3f * step, xi + 0.3f * step, range.Y(std::min(s.open, s.close)),
                    range.Y(std::max(s.open, s.close)) + 0.004f, 0.24f, c);
        break;
      }
      case ChartKind::Area:
        // Each sample after the first closes a band back to its predecessor, split into two
        // triangles. A single sample therefore has no area, only its dot.
        if (i >= 1) {
          const float xp = xi - step;
          const float yp = range.Y(samples[i - 1].close);
          AddChartTriangle(triangles, m, {xp, y0, 0}, {xp, yp, 0}, {xi, yi, 0}, colours[0]);
          AddChartTriangle(triangles, m, {xp, y0, 0}, {xi, yi, 0}, {xi, y0, 0}, colours[0]);
        }
        break;
      case ChartKind::Line: break;
    }
    const ImVec2 p = map(xi, yi, 0.0f);
    const ImVec2 b = map(xi, y0, 0.0f);
    const float dx = p.x - mouse.x;
    float dy = p.y - mouse.y;
    // A flat bar is picked anywhere over its height, not only near its top.
    if (kind == ChartKind::Bars && !is3d) dy = mouse.y - std::clamp(mouse.y, std::min(p.y, b.y), std::max(p.y, b.y));
    const float d2 = dx * dx + dy * dy;
    if (d2 < best) {
      best = d2;
      hoveredIndex = static_cast<int>(i);
    }
  }

  {
    const PlotClip clip(draw, m);
    // Painted after the loop, as sorting by depth needs every triangle. Lines and dots follow and
    // so lie on top at any depth.
    PaintChartTriangles(triangles, draw);
    if (kind == ChartKind::Area || kind == ChartKind::Line) {
      for (std::size_t i = 0; i < n; ++i) {
        const ImVec2 p = map(xAt(i), range.Y(samples[i].close), 0.0f);
        if (i >= 1)
          draw->AddLine(map(xAt(i) - step, range.Y(samples[i - 1].close), 0.0f), p, ImGui::GetColorU32(colours[0]),
                        2.0f);
        draw->AddCircleFilled(p, 3.0f, text, 0);
      }
    }
  }

  if (framed) {
    std::vector<ChartAxisLabel> labels;
    const float upperY = origin.y + size.y - (options.x_label.empty() ? 1.0f : 2.5f) * fs;
    for (std::size_t i = 0; i < n; ++i) {
      const ChartSample& s = samples[i];
      if (s.label.empty()) continue;
      const ImVec2 anchor = map(xAt(i), -1.0f, 0.0f);
      const float w = ImGui::CalcTextSize(s.label.c_str()).x;
      // A label goes when its sample is zoomed out of the plot or it is wider than the canvas less
      // h on both sides. The second test also keeps the x limits below from crossing.
      if (anchor.x < m.plot_min.x || anchor.x > m.plot_min.x + m.plot_size.x || w > size.x - fs) continue;
      // Raised to the lower bound, then lowered to the upper: the upper wins when they cross.
      ImVec2 pos(anchor.x - 0.5f * w, anchor.y + h);
      pos.x = std::min(std::max(pos.x, origin.x + h), origin.x + size.x - h - w);
      pos.y = std::min(std::max(pos.y, origin.y + 2.0f * fs), upperY);
      // Keeps a pointer to the sample's own string, which stays valid because `samples` is not
      // changed during the call.
      labels.push_back({pos, w, &s.label});
    }
    for (const ChartAxisLabel& label : PackChartLabels(std::move(labels), origin.x, h))
      draw->AddText(label.pos, disabled, label.text->c_str(), label.text->c_str() + label.text->size());
    if (!options.x_label.empty())
      draw->AddText(ImVec2(m.plot_min.x, origin.y + size.y - 1.25f * fs), disabled, options.x_label.c_str());
  }
  if (n == 0) draw->AddText(origin + ImVec2(12.0f, 12.0f), disabled, "No chart data");
  draw->PopClipRect();

  // The nearest sample is looked for even with the mouse elsewhere, so the item's hover state
  // decides here. Dragging hides the tooltip.
  if (hoveredIndex >= 0 && hovered && !ImGui::IsMouseDragging(ImGuiMouseButton_Left))
    Tooltip(kind, samples[static_cast<std::size_t>(hoveredIndex)], hoveredIndex, options);
}

}  // namespace drelk
