// ui.image_buffer in a real window: the spec checks over a byte buffer of the test's own and over
// real buffers of the native bridge, the layout of the three fits, and the texture behind it read
// back from the screen (stride padding, offsets, revisions, idle release, the unpack state).
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cstring>
#include <memory>
#include <thread>

#include "script/Sol.h"
#include "lua/api/UiFamily.h"
#include "lua/api/UiTestFixture.h"
#include "lua/native/NativeCall.h"

namespace drelk {
namespace {

using test::ImGuiTestWindow;

// The test's byte buffer: a userdata of `size` bytes with a serial of its own.
constexpr const char* kFakeBuffer = "test.image_bytes";
// bytes is only the head of the data: the allocation in NewFake extends past the struct, so
// indexes up to size - 1 are valid.
struct FakeBuffer {
  uint64_t serial;
  uint64_t size;
  unsigned char bytes[1];
};

// A userdata counts as ours when its metatable is the registered one, compared by raw identity.
// Both metatables are popped before the answer, and lua_getmetatable pushes nothing when it fails,
// so the stack is balanced on every path. The pointer handed out leads into the userdata and holds
// only as long as Lua keeps that value.
bool ReadFake(lua_State* L, int index, UiBufferBytes& out) {
  if (lua_type(L, index) != LUA_TUSERDATA || !lua_getmetatable(L, index)) return false;
  luaL_getmetatable(L, kFakeBuffer);
  const bool ours = lua_rawequal(L, -1, -2);
  lua_pop(L, 2);
  if (!ours) return false;
  auto* buffer = static_cast<FakeBuffer*>(lua_touserdata(L, index));
  out = UiBufferBytes{buffer->serial, buffer->bytes, buffer->size};
  return true;
}
// Passed through UiServices, this makes image_buffer recognise the test's buffers. The last test
// passes null instead to get the native bridge's own.
const UiBufferSource kFakeSource{&ReadFake};

// test_bytes(size) -> a zeroed buffer; test_poke(buffer, offset, r, g, b, a) writes one pixel.
int NewFake(lua_State* L) {
  const auto size = static_cast<uint64_t>(luaL_checkinteger(L, 1));
  // Header and data share one block. For size 64 it has 24 + 64 = 88 bytes with the data starting
  // at 16, so clearing size + 1 bytes below stays inside it.
  auto* buffer = static_cast<FakeBuffer*>(lua_newuserdata(L, sizeof(FakeBuffer) + size));
  // Each buffer gets a new serial, so a buffer that Lua places at the address of a collected one
  // can still be told apart from it.
  buffer->serial = NextImageBufferIdentity();
  buffer->size = size;
  std::memset(buffer->bytes, 0, size + 1);
  luaL_getmetatable(L, kFakeBuffer);
  lua_setmetatable(L, -2);
  return 1;
}
// The offset counts bytes, not pixels: the third pixel of an unpadded row is at 8. Arguments 3 to
// 6 are the four channels in memory order.
int Poke(lua_State* L) {
  auto* buffer = static_cast<FakeBuffer*>(luaL_checkudata(L, 1, kFakeBuffer));
  const auto at = static_cast<uint64_t>(luaL_checkinteger(L, 2));
  for (int i = 0; i < 4; ++i) buffer->bytes[at + i] = static_cast<unsigned char>(luaL_checkinteger(L, 3 + i));
  return 0;
}

class ImageBufferGui : public test::UiFamilyFixture {
 protected:
  // Set in the constructor, so the base fixture already has the cache when its SetUp runs.
  ImageBufferGui() { textures_ = &cache_; }

  void SetUp() override {
    test::UiFamilyFixture::SetUp();
    // The metatable stays empty and serves only as a type tag. The registry keeps it after the
    // pop, and it has to exist before the first test_bytes call looks it up by name.
    luaL_newmetatable(L, kFakeBuffer);
    lua_pop(L, 1);
    lua_register(L, "test_bytes", &NewFake);
    lua_register(L, "test_poke", &Poke);
    // Reads the GL state at the moment of the call, so a draw function calls it right after
    // image_buffer. The initial -1 keeps a query that wrote nothing from passing for the expected
    // 0.
    lua_register(L, "test_row_length", [](lua_State* S) {
      GLint length = -1;
      glGetIntegerv(GL_UNPACK_ROW_LENGTH, &length);
      lua_pushinteger(S, length);
      return 1;
    });
    // The texture of the last image in the window's draw list.
    lua_register(L, "test_texture", [](lua_State* S) {
      // Walks the current window's draw commands and keeps the last texture that is not the
      // font's, skipping commands without elements. It has to be called in the same frame as the
      // image and from the same window; 0 means that no image was drawn.
      const ImDrawList* list = ImGui::GetWindowDrawList();
      const ImTextureID font = ImGui::GetIO().Fonts->TexRef.GetTexID();
      lua_Integer found = 0;
      for (const ImDrawCmd& cmd : list->CmdBuffer)
        if (cmd.ElemCount > 0 && cmd.TexRef.GetTexID() != font) found = static_cast<lua_Integer>(cmd.TexRef.GetTexID());
      lua_pushinteger(S, found);
      return 1;
    });
    // Two tables over the same services: ui has the texture cache, while bare_ui has none and
    // exists to provoke the refusal for unavailable textures.
    PushUiTable(L, UiServices{&icons_, &cache_, &fonts_, &host_->scheduler, &kFakeSource});
    lua_setglobal(L, "ui");
    PushUiTable(L, UiServices{&icons_, nullptr, &fonts_, &host_->scheduler, &kFakeSource});
    lua_setglobal(L, "bare_ui");
    host_->Run(test::kLuaCheckHelpers);
  }

  // The colour at (x, y) of an RGB picture of the fixture's window.
  static std::array<int, 3> At(const std::vector<uint8_t>& rgb, int x, int y) {
    // Rows are packed with three bytes a pixel and no padding, so (2, 1) starts at (kWidth + 2) *
    // 3.
    const std::size_t i = (static_cast<std::size_t>(y) * kWidth + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }

  TextureCache cache_;
};

// Each refusal, in the order the checks run, and each answered as nil and the message with
// nothing reserved.
TEST_F(ImageBufferGui, EveryRefusalIsAnsweredInOrder) {
  // The values sit next to the limits they test. With width 4 a row needs 16 bytes: 12 is too
  // short, 18 is no multiple of 4, and 262148 meets both rules but passes the upper bound. Offset
  // 1028 lies outside the 1024 bytes, whereas 1024 passes the offset check and fails on size; 16 x
  // 17 pixels need 1088 bytes. The accepted buffer holds 20 + 16 = 36 bytes, as the last row may
  // go without its padding.
  ASSERT_TRUE(Draw(R"(return function()
    local b = test_bytes(1024)
    local cases = {
      { 'image_buffer: expected a live drelk.native uint8 buffer', {}, { width = 1, height = 1 } },
      { 'image_buffer: expected a live drelk.native uint8 buffer', 'bytes', { width = 1, height = 1 } },
      { 'image_buffer: expected a spec table', b, nil },
      { 'image_buffer: expected a spec table', b, 'width=1' },
      { 'image_buffer: width and height must be whole numbers 1-16384', b, { width = 16385, height = 1 } },
      { 'image_buffer: width and height must be whole numbers 1-16384', b, { width = 0, height = 1 } },
      { 'image_buffer: width and height must be whole numbers 1-16384', b, { width = 1.5, height = 1 } },
      { 'image_buffer: width and height must be whole numbers 1-16384', b, { width = '8', height = 1 } },
      { 'image_buffer: width and height must be whole numbers 1-16384', b, { width = 8 } },
      { 'image_buffer: stride must be a multiple of 4 and at least width * 4', b, { width = 4, height = 1, stride = 18 } },
      { 'image_buffer: stride must be a multiple of 4 and at least width * 4', b, { width = 4, height = 1, stride = 262148 } },
      { 'image_buffer: stride must be a multiple of 4 and at least width * 4', b, { width = 4, height = 1, stride = 12 } },
      { 'image_buffer: revision must be a non-negative whole number', b, { width = 1, height = 1, revision = -1 } },
      { 'image_buffer: revision must be a non-negative whole number', b, { width = 1, height = 1, revision = 2^53 } },
      { 'image_buffer: offset must be a multiple of 4 inside the buffer', b, { width = 1, height = 1, offset = 2 } },
      { 'image_buffer: offset must be a multiple of 4 inside the buffer', b, { width = 1, height = 1, offset = 1028 } },
      { 'image_buffer: buffer is smaller than offset + height * stride', b, { width = 1, height = 1, offset = 1024 } },
      { 'image_buffer: buffer is smaller than offset + height * stride', b, { width = 16, height = 17 } },
      -- (height - 1) x stride passes 2^32 here: a product in 32 bits would wrap below the size.
      { 'image_buffer: buffer is smaller than offset + height * stride', b,
        { width = 16384, height = 16384, stride = 262144 } },
      { 'image_buffer: area_width and area_height must be positive numbers', b, { width = 1, height = 1, area_width = 0 } },
      { 'image_buffer: area_width and area_height must be positive numbers', b, { width = 1, height = 1, area_width = -1 } },
      { 'image_buffer: area_width and area_height must be positive numbers', b, { width = 1, height = 1, area_height = 100000.5 } },
      { 'image_buffer: area_width and area_height must be positive numbers', b, { width = 1, height = 1, area_width = '9' } },
      { 'image_buffer: fit must be contain, stretch or actual', b, { width = 1, height = 1, fit = 'fill' } },
    }
    for i, case in ipairs(cases) do
      local x0, y0 = test_cursor()
      local r = { ui.image_buffer(case[2], case[3]) }
      eq(r[1], nil, 'case ' .. i)
      eq(r[2], case[1], 'case ' .. i)
      eq(select('#', ui.image_buffer(case[2], case[3])), 4, 'case ' .. i .. ' answers four values')
      local x1, y1 = test_cursor()
      eq(y1, y0, 'case ' .. i .. ' reserves nothing')
    end
    fails('image_buffer: textures are unavailable', bare_ui.image_buffer, b, { width = 1, height = 1 })
    -- Accepted: the exact size of two padded rows, a fit that is not a string, a small area.
    local exact = test_bytes(4 * 4 + 4 + 4 * 4)
    assert(ui.image_buffer(exact, { width = 4, height = 2, stride = 20 }))
    assert(ui.image_buffer(b, { width = 2, height = 2, fit = 5, area_width = 0.5 }))
    done = true
  end)"));
  // The draw function sets done in its last line, so this also catches a check that ended the
  // function early.
  host_->Run("assert(done)");
}

TEST_F(ImageBufferGui, FitsPlaceTheImageInTheArea) {
  // The results are collected inside the draw function and compared afterwards in a chunk of their
  // own. The single buffer is large enough for the biggest picture, 300 x 300 x 4 bytes, and the
  // smaller specs read only its beginning.
  ASSERT_TRUE(Draw(R"(return function()
    local b = test_bytes(300 * 300 * 4)
    r = {
      contain = { ui.image_buffer(b, { width = 100, height = 50, area_width = 200, area_height = 200 }) },
      stretch = { ui.image_buffer(b, { width = 100, height = 50, area_width = 200, area_height = 200, fit = 'stretch' }) },
      actual = { ui.image_buffer(b, { width = 300, height = 300, area_width = 100, area_height = 100, fit = 'actual' }) },
      small = { ui.image_buffer(b, { width = 10, height = 10, area_width = 101, area_height = 51, fit = 'actual' }) },
    }
    x0, y0 = test_cursor()
    ui.image_buffer(b, { width = 10, height = 10, area_width = 120, area_height = 30 })
    x1, y1, w1, h1 = test_item()
  end)"));
  // Contain scales 100 x 50 by min(200 / 100, 200 / 50) = 2 to 200 x 100 and centres it, which
  // leaves (200 - 100) / 2 = 50 above. Actual never scales: an image larger than its area starts
  // at 0, 0 and reports its full size, while a smaller one is centred on whole pixels, 45.5 and
  // 20.5 becoming 45 and 20. Layout sees the area and not the picture, hence an item of 120 x 30
  // around a 30 x 30 image.
  host_->Run(R"(
    local function same(t, x, y, w, h, label)
      eq(t[1], x, label .. ' x'); eq(t[2], y, label .. ' y'); eq(t[3], w, label .. ' w'); eq(t[4], h, label .. ' h')
    end
    same(r.contain, 0, 50, 200, 100, 'contain')
    same(r.stretch, 0, 0, 200, 200, 'stretch')
    same(r.actual, 0, 0, 300, 300, 'actual')
    same(r.small, 45, 20, 10, 10, 'small')
    eq(w1, 120, 'the whole area is one item'); eq(h1, 30, 'area height'); eq(x1, x0, 'item x')
  )");
}

// A 16 x 8 gradient behind an offset of 8 bytes, in rows padded by 8 bytes of magenta, shown at
// one screen pixel per image pixel: the screen shows the gradient and nothing of the padding.
TEST_F(ImageBufferGui, PixelsComeFromTheStridedRowsAndRevisionsRefreshThem) {
  // A row takes 16 * 4 = 64 bytes of pixels and 8 of padding, hence the stride of 72; the last row
  // has no padding. Everything is filled with magenta first, so whatever paint does not overwrite
  // shows up if the offset or stride is misread. Pixel (3, 5) is at 8 + 5 * 72 + 3 * 4 = 380 and
  // holds red 48 and green 160. The steps of 16 and 32 keep the largest values, 240 and 224,
  // within a byte.
  const LuaRef fn = Function(R"(
    b = test_bytes(8 + 7 * 72 + 64)
    for i = 0, 8 + 7 * 72 + 63, 4 do test_poke(b, i, 255, 0, 255, 255) end
    local function paint(blue)
      for y = 0, 7 do for x = 0, 15 do test_poke(b, 8 + y * 72 + x * 4, x * 16, y * 32, blue, 255) end end
    end
    paint(200)
    revision = 1
    repaint = paint
    return function()
      ox, oy = test_cursor()
      result = { ui.image_buffer(b, { width = 16, height = 8, stride = 72, offset = 8, revision = revision, fit = 'actual' }) }
      row_length = test_row_length()
    end)");
  std::vector<uint8_t> first = Pixels(fn, "image-buffer-gradient");
  host_->Run("assert(result[1] == 0 and result[3] == 16, tostring(result[2])); eq(row_length, 0, 'row length')");
  // The draw function left its cursor in ox and oy; the image starts there, so sample positions
  // are counted from that point.
  const int ox = static_cast<int>(host_->lua.view()["ox"].get<double>());
  const int oy = static_cast<int>(host_->lua.view()["oy"].get<double>());
  // Three corners and one inner pixel: a wrong offset would shift all of them, and a wrong stride
  // the lower rows. The tolerance of 2 allows for rounding on the way to the screen and back.
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {15, 0}, {3, 5}, {15, 7}}) {
    const auto c = At(first, ox + x, oy + y);
    EXPECT_NEAR(c[0], x * 16, 2) << x << "," << y;
    EXPECT_NEAR(c[1], y * 32, 2) << x << "," << y;
    EXPECT_NEAR(c[2], 200, 2) << x << "," << y;
  }
  // Column 16 is the first one right of the image, where the magenta padding would appear if the
  // stride were taken for the width.
  EXPECT_NE(At(first, ox + 16, oy)[0], 255) << "the padding is not shown";

  // New bytes under the same revision keep the texture's pixels; a new revision shows them.
  host_->Run("repaint(40)");
  // The buffer now holds blue 40, yet the screen must still show 200: the revision, not the
  // content, decides whether bytes are uploaded again.
  EXPECT_NEAR(At(Pixels(fn), ox + 3, oy + 3)[2], 200, 2);
  host_->Run("revision = 2");
  EXPECT_NEAR(At(Pixels(fn), ox + 3, oy + 3)[2], 40, 2);
  // The refresh of an existing texture sets the row length as well and must put it back, because a
  // leftover value would skew later uploads that expect packed rows.
  host_->Run("eq(row_length, 0, 'row length after a sub-image update')");
}

// A texture nobody draws for more than 120 frames is deleted at the next upload.
TEST_F(ImageBufferGui, IdleTexturesAreDeleted) {
  // 64 bytes are exactly one 4 x 4 image. Both buffers are globals, so neither can be collected
  // while frames are counted, and a texture can only go away through idleness.
  host_->Run("a, other = test_bytes(64), test_bytes(64)");
  ASSERT_TRUE(Draw("return function() ui.image_buffer(a, { width = 4, height = 4 }); texture = test_texture() end"));
  const auto texture = static_cast<GLuint>(host_->lua.view()["texture"].get<double>());
  ASSERT_NE(texture, 0u);
  const LuaRef others = Function("return function() ui.image_buffer(other, { width = 4, height = 4 }) end");
  // Drawing the other buffer keeps image_buffer running in every frame while the first one goes
  // unused. The cache then has an entry for each.
  Frames(others, 120);
  EXPECT_TRUE(glIsTexture(texture)) << "120 idle frames keep it";
  EXPECT_EQ(cache_.ImageBuffers().Size(), 2u);
  // One frame more crosses the limit. GL itself is asked whether the texture is gone, and the
  // cache size shows that its entry went too.
  Frames(others, 1);
  EXPECT_FALSE(glIsTexture(texture)) << "121 idle frames release it";
  EXPECT_EQ(cache_.ImageBuffers().Size(), 1u);
}

// Buffers of the bridge itself: a byte buffer is shown, buffers of wider elements, of a closed
// library or of a library opened on another thread are refused.
TEST_F(ImageBufferGui, RealBridgeBuffersAreCheckedLikeTheBridgeDoes) {
  // Replaces the ui table from SetUp. With a null source, image_buffer reads the buffers of the
  // native bridge.
  PushUiTable(L, UiServices{&icons_, &cache_, &fonts_, &host_->scheduler, nullptr});
  lua_setglobal(L, "ui");
  auto runtime = std::make_shared<native::Runtime>();
  auto session = std::make_shared<native::Session>(L, runtime, nullptr);
  auto closed = std::make_shared<native::Session>(L, runtime, nullptr);
  std::shared_ptr<native::Session> foreign;
  std::thread([&] { foreign = std::make_shared<native::Session>(L, runtime, nullptr); }).join();
  sol::state_view lua(L);
  // 64 bytes match a 4 x 4 image exactly, so this buffer is accepted with nothing to spare, and
  // the 4 x 5 request below, which needs 80, must fail on size.
  lua["bytes"] = native::BufferHandle{native::CreateBuffer(*session, "uint8", 64)};
  lua["shorts"] = native::BufferHandle{native::CreateBuffer(*session, "int16", 32)};
  lua["gone"] = native::BufferHandle{native::CreateBuffer(*closed, "uint8", 64)};
  // Closed only after its buffer was made, so the handle in Lua outlives the session it belongs
  // to.
  closed->open = false;
  // A buffer made on this thread for the foreign session, as if that thread had made it.
  foreign->owner_thread = std::this_thread::get_id();
  lua["elsewhere"] = native::BufferHandle{native::CreateBuffer(*foreign, "uint8", 64)};
  // Hands the session back to another thread. Whatever id that thread had, it differs from this
  // one's, since two threads alive at the same time never share an id.
  std::thread([&] { foreign->owner_thread = std::this_thread::get_id(); }).join();
  ASSERT_TRUE(Draw(R"(return function()
    local refused = 'image_buffer: expected a live drelk.native uint8 buffer'
    local spec = { width = 4, height = 4 }
    r = { ui.image_buffer(bytes, spec) }
    fails(refused, ui.image_buffer, shorts, spec)
    fails(refused, ui.image_buffer, gone, spec)
    fails(refused, ui.image_buffer, elsewhere, spec)
    fails('image_buffer: buffer is smaller than offset + height * stride', ui.image_buffer, bytes, { width = 4, height = 5 })
  end)"));
  host_->Run("eq(r[1], 0, 'x'); eq(r[3], 4, 'w')");
  // Drops the handles and collects them now, while the sessions and the runtime declared above are
  // still in scope.
  lua["bytes"] = sol::lua_nil;
  lua["shorts"] = sol::lua_nil;
  lua["gone"] = sol::lua_nil;
  lua["elsewhere"] = sol::lua_nil;
  lua_gc(L, LUA_GCCOLLECT, 0);
}

}  // namespace
}  // namespace drelk
