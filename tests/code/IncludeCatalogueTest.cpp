/*
 * Builds small trees on disk and checks which headers the catalogue lists under their bare file
 * names, each with its workspace-relative keys. The tests share helpers that write files, supply
 * two known extensions and pass an IndexStatus through, whose limited flag tells whether the walk
 * was cut short. They cover name and link filtering, the depth limit, and the limit on entries
 * counted over all roots together.
 */
#include "code/IncludeCatalogue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/TestSupport.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;

void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  test::WriteFile(path, bytes);
}

IndexLanguages Languages() { return {{".h", {}}, {".cpp", {}}}; }

IncludeCatalogue Catalog(const test::TempDir& ws, std::vector<fs::path> folders, IndexStatus& statistics,
                         bool automatic = true) {
  return CatalogIncludeFolders(ws.path(), folders, automatic, Languages(), statistics, {});
}

TEST(IncludeCatalogue, ExtensionTable) {
  // The last dot counts, a leading dot starts no extension, and a trailing dot is an extension by
  // itself.
  const std::pair<std::string, std::string> cases[] = {
      {"socket.cpp", ".cpp"}, {"archive.tar.gz", ".gz"}, {"vector", ""}, {".gitignore", ""},
      {"x", ""},              {"..", ""},                {"name.", "."}, {"", ""}};
  for (const auto& [name, extension] : cases) EXPECT_EQ(CatalogueExtension(name), extension) << name;
}

TEST(IncludeCatalogue, FoldersLinksAndNames) {
  test::TempDir outside;
  Write(outside / "tp/linked.h", "");
  test::TempDir ws;
  // Both ignored folders still appear in the expected result, so these rules do not filter the
  // catalogue.
  Write(ws / ".gitignore", "vendor/\nbuild/\n");
  Write(ws / "vendor/a/config.h", "");
  Write(ws / "vendor/b/config.h", "");
  Write(ws / "vendor/UTIL.H", "");
  Write(ws / "vendor/vector", "");
  Write(ws / "vendor/notes.txt", "");
  Write(ws / "vendor/node_modules/skip.h", "");
  Write(ws / "vendor/CMakeFiles/skip.h", "");
  Write(ws / "vendor/.git/skip.h", "");
  Write(ws / "vendor/Node_Modules/kept.h", "");
  // The byte 0xff never occurs in valid UTF-8, and the expected result has no entry for this name.
  Write(ws / std::string("vendor/bad\xff.h"), "");
  Write(ws / "deps-src/d.h", "");
  Write(ws / "build/_deps/fmt/format.h", "");
  Write(ws / "inc/sub/s.h", "");
  Write(ws / "real/external/hidden.h", "");
  ASSERT_EQ(::symlink((outside / "tp").c_str(), (ws / "third_party").c_str()), 0);
  ASSERT_EQ(::symlink((ws / "real").c_str(), (ws / "through").c_str()), 0);
  ASSERT_EQ(::symlink((outside / "tp/linked.h").c_str(), (ws / "vendor/link.h").c_str()), 0);
  IndexStatus statistics;
  // The folders overlap on purpose: s.h is reachable through inc and inc/sub but must be listed
  // once. The outside folder and the one reached through a link must add nothing.
  const IncludeCatalogue got = Catalog(ws, {ws / "inc", ws / "inc/sub", ws.path(), outside / "tp",
                                            ws / "through/external"},
                                       statistics);
  EXPECT_FALSE(statistics.limited);
  const IncludeCatalogue expected = {{"config.h", {}},
                                     {"d.h", {"deps-src/d.h"}},
                                     {"format.h", {"build/_deps/fmt/format.h"}},
                                     {"kept.h", {"vendor/Node_Modules/kept.h"}},
                                     {"s.h", {"inc/sub/s.h"}},
                                     {"vector", {"vendor/vector"}}};
  ASSERT_EQ(got.size(), expected.size());
  for (const auto& [name, keys] : expected) {
    ASSERT_EQ(got.count(name), 1u) << name;
    // Two keys share this name, and only their number is checked, which leaves their order open.
    if (name != "config.h") { EXPECT_EQ(got.at(name), keys) << name; }
  }
  EXPECT_EQ(got.at("config.h").size(), 2u);
  // With automatic discovery off even an explicitly given folder adds nothing.
  EXPECT_TRUE(Catalog(ws, {ws / "inc"}, statistics, false).empty());
}

TEST(IncludeCatalogue, DepthLimit) {
  test::TempDir ws;
  std::string deep = "vendor";
  for (int i = 0; i < 32; ++i) deep += "/d";
  Write(ws / (deep + "/at32.h"), "");  // inside the folder at depth 31
  Write(ws / (deep + "/d/at33.h"), "");
  IndexStatus statistics;
  const IncludeCatalogue got = Catalog(ws, {}, statistics);
  EXPECT_EQ(got.count("at32.h"), 1u);
  EXPECT_EQ(got.count("at33.h"), 0u);
  // Stopping at the depth limit is not reported as a limited result.
  EXPECT_FALSE(statistics.limited);
}

TEST(IncludeCatalogue, EntryLimitOverAllRoots) {
  test::TempDir ws;
  fs::create_directories(ws / "vendor");
  // The names have no extension, so each file is catalogued and the size can be compared with the
  // entry count.
  for (int i = 0; i < 100000; ++i) {
    const int fd = ::open((ws / ("vendor/f" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  Write(ws / "deps-src/late.h", "");
  IndexStatus statistics;
  IncludeCatalogue got = Catalog(ws, {}, statistics);
  EXPECT_FALSE(statistics.limited);  // exactly the limit: the later roots are not walked
  EXPECT_EQ(got.count("late.h"), 0u);
  EXPECT_EQ(got.size(), 100000u);
  Write(ws / "vendor/one-more", "");
  got = Catalog(ws, {}, statistics);
  EXPECT_TRUE(statistics.limited);
  // Which entry is dropped depends on directory order, so only the size is checked.
  EXPECT_EQ(got.size(), 100000u);
}

}  // namespace
}  // namespace drelk
