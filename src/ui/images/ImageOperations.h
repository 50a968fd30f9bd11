#pragma once
// The image operations behind the scripts' images family: a raster is cropped, resized and
// captioned as a JSON options object asks, then encoded as PNG, JPEG, BMP or TGA. Every
// failure throws std::runtime_error with the sentence a script is shown. Any thread; encodes
// are serialised.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace drelk {

struct FontSource;

struct RgbaImage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;  // straight-alpha RGBA, rows top to bottom, no padding
};

// Each side 1..16384, at most 16777216 pixels, and exactly width x height x 4 bytes.
void CheckImageLimits(const RgbaImage& image);

// `value` must be an object holding only `allowed` keys (the smallest unknown key is named).
void RequireOnlyKeys(const nlohmann::json& value, std::initializer_list<std::string_view> allowed);

// An integral number within min..max, or `fallback` when `object` is not an object or lacks
// the key.
int32_t ReadIntegerOption(const nlohmann::json& object, const std::string& key, int32_t fallback, int32_t min,
                          int32_t max);

// Alpha-weighted bilinear resampling, so transparent pixels never darken an edge.
RgbaImage ResizeBilinear(const RgbaImage& source, int32_t width, int32_t height);
void ApplyCropOption(RgbaImage& image, const nlohmann::json& crop);
void ApplyResizeOption(RgbaImage& image, const nlohmann::json& resize);

// Draws the `text` object's caption onto the image with the installed fonts.
void ImageTextOverlay(RgbaImage& image, const nlohmann::json& text);
// The same with the font files to try, in order, in place of the installed ones.
void ImageTextOverlay(RgbaImage& image, const nlohmann::json& text, const std::vector<FontSource>& fonts);

// crop, then resize, then text, whatever their order in the options.
RgbaImage ApplyImageOperations(RgbaImage image, const nlohmann::json& options);

// format: "png", "jpg", "bmp" or "tga"; quality 1..100 (JPEG quality, PNG compression).
std::string EncodeImage(const RgbaImage& image, const std::string& format, int quality);

// Decodes `source`, applies the options and writes a new file at `output`, never replacing
// one: {"path", "width", "height", "size"}. Without a `format` option the output's extension
// (.jpg/.jpeg, .bmp, .tga) picks the format, else PNG.
nlohmann::json SaveImageFile(const std::string& source, const std::string& output, const nlohmann::json& options);

// A JPEG of at most 1280 pixels on the longer side and 1 MiB, in base64:
// {"mime_type", "data", "width", "height", "original_width", "original_height"}.
nlohmann::json ImageAttachmentEncoder(const std::string& path);

std::string Base64Encode(std::string_view bytes);

// Tests run this between the existence check and the commit of a save.
void SetSaveCommitHookForTesting(void (*hook)(const std::string& output));

}  // namespace drelk
