/*
 * Supplies ImGui's font atlas with glyphs rendered by FreeType. AddFontFileSource registers a
 * mapped file and gives ImGui a small handle in place of the font bytes; SourceInit turns the
 * handle back into bytes and options, BakedInit prepares a size and BakedLoadGlyph renders into
 * the atlas. The Hook functions wrap that base loader with range filters, code point remapping,
 * invisible characters and a computed baseline. Faces are shared through LoaderData, so sources
 * must be destroyed before LoaderShutdown deletes it.
 */
#include "ui/fonts/FontLoader.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_LCD_FILTER_H
#include FT_SIZES_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <map>
#include <new>
#include <unordered_map>
#include <utility>

#include "imgui_freetype.h"
#include "imgui_internal.h"
#include "ui/fonts/FontFile.h"
#include "ui/render/LcdGlyphs.h"

namespace drelk {
namespace {

// A face of one file, opened once per atlas and shared by every source that uses it (the
// same fallback behind eleven text fonts is one face, not eleven).
struct SharedFace {
  FT_Face face = nullptr;
  // Counts the sources whose `shared` points here; the last one to go closes the face.
  int users = 0;
  // Remembers a failed open, so that other sources of the same face do not try again.
  bool failed = false;
};

struct LoaderData {
  FT_Library library = nullptr;
  // Keyed by the address of the bytes and the face number, which works because a path is mapped
  // once. Map nodes do not move, so SourceData::shared stays valid while other faces are added.
  std::map<std::pair<const unsigned char*, long>, SharedFace> faces;
};

struct SourceData {
  LoaderData* loader = nullptr;
  std::shared_ptr<const MappedFontFile> file;  // null for a source that brought its own bytes
  const unsigned char* bytes = nullptr;
  std::size_t size = 0;
  long faceNo = 0;
  SharedFace* shared = nullptr;  // set once the face is opened
  bool opened = false;           // an open was tried
  unsigned flags = 0;
  FT_Int32 loadFlags = 0;
  FontSourceOptions options;
  float sizeScale = 1.0f;  // the extra size scale, with the line height applied once known
};

struct BakedSourceData {
  FT_Size size = nullptr;
  float pendingSize = 0.0f;  // requested size in pixels, for a size made on the first glyph
  float density = 1.0f;
};

// The font data ImGui keeps for a source added by AddFontFileSource: a handle naming the
// shared file and the options. A font file never begins with the magic.
struct SourceHandle {
  char magic[16];
  // An id and not a pointer: the atlas frees the handle as plain memory without running a
  // destructor, so it must own nothing.
  uint64_t id;
};
// Fifteen characters and the terminator fill the array exactly; Lookup compares all sixteen bytes.
constexpr char kHandleMagic[16] = "drelk font file";

struct RegisteredSource {
  std::shared_ptr<const MappedFontFile> file;
  FontSourceOptions options;
};

// Kept for the process: a source may be initialised again (a loader change re-creates every
// source's loader data) long after it was added.
std::unordered_map<uint64_t, RegisteredSource>& Registered() {
  static std::unordered_map<uint64_t, RegisteredSource> sources;
  return sources;
}

// Null means the source brought its own font bytes. The size is checked before the magic is read,
// so a shorter block is never read past its end.
const RegisteredSource* Lookup(const ImFontConfig* src) {
  if (!src->FontData || src->FontDataSize != static_cast<int>(sizeof(SourceHandle))) return nullptr;
  const auto* handle = static_cast<const SourceHandle*>(src->FontData);
  if (std::memcmp(handle->magic, kHandleMagic, sizeof kHandleMagic) != 0) return nullptr;
  auto it = Registered().find(handle->id);
  return it == Registered().end() ? nullptr : &it->second;
}

struct FaceBytes {
  const unsigned char* data = nullptr;
  std::size_t size = 0;
};

FaceBytes BytesOf(const ImFontConfig* src) {
  if (const RegisteredSource* reg = Lookup(src)) return {reg->file->data(), reg->file->size()};
  return {static_cast<const unsigned char*>(src->FontData), static_cast<std::size_t>(src->FontDataSize)};
}

FontSourceOptions OptionsOf(const ImFontConfig* src) {
  const RegisteredSource* reg = Lookup(src);
  return reg ? reg->options : FontSourceOptions{};
}

// Rounds a 26.6 fixed-point value up to whole pixels: 64 gives 1, 65 gives (128 & -64) / 64 = 2,
// and -65 gives -1.
int CeilPixels(FT_Pos value) { return static_cast<int>(((value + 63) & -64) / 64); }

float DensityOf(const ImFontConfig* src, const ImFontBaked* baked) { return src->RasterizerDensity * baked->RasterizerDensity; }

// Stops at the first pair with a zero in it, so a range that starts at 0 cannot be expressed.
// `ranges` must not be null.
bool InRanges(const ImWchar* ranges, uint32_t cp) {
  for (const ImWchar* p = ranges; p[0] && p[1]; p += 2)
    if (cp >= p[0] && cp <= p[1]) return true;
  return false;
}

// What the source may supply beyond ImGui's own exclusion field.
bool Accepts(const ImFontConfig* src, uint32_t cp) {
  const auto* data = static_cast<const SourceData*>(src->FontLoaderData);
  if (!data) return true;
  // Exclusion wins over onlyRanges when a point is in both.
  if (data->options.excludeRanges && InRanges(data->options.excludeRanges, cp)) return false;
  if (data->options.onlyRanges && !InRanges(data->options.onlyRanges, cp)) return false;
  return true;
}

// ----- The FreeType loader itself -----

bool LoaderInit(ImFontAtlas* atlas) {
  auto* data = new LoaderData;
  if (FT_Init_FreeType(&data->library) != 0) {
    delete data;
    return false;
  }
  // Builds without the patented filter answer "unimplemented" and filter LCD glyphs their own way.
  FT_Library_SetLcdFilter(data->library, FT_LCD_FILTER_DEFAULT);
  atlas->FontLoaderData = data;
  return true;
}

void LoaderShutdown(ImFontAtlas* atlas) {
  auto* data = static_cast<LoaderData*>(atlas->FontLoaderData);
  if (data) FT_Done_FreeType(data->library);
  delete data;
  atlas->FontLoaderData = nullptr;
  ForgetLcdRects(atlas);
}

// The source's face, opened on first need: a fallback face costs nothing until a frame asks
// it for a glyph its primary face lacks. Null when the file is not a font FreeType opens.
FT_Face FaceOf(SourceData* data) {
  if (!data->opened) {
    // Set before the attempt, so a file that fails is not opened again for each glyph asked of it.
    data->opened = true;
    SharedFace& shared = data->loader->faces[{data->bytes, data->faceNo}];
    if (!shared.face && !shared.failed) {
      const bool ok = data->bytes && FT_New_Memory_Face(data->loader->library, data->bytes, static_cast<FT_Long>(data->size),
                                                        static_cast<FT_Long>(data->faceNo), &shared.face) == 0;
      // Glyph look-ups go by Unicode code point, so a face without a Unicode character map is
      // closed and counts as failed.
      if (ok && FT_Select_Charmap(shared.face, FT_ENCODING_UNICODE) != 0) {
        FT_Done_Face(shared.face);
        shared.face = nullptr;
      } else if (!ok) {
        shared.face = nullptr;
        if (data->file) ReportUnreadableFontFile(data->file->path());
      }
      shared.failed = shared.face == nullptr;
    }
    if (shared.face) {
      ++shared.users;
      data->shared = &shared;
      FT_Face face = shared.face;
      // Outline faces are requested by line height, and this factor turns that into an em of size
      // / divisor. With ascender 1100, descender -300 and 1000 units per em, a divisor of 1 gives
      // 1.4, so a 20 pixel request asks for a 28 pixel line, whose em is 20. The `opened` test
      // keeps the factor from being applied twice to one source.
      if (data->options.lineHeightDivisor > 0.0f && face->units_per_EM != 0)
        data->sizeScale *= static_cast<float>(face->ascender - face->descender) / static_cast<float>(face->units_per_EM) /
                           data->options.lineHeightDivisor;
    }
  }
  return data->shared ? data->shared->face : nullptr;
}

// Whether the source may have the glyph without opening its face: fontconfig's record of
// the face's characters, when the source carries one, answers first.
bool MayHave(const SourceData* data, uint32_t cp) {
  // An empty record means nothing is known, so the face itself has to answer.
  return data->options.characters.Empty() || data->options.characters.Has(static_cast<char32_t>(cp));
}

bool SourceInit(ImFontAtlas* atlas, ImFontConfig* src) {
  auto* loader = static_cast<LoaderData*>(atlas->FontLoaderData);
  if (!loader) return false;
  auto* data = new SourceData;
  data->loader = loader;
  if (const RegisteredSource* reg = Lookup(src)) {
    data->file = reg->file;
    data->options = reg->options;
  }
  const FaceBytes bytes = BytesOf(src);
  data->bytes = bytes.data;
  data->size = bytes.size;
  data->faceNo = static_cast<long>(src->FontNo);
  // Must come before FaceOf, which multiplies the line height factor into it. Zero or a negative
  // scale counts as 1.
  data->sizeScale = data->options.extraSizeScale > 0.0f ? data->options.extraSizeScale : 1.0f;
  // A font's own face sets its line metrics at once; merged faces wait for their first glyph.
  if (!src->MergeMode && !FaceOf(data)) {
    delete data;
    return false;
  }
  data->flags = src->FontLoaderFlags | atlas->FontLoaderFlags;
  const unsigned f = data->flags;
  FT_Int32 load = 0;
  if (!(f & ImGuiFreeTypeLoaderFlags_Bitmap)) load |= FT_LOAD_NO_BITMAP;
  if (f & ImGuiFreeTypeLoaderFlags_NoHinting)
    load |= FT_LOAD_NO_HINTING;
  else
    src->PixelSnapH = true;  // hinted advances are whole pixels; keep them so
  if (f & ImGuiFreeTypeLoaderFlags_NoAutoHint) load |= FT_LOAD_NO_AUTOHINT;
  if (f & ImGuiFreeTypeLoaderFlags_ForceAutoHint) load |= FT_LOAD_FORCE_AUTOHINT;
  // Exactly one hinting target is chosen, and light wins when both light and mono are set.
  if (f & ImGuiFreeTypeLoaderFlags_LightHinting)
    load |= FT_LOAD_TARGET_LIGHT;
  else if (f & ImGuiFreeTypeLoaderFlags_MonoHinting)
    load |= FT_LOAD_TARGET_MONO;
  else
    load |= FT_LOAD_TARGET_NORMAL;
  if (f & ImGuiFreeTypeLoaderFlags_LoadColor) load |= FT_LOAD_COLOR;
  data->loadFlags = load;
  src->FontLoaderData = data;
  return true;
}

void SourceDestroy(ImFontAtlas*, ImFontConfig* src) {
  auto* data = static_cast<SourceData*>(src->FontLoaderData);
  // `shared` is null for a source that never opened its face, so such a source does not lower the
  // count. FT_Done_Face also frees the face's sizes, so the baked data that uses them has to be
  // destroyed earlier.
  if (data && data->shared && --data->shared->users == 0) {
    FT_Done_Face(data->shared->face);
    data->loader->faces.erase({data->bytes, data->faceNo});
  }
  delete data;
  src->FontLoaderData = nullptr;
}

bool SourceContainsGlyph(ImFontAtlas*, ImFontConfig* src, ImWchar cp) {
  auto* data = static_cast<SourceData*>(src->FontLoaderData);
  // The character record is asked first, because FaceOf may have to open the file.
  if (!data || !MayHave(data, cp)) return false;
  FT_Face face = FaceOf(data);
  return face && FT_Get_Char_Index(face, cp) != 0;
}

// Sizes the face for a baked font; for a merged face on its first glyph.
bool MakeSize(SourceData* data, BakedSourceData* bd) {
  if (bd->size) return true;
  FT_Face face = FaceOf(data);
  if (!face || FT_New_Size(face, &bd->size) != 0) {
    bd->size = nullptr;
    return false;
  }
  // FT_New_Size does not make the new size current, and FT_Request_Size works on the current one;
  // without this call another source's size would be changed.
  FT_Activate_Size(bd->size);
  FT_Size_RequestRec request{};
  // Outline faces are sized by their line height (ascender - descender).
  request.type = (data->flags & ImGuiFreeTypeLoaderFlags_Bitmap) ? FT_SIZE_REQUEST_TYPE_NOMINAL : FT_SIZE_REQUEST_TYPE_REAL_DIM;
  // In 26.6 units: 16 pixels at scale 1 and density 2 give 2048, which is 32 pixels.
  request.height = static_cast<FT_Long>(bd->pendingSize * data->sizeScale * 64.0f * bd->density);
  FT_Request_Size(face, &request);
  return true;
}

bool BakedInit(ImFontAtlas*, ImFontConfig* src, ImFontBaked* baked, void* bakedData) {
  auto* data = static_cast<SourceData*>(src->FontLoaderData);
  // Constructed before the first return, so even a failed init leaves a null size for BakedDestroy
  // to find.
  auto* bd = new (bakedData) BakedSourceData();
  if (!data) return false;
  float size = baked->Size;
  const float reference = baked->ContainerFont->Sources[0]->SizePixels;
  // A merged source keeps its size relative to the font's first source: with 20 against 16, a
  // baked size of 32 becomes 40. If either size is 0, the baked size is used as it is.
  if (src->MergeMode && src->SizePixels != 0.0f && reference != 0.0f) size *= src->SizePixels / reference;
  bd->pendingSize = size;
  bd->density = DensityOf(src, baked);
  // Stops before MakeSize, which would open the face, and leaves the line metrics to the primary
  // source.
  if (src->MergeMode) return true;
  if (!MakeSize(data, bd)) return false;
  const FT_Size_Metrics& metrics = bd->size->metrics;
  baked->Ascent = static_cast<float>(CeilPixels(metrics.ascender)) / bd->density;
  baked->Descent = static_cast<float>(CeilPixels(metrics.descender)) / bd->density;
  return true;
}

void BakedDestroy(ImFontAtlas*, ImFontConfig*, ImFontBaked*, void* bakedData) {
  auto* bd = static_cast<BakedSourceData*>(bakedData);
  if (bd->size) FT_Done_Size(bd->size);
  // The memory belongs to ImGui, so the destructor is run without freeing it.
  bd->~BakedSourceData();
}

// `width` is in pixels and is also the row length of dst, which must hold width * rows texels.
// Grey and mono glyphs become white with the coverage in alpha, so that the text colour can tint
// them.
void BlitGlyph(const FT_Bitmap& bitmap, int width, uint32_t* dst) {
  const unsigned char* src = bitmap.buffer;
  const int pitch = bitmap.pitch;
  const int rows = static_cast<int>(bitmap.rows);
  switch (bitmap.pixel_mode) {
    case FT_PIXEL_MODE_GRAY:
      for (int y = 0; y < rows; ++y, src += pitch, dst += width)
        for (int x = 0; x < width; ++x) dst[x] = IM_COL32(255, 255, 255, src[x]);
      break;
    case FT_PIXEL_MODE_MONO:
      for (int y = 0; y < rows; ++y, src += pitch, dst += width)
        for (int x = 0; x < width; ++x) dst[x] = IM_COL32(255, 255, 255, (src[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0);
      break;
    case FT_PIXEL_MODE_BGRA:
      // Premultiplied colour to straight alpha.
      for (int y = 0; y < rows; ++y, src += pitch, dst += width)
        for (int x = 0; x < width; ++x) {
          const unsigned b = src[4 * x], g = src[4 * x + 1], r = src[4 * x + 2], a = src[4 * x + 3];
          // Divides by alpha with rounding: c = 64 at a = 128 gives (16320 + 64) / 128 = 128.
          // Alpha 0 gives 0 and avoids the division; the minimum holds a colour above its alpha to
          // 255.
          auto straight = [a](unsigned c) { return a == 0 ? 0u : std::min(255u, (c * 255u + a / 2) / a); };
          dst[x] = IM_COL32(straight(r), straight(g), straight(b), a);
        }
      break;
    case FT_PIXEL_MODE_LCD: WriteLcdTexels(src, pitch, width, rows, dst, width); break;
    default: break;
  }
}

bool BakedLoadGlyph(ImFontAtlas* atlas, ImFontConfig* src, ImFontBaked* baked, void* bakedData, ImWchar cp,
                    ImFontGlyph* outGlyph, float* outAdvance) {
  auto* data = static_cast<SourceData*>(src->FontLoaderData);
  auto* bd = static_cast<BakedSourceData*>(bakedData);
  if (!data || !MayHave(data, cp) || !MakeSize(data, bd)) return false;
  // MakeSize succeeds only after the face was opened, so `shared` is not null here.
  FT_Face face = data->shared->face;
  const FT_UInt index = FT_Get_Char_Index(face, cp);
  if (index == 0) return false;
  // Sources sharing the face each have their own sizes.
  if (face->size != bd->size) FT_Activate_Size(bd->size);
  if (FT_Load_Glyph(face, index, data->loadFlags) != 0) return false;
  FT_GlyphSlot slot = face->glyph;
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE && slot->format != FT_GLYPH_FORMAT_BITMAP) return false;
  const unsigned f = data->flags;
  // Emboldening changes both the outline and slot->advance, so it comes before the advance is read
  // and the glyph is rendered.
  if (f & ImGuiFreeTypeLoaderFlags_Bold) FT_GlyphSlot_Embolden(slot);
  if (f & ImGuiFreeTypeLoaderFlags_Oblique) FT_GlyphSlot_Oblique(slot);

  const float density = DensityOf(src, baked);
  // linearHoriAdvance is the unhinted 16.16 advance and emboldening does not update it, so bold
  // glyphs use the 26.6 advance instead.
  const bool linear = (f & FontLoaderFlags::LinearAdvance) && !(f & ImGuiFreeTypeLoaderFlags_Bold);
  const float advance = linear ? static_cast<float>(slot->linearHoriAdvance) / 65536.0f / density
                               : static_cast<float>(slot->advance.x) / 64.0f / density;
  // A request for the advance alone ends here, without rendering or taking atlas space.
  if (outAdvance) {
    *outAdvance = advance;
    return true;
  }

  FT_Render_Mode mode = FT_RENDER_MODE_NORMAL;
  // Only outlines can be rendered per subpixel; a glyph that is already a bitmap keeps normal
  // mode. Monochrome wins over LCD when both flags are set.
  if ((f & FontLoaderFlags::LcdSubpixel) && !(f & ImGuiFreeTypeLoaderFlags_Monochrome)) {
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) mode = FT_RENDER_MODE_LCD;
  } else if (f & ImGuiFreeTypeLoaderFlags_Monochrome) {
    mode = FT_RENDER_MODE_MONO;
  }
  if (FT_Render_Glyph(slot, mode) != 0) return false;
  const FT_Bitmap& bitmap = slot->bitmap;
  const bool lcd = bitmap.pixel_mode == FT_PIXEL_MODE_LCD;
  // An LCD bitmap counts three samples per pixel across, so a width of 27 is 9 pixels.
  const int w = static_cast<int>(lcd ? bitmap.width / 3 : bitmap.width);
  const int h = static_cast<int>(bitmap.rows);

  outGlyph->Codepoint = cp;
  outGlyph->AdvanceX = advance;
  // A blank glyph such as a space is complete with its advance and takes no atlas rectangle.
  if (w == 0 || h == 0) return true;

  const ImFontAtlasRectId packId = ImFontAtlasPackAddRect(atlas, w, h);
  if (packId == ImFontAtlasRectId_Invalid) return false;
  ImTextureRect* r = ImFontAtlasPackGetRect(atlas, packId);
  atlas->Builder->TempBuffer.resize(w * h * 4);
  auto* pixels = reinterpret_cast<uint32_t*>(atlas->Builder->TempBuffer.Data);
  BlitGlyph(bitmap, w, pixels);

  const float reference = baked->ContainerFont->Sources[0]->SizePixels;
  // GlyphOffset is given for the font's reference size: an offset of 2 at 16 pixels becomes 4 at a
  // baked size of 32.
  const float offsetScale = reference != 0.0f ? baked->Size / reference : 1.0f;
  float offX = src->GlyphOffset.x * offsetScale;
  float offY = src->GlyphOffset.y * offsetScale + baked->Ascent;
  if (src->PixelSnapH) offX = IM_ROUND(offX);
  if (src->PixelSnapV) offY = IM_ROUND(offY);
  // FreeType measures bitmap_top upwards from the baseline and ImGui's y runs down, hence the
  // minus. With a bitmap_top of 20, density 2, an ascent of 12 and no glyph offset, Y0 is -10 + 12
  // = 2.
  const float left = static_cast<float>(slot->bitmap_left), top = -static_cast<float>(slot->bitmap_top);
  outGlyph->X0 = left / density + offX;
  outGlyph->Y0 = top / density + offY;
  outGlyph->X1 = (left + static_cast<float>(w)) / density + offX;
  outGlyph->Y1 = (top + static_cast<float>(h)) / density + offY;
  outGlyph->Visible = true;
  // Colour bitmaps keep their own colours; other glyphs take the text colour.
  outGlyph->Colored = bitmap.pixel_mode == FT_PIXEL_MODE_BGRA;
  outGlyph->PackId = packId;
  ImFontAtlasBakedSetFontGlyphBitmap(atlas, baked, src, outGlyph, r, reinterpret_cast<const unsigned char*>(pixels),
                                     ImTextureFormat_RGBA32, w * 4);
  if (lcd) RecordLcdRect(atlas, packId);
  return true;
}

const ImFontLoader& BaseLoader() {
  static const ImFontLoader loader = [] {
    ImFontLoader l;
    l.Name = "drelk FreeType";
    l.LoaderInit = LoaderInit;
    l.LoaderShutdown = LoaderShutdown;
    l.FontSrcInit = SourceInit;
    l.FontSrcDestroy = SourceDestroy;
    l.FontSrcContainsGlyph = SourceContainsGlyph;
    l.FontBakedInit = BakedInit;
    l.FontBakedDestroy = BakedDestroy;
    l.FontBakedLoadGlyph = BakedLoadGlyph;
    // Tells ImGui how much memory to set aside as bakedData for BakedInit to construct into.
    l.FontBakedSrcLoaderDataSize = sizeof(BakedSourceData);
    return l;
  }();
  return loader;
}

// ----- The hooks -----

unsigned FlagsOf(const ImFontConfig* src) {
  const auto* data = static_cast<const SourceData*>(src->FontLoaderData);
  // Without loader data the atlas-wide flags are not included, just the source's own.
  return data ? data->flags : src->FontLoaderFlags;
}

bool HookBakedInit(ImFontAtlas* atlas, ImFontConfig* src, ImFontBaked* baked, void* bakedData) {
  const bool ok = BaseLoader().FontBakedInit(atlas, src, baked, bakedData);
  // Only the primary source sets the line metrics. For it, a baseline of 0 means that no metrics
  // could be used, and FreeType's values from BakedInit stay.
  if (!ok || src->MergeMode) return ok;
  const float baseline = BaselineOffset(src, baked->Size);
  if (baseline > 0.0f) {
    baked->Ascent = baseline;
    // Descent is negative: baseline 15 at size 20 gives -5, so ascent minus descent is 20.
    baked->Descent = baseline - baked->Size;  // the line box is exactly the baked size
  }
  baked->Ascent = SnapAscent(baked->Ascent, DensityOf(src, baked));
  return ok;
}

bool HookContainsGlyph(ImFontAtlas* atlas, ImFontConfig* src, ImWchar cp) {
  // Claimed by whichever source is asked, whatever its ranges, so that no missing-glyph box is
  // drawn for these characters.
  if (IsInvisibleCodePoint(cp)) return true;
  // The filters see the code point as it appears in the text; remapping happens afterwards, so
  // range lists must be written for the original values.
  if (!Accepts(src, cp)) return false;
  return BaseLoader().FontSrcContainsGlyph(atlas, src, static_cast<ImWchar>(RemapCodePoint(FlagsOf(src), cp)));
}

bool HookLoadGlyph(ImFontAtlas* atlas, ImFontConfig* src, ImFontBaked* baked, void* bakedData, ImWchar cp,
                   ImFontGlyph* outGlyph, float* outAdvance) {
  // These steps must match HookContainsGlyph, or a source would claim a glyph that it then refuses
  // to load.
  if (IsInvisibleCodePoint(cp)) {
    if (outGlyph) {
      outGlyph->Codepoint = cp;
      outGlyph->AdvanceX = 0.0f;
      outGlyph->Visible = false;
      outGlyph->Colored = false;
    }
    if (outAdvance) *outAdvance = 0.0f;
    return true;
  }
  if (!Accepts(src, cp)) return false;
  return BaseLoader().FontBakedLoadGlyph(atlas, src, baked, bakedData,
                                         static_cast<ImWchar>(RemapCodePoint(FlagsOf(src), cp)), outGlyph, outAdvance);
}

// A library of its own, so metrics can be read without depending on an atlas or its loader data.
// It is kept for the process.
FT_Library MetricsLibrary() {
  static FT_Library library = [] {
    FT_Library l = nullptr;
    return FT_Init_FreeType(&l) == 0 ? l : nullptr;
  }();
  return library;
}

FaceLineMetrics ReadLineMetrics(const ImFontConfig* src) {
  FaceLineMetrics m;
  FT_Library library = MetricsLibrary();
  FT_Face face = nullptr;
  const FaceBytes bytes = BytesOf(src);
  if (!library || !bytes.data ||
      FT_New_Memory_Face(library, bytes.data, static_cast<FT_Long>(bytes.size), static_cast<FT_Long>(src->FontNo), &face) != 0)
    return m;
  const float u = face->units_per_EM, a = face->ascender, d = face->descender;
  if (u != 0 && a - d > 0) {
    // The em size for a line height of 1. It stays based on the face's own ascender and descender,
    // because FreeType sizes by those, even when the OS/2 values below replace the two ratios.
    m.scale = u / (a - d);
    m.ascentRatio = a / u;
    m.descentRatio = -d / u;
    auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    // Version 0xFFFF marks a missing table. Bit 7 of fsSelection asks for the typographic metrics,
    // whose descender is normally negative and is therefore negated; usWinDescent is already
    // positive.
    if (os2 && os2->version != 0xFFFF) {
      const bool typo = (os2->fsSelection & (1u << 7)) != 0;
      const float a2 = typo ? os2->sTypoAscender : os2->usWinAscent;
      const float d2 = typo ? -os2->sTypoDescender : os2->usWinDescent;
      if (a2 + d2 > 0) {
        m.ascentRatio = a2 / u;
        m.descentRatio = d2 / u;
      }
    }
  }
  FT_Done_Face(face);
  return m;
}

}  // namespace

ImFont* AddFontFileSource(ImFontAtlas* atlas, const std::string& path, ImFontConfig cfg, const FontSourceOptions& options) {
  std::shared_ptr<const MappedFontFile> file = MapFontFile(path);
  if (!file) return nullptr;
  static uint64_t nextId = 1;
  RegisteredSource reg{std::move(file), options};
  // ImGui copies an exclusion list into the source only up to this many values.
  constexpr int kImGuiExcludeListLimit = 64;
  // A list of up to 64 values stays with ImGui. A longer one moves to the options, where Accepts
  // applies it; just the pointer is kept, so the list must live as long as the source.
  if (cfg.GlyphExcludeRanges) {
    int values = 0;
    while (cfg.GlyphExcludeRanges[values]) ++values;
    if (values > kImGuiExcludeListLimit) {
      reg.options.excludeRanges = cfg.GlyphExcludeRanges;
      cfg.GlyphExcludeRanges = nullptr;
    }
  }
  // Allocated with ImGui's allocator because the atlas frees it.
  auto* handle = static_cast<SourceHandle*>(IM_ALLOC(sizeof(SourceHandle)));
  std::memcpy(handle->magic, kHandleMagic, sizeof kHandleMagic);
  handle->id = nextId++;
  // Must come before AddFont, which can initialise the source and look the id up.
  Registered()[handle->id] = reg;
  cfg.FontData = handle;
  cfg.FontDataSize = static_cast<int>(sizeof(SourceHandle));
  cfg.FontDataOwnedByAtlas = true;  // the atlas frees the handle; the mapping stays shared
  cfg.Flags |= ImFontFlags_NoLoadError;
  if (!cfg.Name[0]) std::snprintf(cfg.Name, sizeof cfg.Name, "%s", std::filesystem::path(path).filename().c_str());
  return atlas->AddFont(&cfg);
}

FaceLineMetrics LineMetricsOf(const ImFontConfig* source) {
  static std::map<std::pair<const void*, unsigned>, FaceLineMetrics> cache;
  // The address and face number identify a face, so sources that share a mapping read its metrics
  // once.
  const auto key = std::make_pair(static_cast<const void*>(BytesOf(source).data), static_cast<unsigned>(source->FontNo));
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(key, ReadLineMetrics(source)).first;
  return it->second;
}

const ImFontLoader* FontLoader() {
  // Static because the atlas keeps the pointer. Copying the base record leaves the callbacks that
  // are not replaced below as they were.
  static const ImFontLoader record = [] {
    ImFontLoader l = BaseLoader();
    l.FontBakedInit = HookBakedInit;
    l.FontSrcContainsGlyph = HookContainsGlyph;
    l.FontBakedLoadGlyph = HookLoadGlyph;
    return l;
  }();
  return &record;
}

void InstallFontLoader(ImFontAtlas* atlas) { atlas->SetFontLoader(FontLoader()); }

float BaselineFor(const FaceLineMetrics& m, float extraSizeScale, float size) {
  if (m.ascentRatio <= 0.0f) return 0.0f;
  const float em = (extraSizeScale > 0.0f ? extraSizeScale : 1.0f) * size * m.scale;
  // The 0.001 keeps a rounding error from lifting an exact 12 to 13. With ratios 1.1 and 0.3,
  // scale 1 / 1.4, extra scale 0.8 and size 20, the em is 11.43, a is 13 and c is 4; the spare 3
  // is halved and floored to 1, so the baseline is 14. When the text is taller than the line,
  // nothing is spare and the baseline is a itself.
  const float a = std::ceil(m.ascentRatio * em - 0.001f);
  const float c = std::ceil(m.descentRatio * em - 0.001f);
  const float spare = size - (a + c);
  return std::floor(std::max(spare, 0.0f) * 0.5f) + a;
}

float BaselineOffset(const ImFontConfig* source, float size) {
  return BaselineFor(LineMetricsOf(source), OptionsOf(source).extraSizeScale, size);
}

float SnapAscent(float ascent, float density) {
  // Written as a negation so that NaN is refused along with zero and negative densities.
  if (!(density > 0.0f) || !std::isfinite(density)) return ascent;
  // Puts the baseline on a physical pixel: 13.3 at density 1.5 is 19.95, rounds to 20 and comes
  // back as 13.33.
  return std::round(ascent * density) / density;
}

bool IsInvisibleCodePoint(uint32_t cp) {
  // Zero-width space and joiners, the word joiner, both blocks of variation selectors and the tag
  // characters.
  return (cp >= 0x200B && cp <= 0x200D) || cp == 0x2060 || (cp >= 0xFE00 && cp <= 0xFE0F) ||
         (cp >= 0xE0020 && cp <= 0xE007F) || (cp >= 0xE0100 && cp <= 0xE01EF);
}

uint32_t RemapCodePoint(unsigned loaderFlags, uint32_t cp) {
  // Moves plane 15 down to plane 0 for sources with the flag: 0xF0041 is looked up as 0x41.
  if ((loaderFlags & FontLoaderFlags::RemapPlane15) && cp >= 0xF0000 && cp <= 0xFFFFF) return cp - 0xF0000;
  return cp;
}

}  // namespace drelk
