// Draws the program's own small images at build time: the logo "drelk.png" and the generic
// "file" and "folder" icons of the "file-icons" folder. Shapes are signed-distance fields
// sampled 4 x 4 times a pixel, so edges come out smooth.
//   drelk_make_images <output folder>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ui/capture/Png.h"

namespace {

struct Rgba {
  double r, g, b, a;
};

// A shape (distance, negative inside) and its colour; later layers paint over earlier ones.
struct Layer {
  std::function<double(double, double)> distance;
  Rgba color;
};

double RoundedBox(double x, double y, double cx, double cy, double hx, double hy, double radius) {
  const double qx = std::abs(x - cx) - hx + radius, qy = std::abs(y - cy) - hy + radius;
  return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - radius;
}

double Circle(double x, double y, double cx, double cy, double radius) { return std::hypot(x - cx, y - cy) - radius; }

// Straight (not premultiplied) 8-bit RGBA, rows top to bottom.
std::vector<uint8_t> Render(int size, const std::vector<Layer>& layers) {
  constexpr int kSamples = 4;
  std::vector<uint8_t> out(static_cast<size_t>(size) * size * 4);
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      double acc[4] = {0, 0, 0, 0};  // premultiplied sums
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double x = px + (sx + 0.5) / kSamples, y = py + (sy + 0.5) / kSamples;
          double c[4] = {0, 0, 0, 0};
          for (const Layer& layer : layers) {
            if (layer.distance(x, y) > 0) continue;
            const double a = layer.color.a;
            c[0] = layer.color.r * a + c[0] * (1 - a);
            c[1] = layer.color.g * a + c[1] * (1 - a);
            c[2] = layer.color.b * a + c[2] * (1 - a);
            c[3] = a + c[3] * (1 - a);
          }
          for (int i = 0; i < 4; ++i) acc[i] += c[i];
        }
      }
      const double n = kSamples * kSamples, alpha = acc[3] / n;
      uint8_t* p = &out[(static_cast<size_t>(py) * size + px) * 4];
      for (int i = 0; i < 3; ++i) p[i] = static_cast<uint8_t>(std::lround(alpha > 0 ? acc[i] / n / alpha * 255 : 0));
      p[3] = static_cast<uint8_t>(std::lround(alpha * 255));
    }
  }
  return out;
}

// The program's PNG writer makes RGB screenshots; icons need alpha, so this writes colour
// type 6 with the same container helpers (stored deflate blocks, filter None).
bool WriteRgbaPng(const std::string& path, int size, const std::vector<uint8_t>& rgba) {
  std::vector<uint8_t> filtered;
  for (int y = 0; y < size; ++y) {
    filtered.push_back(0);
    filtered.insert(filtered.end(), rgba.begin() + static_cast<long>(y) * size * 4,
                    rgba.begin() + static_cast<long>(y + 1) * size * 4);
  }
  std::vector<uint8_t> zlib = {0x78, 0x01};
  for (size_t at = 0; at < filtered.size(); at += 65535) {
    const size_t len = std::min<size_t>(65535, filtered.size() - at);
    zlib.push_back(at + len == filtered.size() ? 1 : 0);
    zlib.insert(zlib.end(), {uint8_t(len), uint8_t(len >> 8), uint8_t(~len), uint8_t(~len >> 8)});
    zlib.insert(zlib.end(), filtered.begin() + static_cast<long>(at), filtered.begin() + static_cast<long>(at + len));
  }
  drelk::AppendBigEndian32(zlib, drelk::Adler32(filtered.data(), filtered.size()));
  std::vector<uint8_t> file = {137, 80, 78, 71, 13, 10, 26, 10}, ihdr;
  drelk::AppendBigEndian32(ihdr, static_cast<uint32_t>(size));
  drelk::AppendBigEndian32(ihdr, static_cast<uint32_t>(size));
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  drelk::AppendChunk(file, "IHDR", ihdr);
  drelk::AppendChunk(file, "IDAT", zlib);
  drelk::AppendChunk(file, "IEND", {});
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  stream.close();
  return static_cast<bool>(stream);
}

// Dark body and bright letter: the window icon is tinted so that dark parts take the
// instance colour and bright parts a contrasting shade.
std::vector<uint8_t> Logo() {
  const int s = 128;
  const Rgba body{0.05, 0.05, 0.06, 1}, ink{1, 1, 1, 1};
  return Render(s, {
                       {[](double x, double y) { return RoundedBox(x, y, 64, 64, 60, 60, 26); }, body},
                       // The bowl of a lower-case d and its stem.
                       {[](double x, double y) { return std::abs(Circle(x, y, 57, 76, 21)) - 9; }, ink},
                       {[](double x, double y) { return RoundedBox(x, y, 83, 64, 9, 42, 9); }, ink},
                   });
}

std::vector<uint8_t> FileIcon() {
  const int s = 64;
  const Rgba edge{0.45, 0.48, 0.53, 1}, paper{0.86, 0.88, 0.91, 1}, fold{0.67, 0.70, 0.75, 1};
  // The page spans x 11..53 and y 4..60; its top-right corner is folded down along the line
  // from (39, 4) to (53, 18).
  auto cut = [](double x, double y) { return ((x - 39) - (y - 4)) * 0.70710678; };
  auto page = [cut](double x, double y, double inset) {
    return std::max(RoundedBox(x, y, 32, 32, 21 - inset, 28 - inset, 3), cut(x, y) + inset);
  };
  return Render(s, {
                       {[page](double x, double y) { return page(x, y, 0); }, edge},
                       {[page](double x, double y) { return page(x, y, 2.5); }, paper},
                       {[cut](double x, double y) { return std::max({39 - x, y - 18, cut(x, y)}); }, fold},
                   });
}

std::vector<uint8_t> FolderIcon() {
  const int s = 64;
  const Rgba back{0.80, 0.58, 0.20, 1}, front{0.93, 0.72, 0.32, 1};
  return Render(s, {
                       {[](double x, double y) { return RoundedBox(x, y, 20, 15, 14, 6, 3); }, back},
                       {[](double x, double y) { return RoundedBox(x, y, 32, 32, 28, 20, 4); }, back},
                       {[](double x, double y) { return RoundedBox(x, y, 32, 36, 28, 16, 4); }, front},
                   });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const bool ok = WriteRgbaPng(folder + "/drelk.png", 128, Logo()) &&
                  WriteRgbaPng(folder + "/file.png", 64, FileIcon()) &&
                  WriteRgbaPng(folder + "/folder.png", 64, FolderIcon());
  if (!ok) std::fprintf(stderr, "drelk_make_images: cannot write into %s\n", folder.c_str());
  return ok ? 0 : 1;
}
