#pragma once
// Captures of the OpenGL framebuffer of the current context and of the whole screen, saved
// as PNG files named through CreateCaptureFile. All of them run on the main thread after a
// frame has been rendered and before it is presented.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace drelk {

// RGB rows top to bottom of the framebuffer rectangle whose lower-left corner is (x, y).
std::vector<uint8_t> ReadFramebufferRgb(int x, int y, int width, int height);
// The same rectangle as RGBA rows as the framebuffer delivers them: bottom row first.
std::vector<uint8_t> ReadFramebufferRgba(int x, int y, int width, int height);

// Writes the whole framebuffer to folder/drelk-YYYYMMDD-HHMMSS.png (or a "-2" ... name when
// that is taken); empty on failure.
std::string CaptureWindow(const std::string& folder, int framebufferWidth, int framebufferHeight);

// Writes the whole X screen (the root window, all monitors) to folder/screen-YYYYMMDD-HHMMSS.png;
// empty on failure (no display, or the image could not be read).
std::string CaptureScreen(const std::string& folder);

// Writes the framebuffer rectangle whose lower-left corner is (x, y), counted from the
// bottom-left corner, to folder/<name>.png (or a "-2" ... name); empty on failure.
std::string SaveFramebufferRegion(const std::string& folder, const std::string& name, int x, int y, int width,
                                  int height);

// Saves the rectangle as folder/panel-<ms>-<n>.png and answers
// {"ok": true, "result": {"path", "width", "height"[, "image"]}}; with `includeImage` the
// result carries a PNG thumbnail (at most 512 x 512 pixels in all and 1280 on a side) in
// Base64. Refused sizes (outside 1..16384) and failed writes answer MakeCaptureFailure().
nlohmann::json CapturePanel(const std::string& folder, int x, int y, int width, int height, bool includeImage);

// {"ok": false, "error": {"code": "capture_failed", "message": "Could not save panel PNG."}}
nlohmann::json MakeCaptureFailure();

// The thumbnail size CapturePanel uses for a panel of width x height.
void PanelThumbnailSize(int width, int height, int& thumbWidth, int& thumbHeight);

// Standard Base64 with padding and no line breaks.
std::string EncodeBase64(const std::vector<uint8_t>& bytes);

}  // namespace drelk
