/*
 * Runs drelk.images on a PNG in a temporary folder and checks its refusals, limits and results.
 * C++ encodes a 4 x 3 image and passes the folder to Lua as D; a single chunk does the rest.
 * Argument errors come first, then a save that resizes and converts, whose output is read back
 * with info, and finally an attachment of the source.
 */
#include <gtest/gtest.h>

#include "lua/LuaTestHost.h"
#include "script/Sol.h"
#include "support/TestSupport.h"
#include "ui/images/ImageOperations.h"

namespace drelk {
namespace {

TEST(ApiImagesTest, ArgumentsAndRoundTrip) {
  test::TempDir dir;
  RgbaImage image{4, 3, std::vector<uint8_t>(4 * 3 * 4, 200)};
  test::WriteFile(dir / "a.png", EncodeImage(image, "png", 90));
  test::LuaHost host;
  host.lua.view()["D"] = dir.str();
  // The options limit counts bytes before parsing: 16382 spaces and "{}" make 16384 and pass, one
  // more is refused whatever the text. A colon call fails because the table itself arrives as the
  // path. Resizing by width alone leaves the height at 3.
  host.Run(R"lua(
    local function fails(want, r, err)
      if r ~= nil or err ~= want then error(string.format('want %q, got %s / %s', want, tostring(r), tostring(err)), 2) end
    end
    local expects = 'images.save expects source, output and options JSON strings.'
    fails(expects, drelk.images.save(D .. '/a.png', D .. '/b.png'))
    fails(expects, drelk.images.save(D .. '/a.png', D .. '/b.png', {}))
    fails(expects, drelk.images.save(D .. '/a.png', 5, '{}'))
    fails('Image options are too large.', drelk.images.save(D .. '/a.png', D .. '/b.png', string.rep(' ', 16385)))
    local r, err = drelk.images.save(D .. '/a.png', D .. '/b.png', string.rep(' ', 16382) .. '{}')
    assert(r, 'exactly 16384 bytes of options: ' .. tostring(err))
    r, err = drelk.images.save(D .. '/a.png', D .. '/c.png', '')
    assert(r == nil and type(err) == 'string' and #err > 0, 'parser message for empty text')
    fails('Image path must be a string.', drelk.images.info(42))
    fails('Image path must be a string.', drelk.images:info(D .. '/a.png'))
    fails('Image path must be a string.', drelk.images.attachment(nil))
    fails('Cannot read image: missing.png', drelk.images.info('missing.png'))
    r, err = drelk.images.save(D .. '/a.png', D .. '/out/d.jpg', '{"format":"jpg","quality":80,"resize":{"width":8}}')
    assert(r and err == nil, tostring(err))
    assert(r.path == D .. '/out/d.jpg' and r.width == 8 and r.height == 3 and r.size > 0)
    local info = drelk.images.info(r.path)
    assert(info.width == 8 and info.height == 3)
    local a = drelk.images.attachment(D .. '/a.png')
    assert(a.mime_type == 'image/jpeg' and a.width == 4 and a.original_height == 3 and #a.data > 0)
  )lua");
}

}  // namespace
}  // namespace drelk
