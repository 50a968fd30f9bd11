// The built program with a user plug-in that drives libfolio.so through the native-call
// bridge: open, poll until page 1 is cached, copy its raster, save a capture.
#include <gtest/gtest.h>

#include <filesystem>

#include "folio/FolioFixtures.h"
#include "folio/FolioLibrary.h"
#include "support/TestSupport.h"
#include "support/UserPluginRun.h"

using namespace folio_test;
namespace fs = std::filesystem;

// The plug-in leaves two traces, its log lines and a PNG. The test checks the log, then renders
// the same file through the library in its own process and compares the captured pixels byte for
// byte.
TEST(FolioInterfacePlugin, PluginRendersCopiesAndCaptures) {
  drelk::test::TempDir root;
  const std::string pdf = (root / "doc.pdf").string();
  const std::string png = (root / "shots/region.png").string();
  WritePdf(pdf, PagesWithWords(2, {{1, "Plugged in"}}));
  // The raw string is broken twice to splice in the two paths, which land between Lua quotes
  // unescaped. The tick handler returns early until page 1 has a raster. It sets finished before
  // it copies and captures, so that no later tick uses the destroyed document.
  const auto run = drelk::test::RunWithUserPlugin(root, "folioprobe", R"lua(return {
  manifest = { display_name = "Folio probe", version = "1.0.0" },
  activate = function()
    local folder = drelk.executable_path():match("^(.*)/[^/]*$")
    local text = function(symbol, args)
      return { symbol = symbol, returns = "string", release = "pdf_free", args = args }
    end
    local lib = assert(drelk.native.load(folder .. "/libfolio.so", { functions = {
      create = { symbol = "pdf_create", returns = "pointer", args = {} },
      destroy = { symbol = "pdf_destroy", returns = "void", args = { "pointer" } },
      open = text("pdf_open", { "pointer", "string", "string" }),
      snapshot = text("pdf_snapshot", { "pointer" }),
      raster = text("pdf_raster", { "pointer", "int32" }),
      capture = text("pdf_capture", { "pointer", "int32", "double", "double", "double", "double", "string" }),
      copy = { symbol = "pdf_copy_raster", returns = "int32",
               args = { "pointer", "int32", "double", "pointer", "uint32", "uint32" } },
    } }))
    local doc = assert(lib.create())
    drelk.log.info("folioprobe open: [" .. lib.open(doc, ")lua" + pdf + R"lua(", "") .. "]")
    local finished = false
    drelk.events.on("drelk.tick", function()
      if finished then return end
      local state = lib.snapshot(doc)
      if not state:find('"cached_pages":[1-9]') then return end
      local record = lib.raster(doc, 1)
      if record == "" then return end
      finished = true
      local width = tonumber(record:match('"width":(%d+)'))
      local height = tonumber(record:match('"height":(%d+)'))
      local serial = tonumber(record:match('"serial":(%d+)'))
      local pixels = assert(lib.buffer("uint8", width * height * 4))
      local copied = lib.copy(doc, 1, serial, pixels, width * height * 4, 0)
      local first = pixels:read(4)
      drelk.log.info(string.format("folioprobe raster %dx%d copied %d first %d,%d,%d,%d", width, height, copied,
        first:byte(1), first:byte(2), first:byte(3), first:byte(4)))
      drelk.log.info("folioprobe capture: " .. lib.capture(doc, 1, 0.1, 0.05, 0.6, 0.2, ")lua" + png + R"lua("))
      lib.destroy(doc)
      drelk.quit()
    end)
  end,
})lua",
                                                  180);
  const drelk::test::ProgramResult& r = run.result;
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string& log = run.log;
  // Empty brackets mean that open returned an empty text, its sign of success.
  EXPECT_NE(log.find("folioprobe open: []"), std::string::npos) << log;
  // A 612 x 792 page at width 900 is 900 * 792 / 612 = 1164.7 rows high, cut to 1164.
  EXPECT_NE(log.find("folioprobe raster 900x1164 copied 1 first 255,255,255,255"), std::string::npos) << log;
  // The region of a 900 x 1164 raster: columns 90..540, rows 58..233.
  const std::string record = R"({"height":175,"page":1,"path":")" + png + R"(","width":450,"x":90,"y":58})";
  // The plug-in gave fractions of the page: 0.1 and 0.6 of 900 are 90 and 540, 0.05 and 0.2 of
  // 1164 are 58.2 and 232.8.
  EXPECT_NE(log.find("folioprobe capture: " + record), std::string::npos) << log;

  Decoded saved = DecodePng(png);
  ASSERT_EQ(saved.width, 450);
  ASSERT_EQ(saved.height, 175);
  // The same region of this process's own render.
  const FolioApi& api = Folio();
  void* doc = api.create();
  ASSERT_EQ(api.Take(api.open(doc, pdf.c_str(), "")), "");
  // The raster text stays empty until the page is rendered, and Take releases the text of each
  // poll.
  ASSERT_TRUE(WaitFor([&] { return !api.Take(api.raster(doc, 1)).empty(); }));
  auto raster = nlohmann::json::parse(api.Take(api.raster(doc, 1)));
  std::string pixels(900u * 1164u * 4u, '\0');
  ASSERT_EQ(api.copy_raster(doc, 1, raster["serial"].get<double>(), reinterpret_cast<unsigned char*>(pixels.data()),
                            unsigned(pixels.size()), 0),
            1);
  api.destroy(doc);
  std::string crop;
  // Rows lie end to end at 4 bytes a pixel: row 58 starts at byte (58 * 900 + 90) * 4 = 209160 and
  // gives 1800 bytes.
  for (int row = 58; row < 58 + 175; ++row) crop += pixels.substr((std::size_t(row) * 900 + 90) * 4, 450 * 4);
  // Compared inside EXPECT_TRUE, so that a mismatch does not print 315000 bytes of pixels.
  EXPECT_TRUE(saved.rgba == crop);
  // Two blank regions would compare equal and prove nothing.
  EXPECT_NE(crop.find('\0'), std::string::npos);  // the region holds some of the text
}
