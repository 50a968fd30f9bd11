#pragma once
// The image views of plug-ins: an image file fitted, zoomed and panned on a canvas where the user
// marks a crop rectangle or a text position, and two image files side by side or as their
// difference. The textures come from the TextureCache; the view state is the caller's, read
// before the call and written back after it.
#include <cstdint>
#include <optional>
#include <string>

namespace drelk {

class TextureCache;

enum class ImageViewerMode { Pan, Crop, Text, ZoomOnly };

struct ImageViewerState {
  // Read by the viewer (defaults when the caller has none).
  double zoom = 1;
  double x = 0, y = 0;  // pan offset of the image centre from the canvas centre, screen pixels
  std::optional<int64_t> anchorX, anchorY;
  int64_t cropX = 0, cropY = 0, cropWidth = 0, cropHeight = 0;
  int64_t textX = 0, textY = 0;

  // Written by the viewer; the flags say which of the groups the caller must store.
  int width = 0, height = 0;
  bool textDragging = false;
  bool wroteView = false;  // width, height, zoom, x, y
  bool wroteTextDragging = false;
  bool wroteAnchor = false;
  bool wroteCrop = false;
  bool wroteText = false;
};

// Zoom factors the viewer keeps to.
inline constexpr double kImageViewerMinZoom = 0.05;
inline constexpr double kImageViewerMaxZoom = 32;

// One frame of the viewer of `path` in a canvas of `width` x `height` (both finite and above 0)
// at the cursor. `actual` shows one image pixel per screen pixel at zoom 1, else the image is
// fitted. A failed image shows the cache's error text and leaves the state as it was.
void DrawImageViewer(TextureCache& cache, const std::string& path, bool actual, int32_t version,
                     ImageViewerState& state, float width, float height, ImageViewerMode mode);

// The comparison of two image files: both side by side, or (`difference`) the difference
// image alone, under a caption with both sizes and the count of differing pixels.
void DrawImageCompare(TextureCache& cache, const std::string& left, const std::string& right, bool difference,
                      int32_t version, float width, float height);

}  // namespace drelk
