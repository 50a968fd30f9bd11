// The real program's fonts are the faces the catalogue chooses for the window's locale, though
// the catalogue and the fallback list are now prepared while the window is being created.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "ui/fonts/FontCatalog.h"
#include "ui/fonts/FontFallback.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

// The "[fonts] ..." lines of the first text font: its primary face and what is merged behind
// it, up to the next font.
std::vector<std::string> FirstFontLines(const std::string& err) {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    const bool primary = line.rfind("[fonts] primary <- ", 0) == 0;
    if (!lines.empty() && (primary || line.rfind("[fonts] style ", 0) == 0)) break;
    if (primary || (!lines.empty() && line.rfind("[fonts] glyph fallback <- ", 0) == 0)) lines.push_back(line);
  }
  return lines;
}

std::string LoggedLocale(const std::string& log) {
  const std::size_t at = log.find("; locale=");
  if (at == std::string::npos) return {};
  const std::size_t from = at + 9;
  return log.substr(from, log.find_first_of("\r\n", from) - from);
}

TEST(StartupFonts, TheWindowUsesTheFacesChosenForItsLocale) {
  // Their Han faces differ from the default locale's, so a list made for the wrong locale shows.
  for (const std::string requested : {"ja-JP", "zh-TW"}) {
    SCOPED_TRACE(requested);
    test::TempDir root;
    fs::create_directories(root / "ws/.drelk");
    test::WriteFile(root / "ws/.drelk/settings.json", "{\n  \"locale\": \"" + requested + "\"\n}\n");
    const auto r = test::RunProgram({DRELK_BINARY, "--selftest", (root / "ws").string()}, test::IsolatedEnv(root),
                                    root.str(), 120);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string locale = LoggedLocale(test::ReadFile(root / "config/drelk/drelk.log"));
    ASSERT_FALSE(locale.empty());

    SetFallbackLocale(locale);
    const FontSource* ui = DefaultFace(FontRole::Ui);
    ASSERT_NE(ui, nullptr);
    std::vector<std::string> expected{"[fonts] primary <- " + ui->path};
    for (const FontSource& face : GlyphFallbackFaces())
      expected.push_back("[fonts] glyph fallback <- " + face.path + " (" + std::to_string(face.faceIndex) + ")");
    ASSERT_GT(expected.size(), 1u) << "no fallback faces installed";
    EXPECT_EQ(FirstFontLines(r.err), expected) << r.err;
  }
}

}  // namespace
}  // namespace drelk
