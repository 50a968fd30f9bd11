// A generated CMake project indexed by the workspace index, with its compile commands
// written by the real cmake and, once, recorded by bear around a real build.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "code/WorkspaceIndex.h"
#include "code/AnalysisFixtures.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;

// Writes a file, making its folders first.
void WriteNew(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  test::WriteFile(path, bytes);
}


// Only these two extensions are given rules, so files such as CMakeLists.txt stay out of the
// index.
IndexLanguages CLanguages() {
  const LanguageRules c = fixture::CxxRules();
  return {{".cpp", c}, {".h", c}};
}

void GenerateProject(const fs::path& root) {
  // Three include folders, each testing something different: a plain one, one with a space that
  // has to survive quoting in the compile command, and a system one that is passed with another
  // option.
  WriteNew(root / "CMakeLists.txt",
                  "cmake_minimum_required(VERSION 3.16)\nproject(p CXX)\n"
                  "include_directories(inc \"with space\")\ninclude_directories(SYSTEM sys)\n"
                  "add_executable(app src/main.cpp src/util.cpp)\n");
  WriteNew(root / "inc/util.h", "int util();\n");
  WriteNew(root / "with space/extra.h", "int extra();\n");
  WriteNew(root / "sys/sys.h", "int sys();\n");
  WriteNew(root / "src/util.cpp", "#include \"util.h\"\nint util() { return 1; }\n");
  // Includes one header from each of the three folders.
  WriteNew(root / "src/main.cpp",
                  "#include \"util.h\"\n#include \"extra.h\"\n#include \"sys.h\"\nint main() { return util(); }\n");
}

// The shared pointer keeps the snapshot alive after the index that made it is gone.
struct Outcome {
  std::shared_ptr<const IndexSnapshot> snapshot;
  IndexStatus status;
};

// Builds a new index on each call and destroys it on return. A second call on the same root
// therefore shares nothing in memory with the first and can only reuse what was stored on disk.
Outcome IndexOnce(const fs::path& root) {
  WorkspaceIndex index(1);
  index.Start(root.string(), CLanguages(), IncludeSettings{});
  EXPECT_TRUE(test::WaitFor([&] { return index.Status().scans >= 1; }, 120));
  return {index.Snapshot(), index.Status()};
}

// Gives 0 when the file cannot be read. A file replaced by a new one normally gets another inode,
// so an equal number means that the file was left in place.
ino_t InodeOf(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

void ExpectIndexedProject(const fs::path& root) {
  const Outcome first = IndexOnce(root);
  ASSERT_TRUE(first.status.ready);
  EXPECT_EQ(first.status.errors, 0u);
  const IndexSnapshot& snapshot = *first.snapshot;
  // Only a lower bound, because the default settings may add further folders after the project's
  // own.
  ASSERT_GE(snapshot.include_directories.size(), 3u);
  EXPECT_EQ(snapshot.include_directories[0], (root / "inc").string());
  EXPECT_EQ(snapshot.include_directories[1], (root / "with space").string());
  EXPECT_EQ(snapshot.include_directories[2], (root / "sys").string());
  ASSERT_EQ(snapshot.include_group_ends.size(), 2u);
  // A group end is the index just past its last folder: the project's three take places 0 to 2, so
  // the first group ends at 3.
  EXPECT_EQ(snapshot.include_group_ends[0], 3u);
  std::vector<std::string> keys;
  for (const auto& [key, record] : snapshot.files) keys.push_back(key);
  // CMake puts C++ sources of its own into the build folder, so this exact list also shows that
  // nothing from there is indexed.
  EXPECT_EQ(keys, (std::vector<std::string>{"inc/util.h", "src/main.cpp", "src/util.cpp", "sys/sys.h",
                                            "with space/extra.h"}));
  EXPECT_EQ(first.status.analyzed, keys.size());

  const fs::path stored = root / ".drelk/index/snapshot.json";
  const nlohmann::json document = nlohmann::json::parse(test::ReadFile(stored));
  EXPECT_EQ(document.at("files").size(), keys.size());
  // Noted before the second run, for the comparison at the end.
  const ino_t inode = InodeOf(stored);

  const Outcome second = IndexOnce(root);
  EXPECT_TRUE(second.status.ready);
  // Nothing has changed on disk, so all five files come from the stored snapshot, none is analysed
  // again, and the snapshot file is not replaced.
  EXPECT_EQ(second.status.reused, keys.size());
  EXPECT_EQ(second.status.analyzed, 0u);
  EXPECT_EQ(second.snapshot->files.size(), keys.size());
  EXPECT_EQ(InodeOf(stored), inode);
}

TEST(CompileCommandsProject, ExportedByCMake) {
  test::TempDir root;
  GenerateProject(root.path());
  // The export option makes CMake write the database into the build folder, so here the index has
  // to find it there and not in the root.
  const auto configured = test::RunProgram({"/usr/bin/cmake", "-S", root.str(), "-B", (root / "build").string(),
                                            "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"},
                                           {}, root.str(), 180);
  ASSERT_EQ(configured.exitCode, 0) << configured.err;
  ASSERT_TRUE(fs::exists(root / "build/compile_commands.json"));
  ExpectIndexedProject(root.path());
}

TEST(CompileCommandsProject, RecordedByBear) {
  test::TempDir root;
  GenerateProject(root.path());
  // Configured without the export option, so the recorded database in the root is the only one.
  // The check after the build confirms this.
  const auto configured =
      test::RunProgram({"/usr/bin/cmake", "-S", root.str(), "-B", (root / "build").string()}, {}, root.str(), 180);
  ASSERT_EQ(configured.exitCode, 0) << configured.err;
  // Only the build runs under bear, as configuring was done before. The sanitizer variables are
  // emptied so that options set for the test program do not carry over to the tools started here.
  const auto built = test::RunProgram({"/usr/bin/bear", "--output", (root / "compile_commands.json").string(), "--", "/usr/bin/cmake",
                                       "--build", (root / "build").string()},
                                      {{"ASAN_OPTIONS", ""}, {"LSAN_OPTIONS", ""}}, root.str(), 300);
  ASSERT_EQ(built.exitCode, 0) << built.err;
  ASSERT_TRUE(fs::exists(root / "compile_commands.json"));
  ASSERT_FALSE(fs::exists(root / "build/compile_commands.json"));
  ExpectIndexedProject(root.path());
}

}  // namespace
}  // namespace drelk
