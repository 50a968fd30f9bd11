#pragma once
// Fixture fonts for the font tests: small fonts made by a script with chosen names and
// metrics, the program's icon fonts made the way the build makes them, and a few Debian
// fonts linked into a folder that the font code is told to use as the whole installation.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "imgui.h"
#include "ui/fonts/FontCatalog.h"
#include "ui/fonts/FontLoader.h"
#include "ui/fonts/IconFont.h"

namespace drelk::test {

inline std::string RepoRoot() { return std::filesystem::path(DRELK_TEST_FIXTURES).parent_path().string(); }

inline bool RunDebianPython(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/python3"};
  argv.insert(argv.end(), args.begin(), args.end());
  ProgramResult r = RunProgram(argv);
  if (r.exitCode != 0) ADD_FAILURE() << "python failed: " << r.err;
  return r.exitCode == 0;
}

// Writes the generated fixture fonts (see fixtures/MakeTestFonts.py) into `folder`.
inline bool MakeTestFonts(const std::string& folder) {
  return RunDebianPython({std::string(DRELK_TEST_FIXTURES) + "/ui/fonts/fixtures/MakeTestFonts.py", folder});
}

// codicon.ttf/.tsv and drelk-icons.ttf/.tsv, as the build writes them to "resources".
inline bool MakeIconFonts(const std::string& folder) {
  const std::string source = "/usr/share/fonts/truetype/materialdesignicons-webfont/materialdesignicons-webfont.ttf";
  const std::string script = RepoRoot() + "/cmake/MakeIconFont.py";
  return RunDebianPython({script, source, RepoRoot() + "/resources/icons/codicon.names", folder + "/codicon.ttf",
                          folder + "/codicon.tsv", "drelk codicon", "EA00", "ECFF"}) &&
         RunDebianPython({script, source, RepoRoot() + "/resources/icons/drelk-icons.names",
                          folder + "/drelk-icons.ttf", folder + "/drelk-icons.tsv", "drelk icons", "ED00", "EDFF"});
}

// Adds a font file as a source of an atlas that uses our loader.
inline ImFont* AddFontFile(ImFontAtlas* atlas, const std::string& path, float size, unsigned loaderFlags = 0,
                           bool merge = false) {
  ImFontConfig cfg;
  cfg.SizePixels = size;
  cfg.MergeMode = merge;
  cfg.FontLoaderFlags = loaderFlags;
  return AddFontFileSource(atlas, path, cfg);
}

// Installed Debian fonts the tests draw with.
inline const std::string kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline const std::string kDejaVuSansBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
inline const std::string kDejaVuSansMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
inline const std::string kSymbola = "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf";
inline const std::string kNotoSansCjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

// The workbench test fonts: the icon fonts made into `folder`, their names loaded into
// `icons`, and DejaVu Sans at 15 px with both icon fonts merged into the atlas of `io`.
inline ::testing::AssertionResult AddWorkbenchTestFonts(ImGuiIO& io, const std::filesystem::path& folder,
                                                        IconFont& icons) {
  if (!MakeIconFonts(folder.string())) return ::testing::AssertionFailure() << "icon fonts not made";
  if (!icons.Load((folder / "codicon.tsv").string())) return ::testing::AssertionFailure() << "codicon.tsv";
  ImFontConfig text;
  text.SizePixels = 15;
  if (!io.Fonts->AddFontFromFileTTF(kDejaVuSans.c_str(), 15, &text))
    return ::testing::AssertionFailure() << kDejaVuSans;
  ImFontConfig merged;
  merged.MergeMode = true;
  merged.GlyphMinAdvanceX = 15;
  for (const char* file : {"codicon.ttf", "drelk-icons.ttf"})
    if (!io.Fonts->AddFontFromFileTTF((folder / file).c_str(), 15, &merged)) return ::testing::AssertionFailure() << file;
  return ::testing::AssertionSuccess();
}

// Links the given font files into `folder` under their own names.
inline void LinkFonts(const std::filesystem::path& folder, const std::vector<std::string>& files) {
  std::filesystem::create_directories(folder);
  for (const auto& file : files) std::filesystem::create_symlink(file, folder / std::filesystem::path(file).filename());
}

// Makes `folders` the whole font installation of this (forked) process; fontconfig's caches
// for them go below `scratch`, not into the user's cache folder.
inline void UseFixtureFonts(const std::vector<std::string>& folders, const TempDir& scratch) {
  setenv("XDG_CACHE_HOME", (scratch / "cache").c_str(), 1);
  SetFontFolders(folders);
}

// Runs `body` in a forked child (process-wide font state starts fresh there) and expects
// it to pass: failures inside are reported by the child and fail the test here.
inline void ExpectPassesInChild(const std::function<void()>& body) {
  const int rc = RunInChild([&] {
    body();
    std::fflush(stdout);
    std::fflush(stderr);
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(rc, 0) << "the forked part of the test failed (see above)";
}

}  // namespace drelk::test
