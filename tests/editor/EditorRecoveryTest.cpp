// The recovery file on disk: its exact form, when it is written, what a load accepts and
// restores, what planted links, foreign files and a kill cannot do, and how windows on one
// folder keep their drafts apart.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "editor/EditorService.h"
#include "services/Notifications.h"
#include "support/SmallTmpfs.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

using namespace std::string_literals;

// Plays windows on one folder, each an EditorService, against real files in a temporary directory.
// LoadRecovery comes first: it claims a drafts file for the window, restores what ended windows
// left and sets recoveryPath, which SaveRecovery then writes. A window runs as long as its service
// lives, so the inner scopes in the tests end windows, and a service created while another lives
// gets the next numbered file. Session is the path each window asks for, and Second is what it
// gets when the first is taken or cannot be used.
class EditorRecovery : public ::testing::Test {
 protected:
  std::string Session() const { return (dir / ".drelk/editor-session.json").string(); }
  std::string Second() const { return (dir / ".drelk/editor-session-2.json").string(); }
  // The mode is set explicitly because a load checks it as well as the content: the same text is
  // accepted with 0600 and refused with 0644.
  void Plant(const std::string& text, unsigned mode = 0600) {
    fs::create_directories(dir / ".drelk");
    test::WriteFile(Session(), text);
    ::chmod(Session().c_str(), mode);
  }
  static unsigned ModeOf(const std::string& path) {
    struct stat st {};
    // Zero stands for a file that cannot be examined, which matches no mode the tests expect.
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
  }

  test::TempDir dir;
};

TEST_F(EditorRecovery, AnUntitledBufferIsWrittenCompactlyWithSortedKeys) {
  EditorService service;
  // Needed even when there is no file yet: a service that never loaded does not save, as the end
  // of this test shows.
  ASSERT_TRUE(service.LoadRecovery(Session()));
  ASSERT_TRUE(service.SaveRecovery());
  // The comparison is byte for byte, so a new field or a different key order in the file shows up
  // here.
  EXPECT_EQ(test::ReadFile(Session()), R"({"active":0,"buffers":[],"nextUntitled":1,"version":1})");
  const std::string id = service.NewUntitledBuffer();
  ASSERT_TRUE(service.ReplaceDocumentText(id, "abc"));
  ASSERT_TRUE(service.SaveRecovery());
  // nextUntitled has moved to 2, so a restored session does not give out Untitled-1 again.
  EXPECT_EQ(test::ReadFile(Session()),
            R"({"active":0,"buffers":[{"dirty":true,"encoding":"utf-8","eol":"lf","languageMode":"auto",)"
            R"("name":"Untitled-1","path":"","text":"abc"}],"nextUntitled":2,"version":1})");
  EXPECT_EQ(ModeOf(Session()), 0600u);

  // Unchanged: nothing touches the disk.
  fs::remove(Session());
  // Success is reported although the file is gone: the decision rests on what was last written,
  // not on a look at the disk.
  EXPECT_TRUE(service.SaveRecovery());
  EXPECT_FALSE(fs::exists(Session()));
  // Closing a document writes again.
  service.ForceCloseDocument(id);
  EXPECT_TRUE(service.SaveRecovery());
  EXPECT_TRUE(fs::exists(Session()));

  // No load, so no file of its own and nothing to write to.
  EditorService off;
  EXPECT_FALSE(off.SaveRecovery());
}

TEST_F(EditorRecovery, ATextThatIsNotUtf8NeverStopsTheDraftsOfTheOtherDocuments) {
  {
    // The scope ends this window, so the later one can take over the same file.
    EditorService service;
    ASSERT_TRUE(service.LoadRecovery(Session()));
    const std::string good = service.NewUntitledBuffer();
    ASSERT_TRUE(service.SetDocumentText(good, "first edit"));
    const std::string bad = service.NewUntitledBuffer();
    // The lone byte E9 is not valid UTF-8. It is set on the widget directly, as the state a save
    // has to cope with.
    service.documents.FindById(bad)->editor->SetText("caf\xE9 and more");
    // Written, but not exactly: the caller hears so, and nothing new is not written again.
    EXPECT_FALSE(service.SaveRecovery());
    // With the file removed, its absence after the tick proves that nothing was written.
    fs::remove(Session());
    EXPECT_FALSE(service.TickRecovery());
    EXPECT_FALSE(fs::exists(Session()));
    ASSERT_TRUE(service.SetDocumentText(good, "last edit"));
    // Still false, because the other text is still inexact, yet the new draft is on disk, as the
    // next lines check.
    EXPECT_FALSE(service.TickRecovery());
    const nlohmann::json saved = nlohmann::json::parse(test::ReadFile(Session()));
    ASSERT_EQ(saved.at("buffers").size(), 2u);
    EXPECT_EQ(saved["buffers"][0].at("text"), "last edit");
    // The invalid byte is stored as U+FFFD, which is EF BF BD in UTF-8; the text around it is
    // kept.
    EXPECT_EQ(saved["buffers"][1].at("text"), "caf\xEF\xBF\xBD and more");
    // Once every text is UTF-8 again the write is exact.
    service.documents.FindById(bad)->editor->SetText("fixed");
    EXPECT_TRUE(service.SaveRecovery());
  }
  EditorService later;
  ASSERT_TRUE(later.LoadRecovery(Session()));
  const std::vector<DocumentSummary> list = later.ListDocuments();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(later.DocumentText(list[0].id), "last edit");
  EXPECT_EQ(later.DocumentText(list[1].id), "fixed");
}

TEST_F(EditorRecovery, ALoadRestoresBuffersAndFilesAsTheyWere) {
  test::WriteFile(dir / "clean.txt", "on disk");
  test::WriteFile(dir / "dirty.txt", "on disk");
  // One entry for each way back: an empty clean buffer, a dirty draft without the optional
  // encoding and eol, a clean file, a dirty file, and a file that no longer exists.
  const nlohmann::json recovery = {
      {"version", 1},
      {"nextUntitled", 5},
      {"active", 7},
      {"buffers",
       {{{"path", ""}, {"name", "Untitled-3"}, {"text", ""}, {"dirty", false}, {"encoding", "utf-8"}, {"eol", "lf"}},
        {{"path", ""}, {"name", "Untitled-4"}, {"text", "draft"}, {"dirty", true}},
        {{"path", (dir / "clean.txt").string()}, {"name", ""}, {"text", "stale"}, {"dirty", false}},
        {{"path", (dir / "dirty.txt").string()}, {"name", ""}, {"text", "edited"}, {"dirty", true}},
        {{"path", (dir / "gone.txt").string()}, {"name", ""}, {"text", "kept"}, {"dirty", false}}}}};
  Plant(recovery.dump());
  EditorService service;
  ASSERT_TRUE(service.LoadRecovery(Session()));
  const std::vector<DocumentSummary> list = service.ListDocuments();
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0].title, "Untitled-3");
  EXPECT_FALSE(list[0].dirty);
  EXPECT_EQ(list[1].title, "Untitled-4");
  EXPECT_TRUE(list[1].dirty);
  // For a clean file the disk wins over the stored "stale"; for the dirty one below the stored
  // text wins, since it exists nowhere else.
  EXPECT_EQ(service.DocumentText(list[2].id), "on disk");
  EXPECT_FALSE(list[2].dirty);
  EXPECT_EQ(service.DocumentText(list[3].id), "edited");
  EXPECT_TRUE(list[3].dirty);
  // The deleted file's text lives on in a new untitled buffer, unsaved.
  EXPECT_EQ(list[4].path, "");
  EXPECT_EQ(service.DocumentText(list[4].id), "kept");
  EXPECT_TRUE(list[4].dirty);
  // Named after the stored numbers, never as one of the restored buffers.
  EXPECT_EQ(list[4].title, "Untitled-5");
  // An index that fits no buffer does not fail the load; the last document becomes active.
  EXPECT_EQ(service.documents.ActiveId(), list[4].id);  // "active" 7 is out of range
  const std::string next = service.NewUntitledBuffer();
  // The stored counter was 5, the buffer made for the deleted file used it, so the next one is 6.
  EXPECT_EQ(service.documents.FindById(next)->name, "Untitled-6");
}

TEST_F(EditorRecovery, AFileThatFailsAnyCheckRestoresNothing) {
  // Valid in every respect, so in the last two cases the file mode alone causes the refusal; with
  // 0600 the same text loads at the end of the test.
  const std::string good = R"({"active":0,"buffers":[{"dirty":true,"name":"Untitled-1","path":"","text":"x"}],)"
                           R"("nextUntitled":2,"version":1})";
  struct Case {
    std::string what;
    std::string text;
    unsigned mode;
  };
  // Values must match exactly: "LF" is not "lf", and "true" as a string is not a boolean. One bad
  // buffer refuses the whole file.
  const std::vector<Case> cases = {
      {"version 2", R"({"active":0,"buffers":[],"nextUntitled":1,"version":2})", 0600},
      {"empty file", "", 0600},
      {"dirty as a string", R"({"active":0,"buffers":[{"dirty":"true","name":"","path":"","text":""}],)"
                            R"("nextUntitled":1,"version":1})", 0600},
      {"buffers not an array", R"({"active":0,"buffers":{},"nextUntitled":1,"version":1})", 0600},
      {"NUL in a text", R"({"active":0,"buffers":[{"dirty":true,"name":"","path":"","text":"a\u0000"}],)"
                        R"("nextUntitled":1,"version":1})", 0600},
      {"unknown encoding", R"({"active":0,"buffers":[{"dirty":true,"encoding":"x","name":"","path":"","text":""}],)"
                           R"("nextUntitled":1,"version":1})", 0600},
      {"unknown eol", R"({"active":0,"buffers":[{"dirty":true,"eol":"LF","name":"","path":"","text":""}],)"
                      R"("nextUntitled":1,"version":1})", 0600},
      {"missing nextUntitled", R"({"active":0,"buffers":[],"version":1})", 0600},
      {"readable by others (a checkout)", good, 0644},
      {"writable by the group", good, 0620},
  };
  // The file is left as it is for the user, and this window keeps its drafts in the next.
  for (const Case& c : cases) {
    Plant(c.text, c.mode);
    // The previous round saved there; left in place, it would be met as the file of an ended
    // window.
    fs::remove(Second());
    EditorService service;
    // True means that this window can keep drafts, not that something was restored.
    EXPECT_TRUE(service.LoadRecovery(Session())) << c.what;
    EXPECT_TRUE(service.documents.empty()) << c.what;
    EXPECT_EQ(service.recoveryUnreadable, std::vector<std::string>{Session()}) << c.what;
    EXPECT_EQ(service.recoveryPath, Second()) << c.what;
    EXPECT_TRUE(service.SaveRecovery()) << c.what;
    EXPECT_EQ(test::ReadFile(Session()), c.text) << c.what;
  }
  fs::remove(Second());
  Plant(good);
  EditorService busy;
  busy.NewUntitledBuffer();
  // A load needs an empty service, so restored documents are never mixed into ones already open.
  EXPECT_FALSE(busy.LoadRecovery(Session()));  // documents already open
  EditorService service;
  EXPECT_TRUE(service.LoadRecovery(Session()));
  EXPECT_EQ(service.documents.size(), 1u);
}

// Windows on one folder: each keeps its drafts in a file of its own and never reads or
// writes another running window's; a later start takes over the drafts of every ended one.
TEST_F(EditorRecovery, EachWindowKeepsItsOwnDraftsAndAStartTakesOverThoseOfEndedWindows) {
  const std::string shared = (dir / "shared.txt").string();
  test::WriteFile(shared, "on disk");
  test::WriteFile(dir / "clean.txt", "clean");
  const std::string second = (dir / ".drelk/editor-session-2.json").string();
  {
    EditorService first;
    ASSERT_TRUE(first.LoadRecovery(Session()));
    EXPECT_EQ(first.recoveryPath, Session());
    ASSERT_TRUE(first.SetDocumentText(first.NewUntitledBuffer(), "first draft"));
    ASSERT_TRUE(first.SetDocumentText(first.OpenDocument(shared, false), "first edit"));
    first.OpenDocument((dir / "clean.txt").string(), false);
    ASSERT_TRUE(first.SaveRecovery());
    // Kept to show that the second window's load and save leave the first window's file byte for
    // byte as it was.
    const std::string written = test::ReadFile(Session());

    EditorService other;
    // The first window is still alive in this scope, so its file is taken and the next number is
    // used.
    ASSERT_TRUE(other.LoadRecovery(Session()));
    EXPECT_EQ(other.recoveryPath, second);
    EXPECT_TRUE(other.documents.empty());
    ASSERT_TRUE(other.SetDocumentText(other.NewUntitledBuffer(), "second draft"));
    ASSERT_TRUE(other.SetDocumentText(other.OpenDocument(shared, false), "second edit"));
    other.OpenDocument((dir / "clean.txt").string(), false);
    ASSERT_TRUE(other.SaveRecovery());
    EXPECT_EQ(test::ReadFile(Session()), written);

    EditorService third;  // while both run, neither's drafts
    ASSERT_TRUE(third.LoadRecovery(Session()));
    EXPECT_TRUE(third.documents.empty());
    EXPECT_EQ(third.recoveryPath, (dir / ".drelk/editor-session-3.json").string());
  }
  // The expected order is the first window's documents, then what the second adds. The clean file
  // open in both comes back once. The second window's Untitled-1 becomes Untitled-2 because that
  // name is taken, and its edit of the shared file becomes Untitled-3.
  struct Expected {
    std::string title, text;
    bool dirty;
  };
  // The shared file keeps the first window's text; the second's comes back beside it.
  const std::vector<Expected> expected = {{"Untitled-1", "first draft", true},
                                          {"shared.txt", "first edit", true},
                                          {"clean.txt", "clean", false},
                                          {"Untitled-2", "second draft", true},
                                          {"Untitled-3", "second edit", true}};
  // No save is called in this loop, yet the second start finds the same five documents: the load
  // itself has put the drafts it took over into its own file.
  for (int start = 0; start < 2; ++start) {  // and again: nothing restored twice
    EditorService later;
    ASSERT_TRUE(later.LoadRecovery(Session()));
    EXPECT_EQ(later.recoveryPath, Session());
    const std::vector<DocumentSummary> list = later.ListDocuments();
    ASSERT_EQ(list.size(), expected.size()) << start;
    for (std::size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i].title, expected[i].title) << start << " " << i;
      EXPECT_EQ(later.DocumentText(list[i].id), expected[i].text) << start << " " << i;
      EXPECT_EQ(list[i].dirty, expected[i].dirty) << start << " " << i;
    }
    // The clean file was the last one opened in the first window; which document was active in the
    // second does not count.
    EXPECT_EQ(later.documents.ActiveId(), list[2].id);  // the first window's active document
    // This buffer is never saved, so the next round again sees five documents and again arrives at
    // Untitled-4.
    EXPECT_EQ(later.documents.FindById(later.NewUntitledBuffer())->name, "Untitled-4");
    EXPECT_FALSE(fs::exists(second)) << "its drafts are in the first window's file now";
  }

  // A file of an ended window that fails a check is neither restored nor removed.
  test::WriteFile(second, "not json");
  ::chmod(second.c_str(), 0600);
  EditorService shielded;
  // Without the first file, the unreadable second one is the only thing left to find.
  fs::remove(Session());
  ASSERT_TRUE(shielded.LoadRecovery(Session()));
  EXPECT_TRUE(shielded.documents.empty());
  EXPECT_EQ(shielded.recoveryUnreadable, std::vector<std::string>{second});
  EXPECT_TRUE(shielded.SaveRecovery());
  EXPECT_EQ(test::ReadFile(second), "not json");
}

// The names in the recovery folder: no lock may stay without its file.
std::vector<std::string> LocksWithoutFiles(const fs::path& folder) {
  std::vector<std::string> orphans;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().string();
    // Five is the length of ".lock". The status is taken without following links, so a drafts file
    // that is a dangling link still counts as present.
    if (name.ends_with(".lock") && !fs::exists(fs::symlink_status(name.substr(0, name.size() - 5))))
      orphans.push_back(entry.path().filename().string());
  }
  return orphans;
}

// Two windows ended with drafts, and the first one's file can no longer be read, in every way
// it can be: a start restores the second window's drafts, leaves the first file as it is, and
// keeps its own drafts from then on. A lock of the first file that is a link or a folder does
// not keep that file's drafts from coming back.
TEST_F(EditorRecovery, OneUnreadableFileHidesNoOtherWindowsDrafts) {
  const fs::path folder = dir / ".drelk";
  // Leaves a fresh folder with two drafts files and no running window. Both services live at once,
  // otherwise the second would take over the first one's file; both end when the lambda returns.
  const auto endTwoWindows = [&] {
    fs::remove_all(folder);
    EditorService first, second;
    EXPECT_TRUE(first.LoadRecovery(Session()));
    EXPECT_TRUE(first.SetDocumentText(first.NewUntitledBuffer(), "first draft"));
    EXPECT_TRUE(first.SaveRecovery());
    EXPECT_TRUE(second.LoadRecovery(Session()));
    EXPECT_EQ(second.recoveryPath, Second());
    EXPECT_TRUE(second.SetDocumentText(second.NewUntitledBuffer(), "second draft"));
    EXPECT_TRUE(second.SaveRecovery());
  };
  // Sorted, because these tests ask which drafts came back and not in what order.
  const auto drafts = [](const EditorService& service) {
    std::vector<std::string> texts;
    for (const DocumentSummary& d : service.ListDocuments()) texts.push_back(service.DocumentText(d.id));
    std::sort(texts.begin(), texts.end());
    return texts;
  };
  // The brackets are balanced, 100000 deep: the load has to return normally and report the file,
  // however deeply it is nested.
  const std::string nested = std::string(100000, '[') + std::string(100000, ']');
  // The regular file has to go first, since a FIFO, folder or link cannot be created under a name
  // in use.
  const auto replaceWith = [&](const std::function<void()>& make) {
    fs::remove(Session());
    make();
  };
  // The link leads to the second window's valid file; if it were followed, the same draft would be
  // restored through two names.
  const struct {
    const char* what;
    std::function<void()> spoil;
  } unreadable[] = {
      {"truncated", [&] { fs::resize_file(Session(), fs::file_size(Session()) / 2); }},
      {"garbage", [&] { test::WriteFile(Session(), "\x93\x01garbage{"); }},
      {"a FIFO", [&] { replaceWith([&] { ASSERT_EQ(::mkfifo(Session().c_str(), 0600), 0); }); }},
      {"a folder", [&] { replaceWith([&] { fs::create_directory(Session()); }); }},
      {"a link", [&] { replaceWith([&] { fs::create_symlink(Second(), Session()); }); }},
      {"too deep", [&] {
         test::WriteFile(Session(), nested);
         ::chmod(Session().c_str(), 0600);
       }},
  };
  for (const auto& way : unreadable) {
    endTwoWindows();
    way.spoil();
    // Looks at the entry itself, not at what a link leads to. The bytes are read for a regular
    // file only, since opening a FIFO to read would wait for a writer.
    const fs::file_status before = fs::symlink_status(Session());
    const std::string bytes = fs::is_regular_file(before) ? test::ReadFile(Session()) : "";
    {
      EditorService later;
      ASSERT_TRUE(later.LoadRecovery(Session())) << way.what;
      EXPECT_EQ(drafts(later), std::vector<std::string>{"second draft"}) << way.what;
      EXPECT_EQ(later.recoveryUnreadable, std::vector<std::string>{Session()}) << way.what;
      // The first path is occupied by something unreadable, so the window settles on the file
      // whose drafts it has just restored.
      EXPECT_EQ(later.recoveryPath, Second()) << way.what;
      // A new draft shows that the window can go on saving beside the unreadable file.
      ASSERT_TRUE(later.SetDocumentText(later.NewUntitledBuffer(), "later draft")) << way.what;
      EXPECT_TRUE(later.SaveRecovery()) << way.what;
    }
    EXPECT_EQ(fs::symlink_status(Session()).type(), before.type()) << way.what;
    if (fs::is_regular_file(before)) {
      EXPECT_EQ(test::ReadFile(Session()), bytes) << way.what;
    }
    EXPECT_EQ(LocksWithoutFiles(folder), std::vector<std::string>{}) << way.what;
    // The earlier window has ended, so this one finds both drafts together in the second file, and
    // the first is still passed over.
    EditorService again;
    ASSERT_TRUE(again.LoadRecovery(Session())) << way.what;
    EXPECT_EQ(drafts(again), (std::vector<std::string>{"later draft", "second draft"})) << way.what;
  }

  // Outside the recovery folder, so anything created through the planted link would show up here.
  test::TempDir elsewhere;
  const struct {
    const char* what;
    std::function<void(const std::string&)> spoil;
  } locks[] = {
      {"a link", [&](const std::string& lock) { fs::create_symlink(elsewhere / "target", lock); }},
      {"a folder", [&](const std::string& lock) { fs::create_directory(lock); }},
  };
  for (const auto& way : locks) {
    endTwoWindows();
    const std::string lock = Session() + ".lock";
    // A lock left by the ended window would keep the link or the folder from being created under
    // its name.
    fs::remove(lock);
    way.spoil(lock);
    {
      EditorService later;
      ASSERT_TRUE(later.LoadRecovery(Session())) << way.what;
      // In contrast to an unreadable drafts file, a lock that is a link or an empty folder is
      // replaced, and the first file is used and restored as usual.
      EXPECT_EQ(later.recoveryPath, Session()) << way.what;
      EXPECT_EQ(drafts(later), (std::vector<std::string>{"first draft", "second draft"})) << way.what;
      EXPECT_TRUE(later.recoveryUnreadable.empty()) << way.what;
      EXPECT_TRUE(later.SaveRecovery()) << way.what;
    }
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock))) << way.what;
    // The link led to a name that did not exist; opening the lock through it could have created
    // that file.
    EXPECT_FALSE(fs::exists(elsewhere / "target")) << way.what;
    EXPECT_FALSE(fs::exists(Second())) << way.what;
    EXPECT_EQ(LocksWithoutFiles(folder), std::vector<std::string>{}) << way.what;
  }
}

// A lock that is a folder with something in it is someone's: it stays, with the drafts file
// beside it, the other windows' drafts come back, and the user is told why these did not.
TEST_F(EditorRecovery, ALockThatIsAFolderWithContentIsLeftAndTold) {
  {
    EditorService first, second;
    ASSERT_TRUE(first.LoadRecovery(Session()));
    ASSERT_TRUE(first.SetDocumentText(first.NewUntitledBuffer(), "first draft"));
    ASSERT_TRUE(first.SaveRecovery());
    ASSERT_TRUE(second.LoadRecovery(Session()));
    ASSERT_TRUE(second.SetDocumentText(second.NewUntitledBuffer(), "second draft"));
    ASSERT_TRUE(second.SaveRecovery());
  }
  const std::string lock = Session() + ".lock";
  fs::remove(lock);
  fs::create_directory(lock);
  // The content makes the difference: an empty folder in this place is replaced, one with a file
  // in it is left alone.
  test::WriteFile(fs::path(lock) / "kept.txt", "someone's\n");
  const std::string bytes = test::ReadFile(Session());
  Notifications notes;
  {
    EditorService later;
    // Set before the load, because the warning arises during it.
    later.notifications = &notes;
    ASSERT_TRUE(later.LoadRecovery(Session()));
    EXPECT_EQ(later.recoveryPath, Second());
    ASSERT_EQ(later.documents.size(), 1u);
    EXPECT_EQ(later.DocumentText(later.documents.records[0]->id), "second draft");
    // The list names the drafts file that was passed over, not its lock.
    EXPECT_EQ(later.recoveryLockFolders, std::vector<std::string>{Session()});
    EXPECT_TRUE(later.SaveRecovery());
  }
  // The notifications live outside the scope, so the warning can still be read after the window
  // has ended.
  const nlohmann::json shown = notes.List(true);
  ASSERT_EQ(shown.size(), 1u) << shown.dump();
  EXPECT_EQ(shown[0].at("message"), "Drafts in " + Session() + " could not be restored: " + lock + " is a folder");
  EXPECT_EQ(shown[0].at("severity"), "warning");
  EXPECT_EQ(test::ReadFile(Session()), bytes);
  EXPECT_EQ(test::ReadFile(fs::path(lock) / "kept.txt"), "someone's\n");
}

// On a full disk the drafts are not written: a lasting warning names the file and the cause
// until a write succeeds again, and one notice stands for every failed attempt.
TEST_F(EditorRecovery, AFullDiskIsToldUntilTheDraftsAreWrittenAgain) {
  // A file system of its own over the recovery folder, so filling it up leaves the rest of the
  // disk alone.
  test::SmallTmpfs disk(dir / ".drelk", "256k");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root (CI runs as root): " << std::strerror(errno);
  Notifications notes;
  EditorService service;
  service.notifications = &notes;
  ASSERT_TRUE(service.LoadRecovery(Session()));
  const std::string id = service.NewUntitledBuffer();
  ASSERT_TRUE(service.SetDocumentText(id, "kept before"));
  // A successful write first, so there are earlier drafts that the failed ones could damage.
  ASSERT_TRUE(service.SaveRecovery());
  const fs::path filler = dir / ".drelk/filler";
  ASSERT_TRUE(test::FillWithDd(filler));
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Every attempt has a different length, so each one brings a new text; the last has 8194
    // characters, which the end of the test looks for.
    ASSERT_TRUE(service.SetDocumentText(id, std::string(8192 + attempt, 'x')));
    EXPECT_FALSE(service.SaveRecovery()) << attempt;
  }
  nlohmann::json shown = notes.List(false);
  // Three failures, one notice: the warning is kept, not repeated.
  ASSERT_EQ(shown.size(), 1u) << shown.dump();
  EXPECT_EQ(shown[0].at("message"), "Drafts could not be written to " + Session() + ": No space left on device");
  EXPECT_EQ(shown[0].at("severity"), "warning");
  EXPECT_NE(test::ReadFile(Session()).find("kept before"), std::string::npos);  // the last good drafts stay

  fs::remove(filler);
  // The text has not changed since the last attempt, but a failed write does not count as written,
  // so this call writes it.
  EXPECT_TRUE(service.SaveRecovery());
  // The successful write takes the warning back.
  EXPECT_EQ(notes.Count(), 0u) << notes.List(true).dump();
  EXPECT_NE(test::ReadFile(Session()).find(std::string(8194, 'x')), std::string::npos);
}

// Windows that all ended: a start takes over every one's drafts and leaves no lock of theirs.
TEST_F(EditorRecovery, AStartThatTakesOverEveryEndedWindowLeavesNoLockBehind) {
  {
    // Holding all the services keeps the windows running together, so none can take over another's
    // file.
    std::vector<std::unique_ptr<EditorService>> windows;
    for (int i = 0; i < 33; ++i) {
      windows.push_back(std::make_unique<EditorService>());
      const bool on = windows.back()->LoadRecovery(Session());
      // Numbers 0 to 31 get a file, which makes 32; the 33rd window finds no free place and is
      // refused.
      EXPECT_EQ(on, i < 32) << i;
      if (!on) continue;
      ASSERT_TRUE(windows.back()->SetDocumentText(windows.back()->NewUntitledBuffer(), "draft " + std::to_string(i)));
      ASSERT_TRUE(windows.back()->SaveRecovery());
    }
  }
  // A window killed before it wrote its first file leaves only its lock.
  fs::remove(dir / ".drelk/editor-session-7.json");
  {
    EditorService later;
    ASSERT_TRUE(later.LoadRecovery(Session()));
    EXPECT_EQ(later.documents.size(), 31u);
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir / ".drelk"))
    if (entry.path().filename() != ".gitignore") names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  // Only the running window's own pair had a reason to stay; even the lock whose drafts file was
  // missing is gone.
  EXPECT_EQ(names, (std::vector<std::string>{"editor-session.json", "editor-session.json.lock"}));
}

TEST_F(EditorRecovery, PlantedLinksAreNeverWrittenThrough) {
  test::TempDir elsewhere;
  test::WriteFile(elsewhere / "victim", "untouched");
  EditorService service;
  ASSERT_TRUE(service.LoadRecovery(Session()));
  // Planted after the load under the name next to the drafts file, where a write by way of a
  // temporary file would meet it.
  fs::create_symlink(elsewhere / "victim", Session() + ".tmp");
  service.NewUntitledBuffer();
  ASSERT_TRUE(service.SaveRecovery());
  EXPECT_EQ(test::ReadFile(elsewhere / "victim"), "untouched");
  // Checked without following the link: the link itself has to be gone, not just its target out of
  // reach.
  EXPECT_FALSE(fs::exists(fs::symlink_status(Session() + ".tmp")));

  // A ".drelk" that is a link is refused for both reading and writing.
  test::TempDir other;
  fs::create_symlink(elsewhere.path(), other / ".drelk");
  EditorService linked;
  EXPECT_FALSE(linked.LoadRecovery((other / ".drelk/editor-session.json").string()));
  // The refusal comes before anything is created, so not even a lock appears in the folder the
  // link leads to.
  EXPECT_FALSE(fs::exists(elsewhere / "editor-session.json.lock"));
}

// Put in place of the drafts file after the start: a link is replaced by the drafts and what it
// leads to is untouched; a FIFO or a folder is refused, stays as it was, and the user is told.
TEST_F(EditorRecovery, ALinkOrANodeInPlaceOfTheDraftsIsNeverWrittenThrough) {
  test::TempDir elsewhere;
  test::WriteFile(elsewhere / "victim", "untouched");
  Notifications notes;
  EditorService service;
  service.notifications = &notes;
  ASSERT_TRUE(service.LoadRecovery(Session()));
  const std::string id = service.NewUntitledBuffer();
  ASSERT_TRUE(service.SetDocumentText(id, "draft 1"));
  ASSERT_TRUE(service.SaveRecovery());
  fs::remove(Session());
  // This time the link takes the place of the drafts file itself, while the window is running.
  fs::create_symlink(elsewhere / "victim", Session());
  ASSERT_TRUE(service.SetDocumentText(id, "draft 2"));
  ASSERT_TRUE(service.SaveRecovery());
  EXPECT_EQ(test::ReadFile(elsewhere / "victim"), "untouched");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Session())));
  EXPECT_NE(test::ReadFile(Session()).find("draft 2"), std::string::npos);
  // The replacement is private again; the mode of the link's target is not taken over.
  EXPECT_EQ(ModeOf(Session()), 0600u);

  // Each node comes with the system's error text that the warning has to end with.
  const struct {
    const char* what;
    std::function<void()> plant;
    const char* cause;
  } nodes[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(Session().c_str(), 0600), 0); }, "Invalid argument"},
      {"a folder", [&] { fs::create_directory(Session()); }, "Is a directory"},
  };
  // Continues after "draft 2", so each round has a new text and the save has something to write.
  int round = 3;
  for (const auto& node : nodes) {
    fs::remove(Session());
    node.plant();
    struct stat was {};
    ASSERT_EQ(::lstat(Session().c_str(), &was), 0) << node.what;
    ASSERT_TRUE(service.SetDocumentText(id, "draft " + std::to_string(round++)));
    EXPECT_FALSE(service.SaveRecovery()) << node.what;
    struct stat now {};
    ASSERT_EQ(::lstat(Session().c_str(), &now), 0) << node.what;
    // The same inode and mode before and after show that the node was neither replaced nor
    // changed.
    EXPECT_EQ(now.st_ino, was.st_ino) << node.what;
    EXPECT_EQ(now.st_mode, was.st_mode) << node.what;
    const nlohmann::json shown = notes.List(false);
    // No save succeeds between the rounds, so the folder's notice has to take the place of the
    // FIFO's instead of joining it.
    ASSERT_EQ(shown.size(), 1u) << node.what << shown.dump();
    EXPECT_EQ(shown[0].at("message"), "Drafts could not be written to " + Session() + ": " + node.cause) << node.what;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir / ".drelk"))
      if (entry.path().filename() != ".gitignore") names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // A refused write leaves no temporary file behind.
    EXPECT_EQ(names, (std::vector<std::string>{"editor-session.json", "editor-session.json.lock"})) << node.what;
  }
  fs::remove(Session());
  // With the name free again the last refused draft is written without a new edit, and the notice
  // goes away.
  EXPECT_TRUE(service.SaveRecovery());
  EXPECT_EQ(notes.Count(), 0u) << notes.List(true).dump();
}

TEST_F(EditorRecovery, AWriterKilledAtAnyMomentLeavesAWholeFile) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    EditorService service;
    // Leaves at once without running destructors or the test framework's own exit in the child,
    // which shares the parent's temporary folder. Status 3 tells this case apart from the kill.
    if (!service.LoadRecovery(Session())) ::_exit(3);
    const std::string id = service.NewUntitledBuffer();
    // Runs until killed. Length and letter change from one pass to the next, from 1000 up to 5999
    // characters, so the child keeps rewriting the file.
    for (uint64_t i = 0;; ++i) {
      service.SetDocumentText(id, std::string(1000 + i % 5000, static_cast<char>('a' + i % 26)));
      service.SaveRecovery();
    }
  }
  // Waits for the first complete file, so that the kill falls among the rewrites and not before
  // there is anything to check.
  ASSERT_TRUE(test::WaitFor([&] { return fs::exists(Session()); }, 30));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // If the child had failed to load, it would have exited by itself and the rest would prove
  // nothing.
  ASSERT_TRUE(WIFSIGNALED(status));
  // Parsing without exceptions turns a half-written file into a discarded value, which the next
  // line reports as an ordinary failure.
  const nlohmann::json parsed = nlohmann::json::parse(test::ReadFile(Session()), nullptr, false);
  ASSERT_FALSE(parsed.is_discarded());
  // Old or new drafts are both fine, as long as the file holds one whole session with its single
  // buffer.
  EXPECT_EQ(parsed.at("buffers").size(), 1u);
  EXPECT_EQ(ModeOf(Session()), 0600u);
}

}  // namespace
}  // namespace drelk
