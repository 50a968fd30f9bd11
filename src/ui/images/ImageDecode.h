#pragma once
// The one image decoder of the program, with fixed input limits so that every caller shows the
// same checks and messages, and the pixel comparison of two image files.
#include <cstdint>
#include <string>
#include <vector>

namespace drelk {

// Limits of named images, image viewers, the window icon and the image scripting family.
constexpr int kImageMaxSide = 16384;
constexpr int64_t kImageMaxPixels = 16777216;  // 16384 x 1024
// Limits of each image of a comparison and of its difference canvas.
constexpr int kCompareMaxSide = 4096;
constexpr int64_t kCompareMaxPixels = 4194304;
// Largest image file read at all.
constexpr int64_t kImageMaxFileBytes = 33554432;

struct DecodedImage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;  // RGBA, rows top to bottom
  std::string error;            // empty on success
};

struct ImageDiff {
  int32_t leftWidth = 0, leftHeight = 0;
  std::vector<uint8_t> leftPixels;
  int32_t rightWidth = 0, rightHeight = 0;
  std::vector<uint8_t> rightPixels;
  int32_t canvasWidth = 0, canvasHeight = 0;
  std::vector<uint8_t> canvasPixels;  // RGBA difference image
  uint64_t differingPixels = 0;
  std::string error;  // empty on success
};

// Reads a regular file of 1 byte to 32 MiB and decodes it to RGBA when each side is within
// 1..maxSide and width x height <= maxPixels. Failures come back as the error text.
DecodedImage DecodeImageFile(const std::string& path, int maxSide, int64_t maxPixels);

// Decodes both files with the comparison limits and compares them pixel by pixel on a canvas
// as wide as the wider and as tall as the taller image.
ImageDiff CompareImages(const std::string& leftPath, const std::string& rightPath);

}  // namespace drelk
