// drelk.editor's document functions over a real editor service and real files: formats,
// creation, listing and the prompts (a fake zenity alone on PATH), saving, closing, renaming
// and deleting.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "editor/EditorService.h"
#include "editor/LanguageRegistry.h"
#include "imgui.h"
#include "lua/LuaTestHost.h"
#include "script/Sol.h"
#include "services/AtomicSave.h"
#include "support/ImGuiContext.h"
#include "ui/workbench/PanelRegistry.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;

// Takes the place of the write step of a save and fails as a full disk would, with -1 and ENOSPC,
// before a single byte is written.
long FailingWrite(int, const void*, unsigned long) {
  errno = ENOSPC;
  return -1;
}

// Returns the permission bits together with setuid, setgid and sticky, without the file type. `st`
// starts zeroed, so a failed stat gives 0, which matches none of the modes expected below.
unsigned ModeOf(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

class ApiEditorDocuments : public ::testing::Test {
 protected:
  // Wires one bus and one language registry into both the editor service and the Lua host, so that
  // events and languages seen by scripts, service and test are the same.
  ApiEditorDocuments() : context_(test::CreateImGuiContext()) {
    // The value is copied before `setenv` replaces it. The optional keeps an unset PATH apart from
    // an empty one, and the destructor restores whichever it was.
    if (const char* p = std::getenv("PATH")) savedPath_ = p;
    // PATH holds this one directory, so a zenity installed on the machine cannot open a real
    // dialog. The fake one still runs, since its interpreter is given as `/bin/sh` and printf is a
    // shell builtin.
    setenv("PATH", bin.str().c_str(), 1);
    ws = fs::path(dir.str()) / "ws";
    fs::create_directories(ws);
    service.eventBus = &bus;
    service.languages = &languages;
    // The workspace is `ws` inside `dir`, not `dir` itself. Tests can thereby place files beside
    // it and address its parent.
    service.workspaceFolders = {ws.string()};
    host = std::make_unique<test::LuaHost>([this](RegistrarServices& services) {
      services.events = &bus;
      services.panels = &panels;
      services.editor = &service;
      services.languages = &languages;
    });
    // Scripts build their paths from the global `W`, which avoids pasting the temporary path into
    // each raw string.
    host->lua.view()["W"] = ws.string();
    host->lua.view()["ARGS"] = (fs::path(dir.str()) / "args").string();
    host->Run(test::kLuaCheckHelpers);
  }
  ~ApiEditorDocuments() override {
    // The write hook is global to the process. Clearing it here covers a test that stops early
    // while `FailingWrite` is installed, which would otherwise break saves in later tests.
    SetSaveWriteFunctionForTesting(nullptr);
    // The host holds pointers to the service, bus, panels and languages, so it goes first. The
    // ImGui context follows by hand, since `context_` is a raw pointer.
    host.reset();
    ImGui::DestroyContext(context_);
    if (savedPath_)
      setenv("PATH", savedPath_->c_str(), 1);
    else
      unsetenv("PATH");
  }

  // A fake dialog helper: records its arguments, one a line, then runs `body`.
  void Zenity(const std::string& body) {
    // The script is rewritten on each call, and `>` truncates the argument file on each run, so
    // `Args` shows the latest dialog alone. `body` decides what the dialog answers through its
    // output and exit status.
    const fs::path script = fs::path(bin.str()) / "zenity";
    test::WriteFile(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                (fs::path(dir.str()) / "args").string() + "'\n" + body + "\n");
    ::chmod(script.c_str(), 0755);
  }
  std::string Args() const { return test::ReadFile(fs::path(dir.str()) / "args"); }
  // `name` is relative to the workspace; the full path is returned for tests that need the file
  // from C++. Subdirectories used in names are created by the tests beforehand.
  std::string Write(const std::string& name, const std::string& bytes) {
    test::WriteFile(ws / name, bytes);
    return (ws / name).string();
  }
  bool Run(const std::string& code) { return host->Run(code); }

  test::TempDir dir;
  test::TempDir bin;
  fs::path ws;
  EventBus bus;
  LanguageRegistry languages;
  PanelRegistry panels;
  // Borrows `bus` and `languages`, which are declared above it and so outlive it.
  EditorService service;
  std::unique_ptr<test::LuaHost> host;

 private:
  ImGuiContext* context_;
  std::optional<std::string> savedPath_;
};

TEST_F(ApiEditorDocuments, FormatsAreReadAndChangedOnlyToWhatTheBytesCanHold) {
  // The two files differ in what cp1252 can hold: é has a place there as the single byte E9, while
  // the Chinese character of cjk.txt has none.
  Write("a.txt", "caf\xC3\xA9\n");
  Write("cjk.txt", "\xE4\xB8\xAD\n");
  int formatEvents = 0;
  // Counts format events over the whole script, so that refused changes can be shown to publish
  // nothing.
  auto spy = bus.Subscribe("editor.format_changed", [&](const nlohmann::json&) { ++formatEvents; });
  // An unknown buffer yields empty fields, not an error. Line ending names must match exactly:
  // 'LF' in capitals and 'crlf ' with a trailing space are refused. Dirty follows the difference
  // from the saved encoding, so cjk.txt is dirty as utf-16le and clean again once it is set back
  // to utf-8.
  Run(R"(
    local f = drelk.editor.format('buf:999')
    for _, k in ipairs({'encoding', 'eol', 'language', 'language_mode'}) do eq(f[k], '', k) end
    for _, k in ipairs({'assumed', 'ascii', 'dirty'}) do eq(f[k], false, k) end
    local a = assert(drelk.editor.open(W .. '/a.txt'))
    f = drelk.editor.format(a)
    eq(f.encoding, 'utf-8'); eq(f.eol, 'lf'); eq(f.language, 'Plain Text'); eq(f.language_mode, 'auto')
    eq(f.ascii, false, 'é is not ascii')
    for _, eol in ipairs({'LF', 'mixed', 'crlf '}) do
      local ok, why = drelk.editor.set_line_ending(a, eol)
      eq(ok, false, eol); eq(why, 'Choose LF, CRLF or CR', eol)
    end
    local ok, why = drelk.editor.set_encoding(a, 'cp1252')
    eq(ok, true, why); eq(why, '')
    eq(drelk.editor.format(a).encoding, 'cp1252'); eq(drelk.editor.format(a).dirty, true, 'other encoding')
    local c = assert(drelk.editor.open(W .. '/cjk.txt'))
    ok, why = drelk.editor.set_encoding(c, 'cp1252')
    eq(ok, false); eq(why, 'Some characters cannot be represented in the selected encoding; use UTF-8')
    eq(drelk.editor.format(c).encoding, 'utf-8', 'unchanged after a refusal')
    eq(select(2, drelk.editor.set_encoding(c, 'klingon')), 'Unknown encoding')
    eq(select(2, drelk.editor.set_encoding('buf:999', 'utf-8')), 'Buffer is closed')
    assert(drelk.editor.set_encoding(c, 'utf-16le'))
    eq(drelk.editor.format(c).dirty, true, 'utf-16le dirty')
    assert(drelk.editor.set_encoding(c, 'utf-8'))
    eq(drelk.editor.format(c).dirty, false, 'back to utf-8 clean')
    eq(select(2, drelk.editor.set_language(c, 'cobol')), 'Unknown language mode')
    assert(drelk.editor.set_language(c, 'plain'))
    eq(drelk.editor.format(c).language_mode, 'plain')
    local encodings = drelk.editor.encodings()
    eq(encodings[1].id, 'utf-8'); assert(#encodings > 5 and type(encodings[2].label) == 'string')
  )");
  EXPECT_EQ(formatEvents, 4);  // cp1252, utf-16le, utf-8, plain
}

TEST_F(ApiEditorDocuments, ReopenRefusesUnsavedUntitledAndOversizedDocuments) {
  // A lone E9 byte at this place is not valid UTF-8, so the encoding is a guess and `assumed` is
  // true. Reopening as cp1252 settles it, and the text then holds é as the UTF-8 bytes 195 169.
  Write("latin.txt", "caf\xE9\n");
  const std::string big = Write("big.txt", "x\n");
  // `B` is global on purpose: the file is opened while it is still two bytes long and reopened by
  // the second script after it has grown.
  Run(R"(
    local d = assert(drelk.editor.open(W .. '/latin.txt'))
    eq(drelk.editor.format(d).assumed, true, 'not utf-8: assumed')
    local ok, why = drelk.editor.reopen_encoding(d, 'cp1252')
    eq(ok, true, why)
    eq(drelk.editor.get_text(d), 'caf\195\169\n'); eq(drelk.editor.format(d).assumed, false)
    assert(drelk.editor.set_text(d, 'changed'))
    eq(select(2, drelk.editor.reopen_encoding(d, 'utf-8')), 'Save or discard changes before reopening with an encoding')
    eq(select(2, drelk.editor.reopen_encoding(drelk.editor.new(), 'utf-8')), 'Save the file before reopening it')
    B = assert(drelk.editor.open(W .. '/big.txt'))
  )");
  // 8388609 is 8 x 1048576 + 1. The file grows on disk after it was opened, so the refusal must
  // come from its size at the time of reopening.
  ASSERT_EQ(::truncate(big.c_str(), 8388609), 0);  // sparse: the size check alone must refuse it
  Run(R"(eq(select(2, drelk.editor.reopen_encoding(B, 'utf-8')), 'File exceeds the text editor limit'))");
  EXPECT_EQ(test::ReadFile(ws / "latin.txt"), "caf\xE9\n") << "the dirty refusal must not touch the file";
}

TEST_F(ApiEditorDocuments, LanguagesStartWithAutoAndPlainThenRegisteredByLabel) {
  // With nothing registered the list holds just the two fixed entries. The ids run against the
  // labels, 'zz' for Alpha and 'aa' for Zeta, so sorting by id would put Zeta third and fail.
  Run(R"(
    local l = drelk.editor.languages()
    eq(#l, 2); eq(l[1].id, 'auto'); eq(l[1].label, 'Auto (file name / extension)')
    eq(l[2].id, 'plain'); eq(l[2].label, 'Plain Text')
    assert(drelk.editor.register_language('zz', {name = 'Alpha'}))
    assert(drelk.editor.register_language('aa', {name = 'Zeta'}))
    l = drelk.editor.languages()
    eq(#l, 4); eq(l[1].id, 'auto'); eq(l[3].label, 'Alpha (.zz)'); eq(l[4].label, 'Zeta (.aa)')
  )");
}

TEST_F(ApiEditorDocuments, CreateListAndNewKeepEveryFileAsItWas) {
  Write("old.txt", "keep me\n");
  // A failed `create` returns an empty string and leaves the disk alone. A successful one makes
  // the file, opens it and makes it active, until `new` takes over the active place. `list` keeps
  // the order of opening, and its `revision` grows with an edit.
  Run(R"(
    eq(#drelk.editor.list(), 0, 'nothing open')
    eq(drelk.editor.create(W .. '/old.txt'), '', 'existing')
    eq(drelk.editor.create(W .. '/n\0ul.txt'), '', 'NUL')
    eq(drelk.editor.create(W .. '/missing/x.txt'), '', 'no parent')
    local c = drelk.editor.create(W .. '/a\\b.txt')
    assert(c:match('^buf:%d+$'), c)
    eq(drelk.editor.location().path, W .. '/a\\b.txt', 'backslash is a name byte')
    local u = drelk.editor.new()
    local list = drelk.editor.list()
    eq(#list, 2)
    eq(list[1].id, c); eq(list[1].name, 'a\\b.txt'); eq(list[1].active, false); eq(list[1].dirty, false)
    eq(list[2].id, u); eq(list[2].path, ''); assert(list[2].name:match('^Untitled%-%d+$')); eq(list[2].active, true)
    local before = list[1].revision
    assert(drelk.editor.set_text(c, 'typed'))
    assert(drelk.editor.list()[1].revision > before, 'revision grows')
    eq(drelk.editor.list()[1].dirty, true)
  )");
  EXPECT_EQ(test::ReadFile(ws / "old.txt"), "keep me\n");
  // The backslash belongs to the file name; treating it as a separator would have looked for a
  // folder `a`.
  EXPECT_TRUE(fs::exists(ws / "a\\b.txt"));
  // Passed on as a C string, the path with a NUL would end after `n` and create a file by that
  // name.
  EXPECT_FALSE(fs::exists(ws / "n"));
}

TEST_F(ApiEditorDocuments, PromptsAnswerWhatTheDialogChose) {
  // `body` is the shell code that answers for the dialog, `check` the Lua code that inspects what
  // the prompts made of it.
  struct Case {
    const char* body;
    const char* check;
  };
  // Exit status 1 is a cancelled dialog and gives empty results with no message, while 7 is a
  // failure and gives one. Several files come joined by `//`: `/b/two///a/one` splits into
  // `/b/two` and `/a/one`, in the order given. The trailing newline is no part of the path.
  const Case cases[] = {
      {"exit 1", R"(
        local paths, message = drelk.editor.prompt_open_files()
        eq(#paths, 0); eq(message, '')
        eq(drelk.editor.prompt_open(), ''); eq(drelk.editor.prompt_folder(), '')
        local path, why = drelk.editor.prompt_save()
        eq(path, ''); eq(why, ''))"},
      {"printf '/b/two///a/one\\n'", R"(
        local paths, message = drelk.editor.prompt_open_files()
        eq(#paths, 2); eq(paths[1], '/b/two'); eq(paths[2], '/a/one'); eq(message, ''))"},
      {"printf '/w/picked\\n'", R"(
        eq(drelk.editor.prompt_open(), '/w/picked')
        eq(drelk.editor.prompt_folder(), '/w/picked')
        eq(drelk.editor.prompt_save('report.pdf'), '/w/picked'))"},
      {"exit 7", R"(
        local paths, message = drelk.editor.prompt_open_files()
        eq(#paths, 0); eq(message, 'Cannot select files (HRESULT -2147467259).'))"},
  };
  for (const Case& c : cases) {
    Zenity(c.body);
    // The result of `Run` is checked here so that a failure names the dialog body it belongs to.
    EXPECT_TRUE(Run(c.check)) << c.body;
  }
  // The dialog starts in the workspace without an active file, beside the active file with one.
  Zenity("exit 1");
  Run("drelk.editor.prompt_save()");
  // No file is active and no name was given, so the suggestion is `download` in the workspace
  // folder.
  EXPECT_NE(Args().find("--filename=" + (ws / "download").string() + "\n"), std::string::npos) << Args();
  EXPECT_EQ(Args().find("--confirm-overwrite"), std::string::npos);
  // The folder differs from the workspace root, which tells "beside the active file" apart from
  // the default start.
  fs::create_directories(ws / "sub");
  Write("sub/near.txt", "x\n");
  Run("assert(drelk.editor.open('" + (ws / "sub/near.txt").string() + "')); drelk.editor.prompt_save('report.pdf')");
  EXPECT_NE(Args().find("--filename=" + (ws / "sub/report.pdf").string() + "\n"), std::string::npos) << Args();
  // With the script gone, PATH offers no zenity at all. That is reported with another code than a
  // dialog that ran and failed, while `prompt_open` has no message to return and gives an empty
  // string.
  fs::remove(fs::path(bin.str()) / "zenity");
  Run(R"(
    local paths, message = drelk.editor.prompt_open_files()
    eq(#paths, 0); eq(message, 'Cannot select files (HRESULT -2147024894).')
    eq(drelk.editor.prompt_open(), '')
  )");
}

TEST_F(ApiEditorDocuments, SavingKeepsModesAndBytesAndNeverLosesTheBuffer) {
  Write("private.txt", "one\n");
  Write("tool.sh", "echo\n");
  ::chmod((ws / "private.txt").c_str(), 0640);
  ::chmod((ws / "tool.sh").c_str(), 0755);
  // Mixes CRLF and LF. As long as the text is unedited the original bytes can be written back;
  // after an edit there is no single line ending to use, so the save is refused.
  const std::string mixed = "a\r\nb\nc\r\n";
  Write("mixed.txt", mixed);
  std::vector<std::string> saved;
  auto spy = bus.Subscribe("file.saved", [&](const nlohmann::json& p) { saved.push_back(p["path"]); });
  // An untitled document needs a path, so saving it opens the dialog, which is cancelled here.
  Zenity("exit 1");
  // `save_all` counts the documents it wrote: 2, then 0. A refused or cancelled save leaves the
  // text dirty and the path empty. The untitled document is entry 4, after private.txt, tool.sh
  // and mixed.txt, and `U` hands it to the later scripts.
  Run(R"(
    eq(select(1, drelk.editor.save()), false, 'nothing active')
    local p = assert(drelk.editor.open(W .. '/private.txt'))
    local t = assert(drelk.editor.open(W .. '/tool.sh'))
    assert(drelk.editor.set_text(p, 'two\n')); assert(drelk.editor.set_text(t, 'echo hi\n'))
    eq(drelk.editor.save_all(), 2)
    eq(drelk.editor.save_all(), 0, 'nothing dirty')
    local m = assert(drelk.editor.open(W .. '/mixed.txt'))
    local ok, why = drelk.editor.save(m)
    eq(ok, true, why)
    assert(drelk.editor.set_text(m, 'edited\n'))
    ok, why = drelk.editor.save()
    eq(ok, false); eq(why, 'Choose LF, CRLF or CR before saving edits to a file with mixed line endings')
    eq(drelk.editor.format(m).dirty, true)
    local u = drelk.editor.new()
    assert(drelk.editor.set_text(u, 'draft'))
    ok, why = drelk.editor.save(u)
    eq(ok, false); eq(why, 'Save was cancelled')
    eq(drelk.editor.list()[4].path, '', 'still untitled')
    U = u
  )");
  EXPECT_EQ(test::ReadFile(ws / "private.txt"), "two\n");
  // A save that replaced the file with a fresh one would get default permissions; 0640 and the
  // executable 0755 must survive it.
  EXPECT_EQ(ModeOf(ws / "private.txt"), 0640u);
  EXPECT_EQ(ModeOf(ws / "tool.sh"), 0755u);
  EXPECT_EQ(test::ReadFile(ws / "mixed.txt"), mixed) << "unedited save is byte for byte";
  // Two events from `save_all` and one from the unedited save of mixed.txt. The refused and the
  // cancelled save publish none.
  EXPECT_EQ(saved.size(), 3u);

  // The dialog now answers with a path, so the save reaches the write step, which the hook makes
  // fail.
  Zenity("printf '%s\\n' '" + (ws / "draft.txt").string() + "'");
  SetSaveWriteFunctionForTesting(&FailingWrite);
  Run(R"(
    local ok, why = drelk.editor.save(U)
    eq(ok, false); assert(#why > 0)
    eq(drelk.editor.list()[4].path, '', 'a failed write takes the chosen path back')
    eq(drelk.editor.format(U).dirty, true)
  )");
  // From here writes work again. The same document is saved once more, and the dialog has to be
  // asked anew because the failed attempt did not keep its path.
  SetSaveWriteFunctionForTesting(nullptr);
  // A failed first save must not leave an empty or partial file under the chosen name.
  EXPECT_FALSE(fs::exists(ws / "draft.txt"));
  Run(R"(
    eq(drelk.editor.save(U), true)
    eq(drelk.editor.list()[4].path, W .. '/draft.txt')
  )");
  // The text is written as typed, with no newline added at its end.
  EXPECT_EQ(test::ReadFile(ws / "draft.txt"), "draft");
}

TEST_F(ApiEditorDocuments, ClosingRefusesUnsavedWorkUnlessForcedWithTrue) {
  Write("a.txt", "a\n");
  Write("b.txt", "b\n");
  // Lua counts 1 and 'yes' as true, but closing with unsaved work takes the boolean `true` itself.
  // `request_close_many` closes nothing if one document is dirty, so the clean `a` stays open
  // beside `b`. Unknown ids do not block it, whereas `request_close` answers false for one.
  Run(R"(
    local a = assert(drelk.editor.open(W .. '/a.txt'))
    local b = assert(drelk.editor.open(W .. '/b.txt'))
    assert(drelk.editor.set_text(b, 'dirty'))
    eq(drelk.editor.request_close('buf:999'), false, 'not open')
    eq(drelk.editor.request_close(b), false, 'dirty')
    eq(drelk.editor.request_close(b, 1), false, '1 is no force')
    eq(drelk.editor.request_close(b, 'yes'), false, 'yes is no force')
    eq(drelk.editor.request_close_many({a, b}), false, 'all or none')
    eq(#drelk.editor.list(), 2)
    eq(drelk.editor.request_close_many({'buf:998', 'buf:999'}), true, 'unknown ids')
    eq(drelk.editor.request_close_many({}), true, 'empty')
    eq(drelk.editor.request_close_many({a, b}, true), true)
    eq(#drelk.editor.list(), 0)
  )");
  // An argument of the wrong type raises a Lua error, unlike a refusal, which returns false.
  // `Fails` gives the error text, so it must not be empty.
  EXPECT_FALSE(host->Fails("drelk.editor.request_close_many({'buf:1', 5})").empty());
  EXPECT_FALSE(host->Fails("drelk.editor.request_close(5)").empty());
  // A forced close drops the edit; it does not save it.
  EXPECT_EQ(test::ReadFile(ws / "b.txt"), "b\n");
}

TEST_F(ApiEditorDocuments, RenamingCarriesOpenDocumentsAndDeletingKeepsUnsavedWork) {
  fs::create_directories(ws / "src" / "sub");
  Write("src/a.txt", "a\n");
  Write("src/sub/b.txt", "b\n");
  // Lies outside the workspace and is reached from inside through a symbolic link. Deleting the
  // folder must remove the link without following it.
  fs::create_directories(fs::path(dir.str()) / "target");
  test::WriteFile(fs::path(dir.str()) / "target" / "keep.txt", "k");
  fs::create_symlink(fs::path(dir.str()) / "target", ws / "src" / "sub" / "link");
  std::vector<nlohmann::json> renamed, deleted;
  auto r = bus.Subscribe("file.renamed", [&](const nlohmann::json& p) { renamed.push_back(p); });
  auto d = bus.Subscribe("file.deleted", [&](const nlohmann::json& p) { deleted.push_back(p); });
  // Renaming `src` to `lib` moves the paths of open documents below it, at both depths:
  // `src/sub/b.txt` becomes `lib/sub/b.txt`. Moving a file to another folder is refused. Deleting
  // is refused while `b` is unsaved; once it is closed by force, the clean `a` is closed along
  // with the deletion.
  Run(R"(
    local a = assert(drelk.editor.open(W .. '/src/a.txt'))
    local b = assert(drelk.editor.open(W .. '/src/sub/b.txt'))
    local ok, why = drelk.editor.rename_path(W .. '/src/a.txt', W .. '/src/sub/a.txt')
    eq(ok, false); eq(why, 'Rename must stay in the same folder.')
    ok, why = drelk.editor.rename_path(W .. '/src', W .. '/lib')
    eq(ok, true, why); eq(why, '')
    local list = drelk.editor.list()
    eq(list[1].path, W .. '/lib/a.txt'); eq(list[2].path, W .. '/lib/sub/b.txt')
    eq(select(2, drelk.editor.rename_path(W, W .. '2')), 'Cannot rename the workspace or its parent.')
    eq(select(2, drelk.editor.rename_path('', 'x')), 'Invalid path.')
    assert(drelk.editor.set_text(b, 'unsaved'))
    ok, why = drelk.editor.delete_path(W .. '/lib')
    eq(ok, false); eq(why, 'Save or close unsaved editors in this file or folder before deleting.')
    assert(drelk.editor.request_close(b, true))
    ok, why = drelk.editor.delete_path(W .. '/lib')
    eq(ok, true, why)
    eq(#drelk.editor.list(), 0, 'documents inside were closed')
  )");
  EXPECT_FALSE(fs::exists(ws / "lib"));
  EXPECT_EQ(test::ReadFile(fs::path(dir.str()) / "target" / "keep.txt"), "k") << "a link's target stays";
  // One event for the folder, not one for each document inside it, and none for the three refused
  // renames.
  ASSERT_EQ(renamed.size(), 1u);
  EXPECT_EQ(renamed[0]["old_path"], (ws / "src").string());
  EXPECT_EQ(renamed[0]["path"], (ws / "lib").string());
  // The first attempt was refused over unsaved work and published nothing.
  ASSERT_EQ(deleted.size(), 1u);
}

TEST_F(ApiEditorDocuments, TheWorkspaceGuardSeesThroughAliasesAndTrailingSeparators) {
  const fs::path link = fs::path(dir.str()) / "L";
  // `L` points at the workspace's parent, so `L/ws` is the workspace under another spelling.
  // Comparing path strings alone would let it through.
  fs::create_directory_symlink(dir.str(), link);
  host->lua.view()["L"] = link.string();
  host->lua.view()["PARENT"] = dir.str();
  // The list covers the workspace, its parent and the root, with trailing separators, a final `/.`
  // and the link. Deleting and renaming are both tried on each spelling, and the reason has to be
  // the guard's own, not a later file system error.
  Run(R"(
    for _, path in ipairs({W, W .. '/', W .. '//', W .. '/.', PARENT, PARENT .. '/', '/', L .. '/ws', L .. '/ws/'}) do
      local ok, why = drelk.editor.delete_path(path)
      eq(ok, false, path); eq(why, 'Cannot delete the workspace or its parent.', path)
      ok, why = drelk.editor.rename_path(path, path .. 'x')
      eq(ok, false, path); eq(why, 'Cannot rename the workspace or its parent.', path)
    end
  )");
  // Had one spelling slipped past, the folder would be gone or carry another name.
  EXPECT_TRUE(fs::is_directory(ws));
}

}  // namespace
}  // namespace drelk
