// drelk.editor's symbol navigation over a real editor service on a git repository made with
// the git CLI: the symbol under the caret, go to definition and declaration, reference searches
// read and followed entry by entry, with a real clangd and with the basic analysis.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "editor/LanguageFixtures.h"
#include "lua/api/EditorFamilyFixture.h"
#include "support/GitFixture.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

constexpr const char* kHeader = "#pragma once\nint add(int a, int b);\n";
constexpr const char* kSource = "#include \"math.h\"\nint add(int a, int b) { return a + b; }\n";
// The first line has 18 bytes with its line end and the first call of add starts at column 20, so
// the name covers 38 to 41. Column 12 is the space after the brace, used as a spot without a
// symbol. Changing this text moves all of these.
constexpr const char* kMain = "#include \"math.h\"\nint main() { return add(1, 2) + add(3, 4); }\n";

// C and C++ come from plug-ins; this is how one registers them.
constexpr const char* kRegisterCpp = R"(
  for _, key in ipairs({ 'cpp', 'h' }) do
    assert(drelk.editor.register_language(key, {
      name = 'C++', lexer = 'c_like', line_comment = '//', block_comment = { '/*', '*/' },
      keywords = { 'int', 'return', 'inline', 'struct', 'namespace', 'const', 'void' },
      symbols = { builtin_types = { 'int', 'char', 'void', 'bool' },
                  type_declarations = { 'class', 'struct', 'union', 'enum' } } }))
  end
)";

class ApiEditorNavigation : public test::EditorFamilyFixture {
 protected:
  void SetUp() override {
    ws = git.Init("W");
    test::WriteFile(ws / "math.h", kHeader);
    test::WriteFile(ws / "math.cpp", kSource);
    test::WriteFile(ws / "main.cpp", kMain);
    // The index keeps its snapshot in the workspace's .drelk folder.
    test::WriteFile(ws / ".gitignore", ".drelk/\n.cache/\n");
    host->lua.view()["W"] = ws.string();
    // The languages have to be known before a test opens a file, since no C++ language comes built
    // in.
    Run(kRegisterCpp);
  }
  // Sets the state that Porcelain and DiffLines compare with. Without it the sources would be
  // listed as untracked and git diff would not show changes to them.
  void Commit() {
    git.Git(ws, {"add", "-A"});
    git.Git(ws, {"commit", "-q", "-m", "Sources"});
  }
  // Call it before Commit, so that the compile commands are part of the commit and do not show up
  // as a change, and before the first document is opened.
  void UseClangd(bool backgroundIndex = false) {
    test::WriteCompileCommands(ws, {"main.cpp", "math.cpp"});
    // Without the background index clangd knows the open documents across files; with it,
    // the sources of the compile commands too (its cache folder is ignored by git).
    service.SetCompilerConfiguration(
        {"/usr/bin/clangd", "", ws.string(), {backgroundIndex ? "--background-index" : "--background-index=false"}},
        true);
  }
  bool TickUntil(const std::function<bool()>& done, int seconds = 60) {
    return test::TickUntil(service, done, seconds);
  }
  // The value of a Lua expression as a boolean; false when it raises.
  bool Holds(const std::string& expression) {
    // The text has to be an expression, since return is put in front of it; statements need a
    // function around them, as in SearchUntilFiles. An error comes back as an invalid result and
    // is not thrown, so the helper can be polled while a value does not exist yet.
    auto result = host->lua.view().safe_script("return " + expression, sol::script_pass_on_error);
    return result.valid() && result.get<bool>();
  }
  // For a document run by clangd the ready flag is not enough: the completed revision must also
  // equal the revision of the text in the editor, or the answer could belong to an older text. A
  // document that is not open counts as not analysed.
  bool Analysed(const std::string& id) {
    DocumentRecord* record = service.documents.FindById(id);
    return record && service.DocumentAnalysisStatus(id).ready &&
           (!record->language.clangdManaged ||
            record->language.completedRevision == static_cast<int64_t>(record->editor->text_revision));
  }
  // Uses EXPECT because a gtest ASSERT cannot leave a function that returns a value. After a
  // timeout the id is still returned and the test goes on, marked as failed.
  std::string OpenAnalysed(const std::string& name) {
    const std::string id = service.OpenDocument((ws / name).string(), false);
    EXPECT_TRUE(TickUntil([&] { return Analysed(id); })) << name << ": " << service.clangd.statusText;
    return id;
  }
  // MAIN: main.cpp open and analysed, its caret on the first call of add.
  void OpenMainOnAdd() {
    // Column 21 lies inside the name, which spans 20 to 23, so this also tests that the caret need
    // not stand at its start.
    host->lua.view()["MAIN"] = OpenAnalysed("main.cpp");
    Run("assert(drelk.editor.reveal_location({ buffer = MAIN, path = '', line = 1, column = 21 }))");
  }
  // Go to definition from the first call of add in MAIN, accepted; the answer comes later.
  void GoToDefinitionFromAdd() {
    // The jump before this one has made another document active, so MAIN and the caret are set
    // again first. The true result only says that the request was accepted; callers wait for the
    // pending request to end.
    Run(R"(
      assert(drelk.editor.set_active(MAIN))
      assert(drelk.editor.reveal_location({ buffer = MAIN, path = '', line = 1, column = 21 }))
      local ok, why = drelk.editor.goto_definition()
      eq(ok, true, why); eq(why, '')
    )");
  }
  // The editor shows line 1 of `name` in the workspace.
  bool ShowsLineOneOf(const std::string& name) {
    return Holds("drelk.editor.location().path == W .. '/" + name + "' and drelk.editor.location().line == 1");
  }
  // An empty string means that no tracked file differs from the commit and no new one appeared
  // outside the ignored folders.
  std::string Porcelain() { return git.Git(ws, {"status", "--porcelain"}); }
  // Searches from the caret until the list covers `files` files (an index still filling
  // answers with fewer); the id of that search in REFS.
  bool SearchUntilFiles(std::size_t files, int seconds = 90) {
    // Each round starts a new search, updates the service until its list arrives and counts the
    // distinct files in it. Several entries of one file count once: two calls in main.cpp are one
    // file. REFS is overwritten in each round, so after success it names the search whose list is
    // current.
    return test::WaitFor(
        [&] {
          // An id of 0 means that no search was started, for instance because nothing resolves at
          // the caret yet; the round is then repeated.
          if (!Holds("(function() REFS = drelk.editor.find_references(); return REFS > 0 end)()")) return false;
          if (!TickUntil([&] { return Holds("drelk.editor.references() ~= nil"); })) return false;
          std::set<std::string> seen;
          for (const ReferenceEntry& entry : service.references->entries) seen.insert(entry.file);
          if (seen.size() >= files) return true;
          // The condition is never true, so this is a pause of one second in which the service
          // goes on updating and the index can fill.
          TickUntil([] { return false; }, 1);
          return false;
        },
        seconds);
  }
  // The contents of the files in the backup folder named by BACKUP.
  std::multiset<std::string> BackupCopies() {
    // A multiset compares contents alone, whatever the copies are called and in whatever order the
    // folder lists them, and it still notices a file that was copied twice. BACKUP must have been
    // set by a script before. The manifest is left out because it is not a copy of a source.
    std::multiset<std::string> copies;
    const fs::path backup = host->lua.view()["BACKUP"].get<std::string>();
    for (const auto& entry : fs::recursive_directory_iterator(backup))
      if (entry.is_regular_file() && entry.path().filename() != "manifest.json")
        copies.insert(test::ReadFile(entry.path()));
    return copies;
  }
  // With -U0 git prints no context, so after dropping the file headers and the hunk lines just the
  // removed and added lines remain, in git's path order. A removed line that itself began with two
  // dashes would be dropped as a header; these sources have none.
  std::string DiffLines() {
    std::string lines;
    std::istringstream diff(git.Git(ws, {"diff", "-U0"}));
    for (std::string line; std::getline(diff, line);)
      if (!line.empty() && (line[0] == '-' || line[0] == '+') && line.rfind("---", 0) != 0 && line.rfind("+++", 0) != 0)
        lines += line + "\n";
    return lines;
  }

  test::GitFixture git;
  fs::path ws;
};

TEST_F(ApiEditorNavigation, WithoutADocumentEverythingIsAValue) {
  // Missing things are told by values: nil, 0, false, or false with a reason. A script can call
  // these functions at any time without guarding them.
  Run(R"(
    for _, name in ipairs({ 'symbol_at', 'goto_definition', 'goto_declaration', 'find_references', 'references',
                            'goto_reference', 'preview_rename', 'apply_rename' }) do
      eq(type(drelk.editor[name]), 'function', name)
    end
    eq(drelk.editor.references(), nil, 'references before a search')
    eq(drelk.editor.find_references(), 0, 'no active document')
    local ok, why = drelk.editor.goto_definition()
    eq(ok, false); eq(why, 'No active text document.')
    ok, why = drelk.editor.goto_declaration()
    eq(ok, false); eq(why, 'No active text document.')
    eq(drelk.editor.symbol_at(), nil, 'no active document')
    eq(drelk.editor.symbol_at(42), nil, 'a number means the active document')
    eq(drelk.editor.goto_reference(1, 1), false)
  )");
  // Wrong argument types are the other side of that rule: a string or boolean where a number
  // belongs, or a missing index, raises an error, while a number that names nothing only gives
  // false.
  for (const char* call : {"drelk.editor.goto_reference('1', 1)", "drelk.editor.goto_reference(1)",
                           "drelk.editor.goto_reference(1, true)"})
    EXPECT_FALSE(host->Fails(call).empty()) << call;
}

TEST_F(ApiEditorNavigation, ClangdNavigatesAndFollowsReferencesEntryByEntry) {
  // The background index is off here, so clangd sees across files just what is open. That is why
  // the header and the source are opened before main.cpp; opened last, main.cpp is also the active
  // document.
  UseClangd();
  Commit();
  service.SetWorkspaceFolders({ws.string()});
  OpenAnalysed("math.h");
  OpenAnalysed("math.cpp");
  const std::string main = OpenAnalysed("main.cpp");
  // Guards the rest of the test: if the basic analysis had taken the document, the checks below
  // would test the wrong backend.
  ASSERT_TRUE(service.documents.FindById(main)->language.clangdManaged);
  host->lua.view()["MAIN"] = main;

  // The first call of add: line 1, column 20 to 23.
  Run(R"(
    assert(drelk.editor.reveal_location({ buffer = MAIN, path = '', line = 1, column = 21 }))
    local s = assert(drelk.editor.symbol_at())
    eq(s.name, 'add'); eq(s.kind, 'function'); eq(s.file, W .. '/main.cpp')
    eq(s.begin, 38); eq(s['end'], 41)
    eq(type(s.container), 'string'); eq(type(s.qualified_name), 'string')
    local same = assert(drelk.editor.symbol_at(MAIN))
    eq(same.begin, 38)
    eq(drelk.editor.symbol_at('buf:999'), nil, 'no such document')
    assert(drelk.editor.reveal_location({ buffer = MAIN, path = '', line = 1, column = 12 }))
    eq(drelk.editor.symbol_at(), nil, 'white space')
    assert(drelk.editor.reveal_location({ buffer = MAIN, path = '', line = 1, column = 21 }))
    local ok, why = drelk.editor.goto_declaration()
    eq(ok, true); eq(why, '')
  )");
  // The Lua call returned when the request was accepted; a request id of 0 means that none is
  // outstanding any more.
  ASSERT_TRUE(TickUntil([&] { return service.definitionRequest == 0; }));
  EXPECT_TRUE(ShowsLineOneOf("math.h")) << service.clangdNavigationStatus;
  GoToDefinitionFromAdd();
  ASSERT_TRUE(TickUntil([&] { return service.definitionRequest == 0; }));
  EXPECT_TRUE(ShowsLineOneOf("math.cpp")) << service.clangdNavigationStatus;

  // The id is given out at once and the list comes later. Until then references() has to be nil,
  // so a script cannot take an earlier list for the new one.
  Run(R"(
    assert(drelk.editor.set_active(MAIN))
    assert(drelk.editor.reveal_location({ buffer = MAIN, path = '', line = 1, column = 21 }))
    FIRST = drelk.editor.find_references()
    assert(FIRST >= 1)
    eq(drelk.editor.references(), nil, 'until the list arrives')
  )");
  ASSERT_TRUE(TickUntil([&] { return Holds("drelk.editor.references() ~= nil"); }));
  // Indexes count from 1 and are taken up to 10000, so 10001 is out of range while 10000 is merely
  // past this list of four; both give false. Offsets are from 0 with an exclusive end: 38 to 41
  // becomes sub(39, 41) in Lua and yields 'add'. Anchor and caret go through min and max because
  // the selection may run either way. Once a second search has started, the id of the first is
  // refused, even though the new list has not arrived.
  Run(R"(
    local r = drelk.editor.references()
    eq(r.request_id, FIRST); eq(r.cancelled, false); eq(r.limited, false)
    local where = {}
    for i, ref in ipairs(r.references) do
      eq(ref['end'] - ref.begin, 3, 'entry ' .. i)
      where[#where + 1] = ref.file:match('[^/]+$') .. ':' .. ref.line
    end
    table.sort(where)
    -- The two calls, the definition and the declaration.
    eq(table.concat(where, ' '), 'main.cpp:1 main.cpp:1 math.cpp:1 math.h:1')
    for _, bad in ipairs({ 0, 10001, 1.5, -1, 0 / 0, math.huge }) do
      eq(drelk.editor.goto_reference(FIRST, bad), false, 'index ' .. tostring(bad))
    end
    eq(drelk.editor.active(), MAIN, 'refused indexes leave the editor alone')
    eq(drelk.editor.goto_reference(FIRST, 10000), false, 'past the list')
    for _, bad in ipairs({ 0, 2 ^ 53, 1.5, FIRST + 1 }) do
      eq(drelk.editor.goto_reference(bad, 1), false, 'id ' .. tostring(bad))
    end
    -- Every entry opens where the list says, its text selected.
    for i, ref in ipairs(r.references) do
      eq(drelk.editor.goto_reference(FIRST, i), true, 'entry ' .. i)
      local snap = drelk.editor.edit_snapshot()
      eq(drelk.editor.location().path, ref.file, 'file of entry ' .. i)
      eq(math.min(snap.anchor, snap.caret), ref.begin, 'begin of entry ' .. i)
      eq(math.max(snap.anchor, snap.caret), ref['end'], 'end of entry ' .. i)
      eq(snap.text:sub(ref.begin + 1, ref['end']), 'add')
      assert(ref.line_text:find('add', 1, true), ref.line_text)
    end
    -- A second search takes the next id; the first one no longer opens.
    assert(drelk.editor.set_active(MAIN))
    assert(drelk.editor.reveal_location({ buffer = MAIN, path = '', line = 1, column = 21 }))
    SECOND = drelk.editor.find_references()
    assert(SECOND > FIRST, 'a larger id')
    eq(drelk.editor.goto_reference(FIRST, 1), false, 'the first id after the second search')
  )");
  ASSERT_TRUE(TickUntil([&] { return Holds("drelk.editor.references() ~= nil"); }));
  // The new id opens its entries, while the old one stays refused now that a list is there again.
  EXPECT_TRUE(Holds("drelk.editor.references().request_id == SECOND and drelk.editor.goto_reference(SECOND, 1)"));
  EXPECT_TRUE(Holds("drelk.editor.goto_reference(FIRST, 1) == false"));
  // Searching and jumping must leave the working tree as it was committed.
  EXPECT_EQ(Porcelain(), "");
}

TEST_F(ApiEditorNavigation, BasicAnalysisGoesFromTheSourceToItsHeader) {
  Commit();
  service.SetWorkspaceFolders({ws.string()});
  // The symbols of files that are not open come from the workspace index, so it must be complete
  // before anything is resolved across files.
  ASSERT_TRUE(TickUntil([&] { return service.workspaceIndex->Status().ready; }));
  const std::string main = OpenAnalysed("main.cpp");
  ASSERT_FALSE(service.documents.FindById(main)->language.clangdManaged);
  host->lua.view()["MAIN"] = main;
  // Unlike clangd, which reports the symbol in main.cpp at the caret, the basic analysis answers
  // with the place in math.h where add is declared.
  Run(R"(
    assert(drelk.editor.reveal_location({ buffer = MAIN, path = '', line = 1, column = 21 }))
    local s = assert(drelk.editor.symbol_at())
    eq(s.name, 'add'); eq(s.kind, 'function'); eq(s.qualified_name, 'add')
    eq(s.file, W .. '/math.h', 'declared in the header')
    assert(drelk.editor.reveal_location({ buffer = MAIN, path = '', line = 1, column = 12 }))
    eq(drelk.editor.symbol_at(), nil, 'white space')
    eq(drelk.editor.find_references(), 0, 'nothing resolves on white space')
    assert(drelk.editor.reveal_location({ buffer = MAIN, path = '', line = 1, column = 21 }))
    local ok, why = drelk.editor.goto_declaration()
    eq(ok, true, why); eq(why, '')
  )");
  // Basic navigation has its own pending state and status text, apart from the definitionRequest
  // used for clangd. Waiting for the wrong one would end at once.
  ASSERT_TRUE(TickUntil([&] { return !service.pendingNavigation; }));
  EXPECT_TRUE(ShowsLineOneOf("math.h")) << service.navigationStatus;
  GoToDefinitionFromAdd();
  ASSERT_TRUE(TickUntil([&] { return !service.pendingNavigation; }));
  EXPECT_TRUE(ShowsLineOneOf("math.cpp")) << service.navigationStatus;

  // A plain-text document has no navigation.
  test::WriteFile(ws / "notes.txt", "add\n");
  Run(R"(
    assert(drelk.editor.open(W .. '/notes.txt'))
    local ok, why = drelk.editor.goto_definition()
    eq(ok, false); eq(why, 'Symbol navigation is unavailable for this document.')
  )");
}

// The removed and added lines of renaming add to sum in the three files.
constexpr const char* kRenamedLines =
    "-int main() { return add(1, 2) + add(3, 4); }\n"
    "+int main() { return sum(1, 2) + sum(3, 4); }\n"
    "-int add(int a, int b) { return a + b; }\n"
    "+int sum(int a, int b) { return a + b; }\n"
    "-int add(int a, int b);\n"
    "+int sum(int a, int b);\n";

// Every refused rename shape for the reference list with id REFS.
constexpr const char* kRenameRules = R"(
  local function refused(result, message, label)
    eq(result.ok, false, label); eq(result.pending, false, label); eq(result.message, message, label)
    eq(result.occurrences, 0, label); eq(#result.files, 0, label); eq(result.backup, '', label)
  end
  for _, bad in ipairs({ 0, 2 ^ 53, 1.5, -1, 0 / 0, math.huge }) do
    refused(drelk.editor.preview_rename(bad, 'sum'), 'Invalid reference request.', 'id ' .. tostring(bad))
    refused(drelk.editor.apply_rename(bad, 'sum'), 'Invalid reference request.', 'apply id ' .. tostring(bad))
  end
  for _, bad in ipairs({ '', '1sum', 's\195\188m', 'a-b', 'a b', string.rep('a', 129) }) do
    refused(drelk.editor.preview_rename(REFS, bad), 'Use an ASCII identifier of 1-128 characters.', 'name ' .. bad)
  end
)";

TEST_F(ApiEditorNavigation, ClangdRenamePreviewsWithoutWritingAndAppliesWithBackups) {
  // Only main.cpp gets opened in this test, so the background index has to supply the uses in
  // math.cpp and math.h.
  UseClangd(true);
  Commit();
  service.SetWorkspaceFolders({ws.string()});
  OpenMainOnAdd();
  // A list made while the index is still filling could miss a file, and the rename would then be
  // incomplete. All three files are required first.
  ASSERT_TRUE(SearchUntilFiles(3)) << service.clangd.statusText;
  // These refusals need REFS from a finished search. Besides the message they check that a refused
  // result has no files, no occurrences and no backup.
  Run(kRenameRules);
  for (const char* call : {"drelk.editor.preview_rename('1', 'sum')", "drelk.editor.preview_rename(1, 5)",
                           "drelk.editor.apply_rename(1)"})
    EXPECT_FALSE(host->Fails(call).empty()) << call;

  // The preview is answered by clangd in a later frame.
  Run(R"(
    local first = drelk.editor.preview_rename(REFS, 'sum')
    eq(first.pending, true); eq(first.ok, false)
  )");
  // Asking again with the same id and name fetches the answer to the first request, so the call
  // itself can serve as the poll.
  ASSERT_TRUE(TickUntil([&] { return Holds("drelk.editor.preview_rename(REFS, 'sum').pending == false"); }));
  Run(R"(
    local preview = drelk.editor.preview_rename(REFS, 'sum')
    eq(preview.ok, true, preview.message); eq(preview.occurrences, 4); eq(preview.backup, '')
    local names = {}
    for _, file in ipairs(preview.files) do names[#names + 1] = file:sub(#W + 2) end
    table.sort(names)
    eq(table.concat(names, ' '), 'main.cpp math.cpp math.h')
  )");
  EXPECT_EQ(Porcelain(), "");

  // The folder name after W is 22 bytes long, hence the sub. main.cpp is open, so the rename
  // changes its buffer and only the save writes it; the other two files are not open and are
  // written on disk.
  Run(R"(
    local applied = drelk.editor.apply_rename(REFS, 'sum')
    eq(applied.ok, true, applied.message); eq(applied.pending, false); eq(applied.occurrences, 4)
    eq(applied.backup:sub(1, #W + 22), W .. '/.drelk/rename-backup/', applied.backup)
    BACKUP = applied.backup
    eq(#applied.files, 3)
    -- The open document took the new text as an edit; saving writes it.
    assert(drelk.editor.get_text(MAIN):find('sum(1, 2) + sum(3, 4)', 1, true))
    assert(drelk.editor.save(MAIN))
  )");
  // Saving main.cpp first matters here, as git sees only what is on disk. The expected lines are
  // in path order: main.cpp, math.cpp, math.h.
  EXPECT_EQ(DiffLines(), std::string(kRenamedLines));
  // The files written from disk were copied first.
  EXPECT_EQ(BackupCopies(), (std::multiset<std::string>{kHeader, kSource}));
  // The list the rename used is gone.
  EXPECT_TRUE(Holds("drelk.editor.preview_rename(REFS, 'total').ok == false"));
}

TEST_F(ApiEditorNavigation, AnEditAfterTheClangdSearchRefusesTheRename) {
  UseClangd();
  Commit();
  service.SetWorkspaceFolders({ws.string()});
  OpenMainOnAdd();
  // One file is enough: this test needs a valid list that it can make outdated, not a complete
  // one.
  ASSERT_TRUE(SearchUntilFiles(1));
  // The appended comment touches no use of add, yet both calls must refuse, because the list
  // belongs to an earlier revision of the text. The exact wording is left open; only an empty
  // message would fail.
  Run(R"(
    local text = drelk.editor.get_text(MAIN)
    assert(drelk.editor.set_text(MAIN, text .. '// later\n'))
    for _, call in ipairs({ drelk.editor.preview_rename, drelk.editor.apply_rename }) do
      local result = call(REFS, 'sum')
      eq(result.ok, false); eq(result.pending, false); assert(#result.message > 0)
    end
  )");
  // The edit lives in the buffer alone, so a clean tree shows that neither the refused preview nor
  // the refused apply wrote a file.
  EXPECT_EQ(Porcelain(), "");
}

TEST_F(ApiEditorNavigation, BasicReferencesRenameAcrossTheIndexedFiles) {
  Commit();
  service.SetWorkspaceFolders({ws.string()});
  ASSERT_TRUE(TickUntil([&] { return service.workspaceIndex->Status().ready; }));
  OpenMainOnAdd();
  ASSERT_TRUE(SearchUntilFiles(3));
  // Following the entries opens math.h and math.cpp, and a rename changes open documents in their
  // buffers. They are closed again so that it writes both on disk and makes backups of them. MAIN
  // is made active again at the end.
  Run(R"(
    local r = drelk.editor.references()
    eq(r.request_id, REFS); eq(r.cancelled, false); eq(r.limited, false)
    local where = {}
    for _, ref in ipairs(r.references) do where[#where + 1] = ref.file:match('[^/]+$') .. ':' .. ref.line end
    table.sort(where)
    eq(table.concat(where, ' '), 'main.cpp:1 main.cpp:1 math.cpp:1 math.h:1')
    for i, ref in ipairs(r.references) do
      eq(drelk.editor.goto_reference(REFS, i), true, 'entry ' .. i)
      eq(drelk.editor.location().path, ref.file, 'file of entry ' .. i)
      local snap = drelk.editor.edit_snapshot()
      eq(math.min(snap.anchor, snap.caret), ref.begin, 'begin of entry ' .. i)
    end
    -- The entries opened the other two files; closed again, the rename writes them.
    for _, document in ipairs(drelk.editor.list()) do
      if document.id ~= MAIN then assert(drelk.editor.request_close(document.id)) end
    end
    assert(drelk.editor.set_active(MAIN))
  )");
  Run(kRenameRules);
  // The basic analysis answers within the call, so there is no pending phase to wait for as with
  // clangd. The old name as the new one is refused with a message of its own.
  Run(R"(
    local preview = drelk.editor.preview_rename(REFS, 'sum')
    eq(preview.ok, true, preview.message); eq(preview.pending, false)
    eq(preview.occurrences, 4); eq(#preview.files, 3); eq(preview.backup, '')
    local same = drelk.editor.preview_rename(REFS, 'add')
    eq(same.ok, false); eq(same.message, 'Choose a different name.')
  )");
  EXPECT_EQ(Porcelain(), "");
  Run(R"(
    local applied = drelk.editor.apply_rename(REFS, 'sum')
    eq(applied.ok, true, applied.message); eq(applied.occurrences, 4)
    eq(applied.backup:sub(1, #W + 22), W .. '/.drelk/rename-backup/', applied.backup)
    BACKUP = applied.backup
    assert(drelk.editor.save(MAIN))
  )");
  EXPECT_EQ(DiffLines(), std::string(kRenamedLines));
  // Two copies and not three: main.cpp was changed in its buffer, so no backup of it is expected.
  EXPECT_EQ(BackupCopies(), (std::multiset<std::string>{kHeader, kSource}));
}

// A basic list that misses a use of the name: the preview lists it, the apply is refused until
// the script allows it, bad options are refused as values, and the open document that took the
// change is named as unsaved.
TEST_F(ApiEditorNavigation, APlaceTheBasicListMissesIsListedAndTheApplyNeedsTheOverride) {
  Commit();
  service.SetWorkspaceFolders({ws.string()});
  ASSERT_TRUE(TickUntil([&] { return service.workspaceIndex->Status().ready; }));
  OpenMainOnAdd();
  ASSERT_TRUE(SearchUntilFiles(3));
  // The list loses the declaration in the header, as an analysis that misread it would.
  std::erase_if(service.references->entries,
                [&](const ReferenceEntry& entry) { return entry.file == (ws / "math.h").string(); });
  Run(R"(
    local preview = drelk.editor.preview_rename(REFS, 'sum')
    eq(preview.ok, true, preview.message); eq(preview.occurrences, 3)
    eq(#preview.unrenamed, 1)
    local place = preview.unrenamed[1]
    eq(place.file, W .. '/math.h'); eq(place.line, 1); eq(place.line_text, 'int add(int a, int b);')
    eq(place.begin, 17); eq(place['end'], 20)
    eq(preview.message, '1 more place holds the name and would not be renamed, at ' .. W .. '/math.h:2. ' ..
                        '1 open document would be changed in its buffer and left unsaved: ' .. W .. '/main.cpp.')
    eq(#preview.unsaved, 1); eq(preview.unsaved[1], W .. '/main.cpp')

    local refused = drelk.editor.apply_rename(REFS, 'sum')
    eq(refused.ok, false); eq(refused.occurrences, 0); eq(#refused.files, 0); eq(refused.backup, '')
    eq(#refused.unrenamed, 1); eq(#refused.unsaved, 0)
    eq(refused.message, '1 more place holds the name and would not be renamed, at ' .. W .. '/math.h:2. ' ..
                        'Nothing was changed.')
    for _, bad in ipairs({ { 5, 'Rename options must be a table.' },
                           { { allow_unrenamed = 'yes' }, 'allow_unrenamed must be a boolean.' },
                           { { force = true }, 'Unknown rename option; only allow_unrenamed is taken.' },
                           { { true }, 'Unknown rename option; only allow_unrenamed is taken.' } }) do
      local result = drelk.editor.apply_rename(REFS, 'sum', bad[1])
      eq(result.ok, false); eq(result.message, bad[2])
    end
    eq(drelk.editor.apply_rename(REFS, 'sum', { allow_unrenamed = false }).ok, false)
    eq(drelk.editor.get_text(MAIN):find('sum', 1, true), nil)
  )");
  // Covers the disk side after all the refused applies; the script has already checked the buffer.
  EXPECT_EQ(Porcelain(), "");
  // The same call goes through once the option allows it. The place is still reported, now worded
  // as something that was not renamed and no longer as a forecast.
  Run(R"(
    local applied = drelk.editor.apply_rename(REFS, 'sum', { allow_unrenamed = true })
    eq(applied.ok, true, applied.message); eq(applied.occurrences, 3); eq(#applied.unrenamed, 1)
    eq(#applied.unsaved, 1); eq(applied.unsaved[1], W .. '/main.cpp')
    eq(applied.message, '1 more place holds the name and was not renamed, at ' .. W .. '/math.h:2. ' ..
                        '1 open document was changed in its buffer and left unsaved: ' .. W .. '/main.cpp.')
    assert(drelk.editor.get_text(MAIN):find('sum(1, 2) + sum(3, 4)', 1, true))
  )");
  // The source was written; the open document waits in its buffer and the header keeps the name.
  EXPECT_EQ(Porcelain(), " M math.cpp\n");
  EXPECT_EQ(test::ReadFile(ws / "math.h"), kHeader);
  EXPECT_EQ(test::ReadFile(ws / "main.cpp"), kMain);
}

TEST_F(ApiEditorNavigation, AnEditAfterTheBasicSearchRefusesTheRename) {
  Commit();
  service.SetWorkspaceFolders({ws.string()});
  ASSERT_TRUE(TickUntil([&] { return service.workspaceIndex->Status().ready; }));
  OpenMainOnAdd();
  ASSERT_TRUE(SearchUntilFiles(3));
  // A file of the list changes on disk after the search.
  test::WriteFile(ws / "math.cpp", std::string(kSource) + "// later\n");
  // The document in the editor is unchanged this time. The refusal has to come from noticing that
  // a listed file on disk is no longer the one that was searched.
  Run(R"(
    for _, call in ipairs({ drelk.editor.preview_rename, drelk.editor.apply_rename }) do
      local result = call(REFS, 'sum')
      eq(result.ok, false); eq(result.pending, false); assert(#result.message > 0)
      eq(result.backup, '')
    end
  )");
  // The one change listed is the test's own write to math.cpp, so the refused apply added nothing
  // to it.
  EXPECT_EQ(Porcelain(), " M math.cpp\n");
  EXPECT_EQ(test::ReadFile(ws / "math.h"), kHeader);
}

}  // namespace
}  // namespace drelk
