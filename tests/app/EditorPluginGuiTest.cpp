// The plug-in screenshot harness of the real program shoots a built-in plug-in whose view draws
// an open document's editor and a patch in a diff view through drelk.editor, and one whose
// editor was folded right after its text was set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "ui/codeedit/CodeEditor.h"
#include "support/ProgramCopy.h"
#include "support/TestSupport.h"
#include "ui/images/ImageDecode.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

constexpr const char* kDocviewFixture = R"(local patch = table.concat({
  "--- a/a.c", "+++ b/a.c", "@@ -1,3 +1,3 @@", " int main(void) {", "-    return 1;", "+    return 0;", " }", "",
}, "\n")
return {
  manifest = { display_name = "Docview", version = "1.0.0" },
  activate = function()
    drelk.editor.register_language("c", { name = "C", lexer = "c_like", line_comment = "//",
                                          keywords = { "int", "void", "return" } })
    local id = assert(drelk.editor.open(os.getenv("DOCVIEW_FILE")))
    drelk.views.register({ title = "Docview", region = "main", render = function()
      drelk.editor.render_diff(patch, "c", { height = 160, added_bg = "#1c5a1c", removed_bg = "#5a1c1c" })
      drelk.editor.render(id)
    end })
  end,
}
)";

// A function of 60 statements whose text the plug-in sets and folds in one go, before the view
// has drawn it; the view reports how far the drawn editor scrolls.
constexpr const char* kFoldviewFixture = R"(return {
  manifest = { display_name = "Foldview", version = "1.0.0" },
  activate = function()
    local id = assert(drelk.editor.open(os.getenv("FOLDVIEW_FILE")))
    local lines = { "int main(void) {" }
    for i = 1, 60 do lines[#lines + 1] = "    step(" .. i .. ");" end
    lines[#lines + 1] = "}"
    drelk.editor.set_text(id, table.concat(lines, "\n"))
    drelk.log.info("foldview fold " .. tostring(drelk.editor.fold("all")))
    local frames = 0
    drelk.views.register({ title = "Foldview", region = "main", render = function()
      drelk.editor.render(id)
      frames = frames + 1
      if frames == 20 then drelk.log.info("foldview maximum " .. drelk.editor.scroll(id).maximum) end
    end })
  end,
}
)";

// A program folder of the test's own: the binary, its delivered modules and a built-in root
// holding only the fixture.
fs::path ProgramFolder(const test::TempDir& root) {
  return test::ProgramCopy(root, {{"plugins/docview/plugin.lua", kDocviewFixture}});
}

// Runs the harness of the program `binary` on `plugin`, which finds the workspace file `name`
// holding `text` through the environment variable `variable`; keeps the picture in
// DRELK_TEST_SHOT_DIR when that is set and answers its path.
fs::path ShootPlugin(const test::TempDir& root, const fs::path& binary, const std::string& plugin,
                     const std::string& variable, const std::string& name, const std::string& text) {
  fs::create_directories(root / "ws");
  test::WriteFile(root / "ws" / name, text);
  const fs::path out = root / "out";
  auto env = test::IsolatedEnv(root);
  env[variable] = (root / "ws" / name).string();
  const auto r = test::RunProgram({binary.string(), "--shot-plugin", plugin, out.string(), (root / "ws").string()},
                                  env, root.str(), 120);
  EXPECT_EQ(r.exitCode, 0) << r.err << test::ReadFile(root / "config/drelk/drelk.log");
  EXPECT_EQ(test::ReadFile(out / "index.txt"), plugin + " PNG OK LOG lines=0 PASS\n")
      << test::ReadFile(out / ("plugin-" + plugin + ".log"));
  const fs::path png = out / ("plugin-" + plugin + ".png");
  if (const char* keep = std::getenv("DRELK_TEST_SHOT_DIR")) {
    fs::create_directories(keep);
    fs::copy_file(png, fs::path(keep) / png.filename(), fs::copy_options::overwrite_existing);
  }
  return png;
}

int CountNear(const DecodedImage& image, uint8_t r, uint8_t g, uint8_t b) {
  auto near = [](uint8_t a, uint8_t w) { return std::abs(static_cast<int>(a) - static_cast<int>(w)) <= 24; };
  int n = 0;
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4)
    if (near(image.pixels[i], r) && near(image.pixels[i + 1], g) && near(image.pixels[i + 2], b)) ++n;
  return n;
}

TEST(EditorPluginShots, AViewDrawsAnEditorAndADiffInTheHarness) {
  test::TempDir root;
  const fs::path png = ShootPlugin(root, ProgramFolder(root), "docview", "DOCVIEW_FILE", "a.c",
                                   "int main(void) {\n    return 0;\n}\n");
  const DecodedImage image = DecodeImageFile(png.string(), 8192, 1 << 26);
  ASSERT_TRUE(image.error.empty()) << image.error;
  EXPECT_GT(CountNear(image, 0x1c, 0x5a, 0x1c), 200) << "the added row of the diff";
  EXPECT_GT(CountNear(image, 0x5a, 0x1c, 0x1c), 200) << "the removed row of the diff";
  const uint32_t keyword = CodeEditor::DefaultPalette()[1];
  EXPECT_GT(CountNear(image, keyword & 0xFF, (keyword >> 8) & 0xFF, (keyword >> 16) & 0xFF), 20) << "C keywords";
}

// Folding every region right after the text was set keeps it folded once the view draws it: the
// function's body stays hidden, so the editor scrolls by less than two rows.
TEST(EditorPluginShots, RegionsFoldedRightAfterSettingTheTextStayFoldedWhenDrawn) {
  test::TempDir root;
  const fs::path binary = test::ProgramCopy(root, {{"plugins/foldview/plugin.lua", kFoldviewFixture}});
  ShootPlugin(root, binary, "foldview", "FOLDVIEW_FILE", "main.c", "int main(void) {\n}\n");
  const std::string log = test::ReadFile(root / "config/drelk/drelk.log");
  EXPECT_NE(log.find("foldview fold true"), std::string::npos) << log;
  const std::size_t at = log.find("foldview maximum ");
  ASSERT_NE(at, std::string::npos) << log;
  const double maximum = std::stod(log.substr(at + std::string("foldview maximum ").size()));
  EXPECT_LT(maximum, 60.0) << "62 rows unfolded scroll by over a thousand pixels";
}

}  // namespace
}  // namespace drelk
