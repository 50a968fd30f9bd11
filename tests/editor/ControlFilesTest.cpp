// The control methods that change files, against the real editor service and real files of
// a temporary workspace: read, exact edit, save, create and delete, with every conflict.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/EventBus.h"
#include "editor/EditorControl.h"
#include "editor/EditorService.h"
#include "services/ControlDispatcher.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

using json = nlohmann::json;
using namespace std::string_literals;

// Drives the file control methods through the dispatcher and checks replies, editor buffers and
// bytes on disk. A read issues a revision for the text it saw; an edit presents it, changes only
// the buffer and returns a new revision, which a save presents to write the file. The dispatcher
// and the tests share one editor service and one workspace, so a test can type, close documents or
// write files between two calls and see whether the revision still holds.
struct Files {
  test::TempDir dir;
  // Resolved up front because the delete test compares the published path with ws / "a.txt" as
  // plain text.
  fs::path ws = fs::weakly_canonical(dir / "ws");
  EventBus bus;
  EditorService editor;
  EditorControl control{editor};
  std::unique_ptr<ControlDispatcher> d;
  std::vector<std::string> deleted;
  // Declared after `bus` and `deleted`, so it is destroyed before the vector its callback writes
  // to.
  EventBus::Subscription sub = bus.Subscribe("file.deleted", [this](const json& p) { deleted.push_back(p["path"]); });

  Files() {
    fs::create_directories(ws);
    editor.eventBus = &bus;
    // The editor and the dispatcher are each told about the workspace separately; both get the
    // same folder.
    editor.workspaceFolders = {ws.string()};
    d = std::make_unique<ControlDispatcher>(ws.string(), control, bus);
    d->SetWorkspaceRoots({ws.string()});
  }
  json Call(const std::string& method, const json& params, ControlAccess access = ControlAccess::Edit) {
    return d->ExecuteControlCall(access, {{"method", method}, {"params", params}});
  }
  // Lines count from 1 and `end` is included. A failed read marks the test as failed and gives 0,
  // which is not a valid revision: file.save answers it with "Invalid read revision".
  uint64_t Read(const std::string& path, int start, int end) {
    const json r = Call("file.read", {{"path", path}, {"start_line", start}, {"end_line", end}});
    EXPECT_TRUE(r["ok"]) << r.dump();
    return r["ok"] == true ? r["result"]["revision"].get<uint64_t>() : 0;
  }
  // "ok" or "code: message".
  static std::string Outcome(const json& reply) {
    if (reply["ok"] == true) return "ok";
    return reply["error"]["code"].get<std::string>() + ": " + reply["error"]["message"].get<std::string>();
  }
};

TEST(control_files, ReadEditSaveLeavesExactlyTheExpectedBytes) {
  Files f;
  test::WriteFile(f.ws / "a.txt", "one\ntwo\nthree\n");
  const uint64_t read = f.Read("a.txt", 1, 2);
  const json edit = f.Call("file.edit", {{"path", "a.txt"}, {"revision", read}, {"old_text", "two"}, {"text", "TWO"}});
  ASSERT_EQ(Files::Outcome(edit), "ok") << edit.dump();
  EXPECT_EQ(edit["result"]["next_edit"],
            "Call file_read for the next anchor before another file_edit. This revision is for file_save.");
  EXPECT_EQ(test::ReadFile(f.ws / "a.txt"), "one\ntwo\nthree\n");  // only the buffer changed
  const uint64_t saveOnly = edit["result"]["revision"];
  // The successful edit used up the read's revision, so it is answered as expired, not as a
  // changed buffer.
  EXPECT_EQ(Files::Outcome(f.Call("file.edit", {{"path", "a.txt"}, {"revision", read}, {"old_text", "one"}, {"text", ""}})),
            "conflict: Snapshot expired; read the file again");

  // The save-only revision serves a save, not another anchored edit.
  const json again = f.Call("file.edit", {{"path", "a.txt"}, {"revision", saveOnly}, {"old_text", "one"}, {"text", "1"}});
  EXPECT_EQ(again["error"]["code"], "partial_read");
  // Whole-file replacement after a partial read also answers partial_read; the reason in the
  // details tells the two apart.
  EXPECT_EQ(again["error"]["details"]["reason"], "save_only_revision");
  // rfind with position 0 can match only at the start, so this checks the message's beginning and
  // leaves the rest open.
  EXPECT_EQ(again["error"]["message"].get<std::string>().rfind("This revision is for file_save, not another edit. ", 0), 0u);

  // The refused edit above did not spend saveOnly: it still serves the save.
  const json saved = f.Call("file.save", {{"path", "a.txt"}, {"revision", saveOnly}});
  ASSERT_EQ(Files::Outcome(saved), "ok") << saved.dump();
  EXPECT_EQ(test::ReadFile(f.ws / "a.txt"), "one\nTWO\nthree\n");
  EXPECT_EQ(saved["result"]["dirty"], false);

  // The edit was one undoable step of the buffer.
  const std::string id = edit["result"]["id"];
  // EditUndo takes no identifier and works on the active document, so the document is activated
  // first. The undo history survives the save.
  ASSERT_TRUE(f.editor.ActivateDocument(id));
  f.editor.EditUndo();
  EXPECT_EQ(f.editor.DocumentText(id), "one\ntwo\nthree\n");
}

TEST(control_files, EveryChangeSinceTheReadIsAConflict) {
  Files f;
  test::WriteFile(f.ws / "a.txt", "alpha\nbeta\n");
  test::WriteFile(f.ws / "b.txt", "other\n");
  const std::string changed = "conflict: File or buffer changed since read";
  // `prepare` is a function because the loop first closes every document and rewrites a.txt. A
  // revision taken while the table is built would belong to an earlier state.
  struct Case {
    std::string what;
    std::function<uint64_t()> prepare;  // gives the revision to present
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"typing after the read",
       [&] {
         const std::string id = f.editor.OpenDocument((f.ws / "a.txt").string(), true, "text");
         const uint64_t r = f.Read("a.txt", 1, 2);
         f.editor.ReplaceDocumentText(id, "alpha\nbeta typed\n");
         return r;
       },
       changed},
      {"the disk written after the read, the buffer unchanged",
       [&] {
         f.editor.OpenDocument((f.ws / "a.txt").string(), true, "text");
         const uint64_t r = f.Read("a.txt", 1, 2);
         // The open buffer still equals what was read, so only a look at the file itself can
         // notice the added line feed.
         test::WriteFile(f.ws / "a.txt", test::ReadFile(f.ws / "a.txt") + "\n");
         return r;
       },
       "conflict: Disk changed since snapshot; review and read again"},
      {"closed and reopened",
       [&] {
         const std::string id = f.editor.OpenDocument((f.ws / "a.txt").string(), true, "text");
         const uint64_t r = f.Read("a.txt", 1, 2);
         // Text and file are the same after reopening. The refusal shows that a revision is tied
         // to one opening of the document, not just to its content.
         f.editor.ForceCloseDocument(id);
         f.editor.OpenDocument((f.ws / "a.txt").string(), true, "text");
         return r;
       },
       changed},
      {"another file's revision", [&] { return f.Read("b.txt", 1, 1); }, changed},
      {"never issued", [] { return uint64_t{999}; }, "conflict: Snapshot expired; read the file again"},
  };
  for (const Case& c : cases) {
    // Earlier cases leave changed buffers and a longer a.txt behind, so each case starts with no
    // open document and the original bytes.
    for (const auto& record : f.editor.ListDocuments()) f.editor.ForceCloseDocument(record.id);
    test::WriteFile(f.ws / "a.txt", "alpha\nbeta\n");
    const uint64_t revision = c.prepare();
    // Two cases open no document; there is then no buffer text to remember.
    const std::string text = f.editor.documents.empty() ? "" : f.editor.DocumentText(f.editor.documents.ActiveId());
    EXPECT_EQ(Files::Outcome(f.Call("file.edit", {{"path", "a.txt"}, {"revision", revision}, {"old_text", "alpha"},
                                                  {"text", "x"}})),
              c.outcome)
        << c.what;
    // The same revision must give the same answer again, so a refused edit must not expire it: the
    // outcome would otherwise become "Snapshot expired".
    EXPECT_EQ(Files::Outcome(f.Call("file.save", {{"path", "a.txt"}, {"revision", revision}})), c.outcome) << c.what;
    if (!f.editor.documents.empty()) {
      EXPECT_EQ(f.editor.DocumentText(f.editor.documents.ActiveId()), text) << c.what;
    }
  }
  const std::string invalid = "invalid_argument: Invalid read revision";
  // A revision must be a positive whole number. 9007199254740992 is 2^53, from where a double can
  // no longer tell neighbouring integers apart: 2^53 + 1 rounds to the same value.
  for (const json& bad : {json(0), json(-1), json(2.5), json(9007199254740992.0)})
    EXPECT_EQ(Files::Outcome(f.Call("file.save", {{"path", "a.txt"}, {"revision", bad}})), invalid) << bad;
  // A string is answered as a missing revision, not as an invalid one.
  EXPECT_EQ(Files::Outcome(f.Call("file.save", {{"path", "a.txt"}, {"revision", "1"}})),
            "invalid_argument: A read revision is required");
  // Reading from disk issues a revision without opening a document, so there is nothing to save.
  const uint64_t fromDisk = f.Read("b.txt", 1, 1);
  EXPECT_EQ(Files::Outcome(f.Call("file.save", {{"path", "b.txt"}, {"revision", fromDisk}})),
            "invalid_argument: No open editor buffer to save");
}

TEST(control_files, AnchorsMustBeUniqueAndInsideTheExcerpt) {
  Files f;
  // "aa" occurs in "aaa" at bytes 0 and 1. The matches overlap, so a search that skips past each
  // match would count only one and accept the anchor.
  std::string text = "aaa\n";
  for (int i = 2; i <= 12; ++i) text += "line " + std::to_string(i) + "\n";
  test::WriteFile(f.ws / "t.txt", text);
  auto edit = [&](const json& params) {
    json p = params;
    p["path"] = "t.txt";
    return f.Call("file.edit", p);
  };
  // The excerpt ends at byte 60: 4 bytes for the first line, then eight lines of 7 bytes each.
  uint64_t r = f.Read("t.txt", 1, 9);
  EXPECT_EQ(Files::Outcome(edit({{"revision", r}, {"old_text", "aa"}, {"text", "b"}})),
            "conflict: old_text must match exactly once; read a larger unique anchor");
  // An empty old_text is not the same as a missing one: leaving it out asks for whole-file
  // replacement, as tried below.
  EXPECT_EQ(Files::Outcome(edit({{"revision", r}, {"old_text", ""}, {"text", "b"}})),
            "invalid_argument: old_text must be a nonempty exact anchor from file_read");
  // Beginning 2 bytes into line 10, spanning three lines.
  const json outside = edit({{"revision", r}, {"old_text", "ne 10\nline 11\nli"}, {"text", "x"}});
  EXPECT_EQ(outside["error"]["message"],
            "The old_text anchor is outside this revision's read excerpt. Call file_read on the same path with "
            "start_line=10 and end_line=12. Use that read's revision and copy old_text exactly from its returned "
            "text. Do not retry file_edit until the read succeeds.");
  const std::size_t pos = text.find("ne 10");
  const json details = {{"stage", "host_snapshot"}, {"reason", "anchor_outside_read"}, {"revision", r},
                        {"read_begin", 0},           {"read_end", text.find("line 10")}, {"anchor_begin", pos},
                        {"anchor_end", pos + 16},    {"start_line", 10},                 {"end_line", 12},
                        {"old_text_bytes", 16},      {"replacement_bytes", 1}};
  EXPECT_EQ(outside["error"]["details"], details);
  // Without old_text the whole file would be replaced, which needs a revision that covers all of
  // it; r covers nine of twelve lines.
  EXPECT_EQ(Files::Outcome(edit({{"revision", r}, {"text", "whole"}})).rfind("partial_read: Whole-file replacement", 0),
            0u);
  // An anchor ending exactly at the excerpt's end is inside.
  EXPECT_EQ(Files::Outcome(edit({{"revision", r}, {"old_text", "line 9\n"}, {"text", ""}})), "ok");

  // Whole-file replacement after a complete read; the size limit at 262144 bytes.
  r = f.Read("t.txt", 1, 200);
  // The read asked for 200 lines of a file that has eleven left, and still counts as complete. The
  // new text is 1 + 262142 + 1 = 262144 bytes, exactly the limit.
  EXPECT_EQ(Files::Outcome(edit({{"revision", r}, {"text", "a" + std::string(262142, 'x') + "\n"}})), "ok");
  r = f.Read("t.txt", 1, 1);
  // Replacing one byte by two gives 262145 bytes. The same revision then serves the next edit,
  // which keeps the size at the limit.
  EXPECT_EQ(Files::Outcome(edit({{"revision", r}, {"old_text", "a"}, {"text", "bc"}})),
            "invalid_argument: Edited file exceeds 256 KiB");
  EXPECT_EQ(Files::Outcome(edit({{"revision", r}, {"old_text", "a"}, {"text", "b"}})), "ok");
  EXPECT_EQ(f.editor.DocumentText(f.editor.documents.records.front()->id).size(), 262144u);
}

TEST(control_files, CrlfAndBomFilesKeepTheirFormAfterAnEditFromDisk) {
  Files f;
  // The literal is split after the mark because a hex escape takes in every hex digit that
  // follows: without the break, the f of "first" would join \xBF.
  const std::string bytes = "\xEF\xBB\xBF" "first\r\nsecond\r\nthird\r\n"s;
  test::WriteFile(f.ws / "w.txt", bytes);
  const json read = f.Call("file.read", {{"path", "w.txt"}, {"start_line", 1}, {"end_line", 3}});
  ASSERT_EQ(Files::Outcome(read), "ok") << read.dump();
  // The file is not open yet, so the excerpt comes from disk and the anchor below is written with
  // its CR LF.
  ASSERT_EQ(read["result"]["source"], "disk");
  EXPECT_EQ(read["result"]["text"], bytes);  // the raw bytes, mark and CR included
  // This edit also opens the file in the editor: the save that follows needs an open buffer, and
  // nothing else here opens one.
  const json edit = f.Call("file.edit", {{"path", "w.txt"}, {"revision", read["result"]["revision"]},
                                         {"old_text", "second\r\n"}, {"text", "SECOND\r\nadded\r\n"}});
  ASSERT_EQ(Files::Outcome(edit), "ok") << edit.dump();
  ASSERT_EQ(Files::Outcome(f.Call("file.save", {{"path", "w.txt"}, {"revision", edit["result"]["revision"]}})), "ok");
  // The mark and the CR LF endings are back, the inserted line included, with no CR doubled.
  EXPECT_EQ(test::ReadFile(f.ws / "w.txt"), "\xEF\xBB\xBF" "first\r\nSECOND\r\nadded\r\nthird\r\n"s);
}

TEST(control_files, CreateOpensTheNewFileAndSaveWritesIt) {
  Files f;
  fs::create_directories(f.ws / "dir");
  // The reply's revision can go straight to file.save, with no read in between.
  const json created = f.Call("file.create", {{"path", "new.txt"}, {"text", "hello\r\nworld"}});
  ASSERT_EQ(Files::Outcome(created), "ok") << created.dump();
  EXPECT_EQ(created["result"]["dirty"], true);
  // Creating makes an empty file at once; the text stays in the buffer until the save.
  EXPECT_EQ(test::ReadFile(f.ws / "new.txt"), "");
  ASSERT_EQ(Files::Outcome(f.Call("file.save", {{"path", "new.txt"}, {"revision", created["result"]["revision"]}})),
            "ok");
  // The CR LF passed to file.create is written as LF, unlike in an existing CR LF file, which
  // keeps its endings.
  EXPECT_EQ(test::ReadFile(f.ws / "new.txt"), "hello\nworld");

  EXPECT_EQ(Files::Outcome(f.Call("file.create", {{"path", "new.txt"}, {"text", ""}})), "conflict: File already exists");
  // A folder of that name counts as an existing file too.
  EXPECT_EQ(Files::Outcome(f.Call("file.create", {{"path", "dir"}, {"text", ""}})), "conflict: File already exists");
  EXPECT_EQ(Files::Outcome(f.Call("file.create", {{"path", "none/x.txt"}, {"text", ""}})),
            "forbidden: Missing or symbolic-link path");
  const json nested = f.Call("file.create", {{"path", "dir/inner.txt"}, {"text", "in"}});
  ASSERT_EQ(Files::Outcome(nested), "ok") << nested.dump();
  EXPECT_TRUE(fs::is_regular_file(f.ws / "dir/inner.txt"));
  const json empty = f.Call("file.create", {{"path", "empty.txt"}, {"text", ""}});
  // Dirty although the text and the file are both empty, so the flag does not come from comparing
  // the two.
  EXPECT_EQ(empty["result"]["dirty"], true);
  // Written on disk between create and save: the save is refused.
  const json raced = f.Call("file.create", {{"path", "raced.txt"}, {"text", "mine"}});
  test::WriteFile(f.ws / "raced.txt", "theirs");
  EXPECT_EQ(Files::Outcome(f.Call("file.save", {{"path", "raced.txt"}, {"revision", raced["result"]["revision"]}})),
            "conflict: Disk changed since snapshot; review and read again");
}

// The hook receives only a path, so the link's target reaches it through this global. Set it
// before the hook is installed.
fs::path g_outside;

// Between the check and the create the parent folder becomes a link out of the workspace.
void SwapParentForLink(const fs::path& path) {
  // The folder has to move away first: the link can only be made once its name is free.
  fs::rename(path.parent_path(), path.parent_path().string() + ".old");
  fs::create_symlink(g_outside, path.parent_path());
}

TEST(control_files, AParentSwappedForALinkMidwayLeavesNothingOutside) {
  Files f;
  test::TempDir outside;
  g_outside = outside.path();
  fs::create_directories(f.ws / "sub");
  SetBeforeCreateHookForTesting(SwapParentForLink);
  const json created = f.Call("file.create", {{"path", "sub/new.txt"}, {"text", "x"}});
  // The hook outlives the fixture, so it is removed right after the call; otherwise later tests
  // that create files would have their folders swapped too.
  SetBeforeCreateHookForTesting(nullptr);
  EXPECT_EQ(Files::Outcome(created), "io_error: Cannot create file; parent directory must exist");
  EXPECT_TRUE(fs::is_empty(outside.path()));
  // A failed create must not leave a document open for a file that was never made.
  EXPECT_TRUE(f.editor.documents.empty());
}

TEST(control_files, DeleteGoesThroughTheEditorAndExpiresOnlyThatFile) {
  Files f;
  test::WriteFile(f.ws / "a.txt", "a\n");
  test::WriteFile(f.ws / "b.txt", "b\n");
  fs::create_directories(f.ws / "folder");
  const std::string id = f.editor.OpenDocument((f.ws / "a.txt").string(), false, "text");
  const uint64_t ra = f.Read("a.txt", 1, 1);
  const uint64_t rb = f.Read("b.txt", 1, 1);
  // Makes the document dirty, which blocks the deletion. ForceCloseDocument below throws this text
  // away so that the second attempt can pass.
  f.editor.ReplaceDocumentText(id, "unsaved\n");
  EXPECT_EQ(Files::Outcome(f.Call("file.delete", {{"path", "a.txt"}})),
            "conflict: Save or close unsaved editors in this file or folder before deleting.");
  EXPECT_NE(f.d->snapshots().Find(ra), nullptr);  // kept
  f.editor.ForceCloseDocument(id);
  const json gone = f.Call("file.delete", {{"path", "a.txt"}});
  ASSERT_EQ(Files::Outcome(gone), "ok");
  EXPECT_EQ(gone["result"]["path"], "a.txt");
  EXPECT_FALSE(fs::exists(f.ws / "a.txt"));
  EXPECT_EQ(f.d->snapshots().Find(ra), nullptr);
  EXPECT_NE(f.d->snapshots().Find(rb), nullptr);
  // Exactly one event, so the refused attempt published nothing. It carries the full path, while
  // the reply gives the path relative to the workspace.
  EXPECT_EQ(f.deleted, std::vector<std::string>{(f.ws / "a.txt").string()});
  EXPECT_EQ(Files::Outcome(f.Call("file.delete", {{"path", "folder"}})),
            "invalid_argument: Expected a regular file; directories cannot be deleted");
  EXPECT_EQ(Files::Outcome(f.Call("file.delete", {{"path", "b.txt"}}, ControlAccess::Read)),
            "forbidden: Editor capability required");
}

TEST(control_files, ADocumentOpenedFromOutsideIsNeverSavedThroughTheWorkspace) {
  Files f;
  test::TempDir outside;
  test::WriteFile(outside / "o.txt", "o\n");
  // A hard link is a second name for the same file and has no target to resolve, so comparing
  // canonical paths would not find the match.
  fs::create_hard_link(outside / "o.txt", f.ws / "inside.txt");
  // The same file, opened under its outside name first: matched by identity.
  const std::string id = f.editor.OpenDocument((outside / "o.txt").string(), false, "text");
  const uint64_t r = f.Read("inside.txt", 1, 1);
  const json edit = f.Call("file.edit", {{"path", "inside.txt"}, {"revision", r}, {"old_text", "o"}, {"text", "x"}});
  ASSERT_EQ(Files::Outcome(edit), "ok");
  EXPECT_EQ(f.d->FindOpenDocument(f.ws / "inside.txt"), id);
  // The buffer accepts the edit, but its document was opened under the outside path, so the save
  // is refused.
  EXPECT_EQ(Files::Outcome(f.Call("file.save", {{"path", "inside.txt"}, {"revision", edit["result"]["revision"]}})),
            "io_error: Cannot save buffer");
  // Both names are checked: a save that replaced the file under one name would leave the other
  // unchanged.
  EXPECT_EQ(test::ReadFile(outside / "o.txt"), "o\n");
  EXPECT_EQ(test::ReadFile(f.ws / "inside.txt"), "o\n");
}

}  // namespace
}  // namespace drelk
