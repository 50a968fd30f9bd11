/*
 * Decodes image files to RGBA with stb_image and builds the difference picture of two of them. The
 * decoder checks the path, the kind of file, its byte size and the dimensions in its header, in
 * that order, before it decodes any pixels. Failures travel in the result's error text, not as
 * exceptions. The comparison decodes left, then right, stops at the first error, and otherwise
 * returns both rasters with the canvas and the count of differing pixels.
 */
#include "ui/images/ImageDecode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#define STBI_NO_STDIO
#include <stb/stb_image.h>

namespace drelk {
namespace {

DecodedImage Failure(std::string error) {
  DecodedImage image;
  image.error = std::move(error);
  return image;
}

// Closes the descriptor on every path out of the reader.
struct FileDescriptor {
  int fd;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

DecodedImage DecodeImageFile(const std::string& path, int maxSide, int64_t maxPixels) {
  // The system would stop at a NUL byte and open some other file.
  if (path.find('\0') != std::string::npos) return Failure("Cannot read image: " + path);
  // Non-blocking first, so a FIFO in the way can't stall the main thread; only a regular
  // file is read.
  FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  // The open descriptor is examined, not the path, so the file that passes these checks is the one
  // read below even if the path is replaced meanwhile.
  struct stat st{};
  if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return Failure("Cannot read image: " + path);
  const int64_t size = st.st_size;
  if (size < 1 || size > kImageMaxFileBytes) return Failure("Image input must be between 1 byte and 32 MiB.");

  std::vector<uint8_t> bytes(static_cast<std::size_t>(size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A short read just continues from `done`. Zero bytes before the end means the file shrank
    // after its size was taken, which is a failure, not a partly filled buffer.
    const ssize_t n = ::pread(file.fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Failure("Cannot read complete image.");
    done += static_cast<std::size_t>(n);
  }

  const int length = static_cast<int>(bytes.size());
  int width = 0, height = 0, channels = 0;
  // This parses the header only, so an oversized image is refused before memory for its pixels is
  // allocated.
  const bool known = stbi_info_from_memory(bytes.data(), length, &width, &height, &channels) != 0;
  if (!known || width < 1 || height < 1 || width > maxSide || height > maxSide ||
      static_cast<int64_t>(width) * static_cast<int64_t>(height) > maxPixels)
    return Failure("Unsupported image or image exceeds the decoder size limit.");

  // The final 4 asks for RGBA whatever the file holds; `channels` still receives the file's own
  // count, so it must not be used to size the pixels.
  stbi_uc* decoded = stbi_load_from_memory(bytes.data(), length, &width, &height, &channels, 4);
  if (!decoded) return Failure("Cannot decode image.");
  DecodedImage image;
  image.width = width;
  image.height = height;
  const std::size_t pixelBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  image.pixels.assign(decoded, decoded + pixelBytes);
  stbi_image_free(decoded);
  return image;
}

ImageDiff CompareImages(const std::string& leftPath, const std::string& rightPath) {
  ImageDiff diff;
  DecodedImage left = DecodeImageFile(leftPath, kCompareMaxSide, kCompareMaxPixels);
  if (!left.error.empty()) {
    diff.error = std::move(left.error);
    return diff;
  }
  DecodedImage right = DecodeImageFile(rightPath, kCompareMaxSide, kCompareMaxPixels);
  if (!right.error.empty()) {
    diff.error = std::move(right.error);
    return diff;
  }
  const int32_t width = std::max(left.width, right.width);
  const int32_t height = std::max(left.height, right.height);
  // Two images can each pass and their canvas still be too large: 4096 x 1024 and 1024 x 4096 hold
  // 4194304 pixels each, but together need 4096 x 4096.
  if (static_cast<int64_t>(width) * height > kCompareMaxPixels) {
    diff.error = "Combined image canvas exceeds 4 megapixels.";
    return diff;
  }

  std::vector<uint8_t> canvas(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  uint64_t differing = 0;
  auto at = [](const DecodedImage& image, int x, int y) {
    return image.pixels.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                                  static_cast<std::size_t>(x)) * 4;
  };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* out = canvas.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                      static_cast<std::size_t>(x)) * 4;
      const bool inLeft = x < left.width && y < left.height;
      const bool inRight = x < right.width && y < right.height;
      // A pixel that only one image covers counts as differing and is painted white.
      if (inLeft != inRight) {
        ++differing;
        out[0] = out[1] = out[2] = out[3] = 255;
      } else if (inLeft) {
        const uint8_t* a = at(left, x, y);
        const uint8_t* b = at(right, x, y);
        const int dr = std::abs(a[0] - b[0]), dg = std::abs(a[1] - b[1]), db = std::abs(a[2] - b[2]);
        const int da = std::abs(a[3] - b[3]);
        if (dr || dg || db || da) ++differing;
        // The alpha difference is a floor for all three channels, because the canvas itself is
        // opaque. Differences of 10, 0 and 0 in colour and 40 in alpha give a grey of 40.
        out[0] = static_cast<uint8_t>(std::max(da, dr));
        out[1] = static_cast<uint8_t>(std::max(da, dg));
        out[2] = static_cast<uint8_t>(std::max(da, db));
        out[3] = 255;
      } else {
        // Neither image reaches this pixel, as at (15, 15) for a 10 x 20 and a 20 x 10 image; it
        // is black and not counted.
        out[0] = out[1] = out[2] = 0;
        out[3] = 255;
      }
    }
  }

  diff.leftWidth = left.width;
  diff.leftHeight = left.height;
  diff.leftPixels = std::move(left.pixels);
  diff.rightWidth = right.width;
  diff.rightHeight = right.height;
  diff.rightPixels = std::move(right.pixels);
  diff.canvasWidth = width;
  diff.canvasHeight = height;
  diff.canvasPixels = std::move(canvas);
  diff.differingPixels = differing;
  return diff;
}

}  // namespace drelk
