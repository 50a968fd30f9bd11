// Saving documents to real files, the untitled Save As path, closing, and renaming or
// deleting entries of a temporary workspace while documents inside them are open.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/EventBus.h"
#include "editor/EditorService.h"
#include "services/AtomicSave.h"
#include "services/Notifications.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

using namespace std::string_literals;

class EditorSave : public ::testing::Test {
 protected:
  EditorSave() {
    fs::create_directories(ws);
    service.eventBus = &bus;
    service.workspaceFolders = {ws.string()};
    for (const char* topic : {"file.saved", "file.closed", "file.renamed", "file.deleted", "editor.dirty_changed"})
      subscriptions.push_back(bus.Subscribe(topic, [this, topic](const nlohmann::json& p) {
        events.push_back(topic + (" "s + p.dump()));
      }));
  }
  std::string File(const std::string& relative, const std::string& bytes) {
    fs::create_directories((ws / relative).parent_path());
    test::WriteFile(ws / relative, bytes);
    return (ws / relative).string();
  }
  std::string Open(const std::string& relative, const std::string& bytes) {
    const std::string id = service.OpenDocument(File(relative, bytes), false, "text");
    EXPECT_FALSE(id.empty()) << service.lastError;
    return id;
  }
  void Type(const std::string& id, const std::string& text) {
    ASSERT_TRUE(service.ReplaceDocumentText(id, text)) << service.lastError;
  }

  test::TempDir dir;
  fs::path ws = dir / "w";
  EventBus bus;
  std::vector<EventBus::Subscription> subscriptions;
  std::vector<std::string> events;
  EditorService service;
};

TEST_F(EditorSave, AnUneditedDocumentIsWrittenBackByteForByte) {
  const std::string bytes = "\xEF\xBB\xBFone\r\ntwo\nthree\r"s;
  const std::string id = Open("mixed.txt", bytes);
  ASSERT_EQ(service.documents.FindById(id)->lineEnding, "mixed");
  ASSERT_TRUE(service.SaveDocument(id)) << service.lastError;
  EXPECT_EQ(test::ReadFile(ws / "mixed.txt"), bytes);

  Type(id, "one\ntwo\nthree\nfour");
  EXPECT_FALSE(service.SaveDocument(id));
  EXPECT_EQ(service.lastError, "Choose LF, CRLF or CR before saving edits to a file with mixed line endings");
  EXPECT_EQ(test::ReadFile(ws / "mixed.txt"), bytes);
  EXPECT_TRUE(service.IsDocumentDirty(id));

  // With a line ending chosen the save writes it, keeping one byte-order mark.
  EXPECT_EQ(service.SetLineEnding(id, "crlf"), "");
  ASSERT_TRUE(service.SaveDocument(id)) << service.lastError;
  EXPECT_EQ(test::ReadFile(ws / "mixed.txt"), "\xEF\xBB\xBFone\r\ntwo\r\nthree\r\nfour"s);
  EXPECT_FALSE(service.IsDocumentDirty(id));
}

TEST_F(EditorSave, ASaveClearsDirtyBeforeItAnnouncesTheSave) {
  const std::string id = Open("a.txt", "a");
  Type(id, "é");
  events.clear();
  ASSERT_TRUE(service.SaveDocument(id));
  const std::string path = (ws / "a.txt").string();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], ("editor.dirty_changed " + nlohmann::json{{"dirty", false}, {"id", id}, {"path", path}}.dump()));
  EXPECT_EQ(events[1], ("file.saved " + nlohmann::json{{"id", id}, {"path", path}}.dump()));
  const DocumentRecord& record = *service.documents.FindById(id);
  EXPECT_FALSE(record.asciiOnly);
  EXPECT_FALSE(record.encodingAssumed);
  Type(id, "plain");
  ASSERT_TRUE(service.SaveDocument(id));
  EXPECT_TRUE(service.documents.FindById(id)->asciiOnly);
  EXPECT_FALSE(service.SaveDocument("buf:99"));
  EXPECT_EQ(service.lastError, "No active text file");
}

TEST_F(EditorSave, AnUntitledBufferStaysUntitledUntilASaveSucceeds) {
  // The real dialog helper, replaced on PATH by one that notes its arguments and reports a
  // cancel: the dialog starts in the workspace, not in the folder the program runs in.
  test::TempDir bin;
  test::WriteFile(bin / "zenity", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\nexit 1\n");
  ::chmod((bin / "zenity").c_str(), 0755);
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", bin.str().c_str(), 1);
  const std::string id = service.NewUntitledBuffer();
  Type(id, "draft");
  const bool saved = service.SaveDocument(id);
  ::setenv("PATH", oldPath.c_str(), 1);
  EXPECT_FALSE(saved);
  EXPECT_EQ(service.lastError, "Save was cancelled");
  EXPECT_EQ(service.documents.FindById(id)->path, "");
  EXPECT_EQ(service.documents.FindById(id)->name, "Untitled-1");
  EXPECT_NE(test::ReadFile(bin / "zenity.args").find("--filename=" + (ws / "untitled.txt").string() + "\n"),
            std::string::npos)
      << test::ReadFile(bin / "zenity.args");

  std::string answer = (ws / "missing/draft.txt").string();
  service.promptSavePath = [&answer, this](const std::string& name, bool ask) {
    EXPECT_EQ(name, (ws / "untitled.txt").string());
    EXPECT_TRUE(ask);
    return answer;
  };
  EXPECT_FALSE(service.SaveDocument(id));
  EXPECT_EQ(service.documents.FindById(id)->path, "");  // the write failed: untitled again
  answer = (ws / "draft.txt").string();
  ASSERT_TRUE(service.SaveDocument(id)) << service.lastError;
  EXPECT_EQ(service.documents.FindById(id)->path, answer);
  EXPECT_EQ(test::ReadFile(answer), "draft");
}

TEST_F(EditorSave, SaveAllCountsTheSavesThatSucceeded) {
  const std::string good = Open("good.txt", "a");
  const std::string bad = Open("bad.txt", "\xEF\xBB\xBFx\r\ny\n"s);
  Open("clean.txt", "c");
  Type(good, "b");
  Type(bad, "z");  // mixed endings: refused
  EXPECT_EQ(service.SaveAll(), 1u);
  EXPECT_EQ(test::ReadFile(ws / "good.txt"), "b");
  EXPECT_TRUE(service.HasUnsavedChanges());
}

TEST_F(EditorSave, CloseWithoutForceLeavesEveryDocumentWhenOneIsDirty) {
  const std::string a = Open("a.txt", "a");
  const std::string b = Open("b.txt", "b");
  const std::string c = Open("c.txt", "c");
  Type(b, "changed");
  ASSERT_TRUE(service.ActivateDocument(b));
  EXPECT_FALSE(service.CloseDocuments({a, b}, false));
  EXPECT_EQ(service.documents.size(), 3u);
  events.clear();
  EXPECT_TRUE(service.CloseDocuments({a, b, "buf:77"}, true));
  EXPECT_EQ(service.documents.size(), 1u);
  EXPECT_EQ(service.documents.ActiveId(), c);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].rfind("file.closed {\"id\":\"" + a, 0), 0u) << events[0];
  EXPECT_FALSE(service.ForceCloseDocument("buf:77"));
  const std::vector<DocumentSummary> list = service.ListDocuments();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].title, "c.txt");
}

// The document that takes a closed active one's place is announced, after the closing, so that
// the tabs and the keyboard can follow it; a closed document behind changes no activation.
TEST_F(EditorSave, ClosingTheActiveDocumentAnnouncesTheOneThatTakesItsPlace) {
  const auto sub = bus.Subscribe("file.activated", [this](const nlohmann::json& p) {
    events.push_back("file.activated " + p.dump());
  });
  const std::string a = Open("a.txt", "a");
  const std::string b = Open("b.txt", "b");
  const std::string c = Open("c.txt", "c");
  ASSERT_TRUE(service.ActivateDocument(b));
  events.clear();
  EXPECT_TRUE(service.CloseDocuments({c}, true));
  EXPECT_EQ(service.documents.ActiveId(), b);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].rfind("file.closed", 0), 0u) << events[0];
  events.clear();
  EXPECT_TRUE(service.CloseDocuments({b}, true));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].rfind("file.closed", 0), 0u) << events[0];
  const nlohmann::json activated = {{"id", a}};
  EXPECT_EQ(events[1], "file.activated " + activated.dump());
  events.clear();
  EXPECT_TRUE(service.ForceCloseDocument(a));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(service.documents.ActiveId(), "");
}

TEST_F(EditorSave, RenameCarriesDocumentsInsideAlong) {
  const std::string x = Open("src/x.txt", "x");
  const std::string y = Open("src2/y.txt", "y");
  Type(x, "edited");
  EXPECT_EQ(service.RenameEntry((ws / "src").string(), (ws / "lib").string()), "");
  EXPECT_EQ(service.documents.FindById(x)->path, (ws / "lib/x.txt").string());
  EXPECT_EQ(service.documents.FindById(y)->path, (ws / "src2/y.txt").string());
  EXPECT_TRUE(service.IsDocumentDirty(x));
  EXPECT_TRUE(fs::exists(ws / "lib/x.txt"));
  EXPECT_EQ(events.back(), ("file.renamed " + nlohmann::json{{"old_path", (ws / "src").string()},
                                                               {"path", (ws / "lib").string()}}.dump()));

  const std::size_t seen = events.size();
  EXPECT_EQ(service.RenameEntry((ws / "lib").string(), (ws / "lib").string()), "");
  EXPECT_EQ(events.size(), seen);
  EXPECT_EQ(service.RenameEntry((ws / "lib").string(), (dir / "lib").string()), "Rename must stay in the same folder.");
  EXPECT_EQ(service.RenameEntry((ws / "lib").string(), (ws / "src2").string()),
            "A file or folder with that name already exists.");
  EXPECT_EQ(service.RenameEntry(ws.string(), (dir / "v").string()), "Cannot rename the workspace or its parent.");
  EXPECT_EQ(service.RenameEntry("", "a"), "Invalid path.");
  EXPECT_EQ(service.RenameEntry((ws / "none").string(), (ws / "other").string()), "No such file or directory");
}

TEST_F(EditorSave, DeleteRefusesTheWorkspaceItsParentsAndUnsavedWork) {
  const std::string dirty = Open("keep/d.txt", "d");
  Type(dirty, "unsaved");
  fs::create_symlink(dir.path(), dir / "L");  // L/w is the workspace itself
  const std::string ws_ = ws.string();
  struct Case {
    std::string path;
    std::string message;
  };
  const std::vector<Case> cases = {
      {ws_, "Cannot delete the workspace or its parent."},
      {dir.str(), "Cannot delete the workspace or its parent."},
      {"/", "Cannot delete the workspace or its parent."},
      {ws_ + "/.", "Cannot delete the workspace or its parent."},
      {ws_ + "//", "Cannot delete the workspace or its parent."},
      {(dir / "L/w").string(), "Cannot delete the workspace or its parent."},
      {(dir / "L/w/").string(), "Cannot delete the workspace or its parent."},
      {ws_ + "/keep", "Save or close unsaved editors in this file or folder before deleting."},
      {ws_ + "/keep/d.txt", "Save or close unsaved editors in this file or folder before deleting."},
      {"", "Invalid path."},
      {ws_ + "/a\0b"s, "Invalid path."},
      {ws_ + "/absent", "No such file or directory"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(service.DeleteEntry(c.path), c.message) << c.path;
  }
  EXPECT_TRUE(fs::exists(ws / "keep/d.txt"));
  EXPECT_EQ(service.documents.size(), 1u);
}

TEST_F(EditorSave, DeletingAFolderClosesItsDocumentsThenAnnouncesIt) {
  const std::string a = Open("tree/a.txt", "a");
  const std::string b = Open("tree/sub/b.txt", "b");
  File("tree/sub/deep/c.txt", "c");
  events.clear();
  EXPECT_EQ(service.DeleteEntry((ws / "tree").string()), "");
  EXPECT_FALSE(fs::exists(ws / "tree"));
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].rfind("file.closed", 0), 0u);
  EXPECT_EQ(events[1].rfind("file.closed", 0), 0u);
  EXPECT_EQ(events[2], ("file.deleted " + nlohmann::json{{"path", (ws / "tree").string()}}.dump()));
  EXPECT_TRUE(service.documents.empty());
}

TEST_F(EditorSave, ALinkIsRemovedWithoutTouchingItsTarget) {
  test::TempDir outside;
  test::WriteFile(outside / "precious.txt", "p");
  fs::create_symlink(outside.path(), ws / "link");
  fs::create_directories(ws / "holder");
  fs::create_symlink(outside.path(), ws / "holder/inner");
  EXPECT_EQ(service.DeleteEntry((ws / "link").string()), "");
  EXPECT_EQ(service.DeleteEntry((ws / "holder").string()), "");
  EXPECT_FALSE(fs::exists(fs::symlink_status(ws / "link")));
  EXPECT_FALSE(fs::exists(ws / "holder"));
  EXPECT_EQ(test::ReadFile(outside / "precious.txt"), "p");
}

TEST_F(EditorSave, TheConfinedFormRefusesPathsOutsideTheWorkspace) {
  fs::create_directories(dir / "w2");  // a sibling whose name begins like the workspace's
  test::WriteFile(dir / "w2/f.txt", "f");
  File("in.txt", "i");
  fs::create_symlink(dir / "w2", ws / "out");
  const std::string outside = "Path is outside the workspace.";
  EXPECT_EQ(service.DeleteEntry((dir / "w2/f.txt").string(), true), outside);
  EXPECT_EQ(service.DeleteEntry((ws / "out/f.txt").string(), true), outside);
  EXPECT_EQ(service.DeleteEntry("w/in.txt", true), outside);
  EXPECT_EQ(service.RenameEntry((dir / "w2/f.txt").string(), (dir / "w2/g.txt").string(), true), outside);
  EXPECT_TRUE(fs::exists(dir / "w2/f.txt"));
  // Without the option the sibling is an ordinary path; inside the workspace both forms work.
  EXPECT_EQ(service.RenameEntry((ws / "in.txt").string(), (ws / "in2.txt").string(), true), "");
  EXPECT_EQ(service.DeleteEntry((ws / "in2.txt").string(), true), "");
  EXPECT_EQ(service.DeleteEntry((ws / "out").string(), true), "");  // the link itself
  EXPECT_EQ(service.DeleteEntry((dir / "w2/f.txt").string()), "");
}

TEST_F(EditorSave, TheConfinedSaveRefusesADocumentOutsideTheWorkspace) {
  test::TempDir outside;
  test::WriteFile(outside / "o.txt", "o");
  const std::string id = service.OpenDocument((outside / "o.txt").string(), false, "text");
  Type(id, "changed");
  EXPECT_FALSE(service.SaveDocument(id, true));
  EXPECT_EQ(service.lastError, "Path is outside the workspace.");
  // A link inside the workspace that leads out is no way around it.
  fs::create_symlink(outside / "o.txt", ws / "via.txt");
  const std::string via = service.OpenDocument((ws / "via.txt").string(), false, "text");
  Type(via, "changed");
  EXPECT_FALSE(service.SaveDocument(via, true));
  EXPECT_EQ(test::ReadFile(outside / "o.txt"), "o");
  const std::string inside = Open("in.txt", "i");
  Type(inside, "j");
  EXPECT_TRUE(service.SaveDocument(inside, true)) << service.lastError;
}

// Another program changes the file of an open document (a checkout, a formatter, a
// generator). The first save writes nothing and says so until dismissed, naming the file;
// an unedited document never writes its old bytes over the change, while the edits of an
// edited one are written by the next save, the user having been told (at once where the file
// still holds the bytes the document came from: nothing is lost).
TEST_F(EditorSave, ASaveOverAnotherProgramsChangeAsksFirst) {
  Notifications notes;
  service.notifications = &notes;
  const struct {
    const char* how;
    const char* command;  // run by a shell in the workspace; `f` names the file
    bool sameBytes;
  } ways[] = {
      {"appended", "printf 'appended\\n' >> f", false},
      {"rewritten", "printf 'rewritten\\n' > f", false},
      {"swapped by rename", "printf 'original\\n' > f.new && mv f.new f", true},
      {"same bytes, older time", "touch -d '2001-02-03 04:05:06' f", true},
  };
  const auto change = [&](const char* command) {
    return std::system(("cd '" + ws.string() + "' && " + command).c_str()) == 0;
  };
  for (const auto& way : ways) {
    for (const bool edited : {false, true}) {
      const std::string what = way.how + std::string(edited ? ", edited" : ", unedited");
      notes.Clear();
      const std::string path = File("f", "original\n");
      const std::string id = Open("f", "original\n");
      if (edited) Type(id, "typed before the change\n");
      ASSERT_TRUE(change(way.command)) << what;
      const std::string after = test::ReadFile(path);
      const bool asks = !(edited && way.sameBytes);
      if (asks) {
        EXPECT_FALSE(service.SaveDocument(id)) << what;
        EXPECT_EQ(service.lastError, "The file changed on disk") << what;
        EXPECT_EQ(test::ReadFile(path), after) << what;
        const nlohmann::json shown = notes.List(false);
        ASSERT_EQ(shown.size(), 1u) << what;
        EXPECT_EQ(shown[0].at("message"), path + " changed on disk") << what;
        EXPECT_EQ(shown[0].at("severity"), "warning") << what;
      }

      if (!edited) {
        // Asked again, the answer stays, and the user is not told twice.
        EXPECT_FALSE(service.SaveDocument(id)) << what;
        EXPECT_EQ(test::ReadFile(path), after) << what;
        EXPECT_EQ(notes.Count(), 1u) << what;
        Type(id, "typed after the change\n");
      }
      // The user knows of the change: this save writes the document.
      const std::string text = edited ? "typed before the change\n" : "typed after the change\n";
      ASSERT_TRUE(service.SaveDocument(id)) << what << ": " << service.lastError;
      EXPECT_EQ(test::ReadFile(path), text) << what;
      EXPECT_FALSE(service.IsDocumentDirty(id)) << what;
      // Our own write is what is on disk now: a clean save may write it again.
      EXPECT_TRUE(service.SaveDocument(id)) << what << ": " << service.lastError;
      EXPECT_EQ(notes.Count(), asks ? 1u : 0u) << what;
      ASSERT_TRUE(service.CloseDocuments({id}, true));
    }
  }

  // A change after the one the user was told of is told of again.
  notes.Clear();
  const std::string path = File("g", "original\n");
  const std::string id = Open("g", "original\n");
  Type(id, "mine\n");
  ASSERT_TRUE(change("printf 'one\\n' >> g"));
  EXPECT_FALSE(service.SaveDocument(id));
  ASSERT_TRUE(change("printf 'two\\n' >> g"));
  EXPECT_FALSE(service.SaveDocument(id));
  EXPECT_EQ(test::ReadFile(path), "original\none\ntwo\n");
  EXPECT_EQ(notes.Count(), 2u);
  EXPECT_TRUE(service.SaveDocument(id)) << service.lastError;
  EXPECT_EQ(test::ReadFile(path), "mine\n");
}

// A file that another program removed has no change to lose: the save writes it back, the
// bytes read for an unedited document, the text for an edited one.
TEST_F(EditorSave, ASaveOfADocumentWhoseFileWasDeletedWritesItBack) {
  Notifications notes;
  service.notifications = &notes;
  const std::string bytes = "\xEF\xBB\xBFkept\r\nas read\n"s;
  const std::string unedited = Open("unedited.txt", bytes);
  const std::string edited = Open("edited.txt", "before\n");
  Type(edited, "after\n");
  fs::remove(ws / "unedited.txt");
  fs::remove(ws / "edited.txt");
  ASSERT_TRUE(service.SaveDocument(unedited)) << service.lastError;
  ASSERT_TRUE(service.SaveDocument(edited)) << service.lastError;
  EXPECT_EQ(test::ReadFile(ws / "unedited.txt"), bytes);
  EXPECT_EQ(test::ReadFile(ws / "edited.txt"), "after\n");
  EXPECT_FALSE(service.IsDocumentDirty(edited));
  EXPECT_EQ(notes.Count(), 0u);
  // And it is the file the document knows again: a later change is caught.
  ASSERT_TRUE(std::system(("printf 'x' >> '" + (ws / "unedited.txt").string() + "'").c_str()) == 0);
  EXPECT_FALSE(service.SaveDocument(unedited));
}

// A user other than the file's owner, in a folder anyone may write: the editor's save is
// refused and the file keeps its bytes, inode and owner.
TEST_F(EditorSave, AnotherUsersFileIsNotTakenOver) {
  fs::permissions(dir.path(), fs::perms(0755));
  fs::permissions(ws, fs::perms(0777));
  const std::string path = File("root.conf", "setting = 1\n");
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  struct stat before{};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  const int rc = test::RunAsUnprivileged([&] {
    EditorService other;
    other.workspaceFolders = {ws.string()};
    const std::string id = other.OpenDocument(path, false, "text");
    if (id.empty() || !other.ReplaceDocumentText(id, "setting = 2\n")) return 1;
    if (other.SaveDocument(id)) return 2;
    const std::string expected = "Cannot replace " + path + " (error 13: Permission denied); the original file is unchanged";
    return other.lastError == expected && other.IsDocumentDirty(id) ? 0 : 3;
  });
  if (rc == -1) GTEST_SKIP() << "needs root to drop to an unprivileged user";
  EXPECT_EQ(rc, 0);
  struct stat after{};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(test::ReadFile(path), "setting = 1\n");
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, 0u);
  EXPECT_EQ(after.st_mode & 07777, 0644u);
}

// Another program writes the file in the moment after the save's rename put it in place (a
// generator, a formatter on save): the save's stamp is of its own write, so the next save sees
// that change and asks, and the other program's line is not lost unseen.
void AppendAfterTheRename(const std::string& target) {
  std::FILE* out = std::fopen(target.c_str(), "ab");
  if (out == nullptr) return;
  std::fputs("from the generator\n", out);
  std::fclose(out);
}

TEST_F(EditorSave, TheStampIsOfTheSavesOwnWrite) {
  Notifications notes;
  service.notifications = &notes;
  const std::string path = File("gen.txt", "original\n");
  const std::string id = Open("gen.txt", "original\n");
  Type(id, "typed\n");
  SetSaveReplacedHookForTesting(&AppendAfterTheRename);
  const bool saved = service.SaveDocument(id);
  SetSaveReplacedHookForTesting(nullptr);
  ASSERT_TRUE(saved) << service.lastError;
  ASSERT_EQ(test::ReadFile(path), "typed\nfrom the generator\n");
  Type(id, "typed again\n");
  EXPECT_FALSE(service.SaveDocument(id));
  EXPECT_EQ(service.lastError, "The file changed on disk");
  EXPECT_EQ(test::ReadFile(path), "typed\nfrom the generator\n");
  EXPECT_EQ(notes.Count(), 1u);
}

}  // namespace
}  // namespace drelk
