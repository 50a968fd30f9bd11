/*
 * Edits RGBA rasters in memory and turns them into new image files or base64 JPEG attachments. A
 * save refuses an existing output, decodes the source, applies the options, encodes the result and
 * commits it through a temporary file. An attachment uses the same decoder, resampler and encoder,
 * but with fixed settings. Decoder error texts become exceptions here, so later steps can rely on
 * a valid raster. The commit hook and the encoder lock are shared by the whole process.
 */
#include "ui/images/ImageOperations.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "services/AtomicSave.h"
#include "ui/images/ImageDecode.h"
#include "ui/images/StbImageWrite.h"

namespace drelk {
namespace {

void (*g_commitHook)(const std::string&) = nullptr;

[[noreturn]] void Fail(const std::string& message) { throw std::runtime_error(message); }

// The product is taken in 64 bits, so it can't overflow for 32-bit sides. 16384 x 1024 just fits;
// 16384 x 1025 does not.
bool FitsLimits(int64_t width, int64_t height) {
  return width >= 1 && width <= kImageMaxSide && height >= 1 && height <= kImageMaxSide &&
         width * height <= kImageMaxPixels;
}

uint8_t ClampByte(double value) { return static_cast<uint8_t>(std::clamp(std::round(value), 0.0, 255.0)); }

RgbaImage FromDecoded(DecodedImage decoded) {
  if (!decoded.error.empty()) Fail(decoded.error);
  return {decoded.width, decoded.height, std::move(decoded.pixels)};
}

// Without a `format` option the output's extension chooses, so "a.jpg" holds a JPEG; any
// other name gets a PNG.
std::string FormatForName(const std::string& output) {
  std::string ext = std::filesystem::path(output).extension().string();
  // The cast matters because std::tolower is undefined for negative values, which a plain char
  // gives for non-ASCII bytes.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".jpg" || ext == ".jpeg") return "jpg";
  if (ext == ".bmp" || ext == ".tga") return ext.substr(1);
  return "png";
}

}  // namespace

void CheckImageLimits(const RgbaImage& image) {
  // The limits are tested first, so the byte count is computed only from sides known to be
  // positive.
  if (!FitsLimits(image.width, image.height) ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4) {
    Fail("Image must fit within 16384 pixels per side and 16 megapixels.");
  }
}

void RequireOnlyKeys(const nlohmann::json& value, std::initializer_list<std::string_view> allowed) {
  if (!value.is_object()) Fail("Image options must be an object.");
  // nlohmann's object keeps its keys in ascending byte order, so the smallest unknown key
  // is the one reported.
  for (const auto& item : value.items()) {
    if (std::find(allowed.begin(), allowed.end(), item.key()) == allowed.end()) {
      Fail("Unknown image option: " + item.key());
    }
  }
}

int32_t ReadIntegerOption(const nlohmann::json& object, const std::string& key, int32_t fallback, int32_t min,
                          int32_t max) {
  if (!object.is_object()) return fallback;
  const auto it = object.find(key);
  if (it == object.end()) return fallback;
  if (!it->is_number()) Fail(key + " must be a number.");
  // Reading as a double accepts 10.0 and refuses 10.5. The range is checked before the cast, since
  // converting a double that doesn't fit is undefined.
  const double value = it->get<double>();
  if (!std::isfinite(value) || std::floor(value) != value || value < min || value > max) {
    Fail(key + " is outside the allowed integer range.");
  }
  return static_cast<int32_t>(value);
}

// The source must have sides of at least 1 and a matching pixel count; only the target size is
// checked here.
RgbaImage ResizeBilinear(const RgbaImage& source, int32_t width, int32_t height) {
  if (!FitsLimits(width, height)) Fail("Resize exceeds the image size limit.");
  RgbaImage out{width, height, std::vector<uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  const int32_t sw = source.width, sh = source.height;
  auto at = [&](int32_t x, int32_t y) { return &source.pixels[(static_cast<std::size_t>(y) * sw + x) * 4]; };
  for (int32_t y = 0; y < height; ++y) {
    // Pixel centres are mapped, not corners. Going from 4 rows to 2, row 0 lands at 0.5 and mixes
    // source rows 0 and 1 equally. Going from 2 to 4, rows 0 and 3 give -0.25 and 1.25, which the
    // next line pulls back to 0 and 1.
    double sy = (y + 0.5) * sh / height - 0.5;
    sy = sy > sh - 1 ? sh - 1 : std::max(0.0, sy);
    const int32_t y0 = static_cast<int32_t>(sy), y1 = std::min(y0 + 1, sh - 1);
    const double fy = sy - y0;
    for (int32_t x = 0; x < width; ++x) {
      double sx = (x + 0.5) * sw / width - 0.5;
      sx = sx > sw - 1 ? sw - 1 : std::max(0.0, sx);
      const int32_t x0 = static_cast<int32_t>(sx), x1 = std::min(x0 + 1, sw - 1);
      const double fx = sx - x0;
      const uint8_t* corner[4] = {at(x0, y0), at(x1, y0), at(x0, y1), at(x1, y1)};
      const double weight[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
      double a[4], sum = 0;
      // Each corner's weight is scaled by its alpha, and the colour is later divided by the total.
      // Opaque red halfway to transparent black gives weights 0.5 and 0, so red stays 255 while
      // alpha becomes 128.
      for (int k = 0; k < 4; ++k) sum += a[k] = corner[k][3] / 255.0 * weight[k];
      uint8_t* px = &out.pixels[(static_cast<std::size_t>(y) * width + x) * 4];
      for (int c = 0; c < 3; ++c) {
        double acc = 0;
        for (int k = 0; k < 4; ++k) acc += corner[k][c] * a[k];
        // With all contributing corners transparent the sum is 0, so the colour is set to black
        // instead of dividing by zero.
        px[c] = sum > 0 ? ClampByte(acc / sum) : 0;
      }
      px[3] = ClampByte(sum * 255);
    }
  }
  return out;
}

void ApplyCropOption(RgbaImage& image, const nlohmann::json& crop) {
  RequireOnlyKeys(crop, {"x", "y", "width", "height"});
  const int32_t w = image.width, h = image.height;
  // The offsets come first because they bound the size: in an image 100 wide, x = 30 makes the
  // width default to 70 and allows no more.
  const int32_t x = ReadIntegerOption(crop, "x", 0, 0, w - 1);
  const int32_t y = ReadIntegerOption(crop, "y", 0, 0, h - 1);
  const int32_t cw = ReadIntegerOption(crop, "width", w - x, 1, w - x);
  const int32_t ch = ReadIntegerOption(crop, "height", h - y, 1, h - y);
  std::vector<uint8_t> pixels(static_cast<std::size_t>(cw) * ch * 4);
  for (int32_t row = 0; row < ch; ++row) {
    const auto from = image.pixels.begin() + (static_cast<std::ptrdiff_t>(y + row) * w + x) * 4;
    std::copy(from, from + static_cast<std::ptrdiff_t>(cw) * 4, pixels.begin() + static_cast<std::ptrdiff_t>(row) * cw * 4);
  }
  // The old raster is replaced only after the last row is copied, since `from` points into it.
  image = {cw, ch, std::move(pixels)};
}

void ApplyResizeOption(RgbaImage& image, const nlohmann::json& resize) {
  RequireOnlyKeys(resize, {"width", "height"});
  // A missing side keeps the image's current length, which is the cropped one after a crop;
  // proportions are not preserved. If both values are bad, the message names the height.
  const int32_t height = ReadIntegerOption(resize, "height", image.height, 1, kImageMaxSide);
  const int32_t width = ReadIntegerOption(resize, "width", image.width, 1, kImageMaxSide);
  image = ResizeBilinear(image, width, height);
}

RgbaImage ApplyImageOperations(RgbaImage image, const nlohmann::json& options) {
  CheckImageLimits(image);
  // "format" and "quality" are accepted but not used here, because SaveImageFile passes its whole
  // options object and reads those two itself.
  RequireOnlyKeys(options, {"crop", "resize", "text", "format", "quality"});
  if (options.contains("crop")) ApplyCropOption(image, options["crop"]);
  if (options.contains("resize")) ApplyResizeOption(image, options["resize"]);
  if (options.contains("text")) ImageTextOverlay(image, options["text"]);
  return image;
}

std::string EncodeImage(const RgbaImage& image, const std::string& format, int quality) {
  CheckImageLimits(image);
  if (quality < 1 || quality > 100) Fail("Quality must be 1–100.");
  if (format != "png" && format != "jpg" && format != "bmp" && format != "tga") Fail("Choose PNG, JPEG, BMP or TGA.");
  const std::vector<uint8_t>* pixels = &image.pixels;
  std::vector<uint8_t> flat;
  if (format == "jpg" || format == "bmp") {
    // Neither format keeps alpha: compose over white so transparent areas do not turn black.
    flat = image.pixels;
    for (std::size_t i = 0; i < flat.size(); i += 4) {
      const unsigned a = flat[i + 3];
      // Adding 127 makes the division round to nearest: black at alpha 128 becomes 127, an opaque
      // colour stays as it is, and a fully transparent pixel becomes 255.
      for (int c = 0; c < 3; ++c) flat[i + c] = static_cast<uint8_t>(((255 - a) * 255 + flat[i + c] * a + 127) / 255);
      flat[i + 3] = 255;
    }
    pixels = &flat;
  }
  static std::mutex encoderLock;  // the PNG compression level is a global of the writer
  std::lock_guard<std::mutex> lock(encoderLock);
  // The level is the tens of the quality, held within 1..9: 85 gives 8, 5 gives 1, and 100 gives
  // 9.
  const int level = quality >= 100 ? 9 : quality >= 10 ? quality / 10 : 1;
  std::string out = StbEncode(format, image.width, image.height, pixels->data(), quality, level);
  if (out.empty()) Fail("Image encoding failed.");
  return out;
}

nlohmann::json SaveImageFile(const std::string& source, const std::string& output, const nlohmann::json& options) {
  auto unusable = [](const std::string& p) { return p.empty() || p.find('\0') != std::string::npos; };
  if (unusable(source) || unusable(output)) Fail("Choose source and output paths.");
  struct stat st {};
  // lstat doesn't follow links, so even a symbolic link with no target counts as existing output.
  // Checking first also spares the decoding when the name is taken.
  if (::lstat(output.c_str(), &st) == 0) Fail("Output already exists. Choose a new filename.");
  RgbaImage image = ApplyImageOperations(FromDecoded(DecodeImageFile(source, kImageMaxSide, kImageMaxPixels)), options);
  const int quality = ReadIntegerOption(options, "quality", 90, 1, 100);
  // The options are known to be an object by now, as ApplyImageOperations throws otherwise. An
  // unknown format name is left for EncodeImage to refuse.
  const std::string format = options.contains("format") ? options["format"].get<std::string>() : FormatForName(output);
  const std::string bytes = EncodeImage(image, format, quality);
  if (g_commitHook) g_commitHook(output);
  // Without replacing: a file that appeared since the check above is kept.
  if (!WriteFileViaTemp(output, bytes, false)) {
    Fail("Cannot create output file. Check its folder and choose an unused filename.");
  }
  return {{"path", output}, {"width", image.width}, {"height", image.height}, {"size", bytes.size()}};
}

nlohmann::json ImageAttachmentEncoder(const std::string& path) {
  RgbaImage image = FromDecoded(DecodeImageFile(path, kImageMaxSide, kImageMaxPixels));
  const int32_t w = image.width, h = image.height;
  const double scale = 1280.0 / std::max(w, h);
  // Smaller images are not enlarged. 2560 x 1000 becomes 1280 x 500, while 16384 x 1 would
  // truncate to a height of 0, so each side is kept at 1 or more.
  if (scale < 1) {
    image = ResizeBilinear(image, std::max(1, static_cast<int32_t>(w * scale)), std::max(1, static_cast<int32_t>(h * scale)));
  }
  const std::string bytes = EncodeImage(image, "jpg", 85);
  // The limit applies to the JPEG bytes; base64 then adds about a third, up to 1398104 characters.
  if (bytes.size() > 1048576) Fail("Image attachment exceeds 1 MiB after resizing.");
  return {{"mime_type", "image/jpeg"}, {"data", Base64Encode(bytes)}, {"width", image.width},
          {"height", image.height},    {"original_width", w},        {"original_height", h}};
}

std::string Base64Encode(std::string_view bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  // Going through unsigned char stops bytes above 127 from being sign-extended and spilling into
  // the neighbouring bits of `v`.
  auto byte = [&](std::size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])); };
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(v >> shift) & 63];
  }
  // One or two leftover bytes are padded to four characters: "M" gives "TQ==" and "Ma" gives
  // "TWE=". Empty input gives an empty string.
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    uint32_t v = byte(i) << 16;
    if (rest == 2) v |= byte(i + 1) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Passing null turns the hook off again.
void SetSaveCommitHookForTesting(void (*hook)(const std::string& output)) { g_commitHook = hook; }

}  // namespace drelk
