// Snapshots of the visible page, published into the frame file when the image changed. A
// page that keeps still is looked at less and less often, and again quickly once anything
// happens (input, loads, resizes).
#include <cairo.h>

#include <algorithm>
#include <cstring>

#include "Helper.h"

namespace drelk::browser {
namespace {

constexpr guint kTickMs = 33;           // about 30 frames a second at most
constexpr int64_t kQuietIntervalMs = 250;  // a still page
constexpr int kStillSnapshots = 30;

uint64_t Hash(const uint8_t* bytes, std::size_t size) {
  // Word by word: a frame is megabytes, looked at up to 30 times a second.
  uint64_t hash = 1469598103934665603ull;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    hash = (hash ^ word) * 1099511628211ull;
  }
  for (; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  return hash;
}

void OnSnapshot(GObject* source, GAsyncResult* result, gpointer) {
  Helper& helper = TheHelper();
  helper.snapshot_pending = false;
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!surface) {
    if (error) g_error_free(error);
    return;
  }
  cairo_surface_flush(surface);
  const int width = std::min(cairo_image_surface_get_width(surface), int(platform::kBrowserFrameMaxSide));
  const int height = std::min(cairo_image_surface_get_height(surface), int(platform::kBrowserFrameMaxSide));
  const int stride = cairo_image_surface_get_stride(surface);
  const uint8_t* data = cairo_image_surface_get_data(surface);
  if (width >= 1 && height >= 1 && data && cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32) {
    // ARGB32 in native byte order is B, G, R, A in memory on a little-endian machine.
    const std::size_t row = std::size_t(width) * 4;
    helper.packed.resize(row * height);
    for (int y = 0; y < height; ++y) std::memcpy(&helper.packed[row * y], data + std::size_t(stride) * y, row);
    const uint64_t hash = Hash(helper.packed.data(), helper.packed.size());
    if (hash != helper.last_hash || width != helper.last_width || height != helper.last_height) {
      if (platform::WriteFrame(*helper.frames, ++helper.sequence, width, height, helper.packed.data())) {
        helper.last_hash = hash;
        helper.last_width = width;
        helper.last_height = height;
      }
      helper.unchanged = 0;
    } else if (helper.unchanged < kStillSnapshots) {
      ++helper.unchanged;
    }
  }
  cairo_surface_destroy(surface);
}

gboolean OnTick(gpointer) {
  Helper& helper = TheHelper();
  if (!helper.visible || helper.snapshot_pending || !gtk_widget_get_realized(GTK_WIDGET(helper.view)))
    return G_SOURCE_CONTINUE;
  const int64_t now = NowMs();
  if (helper.unchanged >= kStillSnapshots && now < helper.next_snapshot_ms) return G_SOURCE_CONTINUE;
  helper.next_snapshot_ms = now + kQuietIntervalMs;
  helper.snapshot_pending = true;
  webkit_web_view_get_snapshot(helper.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                               OnSnapshot, nullptr);
  return G_SOURCE_CONTINUE;
}

}  // namespace

void StartFrames(Helper&) { g_timeout_add(kTickMs, OnTick, nullptr); }

void FramesWanted(Helper& helper) { helper.unchanged = 0; }

}  // namespace drelk::browser
