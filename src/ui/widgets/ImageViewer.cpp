/*
 * Draws a cached image on a canvas that zooms and pans, and compares two images side by side or
 * through their difference. DrawImageViewer takes the stored view, applies wheel and drag, limits
 * the pan, and derives one origin and one scale; the image, the markers and the pixel under the
 * pointer all follow from these two. Results go back into the caller's state, with flags that are
 * set here but not cleared. The comparison keeps no state. Both show the cache's error text and
 * stop when there is one.
 */
#include "ui/widgets/ImageViewer.h"

#include <algorithm>
#include <cmath>

#include "imgui_internal.h"
#include "ui/images/TextureCache.h"

namespace drelk {
namespace {

constexpr float kMaxCanvasSide = 8192;
constexpr float kMaxCompareSide = 10000;
// Each wheel notch multiplies the zoom, so five notches roughly double it.
constexpr double kWheelStep = 1.15;

double ClampZoom(double zoom) { return std::clamp(zoom, kImageViewerMinZoom, kImageViewerMaxZoom); }

// The image pixel under `pointer`, clamped into the image.
int64_t PixelAt(float pointer, float origin, double scale, int side) {
  // A pointer at 130 with the origin at 100 and scale 4 is over pixel 7. Positions off the image
  // give its nearest edge pixel, and a result that is not finite gives 0.
  const double at = std::floor((pointer - origin) / scale);
  return static_cast<int64_t>(std::clamp(std::isfinite(at) ? at : 0.0, 0.0, static_cast<double>(side - 1)));
}

}  // namespace

void DrawImageViewer(TextureCache& cache, const std::string& path, bool actual, int32_t version,
                     ImageViewerState& state, float width, float height, ImageViewerMode mode) {
  const FileTexture* file = cache.GetFile(path, version);
  if (!file->error.empty() || file->texture.width <= 0) {
    ImGui::TextWrapped("%s", file->error.c_str());
    return;
  }
  const int imageW = file->texture.width, imageH = file->texture.height;
  state.width = imageW;
  state.height = imageH;
  state.wroteView = true;

  // The caption above the canvas takes one text line of the height.
  const ImVec2 canvas(std::clamp(width, 1.0f, kMaxCanvasSide),
                      std::clamp(height - ImGui::GetTextLineHeightWithSpacing(), 1.0f, kMaxCanvasSide));
  double zoom = ClampZoom(std::isfinite(state.zoom) ? state.zoom : 1.0);
  // The tighter axis decides the fit: 1600 x 900 on an 800 x 600 canvas gives 0.5, not 0.67. Small
  // images are enlarged in the same way.
  const double base = actual ? 1.0 : std::min(static_cast<double>(canvas.x) / imageW, static_cast<double>(canvas.y) / imageH);
  ImGui::Text("%d x %d | %.0f%%", imageW, imageH, 100.0 * base * zoom);

  const ImVec2 p = ImGui::GetCursorScreenPos();
  // The button makes the canvas an item that takes the mouse, so a drag on it does not move the
  // window. Its three states are read before another item replaces it.
  ImGui::InvisibleButton("image-canvas", canvas);
  const bool hovered = ImGui::IsItemHovered();
  const bool active = ImGui::IsItemActive();
  const bool activated = ImGui::IsItemActivated();
  double panX = std::isfinite(state.x) ? state.x : 0.0;
  double panY = std::isfinite(state.y) ? state.y : 0.0;

  const ImGuiIO& io = ImGui::GetIO();
  if (hovered) {
    // The wheel zooms here; without an owner it would also scroll the window.
    ImGui::SetItemKeyOwner(ImGuiKey_MouseWheelY);
    if (io.MouseWheel != 0.0f && std::isfinite(io.MouseWheel)) {
      const double next = ClampZoom(zoom * std::pow(kWheelStep, static_cast<double>(io.MouseWheel)));
      // Scaling the pan with the zoom keeps the image point at the canvas centre in place: 40
      // pixels at zoom 1 become 46 at 1.15. At a zoom limit the ratio is 1 and nothing shifts.
      panX *= next / zoom;
      panY *= next / zoom;
      zoom = next;
    }
  }
  if (mode == ImageViewerMode::Pan && active && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
    panX += io.MouseDelta.x;
    panY += io.MouseDelta.y;
  }
  const double scale = base * zoom;
  const double shownW = scale * imageW, shownH = scale * imageH;
  // An image shown 1000 pixels wide on an 800 pixel canvas may move 100 either way; one that fits
  // has limit 0 and stays centred.
  const double limitX = std::max((shownW - canvas.x) / 2, 0.0), limitY = std::max((shownH - canvas.y) / 2, 0.0);
  panX = std::clamp(panX, -limitX, limitX);
  panY = std::clamp(panY, -limitY, limitY);
  state.zoom = zoom;
  state.x = panX;
  state.y = panY;

  const ImVec2 origin(static_cast<float>(p.x + (canvas.x - shownW) / 2 + panX),
                      static_cast<float>(p.y + (canvas.y - shownH) / 2 + panY));
  const ImVec2 canvasMax(p.x + canvas.x, p.y + canvas.y);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // A zoomed image is larger than the canvas and would otherwise paint over its neighbours.
  draw->PushClipRect(p, canvasMax, true);
  draw->AddRectFilled(p, canvasMax, ImGui::GetColorU32(ImGuiCol_FrameBg));
  draw->AddImage(file->texture.texture, origin,
                 ImVec2(origin.x + static_cast<float>(shownW), origin.y + static_cast<float>(shownH)), ImVec2(0, 0),
                 ImVec2(1, 1), IM_COL32_WHITE);

  const int64_t pointerX = PixelAt(io.MousePos.x, origin.x, scale, imageW);
  const int64_t pointerY = PixelAt(io.MousePos.y, origin.y, scale, imageH);
  // The reverse of PixelAt: the screen position of a pixel's top left corner.
  auto at = [&](int64_t px, int64_t py) {
    return ImVec2(static_cast<float>(origin.x + px * scale), static_cast<float>(origin.y + py * scale));
  };
  const ImU32 markerColor = ImGui::GetColorU32(ImGuiCol_PlotLinesHovered);
  // Leaving text mode in the middle of a drag must not leave the drag flag set.
  if (mode != ImageViewerMode::Text) {
    state.textDragging = false;
    state.wroteTextDragging = true;
  }
  if (mode == ImageViewerMode::Crop) {
    // The anchor is fixed only in the frame of the press; the drag then spans from it to the
    // pointer.
    if (activated) {
      state.anchorX = pointerX;
      state.anchorY = pointerY;
      state.wroteAnchor = true;
    }
    if (active) {
      // The anchor comes from the caller's state and may lie outside this image.
      const int64_t ax = std::clamp<int64_t>(state.anchorX.value_or(pointerX), 0, imageW - 1);
      const int64_t ay = std::clamp<int64_t>(state.anchorY.value_or(pointerY), 0, imageH - 1);
      state.cropX = std::min(pointerX, ax);
      state.cropY = std::min(pointerY, ay);
      // Both end pixels count: anchor 10 and pointer 14 give x 10 and width 5, and a plain click
      // gives a 1 x 1 crop.
      state.cropWidth = std::llabs(ax - pointerX) + 1;
      state.cropHeight = std::llabs(ay - pointerY) + 1;
      state.wroteCrop = true;
    }
    // Also runs without a drag, so a stored crop stays visible.
    if (state.cropWidth > 0 && state.cropHeight > 0)
      draw->AddRect(at(state.cropX, state.cropY), at(state.cropX + state.cropWidth, state.cropY + state.cropHeight),
                    markerColor, 0.0f, 0, 2.0f);
  } else if (mode == ImageViewerMode::Text) {
    state.textDragging = active;
    state.wroteTextDragging = true;
    if (active) {
      state.textX = pointerX;
      state.textY = pointerY;
      state.wroteText = true;
    }
    draw->AddCircle(at(state.textX, state.textY), 5.0f, markerColor, 12, 2.0f);
  }
  draw->PopClipRect();
}

void DrawImageCompare(TextureCache& cache, const std::string& left, const std::string& right, bool difference,
                      int32_t version, float width, float height) {
  const DiffTextures* diff = cache.GetDiff(left, right, version);
  if (!diff->error.empty()) {
    ImGui::TextWrapped("%s", diff->error.c_str());
    return;
  }
  ImGui::Text("Left %d x %d | Right %d x %d | %zu differing pixels", diff->left.width, diff->left.height,
              diff->right.width, diff->right.height, static_cast<std::size_t>(diff->differingPixels));
  const int panels = difference ? 1 : 2;
  const float panelW = std::min(width, kMaxCompareSide) / panels;
  const float panelH = std::clamp(height - ImGui::GetTextLineHeightWithSpacing(), 1.0f, kMaxCompareSide);
  const CachedTexture& canvas = diff->difference;
  if (canvas.width <= 0 || canvas.height <= 0) return;
  // Both panels share the scale of the difference image, so the two pictures keep their relative
  // sizes.
  const float scale = std::min(panelW / canvas.width, panelH / static_cast<float>(canvas.height));
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  const CachedTexture* shown[2] = {difference ? &diff->difference : &diff->left, &diff->right};
  ImDrawList* draw = ImGui::GetWindowDrawList();
  for (int i = 0; i < panels; ++i) {
    const ImVec2 at(cursor.x + i * panelW, cursor.y);
    draw->AddImage(shown[i]->texture, at, ImVec2(at.x + shown[i]->width * scale, at.y + shown[i]->height * scale),
                   ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE);
  }
  // Images put straight into the draw list take no layout space; this reserves it.
  ImGui::Dummy(ImVec2(panelW * panels, panelH));
}

}  // namespace drelk
