// A basic rename in a real window: a two-file C++ workspace indexed and analysed without
// clangd, the function renamed in the open main file and in the closed header, both files
// compiling afterwards, one backup folder with its manifest, and one undo restoring the text.
#include <gtest/gtest.h>

#include <filesystem>

#include "EditorWindowFixture.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

using RenameGui = test::EditorWindowFixture;

// The rename runs twice on one reference list: first as a preview that must leave the disk alone,
// then as an apply. The function has three occurrences, the declaration in util.h and the
// definition and call in main.cpp, so both an open and a closed file take part.
TEST_F(RenameGui, RenameBasicPreviewsAppliesAndOneUndoRestores) {
  const std::string header = "#pragma once\nint scale(int value);\n";
  const std::string source =
      "#include \"util.h\"\nint scale(int value) { return value * 2; }\nint main() { return scale(3); }\n";
  test::WriteFile(root / "util.h", header);
  test::WriteFile(root / "main.cpp", source);
  // The fixture has to compile before the rename, or the compile check at the end would prove
  // nothing about it.
  ASSERT_EQ(test::RunProgram({"/usr/bin/g++", "-fsyntax-only", (root / "main.cpp").string()}).exitCode, 0);
  service.SetWorkspaceFolders({root.str()});
  id = service.OpenDocument((root / "main.cpp").string(), false);
  // Both conditions matter: the index supplies the occurrence in the closed header, the analysis
  // covers the open document. A search made earlier could miss one of them.
  ASSERT_TRUE(FrameUntil([&] {
    return service.workspaceIndex->Status().ready && !service.workspaceIndex->Status().scanning &&
           service.DocumentAnalysisStatus(id).ready;
  })) << "index ready " << service.workspaceIndex->Status().ready << " scanning "
      << service.workspaceIndex->Status().scanning << " scans " << service.workspaceIndex->Status().scans
      << "; analysis ready " << service.DocumentAnalysisStatus(id).ready << " ("
      << service.DocumentAnalysisStatus(id).status << ")";
  // Positions count from zero. In the third line `scale` starts at column 20, so column 21 lies
  // between its first two letters.
  service.documents.FindById(id)->editor->SetCursor({2, 21});  // inside the call
  const uint64_t list = service.FindReferences();
  ASSERT_NE(list, 0u);
  // The search answers in a later frame, so the list counts as arrived once it carries the id just
  // handed out.
  ASSERT_TRUE(FrameUntil([&] { return service.references && service.references->requestId == list; }))
      << "references " << (service.references ? std::to_string(service.references->requestId) : "none")
      << ", asked " << list;

  EditorService::RenameResult result = service.Rename(list, "resize", false);
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.occurrences, 3u);
  EXPECT_EQ(result.files, (std::vector<std::string>{(root / "main.cpp").string(), (root / "util.h").string()}));
  EXPECT_EQ(test::ReadFile(root / "util.h"), header);

  result = service.Rename(list, "resize", true);
  ASSERT_TRUE(result.ok) << result.message;
  Frame();
  Frame();
  test::SaveTestShot(fs::current_path(), "rename-basic-applied", fbWidth, fbHeight, pixels);
  EXPECT_EQ(test::ReadFile(root / "util.h"), "#pragma once\nint resize(int value);\n");
  EXPECT_EQ(service.DocumentText(id),
            "#include \"util.h\"\nint resize(int value) { return value * 2; }\nint main() { return resize(3); }\n");
  const fs::path backups = root / ".drelk" / "rename-backup";
  std::vector<fs::path> folders;
  // The iterator throws when the folder does not exist, so an apply without a backup fails here
  // already.
  for (const auto& entry : fs::directory_iterator(backups)) folders.push_back(entry.path());
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(fs::path(result.backup), folders[0]);
  EXPECT_TRUE(fs::is_regular_file(folders[0] / "manifest.json"));

  // Saved, both files compile under the new name.
  ASSERT_TRUE(service.SaveDocument(id)) << service.lastError;
  // The compiler reads the disk, where main.cpp gets the new name only through the save above.
  const test::ProgramResult compiled = test::RunProgram({"/usr/bin/g++", "-fsyntax-only", (root / "main.cpp").string()});
  EXPECT_EQ(compiled.exitCode, 0) << compiled.err;

  // One step has to take back both edits in main.cpp, even with a save in between.
  service.EditUndo();
  Frame();
  EXPECT_EQ(service.DocumentText(id), source);
}

}  // namespace
}  // namespace drelk
