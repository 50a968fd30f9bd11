// The recovery file on disk: its exact form, when it is written, what a load accepts and
// restores, and what planted links, foreign files, a second window and a kill cannot do.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "editor/EditorService.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

using namespace std::string_literals;

class EditorRecovery : public ::testing::Test {
 protected:
  std::string Session() const { return (dir / ".drelk/editor-session.json").string(); }
  void Plant(const std::string& text, unsigned mode = 0600) {
    fs::create_directories(dir / ".drelk");
    test::WriteFile(Session(), text);
    ::chmod(Session().c_str(), mode);
  }
  static unsigned ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
  }

  test::TempDir dir;
};

TEST_F(EditorRecovery, AnUntitledBufferIsWrittenCompactlyWithSortedKeys) {
  EditorService service;
  ASSERT_TRUE(service.LoadRecovery(Session()));
  ASSERT_TRUE(service.SaveRecovery());
  EXPECT_EQ(test::ReadFile(Session()), R"({"active":0,"buffers":[],"nextUntitled":1,"version":1})");
  const std::string id = service.NewUntitledBuffer();
  ASSERT_TRUE(service.ReplaceDocumentText(id, "abc"));
  ASSERT_TRUE(service.SaveRecovery());
  EXPECT_EQ(test::ReadFile(Session()),
            R"({"active":0,"buffers":[{"dirty":true,"encoding":"utf-8","eol":"lf","languageMode":"auto",)"
            R"("name":"Untitled-1","path":"","text":"abc"}],"nextUntitled":2,"version":1})");
  EXPECT_EQ(ModeOf(Session()), 0600u);

  // Unchanged: nothing touches the disk.
  fs::remove(Session());
  EXPECT_TRUE(service.SaveRecovery());
  EXPECT_FALSE(fs::exists(Session()));
  // Closing a document writes again.
  service.ForceCloseDocument(id);
  EXPECT_TRUE(service.SaveRecovery());
  EXPECT_TRUE(fs::exists(Session()));

  EditorService off;
  EXPECT_FALSE(off.SaveRecovery());
  ASSERT_TRUE(service.SetDocumentText(service.NewUntitledBuffer(), "ok"));
  service.documents.records.back()->editor->SetText("\xFF");  // not UTF-8: never written
  const std::string before = test::ReadFile(Session());
  EXPECT_FALSE(service.SaveRecovery());
  EXPECT_EQ(test::ReadFile(Session()), before);
}

TEST_F(EditorRecovery, ALoadRestoresBuffersAndFilesAsTheyWere) {
  test::WriteFile(dir / "clean.txt", "on disk");
  test::WriteFile(dir / "dirty.txt", "on disk");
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
  EXPECT_EQ(service.DocumentText(list[2].id), "on disk");
  EXPECT_FALSE(list[2].dirty);
  EXPECT_EQ(service.DocumentText(list[3].id), "edited");
  EXPECT_TRUE(list[3].dirty);
  // The deleted file's text lives on in a new untitled buffer, unsaved.
  EXPECT_EQ(list[4].path, "");
  EXPECT_EQ(service.DocumentText(list[4].id), "kept");
  EXPECT_TRUE(list[4].dirty);
  EXPECT_EQ(service.documents.ActiveId(), list[4].id);  // "active" 7 is out of range
  const std::string next = service.NewUntitledBuffer();
  EXPECT_EQ(service.documents.FindById(next)->name, "Untitled-5");
}

TEST_F(EditorRecovery, AFileThatFailsAnyCheckRestoresNothing) {
  const std::string good = R"({"active":0,"buffers":[{"dirty":true,"name":"Untitled-1","path":"","text":"x"}],)"
                           R"("nextUntitled":2,"version":1})";
  struct Case {
    std::string what;
    std::string text;
    unsigned mode;
  };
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
  for (const Case& c : cases) {
    Plant(c.text, c.mode);
    EditorService service;
    EXPECT_FALSE(service.LoadRecovery(Session())) << c.what;
    EXPECT_TRUE(service.documents.empty()) << c.what;
    EXPECT_FALSE(service.SaveRecovery()) << c.what;  // recovery stays off
    EXPECT_EQ(test::ReadFile(Session()), c.text) << c.what;
  }
  Plant(good);
  EditorService busy;
  busy.NewUntitledBuffer();
  EXPECT_FALSE(busy.LoadRecovery(Session()));  // documents already open
  EditorService service;
  EXPECT_TRUE(service.LoadRecovery(Session()));
  EXPECT_EQ(service.documents.size(), 1u);
}

TEST_F(EditorRecovery, ASecondEditorOnTheSameFileIsRefusedWhileTheFirstLives) {
  {
    EditorService first;
    ASSERT_TRUE(first.LoadRecovery(Session()));
    first.NewUntitledBuffer();
    ASSERT_TRUE(first.SaveRecovery());
    const std::string written = test::ReadFile(Session());
    EditorService second;
    EXPECT_FALSE(second.LoadRecovery(Session()));
    EXPECT_FALSE(second.SaveRecovery());
    EXPECT_EQ(test::ReadFile(Session()), written);
  }
  EditorService later;
  EXPECT_TRUE(later.LoadRecovery(Session()));
}

TEST_F(EditorRecovery, PlantedLinksAreNeverWrittenThrough) {
  test::TempDir elsewhere;
  test::WriteFile(elsewhere / "victim", "untouched");
  EditorService service;
  ASSERT_TRUE(service.LoadRecovery(Session()));
  fs::create_symlink(elsewhere / "victim", Session() + ".tmp");
  service.NewUntitledBuffer();
  ASSERT_TRUE(service.SaveRecovery());
  EXPECT_EQ(test::ReadFile(elsewhere / "victim"), "untouched");
  EXPECT_FALSE(fs::exists(fs::symlink_status(Session() + ".tmp")));

  // A ".drelk" that is a link is refused for both reading and writing.
  test::TempDir other;
  fs::create_symlink(elsewhere.path(), other / ".drelk");
  EditorService linked;
  EXPECT_FALSE(linked.LoadRecovery((other / ".drelk/editor-session.json").string()));
  EXPECT_FALSE(fs::exists(elsewhere / "editor-session.json.lock"));
}

TEST_F(EditorRecovery, AWriterKilledAtAnyMomentLeavesAWholeFile) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    EditorService service;
    if (!service.LoadRecovery(Session())) ::_exit(3);
    const std::string id = service.NewUntitledBuffer();
    for (uint64_t i = 0;; ++i) {
      service.SetDocumentText(id, std::string(1000 + i % 5000, static_cast<char>('a' + i % 26)));
      service.SaveRecovery();
    }
  }
  ASSERT_TRUE(test::WaitFor([&] { return fs::exists(Session()); }, 30));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  const nlohmann::json parsed = nlohmann::json::parse(test::ReadFile(Session()), nullptr, false);
  ASSERT_FALSE(parsed.is_discarded());
  EXPECT_EQ(parsed.at("buffers").size(), 1u);
  EXPECT_EQ(ModeOf(Session()), 0600u);
}

}  // namespace
}  // namespace drelk
