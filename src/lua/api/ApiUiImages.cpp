// The image members of `ui`: a named image, the image viewer over a plug-in's state table and
// the comparison of two image files. Without a texture cache they draw nothing.
#include <algorithm>
#include <cmath>
#include <string>

#include "imgui.h"
#include "lua/api/UiFamily.h"
#include "ui/images/TextureCache.h"
#include "ui/widgets/ImageViewer.h"

namespace drelk {
namespace {

// Bounds the viewer's version before it is cast to a 32-bit integer.
constexpr double kMaxVersion = 1000000;

// image(name, width?, height?): numbers replace the image's own pixel size; a number that is
// not finite keeps that size too.
int Image(lua_State* L) {
  const UiArgs args(L, "image", "name: string, width: any, height: any");
  const std::string name(args.String(1));
  auto* textures = UpvalueService<TextureCache>(L, 1);
  if (textures == nullptr) return 0;
  const CachedTexture* texture = textures->Get(name);
  // A name without a usable texture draws nothing and takes up no layout space.
  if (texture == nullptr || texture->width <= 0) return 0;
  // Each side falls back by itself and the proportions are not kept: a 64 by 32 image with only
  // width 128 given is drawn 128 by 32.
  const float width = UiLayoutNumber(args, 2, float(texture->width));
  const float height = UiLayoutNumber(args, 3, float(texture->height));
  ImGui::Image(texture->texture, ImVec2(width, height));
  return 0;
}

// A number of the state table, or nothing for another type or a value that is not finite.
std::optional<double> StateNumber(lua_State* L, int table, const char* key) {
  // The value is popped again on every path, so reading many fields in a row leaves the stack as
  // it was.
  lua_getfield(L, table, key);
  std::optional<double> value;
  if (lua_type(L, -1) == LUA_TNUMBER && std::isfinite(lua_tonumber(L, -1))) value = lua_tonumber(L, -1);
  lua_pop(L, 1);
  return value;
}

// Pixel coordinates of the state table as integers; huge values stop where no image reaches.
std::optional<int64_t> StatePixel(lua_State* L, int table, const char* key) {
  const std::optional<double> value = StateNumber(L, table, key);
  if (!value) return std::nullopt;
  // Truncation goes toward zero, so -2.7 becomes -2. Clamping comes before the cast because
  // converting a double outside the int64_t range is undefined.
  return static_cast<int64_t>(std::clamp(std::trunc(*value), -1e12, 1e12));
}

// The table index must be absolute, since the value is pushed before the field is set.
void SetNumber(lua_State* L, int table, const char* key, double value) {
  lua_pushnumber(L, value);
  lua_setfield(L, table, key);
}

// image_viewer(path, fit, version, state, width, height, mode): draws nothing unless the
// arguments qualify; never raises over them.
int ImageViewer(lua_State* L) {
  auto* textures = UpvalueService<TextureCache>(L, 1);
  if (textures == nullptr) return 0;
  // Tests exact types, as lua_tostring and lua_tonumber would otherwise convert between numbers
  // and strings. The string reads below depend on this check having passed.
  if (lua_type(L, 1) != LUA_TSTRING || lua_type(L, 2) != LUA_TSTRING || lua_type(L, 4) != LUA_TTABLE ||
      lua_type(L, 5) != LUA_TNUMBER || lua_type(L, 6) != LUA_TNUMBER)
    return 0;
  const double width = lua_tonumber(L, 5), height = lua_tonumber(L, 6);
  if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0) return 0;
  const std::string path = lua_tostring(L, 1);
  const bool actual = std::string_view(lua_tostring(L, 2)) == "actual";
  int32_t version = 0;
  // A version of 3.9 becomes 3, a negative one 0, and a missing or non-finite one stays 0.
  if (lua_type(L, 3) == LUA_TNUMBER && std::isfinite(lua_tonumber(L, 3)))
    version = static_cast<int32_t>(std::clamp(lua_tonumber(L, 3), 0.0, kMaxVersion));
  // A missing mode means panning, but an unknown mode string means zoom only.
  ImageViewerMode mode = ImageViewerMode::Pan;
  if (lua_type(L, 7) == LUA_TSTRING) {
    const std::string_view name = lua_tostring(L, 7);
    mode = name == "pan"    ? ImageViewerMode::Pan
           : name == "crop" ? ImageViewerMode::Crop
           : name == "text" ? ImageViewerMode::Text
                            : ImageViewerMode::ZoomOnly;
  }

  // Rebuilt from the table on each call, so the Lua table is what carries zoom, position and
  // selection from one frame to the next. The anchor stays empty when absent, while the other
  // fields get a default.
  ImageViewerState state;
  state.zoom = StateNumber(L, 4, "zoom").value_or(1.0);
  state.x = StateNumber(L, 4, "x").value_or(0.0);
  state.y = StateNumber(L, 4, "y").value_or(0.0);
  state.anchorX = StatePixel(L, 4, "anchor_x");
  state.anchorY = StatePixel(L, 4, "anchor_y");
  state.cropX = StatePixel(L, 4, "crop_x").value_or(0);
  state.cropY = StatePixel(L, 4, "crop_y").value_or(0);
  state.cropWidth = StatePixel(L, 4, "crop_width").value_or(0);
  state.cropHeight = StatePixel(L, 4, "crop_height").value_or(0);
  state.textX = StatePixel(L, 4, "text_x").value_or(0);
  state.textY = StatePixel(L, 4, "text_y").value_or(0);

  DrawImageViewer(*textures, path, actual, version, state, static_cast<float>(width), static_cast<float>(height), mode);

  // Only the groups flagged by the viewer are written back. Writing everything would replace
  // untouched fields with their truncated or default values, for example a crop_x of 2.5 with 2.
  // The width and height stored here are never read back by this function.
  if (state.wroteView) {
    SetNumber(L, 4, "width", state.width);
    SetNumber(L, 4, "height", state.height);
    SetNumber(L, 4, "zoom", state.zoom);
    SetNumber(L, 4, "x", state.x);
    SetNumber(L, 4, "y", state.y);
  }
  if (state.wroteTextDragging) {
    lua_pushboolean(L, state.textDragging);
    lua_setfield(L, 4, "text_dragging");
  }
  if (state.wroteAnchor) {
    // Dereferencing relies on both anchor values being set whenever wroteAnchor is.
    SetNumber(L, 4, "anchor_x", static_cast<double>(*state.anchorX));
    SetNumber(L, 4, "anchor_y", static_cast<double>(*state.anchorY));
  }
  if (state.wroteCrop) {
    SetNumber(L, 4, "crop_x", static_cast<double>(state.cropX));
    SetNumber(L, 4, "crop_y", static_cast<double>(state.cropY));
    SetNumber(L, 4, "crop_width", static_cast<double>(state.cropWidth));
    SetNumber(L, 4, "crop_height", static_cast<double>(state.cropHeight));
  }
  if (state.wroteText) {
    SetNumber(L, 4, "text_x", static_cast<double>(state.textX));
    SetNumber(L, 4, "text_y", static_cast<double>(state.textY));
  }
  return 0;
}

// image_compare(left, right, mode, version, width, height)
int ImageCompare(lua_State* L) {
  const UiArgs args(L, "image_compare",
                    "left: string, right: string, mode: string, version: integer, width: number, height: number");
  const std::string left(args.String(1)), right(args.String(2));
  const bool difference = args.String(3) == "difference";
  const double version = args.Number(4), width = args.Number(5), height = args.Number(6);
  auto* textures = UpvalueService<TextureCache>(L, 1);
  // Runs after the arguments have been read through UiArgs, unlike the viewer, which checks its
  // own and returns quietly.
  if (textures == nullptr || !std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0) return 0;
  // The upper bound is the largest int32_t, so a version of 5e9 becomes 2147483647 instead of
  // overflowing the cast. NaN and infinities become 0.
  const auto revision = static_cast<int32_t>(std::isfinite(version) ? std::clamp(version, 0.0, 2147483647.0) : 0);
  DrawImageCompare(*textures, left, right, difference, revision, static_cast<float>(width), static_cast<float>(height));
  return 0;
}

}  // namespace

// Each entry asks for the texture cache as its upvalue, which the three functions fetch at
// position 1. An entry without it would leave its function with no cache to draw from.
void AddUiImageMembers(UiMemberDefs& defs) {
  defs.insert(defs.end(), {
                              {"image", &UiEntry<Image>, UiUpvalue::Textures},
                              {"image_viewer", &UiEntry<ImageViewer>, UiUpvalue::Textures},
                              {"image_compare", &UiEntry<ImageCompare>, UiUpvalue::Textures},
                          });
}

}  // namespace drelk
