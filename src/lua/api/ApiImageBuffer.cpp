// `ui.image_buffer`: RGBA pixels that live in a native byte buffer, shown through a texture that
// is sent to the GPU again only when the caller's revision or the image size changes. Every
// problem is answered as nil and a message, never raised: a view that shows a frame of a native
// renderer must not fail as a whole because one frame's description is off.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

#include "imgui.h"
#include "lua/api/UiFamily.h"
#include "lua/native/NativeCall.h"
#include "ui/images/TextureCache.h"

namespace drelk {

namespace {

constexpr double kMaxSide = 16384;
constexpr double kMaxStride = 262144;
constexpr double kMaxRevision = 9007199254740991.0;  // 2^53 - 1: the largest exact Lua integer
constexpr double kMaxArea = 100000;

bool ReadNativeBuffer(lua_State* L, int index, UiBufferBytes& out) {
  const std::optional<native::BufferBytesView> bytes = native::BufferBytes(L, index);
  if (!bytes) return false;
  out = UiBufferBytes{bytes->serial, bytes->data, bytes->size};
  return true;
}

// A field of the spec read without metamethods: a faulty __index must not raise from here.
struct Field {
  int type = LUA_TNIL;
  double number = 0;
  std::string_view text;
};

Field ReadField(lua_State* L, int spec, const char* key) {
  lua_pushstring(L, key);
  lua_rawget(L, spec);
  Field field;
  field.type = lua_type(L, -1);
  if (field.type == LUA_TNUMBER) field.number = lua_tonumber(L, -1);
  if (field.type == LUA_TSTRING) {
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    field.text = {text, length};  // the spec table keeps the string alive
  }
  lua_pop(L, 1);
  return field;
}

bool IsWhole(const Field& field) {
  return field.type == LUA_TNUMBER && std::isfinite(field.number) && std::floor(field.number) == field.number;
}

// A whole number within [low, high]; absent gives `fallback`.
std::optional<double> WholeIn(const Field& field, double fallback, double low, double high) {
  if (field.type == LUA_TNIL) return fallback;
  if (!IsWhole(field) || field.number < low || field.number > high) return std::nullopt;
  return field.number;
}

int Fail(lua_State* L, const char* message) {
  lua_pushnil(L);
  lua_pushstring(L, message);
  lua_pushnil(L);
  lua_pushnil(L);
  return 4;
}

// image_buffer(buffer, spec) -> x, y, w, h | nil, message, nil, nil
int ImageBuffer(lua_State* L) {
  auto* textures = UpvalueService<TextureCache>(L, 1);
  const auto* source = UpvalueService<const UiBufferSource>(L, 2);
  UiBufferBytes bytes;
  if (!source->read(L, 1, bytes)) return Fail(L, "image_buffer: expected a live drelk.native uint8 buffer");
  if (lua_type(L, 2) != LUA_TTABLE) return Fail(L, "image_buffer: expected a spec table");

  constexpr const char* kSides = "image_buffer: width and height must be whole numbers 1-16384";
  const Field widthField = ReadField(L, 2, "width"), heightField = ReadField(L, 2, "height");
  if (widthField.type == LUA_TNIL || heightField.type == LUA_TNIL) return Fail(L, kSides);
  const std::optional<double> width = WholeIn(widthField, 0, 1, kMaxSide);
  if (!width) return Fail(L, kSides);
  const std::optional<double> height = WholeIn(heightField, 0, 1, kMaxSide);
  if (!height) return Fail(L, kSides);

  const std::optional<double> stride = WholeIn(ReadField(L, 2, "stride"), *width * 4, *width * 4, kMaxStride);
  if (!stride || std::fmod(*stride, 4) != 0)
    return Fail(L, "image_buffer: stride must be a multiple of 4 and at least width * 4");
  const std::optional<double> revision = WholeIn(ReadField(L, 2, "revision"), 0, 0, kMaxRevision);
  if (!revision) return Fail(L, "image_buffer: revision must be a non-negative whole number");
  const std::optional<double> offset = WholeIn(ReadField(L, 2, "offset"), 0, 0, static_cast<double>(bytes.size));
  if (!offset || std::fmod(*offset, 4) != 0) return Fail(L, "image_buffer: offset must be a multiple of 4 inside the buffer");

  // In 64 bits: (16384 - 1) x 262144 alone passes 2^32, and a wrapped product would let the
  // upload read memory past the buffer.
  const auto w = static_cast<uint64_t>(*width), h = static_cast<uint64_t>(*height);
  const auto rowBytes = static_cast<uint64_t>(*stride), start = static_cast<uint64_t>(*offset);
  if (w * 4 + (h - 1) * rowBytes + start > bytes.size)
    return Fail(L, "image_buffer: buffer is smaller than offset + height * stride");

  constexpr const char* kArea = "image_buffer: area_width and area_height must be positive numbers";
  auto area = [&](const char* key, double fallback) -> std::optional<double> {
    const Field field = ReadField(L, 2, key);
    if (field.type == LUA_TNIL) return fallback;
    if (field.type != LUA_TNUMBER || !std::isfinite(field.number) || field.number <= 0 || field.number > kMaxArea)
      return std::nullopt;
    return field.number;
  };
  const std::optional<double> areaWidth = area("area_width", *width);
  if (!areaWidth) return Fail(L, kArea);
  const std::optional<double> areaHeight = area("area_height", *height);
  if (!areaHeight) return Fail(L, kArea);

  const Field fit = ReadField(L, 2, "fit");
  std::string_view mode = fit.type == LUA_TSTRING ? fit.text : "contain";
  if (mode != "contain" && mode != "stretch" && mode != "actual")
    return Fail(L, "image_buffer: fit must be contain, stretch or actual");

  const double aw = *areaWidth, ah = *areaHeight;
  double dw = *width, dh = *height;
  if (mode == "stretch") {
    dw = aw;
    dh = ah;
  } else if (mode == "contain") {
    const double scale = std::min(ah / *height, aw / *width);
    dw = *width * scale;
    dh = *height * scale;
  }
  const double x = std::max(0.0, std::floor((aw - dw) * 0.5));
  const double y = std::max(0.0, std::floor((ah - dh) * 0.5));

  if (textures == nullptr) return Fail(L, "image_buffer: textures are unavailable");
  ImageBufferView view;
  view.bufferIdentity = bytes.serial;
  view.offset = start;
  view.pixels = bytes.data + start;
  view.width = static_cast<int32_t>(w);
  view.height = static_cast<int32_t>(h);
  view.stride = static_cast<int32_t>(rowBytes);
  view.revision = static_cast<uint64_t>(*revision);
  const ImTextureRef texture = textures->ImageBuffers().Get(view, ImGui::GetFrameCount());

  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 areaSize(static_cast<float>(aw), static_cast<float>(ah));
  const ImVec2 at(origin.x + static_cast<float>(x), origin.y + static_cast<float>(y));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PushClipRect(origin, ImVec2(origin.x + areaSize.x, origin.y + areaSize.y), true);
  draw->AddImage(texture, at, ImVec2(at.x + static_cast<float>(dw), at.y + static_cast<float>(dh)), ImVec2(0, 0),
                 ImVec2(1, 1), IM_COL32_WHITE);
  draw->PopClipRect();
  ImGui::Dummy(areaSize);

  lua_pushnumber(L, x);
  lua_pushnumber(L, y);
  lua_pushnumber(L, dw);
  lua_pushnumber(L, dh);
  return 4;
}

}  // namespace

const UiBufferSource& NativeBufferSource() {
  static const UiBufferSource source{&ReadNativeBuffer};
  return source;
}

void AddUiImageBufferMembers(UiMemberDefs& defs) {
  defs.push_back({"image_buffer", &UiEntry<ImageBuffer>, UiUpvalue::TexturesAndBuffers});
}

}  // namespace drelk
