// Workspace rename: the name rules, the clangd backend through a real clangd (pending until
// the answer, preview, apply with backups, one undo), and the basic backend over a real index
// with its refusals, each leaving every file byte for byte as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <thread>

#include "LanguageFixtures.h"
#include "base/EventBus.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;

using test::FilesBelow;

// Lists what lies in the workspace's backup folder, in no particular order, so callers check the
// size before they use the first entry.
std::vector<fs::path> BackupFolders(const fs::path& root) {
  std::vector<fs::path> folders;
  const fs::path backups = root / ".drelk" / "rename-backup";
  // Before the first apply the folder does not exist and iterating it would throw. The result is
  // then empty, which is how the tests show that a refusal made no backup.
  if (fs::exists(backups))
    for (const auto& entry : fs::directory_iterator(backups)) folders.push_back(entry.path());
  return folders;
}

// Drives an EditorService without a window. The service does its work as it is ticked, so the
// tests ask for something and then tick until the result shows in the service's public state.
class RenameTest : public ::testing::Test {
 public:
  // The service gets plain pointers to the fixture's registry and bus, so both have to outlive it.
  // Headers need their own registration because the languages are looked up for `.h` files too.
  void SetUp() override {
    test::AddCppLanguage(registry);
    test::AddCppLanguage(registry, ".h");
    service.languages = &registry;
    service.eventBus = &bus;
  }
  std::string Open(const fs::path& path) { return service.OpenDocument(path.string(), false); }
  // The lookup result is dereferenced unchecked: `id` has to name a document that is still open.
  DocumentRecord& Record(const std::string& id) { return *service.documents.FindById(id); }
  bool TickUntil(const std::function<bool()>& done, int seconds = 60) {
    return test::TickUntil(service, done, seconds);
  }
  // clangd names a header that is not open only once its index holds the header's
  // declaration, which can come a moment after the source's first analysis: ask for the
  // references at the caret until they reach `file`.
  bool WaitUntilReferencesReach(const fs::path& file) {
    // Success leaves the list that reached `file` in `service.references`. Callers that need a
    // request id then search again, since this returns only whether the file was reached.
    return test::WaitFor(
        [&] {
          // A new search in every round, because a list already received does not grow when
          // clangd's index catches up. Comparing the request id keeps an older list from being
          // taken for the new one.
          const uint64_t id = service.FindReferences();
          if (id == 0 || !TickUntil([&] { return service.references && service.references->requestId == id; }))
            return false;
          // Paths are compared as plain strings, so `file` has to be spelled the way the service
          // reports it.
          for (const ReferenceEntry& entry : service.references->entries)
            if (entry.file == file.string()) return true;
          return false;
        },
        60);
  }
  // Call this once the sources are written and before opening them. Only main.cpp gets a compile
  // command; a header comes in through its include.
  void StartClangd() {
    test::WriteCompileCommands(root.path(), {"main.cpp"});
    service.SetCompilerConfiguration({"/usr/bin/clangd", "", root.str(), {}}, true);
    service.SetWorkspaceFolders({root.str()});
  }

  // Members are destroyed in reverse order: the service goes first, while the bus and registry it
  // points to and the folder it works in still exist.
  test::TempDir root;
  LanguageRegistry registry;
  EventBus bus;
  EditorService service;
};

// The service here has no workspace and no reference list, so no rename can succeed. A name that
// passes the rules is recognised by the next refusal, the one about the missing list, which also
// fixes the order of the two checks.
TEST(RenameNames, OnlyAsciiIdentifiersOfOneTo128Bytes) {
  EditorService service;
  const std::string refused = "Use an ASCII identifier of 1-128 characters.";
  const std::string noList = "Reference search is pending, stale or partial. Save files and search again.";
  // The length limit is tested on both sides: 128 letters reach the list check, 129 are refused. A
  // lone underscore is a valid name, while a leading digit, a non-ASCII letter, a space and a
  // hyphen are not.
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
    // No search was made, so the id 1 matches no list.
    const EditorService::RenameResult result = service.Rename(1, c.name, false);
    EXPECT_FALSE(result.ok) << c.name;
    EXPECT_FALSE(result.pending) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
  }
}

// Follows one rename through its states: list pending, apply without a preview, answer pending,
// preview, refused apply, successful apply, undo. `Rename` does not block; the same call is
// repeated after ticking until it stops reporting `pending`.
TEST_F(RenameTest, RenameCompilerPreviewWaitsForClangdThenAppliesWithOneUndo) {
  // Declared before the subscription, whose callback holds a reference to it, so it is destroyed
  // after the subscription.
  std::vector<nlohmann::json> dirty;
  const EventBus::Subscription subscription =
      bus.Subscribe("editor.dirty_changed", [&](const nlohmann::json& payload) { dirty.push_back(payload); });
  test::WriteFile(root / "math.h", "#pragma once\nint add(int a, int b);\n");
  const std::string source = "#include \"math.h\"\nint main() { return add(1, 2) + add(3, 4); }\n";
  test::WriteFile(root / "main.cpp", source);
  StartClangd();
  const std::string main = Open(root / "main.cpp");
  ASSERT_TRUE(TickUntil([&] { return test::AnalysedByClangd(Record(main)); })) << service.clangd.statusText;

  // In the second line the first `add` starts at column 20, so the caret is inside that name.
  Record(main).editor->SetCursor({1, 21});
  ASSERT_TRUE(WaitUntilReferencesReach(root / "math.h"));
  // The service is deliberately not ticked between this search and the rename, so the rename meets
  // a list that is still on its way.
  const uint64_t id = service.FindReferences();
  ASSERT_NE(id, 0u);
  EditorService::RenameResult result = service.Rename(id, "sum", false);
  EXPECT_TRUE(result.pending);
  EXPECT_EQ(result.message, "Waiting for compiler symbol query\u2026");
  // The request id falls back to 0 when the search is over. The next check makes sure that the
  // list came from clangd and not from the basic backend, which would skip the pending steps
  // below.
  ASSERT_TRUE(TickUntil([&] { return service.referencesRequest == 0; }));
  ASSERT_TRUE(service.references && service.references->clangdReply);

  // An apply needs a preview of the same name first. The refusal is final, not pending: no rename
  // request is started by it.
  result = service.Rename(id, "sum", true);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "Preview this name before applying.");
  // This first preview only sends the request to clangd. The result comes from repeating the call
  // once `renameReply` is filled.
  result = service.Rename(id, "sum", false);
  EXPECT_TRUE(result.pending);
  EXPECT_EQ(result.message, "Preparing compiler rename preview\u2026");
  EXPECT_EQ(service.clangdNavigationStatus, "clangd: requesting rename");
  ASSERT_TRUE(TickUntil([&] { return service.renameReply.has_value(); }));
  EXPECT_EQ(service.clangdNavigationStatus, "");
  result = service.Rename(id, "sum", false);
  ASSERT_TRUE(result.ok) << result.message;
  // The call in main.cpp twice and the declaration in the header, which is not open.
  EXPECT_EQ(result.occurrences, 3u);
  // The files come sorted by path: main.cpp before math.h.
  EXPECT_EQ(result.files, (std::vector<std::string>{(root / "main.cpp").string(), (root / "math.h").string()}));
  EXPECT_EQ(test::ReadFile(root / "main.cpp"), source);
  // Another name was never previewed.
  EXPECT_EQ(service.Rename(id, "total", true).message, "Preview this name before applying.");

  // The header changes on disk after the preview: the apply refuses and writes nothing.
  const std::string header = test::ReadFile(root / "math.h");
  // The preview rested on the header's old bytes. Writing the file now would destroy the edit, so
  // the apply compares the disk with what the preview saw.
  test::WriteFile(root / "math.h", header + "// edited\n");
  result = service.Rename(id, "sum", true);
  EXPECT_EQ(result.message, "File changed on disk: " + (root / "math.h").string());
  EXPECT_EQ(test::ReadFile(root / "math.h"), header + "// edited\n");
  // The open document could have been changed before the header was found stale. Its old text and
  // the missing backup folder show that all files are checked before the first change.
  EXPECT_EQ(service.DocumentText(main), source);
  EXPECT_TRUE(BackupFolders(root.path()).empty());
  // With the old bytes back, the answer already received fits again: the next preview succeeds at
  // once, without another pending round.
  test::WriteFile(root / "math.h", header);

  result = service.Rename(id, "sum", false);
  ASSERT_TRUE(result.ok) << result.message;
  result = service.Rename(id, "sum", true);
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(service.DocumentText(main), "#include \"math.h\"\nint main() { return sum(1, 2) + sum(3, 4); }\n");
  EXPECT_EQ(test::ReadFile(root / "main.cpp"), source);  // open: changed in the editor only
  // A closed file is written straight to disk, which is why it gets a backup; for the open
  // document the undo history does that job.
  EXPECT_EQ(test::ReadFile(root / "math.h"), "#pragma once\nint sum(int a, int b);\n");
  ASSERT_EQ(BackupFolders(root.path()).size(), 1u);
  EXPECT_EQ(fs::path(result.backup), BackupFolders(root.path())[0]);
  EXPECT_TRUE(fs::is_regular_file(BackupFolders(root.path())[0] / "manifest.json"));
  EXPECT_TRUE(Record(main).dirty);
  // The last event has to report main.cpp as dirty, so listeners learn of the rename as they would
  // of typing.
  ASSERT_FALSE(dirty.empty());
  EXPECT_EQ(dirty.back()["id"], main);
  EXPECT_EQ(dirty.back()["dirty"], true);
  // A successful apply uses up the list and the request, because their offsets describe the text
  // before the rename.
  EXPECT_FALSE(service.references);
  EXPECT_EQ(service.renameRequest, 0u);

  // The list is gone; one undo restores the document.
  EXPECT_EQ(service.Rename(id, "sum", false).message,
            "Reference search is pending, stale or partial. Save files and search again.");
  // Both calls in main.cpp come back with this single step. The text then equals the saved file,
  // so the dirty mark goes as well.
  service.EditUndo();
  EXPECT_EQ(service.DocumentText(main), source);
  EXPECT_FALSE(Record(main).dirty);

  // A clangd reconfiguration forgets the rename asked for and its answer.
  Record(main).editor->SetCursor({1, 21});
  // The undo made a new text revision. Waiting until the analysis has completed exactly that
  // revision keeps the next search from working on the renamed text.
  ASSERT_TRUE(TickUntil([&] {
    return Record(main).language.completedRevision == static_cast<int64_t>(Record(main).editor->text_revision);
  }));
  const uint64_t again = service.FindReferences();
  ASSERT_TRUE(TickUntil([&] { return service.references && service.references->requestId == again; }));
  EXPECT_TRUE(service.Rename(again, "sum", false).pending);
  // The answer has to be there before the reconfiguration, or the checks below would not show that
  // a stored answer is dropped.
  ASSERT_TRUE(TickUntil([&] { return service.renameReply.has_value(); }));
  service.SetCompilerConfiguration({"/usr/bin/clangd", "", root.str(), {}}, false);
  // The document leaves clangd's care in a later tick, so the state is examined only after that.
  ASSERT_TRUE(TickUntil([&] { return !Record(main).language.clangdManaged; }));
  EXPECT_EQ(service.renameRequest, 0u);
  EXPECT_EQ(service.renameForReferences, 0u);
  EXPECT_EQ(service.renameNewName, "");
  EXPECT_FALSE(service.renameReply);
}


// The clangd backend's refusals against one real answer, each row on a fresh copy of it: the
// exact message, and no file or document changed.
TEST_F(RenameTest, RenameCompilerRefusalsChangeNoFile) {
  // A second folder beside the workspace, for the rows that need a target or a link outside the
  // root.
  test::TempDir outside;
  test::WriteFile(root / "math.h", "#pragma once\nint add(int a, int b);\n");
  test::WriteFile(root / "main.cpp", "#include \"math.h\"\nint main() { return add(1, 2) + add(3, 4); }\n");
  StartClangd();
  const std::string main = Open(root / "main.cpp");
  ASSERT_TRUE(TickUntil([&] { return test::AnalysedByClangd(Record(main)); })) << service.clangd.statusText;
  Record(main).editor->SetCursor({1, 21});
  ASSERT_TRUE(WaitUntilReferencesReach(root / "math.h"));
  const uint64_t id = service.FindReferences();
  ASSERT_TRUE(TickUntil([&] { return service.references && service.references->requestId == id; }));
  ASSERT_TRUE(service.Rename(id, "sum", false).pending);
  ASSERT_TRUE(TickUntil([&] { return service.renameReply.has_value(); }));
  // A copy, because the rows damage the answer in different ways and the loop starts again from
  // this one.
  const ClangdReply answer = *service.renameReply;
  const std::string header = (root / "math.h").string();
  // The rows fetch the header with `at`, which throws when the entry is missing.
  ASSERT_EQ(answer.files.count(header), 1u);

  // `arrange` may damage the answer, the disk or the service itself. `undo` puts back what would
  // leak into the next row; it stays empty where only the copied answer was changed.
  struct Row {
    const char* name;
    std::function<void(ClangdReply&)> arrange;  // on the stored answer
    std::string message;
    std::function<void()> undo;
  };
  // Filled by one row's `arrange` and read by its `undo`, so it has to live outside both lambdas.
  std::string alias;
  // The rows share one service, so their order counts. The last one edits the source and has no
  // `undo`: the answer is stale from then on, and a row placed after it would meet that refusal
  // instead of its own.
  const std::vector<Row> rows = {
      {"unsupported edit", [](ClangdReply& r) { r.edits.back().newText = "total"; }, "Unsupported compiler rename edit.", {}},
      {"edit past the snapshot", [](ClangdReply& r) { r.edits.back().end = 100000; }, "Unsupported compiler rename edit.",
       {}},
      {"no edits", [](ClangdReply& r) { r.edits.clear(); }, "The server returned no rename edits.", {}},
      {"server error", [](ClangdReply& r) { r.error = "rename failed: no symbol"; }, "rename failed: no symbol", {}},
      {"stale answer", [](ClangdReply& r) { r.stale = true; }, "A document changed. Start Rename again.", {}},
      {"target outside the workspace",
       [&](ClangdReply& r) {
         // The outside file gets the same text as the header, so its contents give no reason to
         // refuse; only its place does.
         test::WriteFile(outside / "math.h", answer.files.at(header).text);
         ClangdFile file = answer.files.at(header);
         file.path = (outside / "math.h").string();
         r.files[file.path] = file;
       },
       "Rename target is outside the workspace: " + (outside / "math.h").string(), {}},
      {"affected buffer closed", [&](ClangdReply& r) { r.files[header].documentKey = "buf:99"; },
       "An affected buffer was closed. Preview again.", {}},
      {"header changed on disk", [&](ClangdReply&) { test::WriteFile(header, "#pragma once\nint add(int, int);\n"); },
       "File changed on disk: " + header,
       [&] { test::WriteFile(header, answer.files.at(header).text); }},
      {"header opened after the answer",
       [&](ClangdReply&) { ASSERT_NE(Open(header), ""); },
       "Open buffer version changed: " + header,
       [&] { service.ForceCloseDocument(service.documents.FindByPath(header)->id); }},
      {"header open through a link",
       [&](ClangdReply&) {
         // The document is opened under the link's path while the answer names the header's own
         // path. Comparing path strings alone would not show that both are one file.
         fs::create_symlink(header, outside / "alias.h");
         alias = Open(outside / "alias.h");
         ASSERT_NE(alias, "");
       },
       "Close alternate paths to the same file: " + header, [&] { service.ForceCloseDocument(alias); }},
      {"open buffer differs from the answer's snapshot",
       [&](ClangdReply& r) { r.files[(root / "main.cpp").string()].text += "// not in the buffer\n"; },
       "Open buffer changed: " + (root / "main.cpp").string(), {}},
      {"reference list cancelled", [&](ClangdReply&) { service.references->cancelled = true; },
       "The symbol request changed. Start Rename again.", [&] { service.references->cancelled = false; }},
      {"source edited after the answer", [&](ClangdReply&) { test::TypeAtEnd(service, Record(main), "\n"); },
       "A document changed. Start Rename again.", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ClangdReply reply = answer;
    row.arrange(reply);
    // Puts the altered answer where clangd's own would be. The request made before the loop was
    // for `sum`, so the apply below uses that name.
    service.renameReply = reply;
    // Taken after `arrange`, since some rows change the header themselves. The comparison covers
    // only what `Rename` does.
    const auto before = FilesBelow(root.path());
    const std::string text = service.DocumentText(main);
    // The rows ask for an apply, not a preview, so a missed check would really write files and
    // show up below.
    const EditorService::RenameResult result = service.Rename(id, "sum", true);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.pending);
    EXPECT_EQ(result.message, row.message);
    EXPECT_EQ(FilesBelow(root.path()), before);
    EXPECT_EQ(service.DocumentText(main), text);
    EXPECT_TRUE(BackupFolders(root.path()).empty());
    // Runs after the checks, as it changes files and documents again. Calling an empty
    // `std::function` would throw, hence the test.
    if (row.undo) row.undo();
  }
}

// A header, its source and a main file calling the function twice; the index and the basic
// analysis serve them (no clangd).
class RenameBasicTest : public RenameTest {
 public:
  // The base part comes first because it connects the registry and the bus. The files are written
  // before `SearchScale` sets the workspace folder, so the first index pass finds them.
  void SetUp() override {
    RenameTest::SetUp();
    fs::create_directories(root / "lib");
    test::WriteFile(root / "lib" / "util.h", "#pragma once\nint scale(int value);\n");
    test::WriteFile(root / "lib" / "util.cpp", "#include \"util.h\"\nint scale(int value) { return value * 2; }\n");
    test::WriteFile(root / "main.cpp", kMain);
    fs::create_directories(outside.path());
  }
  // Opens main.cpp, waits for the index and the analysis and searches the references of the
  // call at the caret; the id of the list, 0 when none arrived.
  uint64_t SearchScale() {
    // The steps build on one another: the folder starts the index, opening starts the analysis,
    // and the search needs both. Tests have to stop on 0, as no list exists then.
    service.SetWorkspaceFolders({root.str()});
    main = Open(root / "main.cpp");
    if (!TickUntil([&] {
          return service.workspaceIndex->Status().ready && !service.workspaceIndex->Status().scanning &&
                 service.DocumentAnalysisStatus(main).ready;
        }))
      return 0;
    // In the line `int result = scale(2);`, indented by two spaces, the name starts at column 15,
    // so column 16 is inside it.
    Record(main).editor->SetCursor({2, 16});
    const uint64_t id = service.FindReferences();
    if (id == 0 || !TickUntil([&] { return service.references && service.references->requestId == id; })) return 0;
    return id;
  }
  // Maps path to contents for the workspace and the folder beside it, so a write through a link
  // leading out is noticed too. The keys are full paths, so `merge`, which skips keys already
  // present, drops nothing.
  std::map<std::string, std::string> AllFiles() {
    std::map<std::string, std::string> files = FilesBelow(root.path());
    files.merge(FilesBelow(outside.path()));
    return files;
  }

  // The local variable `result` has a purpose: it is the name already in use for one of the
  // refusals below.
  static constexpr const char* kMain =
      "#include \"lib/util.h\"\nint main() {\n  int result = scale(2);\n  return scale(result);\n}\n";
  test::TempDir outside;
  // Id of the open main.cpp, empty until `SearchScale` has run.
  std::string main;
};

// Unlike the clangd backend, this one answers a preview in the same call, so nothing is ticked
// between the preview and the apply. Two closed files are written to disk and the open one is
// changed in its editor.
TEST_F(RenameBasicTest, RenamePreviewThenApplyWritesBackupsAndOneUndoRestoresTheDocument) {
  std::vector<nlohmann::json> dirty;
  const EventBus::Subscription subscription =
      bus.Subscribe("editor.dirty_changed", [&](const nlohmann::json& payload) { dirty.push_back(payload); });
  const uint64_t id = SearchScale();
  ASSERT_NE(id, 0u) << service.lastError;
  const auto before = AllFiles();
  const std::string header = (root / "lib" / "util.h").string(), source = (root / "lib" / "util.cpp").string(),
                    mainPath = (root / "main.cpp").string();

  // The old name as the new one is refused before anything else is planned, and the list stays
  // usable for the next call.
  EditorService::RenameResult result = service.Rename(id, "scale", false);
  EXPECT_EQ(result.message, "Choose a different name.");
  result = service.Rename(id, "resize", false);
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_FALSE(result.pending);
  // One declaration in util.h, one definition in util.cpp and two calls in main.cpp.
  EXPECT_EQ(result.occurrences, 4u);
  // Sorted by the whole path: lib/util.cpp, lib/util.h, main.cpp.
  EXPECT_EQ(result.files, (std::vector<std::string>{source, header, mainPath}));
  EXPECT_TRUE(result.backup.empty());
  EXPECT_EQ(AllFiles(), before);  // a preview writes nothing
  EXPECT_TRUE(BackupFolders(root.path()).empty());

  result = service.Rename(id, "resize", true);
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.occurrences, 4u);
  EXPECT_EQ(test::ReadFile(header), "#pragma once\nint resize(int value);\n");
  EXPECT_EQ(test::ReadFile(source), "#include \"util.h\"\nint resize(int value) { return value * 2; }\n");
  EXPECT_EQ(test::ReadFile(mainPath), kMain);  // open: renamed in the editor, not yet saved
  EXPECT_EQ(service.DocumentText(main),
            "#include \"lib/util.h\"\nint main() {\n  int result = resize(2);\n  return resize(result);\n}\n");
  EXPECT_TRUE(Record(main).dirty);
  // Two occurrences changed in the document but it turned dirty once, so one event is expected.
  // The preview must not have sent any.
  ASSERT_EQ(dirty.size(), 1u);
  EXPECT_EQ(dirty[0], (nlohmann::json{{"id", main}, {"path", mainPath}, {"dirty", true}}));
  const std::vector<fs::path> backups = BackupFolders(root.path());
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(fs::path(result.backup), backups[0]);
  const nlohmann::json manifest = nlohmann::json::parse(test::ReadFile(backups[0] / "manifest.json"));
  // Three files were affected but only the two closed ones were overwritten, so main.cpp has no
  // entry.
  ASSERT_EQ(manifest.size(), 2u);
  EXPECT_EQ(manifest[0]["file"], source);
  // `original` names a file inside the backup folder holding the bytes from before the rename.
  EXPECT_EQ(test::ReadFile(backups[0] / manifest[0]["original"].get<std::string>()), before.at(source));
  EXPECT_FALSE(service.references);

  // The list ended with the apply; one undo gives the document its old text back.
  EXPECT_EQ(service.Rename(id, "resize", true).message,
            "Reference search is pending, stale or partial. Save files and search again.");
  // The undo is checked for the open document only; the closed files have their old text in the
  // backup.
  service.EditUndo();
  EXPECT_EQ(service.DocumentText(main), kMain);
  EXPECT_FALSE(Record(main).dirty);
}

// Every refusal of the basic backend, each on a fresh workspace: the exact message, and every
// file of the workspace and beside it byte for byte as before the call.
TEST(RenameBasicRefusals, EachNamesItsReasonAndChangesNoFile) {
  // The table is built before any workspace exists, so `arrange` and `message` receive the fixture
  // as a parameter and work out paths when the row runs.
  struct Row {
    const char* name;
    std::function<void(RenameBasicTest&, uint64_t)> arrange;  // after the list arrived
    std::string newName;
    bool apply;
    std::function<std::string(RenameBasicTest&)> message;
  };
  const auto path = [](RenameBasicTest& t, const char* name) { return (t.root / name).string(); };
  // Where several files would be refused, the message names the first in path order, so the
  // keyword row expects lib/util.cpp. The row order does not matter, because the workspaces are
  // not shared.
  const std::vector<Row> rows = {
      {"dirty file",
       [](RenameBasicTest& t, uint64_t) {
         const std::string header = t.Open(t.root / "lib/util.h");
         test::TypeAtEnd(t.service, t.Record(header), "// edited\n");
       },
       "resize", false,
       [&](RenameBasicTest& t) { return "Save edited files before renaming: " + path(t, "lib/util.h"); }},
      {"same file through a symbolic link",
       [](RenameBasicTest& t, uint64_t) {
         // The header's own path is not open here; only the link is. The expected message still
         // names the path from the reference list.
         fs::create_symlink(t.root / "lib/util.h", t.outside / "alias.h");
         ASSERT_NE(t.Open(t.outside / "alias.h"), "");
       },
       "resize", false,
       [&](RenameBasicTest& t) {
         return "Close alternate paths to the same file before renaming: " + path(t, "lib/util.h");
       }},
      {"same file through a hard link",
       [](RenameBasicTest& t, uint64_t) {
         // A hard link has no target to resolve: both names are equal entries for one file.
         // Resolving paths is not enough here; the files' identity has to be compared.
         fs::create_hard_link(t.root / "lib/util.cpp", t.outside / "hard.cpp");
         ASSERT_NE(t.Open(t.outside / "hard.cpp"), "");
       },
       "resize", false,
       [&](RenameBasicTest& t) {
         return "Close alternate paths to the same file before renaming: " + path(t, "lib/util.cpp");
       }},
      {"new name already present", nullptr, "result", false,
       [&](RenameBasicTest& t) { return "The new name already occurs in an affected file: " + path(t, "main.cpp"); }},
      {"a keyword", nullptr, "return", false,
       [&](RenameBasicTest& t) {
         return "The new name is reserved or the file language is unavailable: " + path(t, "lib/util.cpp");
       }},
      {"file outside the root",
       // A list naming a file beside the workspace, as one through an SDK header would.
       [](RenameBasicTest& t, uint64_t) {
         test::WriteFile(t.outside / "sdk.h", "int scale(int value);\n");
         // Bytes 4 up to 9 of `int scale(int value);` are exactly `scale`, so the entry is valid
         // in itself and only its location is refused.
         t.service.references->entries.push_back({(t.outside / "sdk.h").string(), "int scale(int value);", 4, 9, 0});
       },
       "resize", false, [](RenameBasicTest&) { return "External SDK declarations are read-only to workspace rename."; }},
      {"change on disk between preview and apply",
       [](RenameBasicTest& t, uint64_t id) {
         // The preview has to pass first. Otherwise the refusal could come from something other
         // than the write that follows.
         const EditorService::RenameResult preview = t.service.Rename(id, "resize", false);
         ASSERT_TRUE(preview.ok) << preview.message;
         // Only the digit differs, so the file keeps its length and a comparison of sizes would
         // not notice the change.
         test::WriteFile(t.root / "lib/util.cpp", "#include \"util.h\"\nint scale(int value) { return value * 3; }\n");
       },
       "resize", true, [&](RenameBasicTest& t) { return "File changed on disk: " + path(t, "lib/util.cpp"); }},
      {"a 129-byte name", nullptr, std::string(129, 'n'), true,
       [](RenameBasicTest&) { return "Use an ASCII identifier of 1-128 characters."; }},
      {"a linked folder leading out, swapped in after indexing",
       [](RenameBasicTest& t, uint64_t id) {
         // The folder moves out and a link takes its place, so the old paths still lead to the
         // same bytes. The apply has to look at the path itself, or it would write outside the
         // workspace.
         fs::rename(t.root / "lib", t.outside / "lib");
         fs::create_directory_symlink(t.outside / "lib", t.root / "lib");
         // Through the link the files still hold the indexed bytes: the preview passes.
         const EditorService::RenameResult preview = t.service.Rename(id, "resize", false);
         ASSERT_TRUE(preview.ok) << preview.message;
       },
       "resize", true, [&](RenameBasicTest& t) { return "File changed or is linked: " + path(t, "lib/util.cpp"); }},
      {"source edited after the search", [](RenameBasicTest& t, uint64_t) { test::TypeAtEnd(t.service, t.Record(t.main), "\n"); },
       "resize", false, [](RenameBasicTest&) { return "The source or index changed. Search again."; }},
      {"index still scanning for a qualified symbol",
       [](RenameBasicTest& t, uint64_t) {
         // A pass that runs until the index goes away.
         t.service.workspaceIndex->SetPassHookForTesting([](IndexPassWork& work) {
           while (!work.cancel()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
         });
         t.service.workspaceIndex->RequestRescan();
         // The rescan starts in the background. Without this wait the rename could run before the
         // index reports that it is scanning.
         ASSERT_TRUE(test::WaitFor([&] { return t.service.workspaceIndex->Status().scanning; }));
         // The refusal is expected for a qualified symbol, so the list's symbol is given such a
         // name by hand.
         t.service.references->symbol.qualified_name = "tools::scale";
       },
       "resize", false, [](RenameBasicTest&) { return "Wait for a complete workspace index, then search again."; }},
      {"no references", [](RenameBasicTest& t, uint64_t) { t.service.references->entries.clear(); }, "resize", false,
       [](RenameBasicTest&) { return "No known references to rename."; }},
      {"a file the index does not hold",
       [](RenameBasicTest& t, uint64_t) {
         // Written after the index finished. With no directory watcher in these cases, the index
         // does not learn of the file, though the list names it.
         test::WriteFile(t.root / "extra.cpp", "int scale;\n");
         t.service.references->entries.push_back({(t.root / "extra.cpp").string(), "int scale;", 4, 9, 0});
       },
       "resize", false, [&](RenameBasicTest& t) { return "Missing or oversized index entry: " + path(t, "extra.cpp"); }},
      {"an indexed file that cannot be read",
       [](RenameBasicTest& t, uint64_t) {
         // A folder under the file's name makes reading fail whatever rights the test runs with,
         // which removing permissions would not do for root.
         fs::remove(t.root / "lib/util.h");
         fs::create_directory(t.root / "lib/util.h");
       },
       "resize", false, [&](RenameBasicTest& t) { return "Cannot read unchanged source: " + path(t, "lib/util.h"); }},
      {"the searched file cannot be read",
       [](RenameBasicTest& t, uint64_t) {
         fs::remove(t.root / "main.cpp");
         fs::create_directory(t.root / "main.cpp");
       },
       "resize", false, [&](RenameBasicTest& t) { return "Cannot read saved source: " + path(t, "main.cpp"); }},
      {"the searched file changed on disk",
       [](RenameBasicTest& t, uint64_t) { test::WriteFile(t.root / "main.cpp", std::string(RenameBasicTest::kMain) + "// later\n"); },
       "resize", false,
       [&](RenameBasicTest& t) { return "Source changed on disk. Reload and search again: " + path(t, "main.cpp"); }},
      {"an open buffer differing from its indexed file",
       [](RenameBasicTest& t, uint64_t) {
         const std::string header = t.Open(t.root / "lib/util.h");
         ASSERT_TRUE(t.service.SetDocumentText(header, "#pragma once\nint scale(int v);\n"));
         // With the dirty mark cleared, the refusal for edited files cannot come first, and the
         // comparison of the buffer with the indexed text is reached.
         t.Record(header).dirty = false;
       },
       "resize", false,
       [&](RenameBasicTest& t) { return "Open buffer differs from the indexed file: " + path(t, "lib/util.h"); }},
      {"reference bytes moved",
       [](RenameBasicTest& t, uint64_t) {
         // Moving only the start by one makes the range cover `cale` instead of `scale`, so the
         // bytes no longer match the symbol.
         for (ReferenceEntry& entry : t.service.references->entries)
           if (entry.file == (t.root / "main.cpp").string()) ++entry.begin;
       },
       "resize", false, [&](RenameBasicTest& t) { return "Reference bytes changed: " + path(t, "main.cpp"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // gtest does not run this fixture, so the row creates it and calls `SetUp` itself. The empty
    // `TestBody` is needed because the base leaves it pure virtual. A new object per row gives a
    // new service and new folders.
    struct Case : RenameBasicTest {
      void TestBody() override {}
    } t;
    // Without the directory watcher a change on disk meets the rename's own checks instead
    // of a rescan that is still running.
    t.service.workspaceIndex = std::make_unique<WorkspaceIndex>(1);
    t.SetUp();
    const uint64_t id = t.SearchScale();
    ASSERT_NE(id, 0u) << t.service.lastError;
    // An ASSERT that fails inside `arrange` returns from that lambda only: the failure is recorded
    // and the loop goes on to the rename.
    if (row.arrange) row.arrange(t, id);
    // Taken after `arrange`, whose own changes to the disk are part of the setting and not of the
    // rename.
    const auto before = t.AllFiles();
    // The texts of all open documents in the service's order, compared below with a second pass.
    // An edit to a buffer would not show in the files.
    const std::vector<std::string> texts = [&] {
      std::vector<std::string> out;
      for (auto& record : t.service.documents) out.push_back(t.service.DocumentText(record->id));
      return out;
    }();
    const EditorService::RenameResult result = t.service.Rename(id, row.newName, row.apply);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.pending);
    EXPECT_EQ(result.message, row.message(t));
    // Some rows had a successful preview just before, so this also shows that a refusal does not
    // carry over its count.
    EXPECT_EQ(result.occurrences, 0u);
    EXPECT_EQ(t.AllFiles(), before);
    std::vector<std::string> after;
    for (auto& record : t.service.documents) after.push_back(t.service.DocumentText(record->id));
    EXPECT_EQ(after, texts);
    EXPECT_TRUE(t.service.references);  // a refusal keeps the list
  }
}

// Refusals that depend on what the files held when they were indexed: each workspace is
// written before the search, then the rename names the file and changes nothing.
TEST(RenameBasicRefusals, IncludedDeclarationsAndBinaryFilesAreRefusedFromTheIndexedText) {
  // `file` is what the row rewrites and `named` is what the message blames. They differ in the
  // first row: lib/util.h declares `limit`, but the conflict is reported for lib/util.cpp, which
  // includes it.
  const struct {
    const char* name;
    const char* file;  // below the root, rewritten before indexing
    // A `std::string` because one row holds a NUL byte, at which a plain C string would end. That
    // row joins the byte in as a single `char` for the same reason.
    std::string text;
    const char* newName;
    const char* message;  // followed by the path of `named`
    const char* named;
  } rows[] = {
      {"a header the source includes declares the new name", "lib/util.h",
       "#pragma once\nint scale(int value);\nint limit;\n", "limit",
       "The new name conflicts with an included declaration: ", "lib/util.cpp"},
      {"a NUL byte in an affected file", "lib/util.cpp",
       std::string("#include \"util.h\"\n// ") + '\0' + " stray byte\nint scale(int value) { return value * 2; }\n",
       "resize", "Binary source cannot be renamed: ", "lib/util.cpp"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    struct Case : RenameBasicTest {
      void TestBody() override {}
    } t;
    t.service.workspaceIndex = std::make_unique<WorkspaceIndex>(1);
    t.SetUp();
    test::WriteFile(t.root / "lib/util.cpp", "#include \"util.h\"\nint scale(int value) { return value * 2; }\n");
    // This has to come after `SetUp`, which would overwrite the file, and before `SearchScale`,
    // which has it indexed.
    test::WriteFile(t.root / row.file, row.text);
    const uint64_t id = t.SearchScale();
    ASSERT_NE(id, 0u) << t.service.lastError;
    const auto before = t.AllFiles();
    const std::string text = t.service.DocumentText(t.main);
    // The apply follows a refused preview and still gets the same message, so these checks do not
    // depend on which of the two is asked for.
    for (const bool apply : {false, true}) {
      const EditorService::RenameResult result = t.service.Rename(id, row.newName, apply);
      EXPECT_FALSE(result.ok);
      EXPECT_FALSE(result.pending);
      EXPECT_EQ(result.message, row.message + (t.root / row.named).string());
      EXPECT_EQ(result.occurrences, 0u);
      EXPECT_TRUE(result.backup.empty());
    }
    EXPECT_EQ(t.AllFiles(), before);
    EXPECT_EQ(t.service.DocumentText(t.main), text);
    // The list survives both refusals and no backup folder is left behind, so the user could go on
    // with another name.
    EXPECT_TRUE(BackupFolders(t.root.path()).empty());
    EXPECT_TRUE(t.service.references);
  }
}

}  // namespace
}  // namespace drelk
