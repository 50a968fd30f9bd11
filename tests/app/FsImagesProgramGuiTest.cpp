// The built program, started normally with a user plug-in, gives it the global `fs` and
// drelk.images: a captioned JPEG copy is saved once and never replaced, a full disk is a
// failed write, removing "link/" keeps the link's target, and odd names are listed as they are.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/TestSupport.h"
#include "ui/images/ImageDecode.h"
#include "ui/images/ImageOperations.h"

namespace stdfs = std::filesystem;

namespace drelk {
namespace {

std::string LuaQuoted(const std::string& text) { return "[==[" + text + "]==]"; }

TEST(FsImagesProgram, APluginSavesImagesAndWorksWithFiles) {
  test::TempDir root;
  RgbaImage source{120, 60, std::vector<uint8_t>(120 * 60 * 4, 90)};
  test::WriteFile(root / "src.png", EncodeImage(source, "png", 90));
  stdfs::create_directories(root / "target");
  test::WriteFile(root / "target/keep.txt", "keep");
  stdfs::create_directory_symlink(root / "target", root / "link");
  stdfs::create_directories(root / "odd");
  test::WriteFile(root / "odd/..\\..\\x", "");

  const stdfs::path dir = root / "config/drelk/plugins/fsprobe";
  stdfs::create_directories(dir);
  test::WriteFile(dir / "plugin.lua", R"(return {
  manifest = { display_name = "Fs probe", version = "1.0.0" },
  activate = function()
    local R = )" + LuaQuoted(root.str()) + R"(
    local r, err = drelk.images.save(R .. "/src.png", R .. "/out/a.jpg",
      '{"crop":{"x":10},"resize":{"width":200},"text":{"value":"Hi"}}')
    if r then
      drelk.log.info("probe saved " .. r.width .. "x" .. r.height)
    else
      drelk.log.info("probe save failed: " .. tostring(err))
    end
    drelk.log.info("probe write full: " .. tostring(fs.write("/dev/full", "x")))
    drelk.log.info("probe remove link: " .. tostring(fs.remove(R .. "/link/")))
    local list = fs.list(R .. "/odd")
    drelk.log.info("probe listed: " .. list[1].name)
    drelk.quit()
  end,
})");
  auto run = [&] {
    stdfs::create_directories(root / "ws");
    test::ProgramResult r = test::RunProgram({DRELK_BINARY, (root / "ws").string()}, test::IsolatedEnv(root), root.str(), 120);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return test::ReadFile(root / "config/drelk/drelk.log");
  };

  std::string log = run();
  ASSERT_NE(log.find("probe saved 200x60"), std::string::npos) << log;
  const std::string jpeg = test::ReadFile(root / "out/a.jpg");
  ASSERT_GE(jpeg.size(), 3u);
  EXPECT_EQ(jpeg.substr(0, 3), "\xFF\xD8\xFF");
  const DecodedImage decoded = DecodeImageFile((root / "out/a.jpg").string(), kImageMaxSide, kImageMaxPixels);
  EXPECT_EQ(decoded.error, "");
  EXPECT_EQ(decoded.width, 200);
  EXPECT_EQ(decoded.height, 60);
  EXPECT_NE(log.find("probe write full: false"), std::string::npos) << log;
  EXPECT_NE(log.find("probe remove link: true"), std::string::npos) << log;
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(root / "link")));
  EXPECT_EQ(test::ReadFile(root / "target/keep.txt"), "keep");
  EXPECT_NE(log.find("probe listed: ..\\..\\x"), std::string::npos) << log;

  // The second run finds its output taken and leaves it as it was.
  stdfs::create_directory_symlink(root / "target", root / "link");
  stdfs::remove(root / "config/drelk/drelk.log");
  log = run();
  EXPECT_NE(log.find("probe save failed: Output already exists. Choose a new filename."), std::string::npos) << log;
  EXPECT_EQ(test::ReadFile(root / "out/a.jpg"), jpeg);
}

}  // namespace
}  // namespace drelk
