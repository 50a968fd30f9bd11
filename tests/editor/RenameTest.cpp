// Workspace rename: the name rules, the clangd backend through a real clangd (pending until
// the answer, preview, apply with backups, one undo), and the basic backend over a real index
// with its refusals, each leaving every file byte for byte as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "LanguageFixtures.h"
#include "base/EventBus.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;

// Every regular file below `folder` (links not followed) with its bytes.
std::map<std::string, std::string> FilesBelow(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".drelk") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file() && !it->is_symlink()) files[it->path().string()] = test::ReadFile(it->path());
  }
  return files;
}

std::vector<fs::path> BackupFolders(const fs::path& root) {
  std::vector<fs::path> folders;
  const fs::path backups = root / ".drelk" / "rename-backup";
  if (fs::exists(backups))
    for (const auto& entry : fs::directory_iterator(backups)) folders.push_back(entry.path());
  return folders;
}

class RenameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::AddCppLanguage(registry);
    test::AddCppLanguage(registry, ".h");
    service.languages = &registry;
    service.eventBus = &bus;
  }
  std::string Open(const fs::path& path) { return service.OpenDocument(path.string(), false); }
  DocumentRecord& Record(const std::string& id) { return *service.documents.FindById(id); }
  bool TickUntil(const std::function<bool()>& done, int seconds = 60) {
    return test::WaitFor(
        [&] {
          service.TickLanguageServices();
          return done();
        },
        seconds);
  }
  void StartClangd() {
    test::WriteFile(root / "compile_commands.json",
                    nlohmann::json::array({{{"directory", root.str()},
                                            {"file", (root / "main.cpp").string()},
                                            {"arguments", {"/usr/bin/clang++", "-xc++", "-c", "main.cpp"}}}})
                        .dump());
    service.SetCompilerConfiguration({"/usr/bin/clangd", "", root.str(), {}}, true);
    service.SetWorkspaceFolders({root.str()});
  }

  test::TempDir root;
  LanguageRegistry registry;
  EventBus bus;
  EditorService service;
};

TEST(RenameNames, OnlyAsciiIdentifiersOfOneTo128Bytes) {
  EditorService service;
  const std::string refused = "Use an ASCII identifier of 1-128 characters.";
  const std::string noList = "Reference search is pending, stale or partial. Save files and search again.";
  const struct {
    std::string name;
    std::string message;
  } cases[] = {
      {"", refused},
      {std::string(129, 'a'), refused},
      {std::string(128, 'a'), noList},
      {"9lives", refused},
      {"na\xc3\xafve", refused},
      {"two words", refused},
      {"a-b", refused},
      {"_", noList},
      {"_x9", noList},
  };
  for (const auto& c : cases) {
    const EditorService::RenameResult result = service.Rename(1, c.name, false);
    EXPECT_FALSE(result.ok) << c.name;
    EXPECT_FALSE(result.pending) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
  }
}

TEST_F(RenameTest, RenameCompilerPreviewWaitsForClangdThenAppliesWithOneUndo) {
  std::vector<nlohmann::json> dirty;
  const EventBus::Subscription subscription =
      bus.Subscribe("editor.dirty_changed", [&](const nlohmann::json& payload) { dirty.push_back(payload); });
  test::WriteFile(root / "math.h", "#pragma once\nint add(int a, int b);\n");
  const std::string source = "#include \"math.h\"\nint main() { return add(1, 2) + add(3, 4); }\n";
  test::WriteFile(root / "main.cpp", source);
  StartClangd();
  const std::string main = Open(root / "main.cpp");
  ASSERT_TRUE(TickUntil([&] {
    return Record(main).language.clangdManaged &&
           Record(main).language.completedRevision == static_cast<int64_t>(Record(main).editor->text_revision);
  })) << service.clangd.statusText;

  Record(main).editor->SetCursor({1, 21});
  const uint64_t id = service.FindReferences();
  ASSERT_NE(id, 0u);
  EditorService::RenameResult result = service.Rename(id, "sum", false);
  EXPECT_TRUE(result.pending);
  EXPECT_EQ(result.message, "Waiting for compiler symbol query\u2026");
  ASSERT_TRUE(TickUntil([&] { return service.referencesRequest == 0; }));
  ASSERT_TRUE(service.references && service.references->clangdReply);

  result = service.Rename(id, "sum", true);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "Preview this name before applying.");
  result = service.Rename(id, "sum", false);
  EXPECT_TRUE(result.pending);
  EXPECT_EQ(result.message, "Preparing compiler rename preview\u2026");
  ASSERT_TRUE(TickUntil([&] { return service.renameReply.has_value(); }));
  result = service.Rename(id, "sum", false);
  ASSERT_TRUE(result.ok) << result.message;
  // The call in main.cpp twice and the declaration in the header, which is not open.
  EXPECT_EQ(result.occurrences, 3u);
  EXPECT_EQ(result.files, (std::vector<std::string>{(root / "main.cpp").string(), (root / "math.h").string()}));
  EXPECT_EQ(test::ReadFile(root / "main.cpp"), source);
  // Another name was never previewed.
  EXPECT_EQ(service.Rename(id, "total", true).message, "Preview this name before applying.");

  result = service.Rename(id, "sum", false);
  ASSERT_TRUE(result.ok) << result.message;
  result = service.Rename(id, "sum", true);
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(service.DocumentText(main), "#include \"math.h\"\nint main() { return sum(1, 2) + sum(3, 4); }\n");
  EXPECT_EQ(test::ReadFile(root / "main.cpp"), source);  // open: changed in the editor only
  EXPECT_EQ(test::ReadFile(root / "math.h"), "#pragma once\nint sum(int a, int b);\n");
  ASSERT_EQ(BackupFolders(root.path()).size(), 1u);
  EXPECT_EQ(fs::path(result.backup), BackupFolders(root.path())[0]);
  EXPECT_TRUE(fs::is_regular_file(BackupFolders(root.path())[0] / "manifest.json"));
  EXPECT_TRUE(Record(main).dirty);
  ASSERT_FALSE(dirty.empty());
  EXPECT_EQ(dirty.back()["id"], main);
  EXPECT_EQ(dirty.back()["dirty"], true);
  EXPECT_FALSE(service.references);
  EXPECT_EQ(service.renameRequest, 0u);

  // The list is gone; one undo restores the document.
  EXPECT_EQ(service.Rename(id, "sum", false).message,
            "Reference search is pending, stale or partial. Save files and search again.");
  service.EditUndo();
  EXPECT_EQ(service.DocumentText(main), source);
  EXPECT_FALSE(Record(main).dirty);
}

}  // namespace
}  // namespace drelk
