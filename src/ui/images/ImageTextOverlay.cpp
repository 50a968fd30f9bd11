// Captions drawn onto image rasters with FreeType from the installed font files: one glyph
// per code point from the first face that has it, lines without wrapping, coverage blended
// over the pixels in one colour.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "ui/fonts/FontCatalog.h"
#include "ui/images/ImageOperations.h"

namespace drelk {
namespace {

constexpr long kMaxFontFileBytes = 134217728;

[[noreturn]] void Fail(const char* message) { throw std::runtime_error(message); }

bool ReadFontFile(const std::string& path, std::vector<FT_Byte>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  bool ok = std::fseek(file, 0, SEEK_END) == 0;
  const long size = ok ? std::ftell(file) : -1;
  ok = ok && size >= 1 && size <= kMaxFontFileBytes && std::fseek(file, 0, SEEK_SET) == 0;
  if (ok) {
    bytes.resize(static_cast<std::size_t>(size));
    ok = std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
  }
  std::fclose(file);
  return ok;
}

// The library and the candidates' faces, released on every path out of the overlay. Faces
// are loaded in the candidates' order and only as far as the text needs them: the first face
// that has a character is the one it would be with every candidate loaded, while a caption in
// one script reads one font file rather than every fallback face of the system.
struct Faces {
  FT_Library library = nullptr;
  const std::vector<FontSource>* candidates = nullptr;
  std::size_t next = 0;  // the first candidate not yet tried
  FT_UInt pixelSize = 0;
  std::vector<std::pair<std::unique_ptr<std::vector<FT_Byte>>, FT_Face>> loaded;
  ~Faces() {
    for (auto& entry : loaded) FT_Done_Face(entry.second);
    if (library) FT_Done_FreeType(library);
  }

  // Loads the next candidate that can be read and made a face of; false when none is left.
  // Unreadable, empty, oversized and invalid files are skipped.
  bool LoadNext() {
    while (next < candidates->size()) {
      const FontSource& candidate = (*candidates)[next++];
      auto bytes = std::make_unique<std::vector<FT_Byte>>();
      if (!ReadFontFile(candidate.path, *bytes)) continue;
      FT_Face face = nullptr;
      if (FT_New_Memory_Face(library, bytes->data(), static_cast<FT_Long>(bytes->size()),
                             static_cast<FT_Long>(candidate.faceIndex), &face) != 0) {
        continue;
      }
      FT_Set_Pixel_Sizes(face, 0, pixelSize);
      loaded.emplace_back(std::move(bytes), face);
      return true;
    }
    return false;
  }

  // The first face in candidate order with a glyph for `cp`, loading further ones as needed.
  FT_Face FaceFor(char32_t cp, FT_UInt& glyph) {
    for (std::size_t i = 0;; ++i) {
      if (i == loaded.size() && !LoadNext()) return nullptr;
      glyph = FT_Get_Char_Index(loaded[i].second, cp);
      if (glyph != 0) return loaded[i].second;
    }
  }
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One code point from `text` at `i` (advanced past it); throws on anything but strict UTF-8.
char32_t NextCodePoint(const std::string& text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  int length = 0;
  char32_t value = 0, minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2, value = lead & 0x1F, minimum = 0x80;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3, value = lead & 0x0F, minimum = 0x800;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4, value = lead & 0x07, minimum = 0x10000;
  else Fail("Invalid UTF-8 text.");
  if (i + length > text.size()) Fail("Invalid UTF-8 text.");
  for (int k = 1; k < length; ++k) {
    const unsigned next = byte(i + k);
    if ((next & 0xC0) != 0x80) Fail("Invalid UTF-8 text.");
    value = (value << 6) | (next & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) Fail("Invalid UTF-8 text.");
  i += length;
  return value;
}

uint8_t RoundByte(double value) { return static_cast<uint8_t>(std::clamp(std::round(value), 0.0, 255.0)); }

void DrawGlyph(RgbaImage& image, const FT_GlyphSlot slot, int penX, int baseline, const uint8_t color[3]) {
  const FT_Bitmap& bitmap = slot->bitmap;
  const int pitch = std::abs(bitmap.pitch);
  for (unsigned r = 0; r < bitmap.rows; ++r) {
    const int ty = baseline + static_cast<int>(r) - slot->bitmap_top;
    if (ty < 0 || ty >= image.height) continue;
    const unsigned sourceRow = bitmap.pitch >= 0 ? r : bitmap.rows - 1 - r;
    const unsigned char* row = bitmap.buffer + static_cast<std::size_t>(sourceRow) * pitch;
    for (unsigned i = 0; i < bitmap.width; ++i) {
      const int tx = penX + slot->bitmap_left + static_cast<int>(i);
      if (tx < 0 || tx >= image.width) continue;
      double c = 0;
      if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO) c = (row[i / 8] >> (7 - i % 8)) & 1 ? 1.0 : 0.0;
      else if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) c = row[i] / 255.0;
      uint8_t* px = &image.pixels[(static_cast<std::size_t>(ty) * image.width + tx) * 4];
      const double ad = px[3] / 255.0;
      const double ao = ad * (1 - c) + c;
      if (ao <= 0) continue;
      for (int k = 0; k < 3; ++k) px[k] = RoundByte((color[k] * c + px[k] * ad * (1 - c)) / ao);
      px[3] = RoundByte(ao * 255);
    }
  }
}

// `fonts`, when given, stands for the installed candidates of the text's family.
void DrawCaption(RgbaImage& image, const nlohmann::json& text, const std::vector<FontSource>* fonts) {
  RequireOnlyKeys(text, {"value", "x", "y", "size", "color", "family"});
  const std::string value = text.contains("value") ? text["value"].get<std::string>() : std::string();
  if (value.empty() || value.size() > 4096) Fail("Text must contain 1–4096 UTF-8 bytes.");
  const int size = ReadIntegerOption(text, "size", 32, 4, 512);
  const int x = ReadIntegerOption(text, "x", 0, 0, image.width - 1);
  const int y = ReadIntegerOption(text, "y", 0, 0, image.height - 1);
  const std::string colorText = text.contains("color") ? text["color"].get<std::string>() : std::string("#ffffff");
  uint8_t color[3] = {};
  if (colorText.size() != 7 || colorText[0] != '#') Fail("Text color must be #RRGGBB.");
  for (int k = 0; k < 3; ++k) {
    const int hi = HexDigit(colorText[1 + 2 * k]), lo = HexDigit(colorText[2 + 2 * k]);
    if (hi < 0 || lo < 0) Fail("Text color must be #RRGGBB.");
    color[k] = static_cast<uint8_t>(hi * 16 + lo);
  }

  Faces faces;
  if (FT_Init_FreeType(&faces.library) != 0) {
    faces.library = nullptr;
    Fail("Cannot initialize text rendering.");
  }
  const std::string family = text.contains("family") ? text["family"].get<std::string>() : std::string();
  const std::vector<FontSource> installed = fonts ? std::vector<FontSource>() : TextFontCandidates(family);
  faces.candidates = fonts ? fonts : &installed;
  faces.pixelSize = static_cast<FT_UInt>(size);
  if (!faces.LoadNext()) Fail("No installed text font is available.");

  int penX = x;
  int baseline = y + size;
  const int lineStep = size + size / 4;
  for (std::size_t i = 0; i < value.size();) {
    const char32_t cp = NextCodePoint(value, i);
    if (cp == U'\r') continue;
    if (cp == U'\n') {
      baseline += lineStep;
      penX = x;
      continue;
    }
    FT_UInt glyph = 0;
    const FT_Face chosen = faces.FaceFor(cp, glyph);
    if (!chosen) Fail("An installed font cannot render a character in this text.");
    if (FT_Load_Glyph(chosen, glyph, FT_LOAD_RENDER) != 0) Fail("Cannot render text glyph.");
    if (chosen->glyph->bitmap.rows > 0 && chosen->glyph->bitmap.width > 0) DrawGlyph(image, chosen->glyph, penX, baseline, color);
    penX += static_cast<int>(chosen->glyph->advance.x >> 6);
  }
}

}  // namespace

void ImageTextOverlay(RgbaImage& image, const nlohmann::json& text) { DrawCaption(image, text, nullptr); }

void ImageTextOverlay(RgbaImage& image, const nlohmann::json& text, const std::vector<FontSource>& fonts) {
  DrawCaption(image, text, &fonts);
}

}  // namespace drelk
