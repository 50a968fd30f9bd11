#include "code/WorkspaceIndex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>

#include <nlohmann/json.hpp>

#include "code/IndexFileTask.h"
#include "code/IndexStorage.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::ReadFile;
using test::TempDir;
using test::WaitFor;
using test::WriteFile;
using Clock = std::chrono::steady_clock;

IndexLanguages CLanguages() {
  LanguageRules c;
  c.lexer = 2;
  c.keywords = {"int", "void"};
  return {{".cpp", c}, {".h", c}};
}

size_t ThreadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

fs::path SnapshotFile(const fs::path& root) { return root / ".drelk/index/snapshot.json"; }

// A generated workspace with a few sources, as the walk will meet them.
void Generate(const fs::path& root) {
  fs::create_directories(root / "src");
  WriteFile(root / "src/a.cpp", "#include \"a.h\"\nint main() { return 0; }\n");
  WriteFile(root / "src/a.h", "int helper();\n");
  WriteFile(root / "notes.txt", "not code\n");
}

// Passes of a hook, one at a time: each waits until the test lets it go (or it is superseded).
class PassGate {
 public:
  WorkspaceIndex::PassHook Hook() {
    return [this](IndexPassWork& work) {
      std::unique_lock lock(mutex_);
      roots_.push_back(work.root);
      starts_.push_back(Clock::now());
      changed_.notify_all();
      const size_t mine = roots_.size();
      while (released_ < mine && !work.cancel()) changed_.wait_for(lock, std::chrono::milliseconds(5));
    };
  }
  bool WaitEntered(size_t passes) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return roots_.size() >= passes; });
  }
  void ReleaseAll() {
    std::lock_guard lock(mutex_);
    released_ = SIZE_MAX;
    changed_.notify_all();
  }
  void ReleaseOne() {
    std::lock_guard lock(mutex_);
    ++released_;
    changed_.notify_all();
  }
  std::vector<std::string> Roots() {
    std::lock_guard lock(mutex_);
    return roots_;
  }
  std::vector<Clock::time_point> Starts() {
    std::lock_guard lock(mutex_);
    return starts_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> roots_;
  std::vector<Clock::time_point> starts_;
  size_t released_ = 0;
};

TEST(WorkspaceIndexTest, IdleIntervalGrowsAfterUnchangedPasses) {
  // Short passes: 1, 2, 4, 8, 16, 30, 30 ... seconds.
  int64_t idle = 1;
  std::vector<int64_t> waits;
  for (int i = 0; i < 7; ++i) waits.push_back(idle = IdleSecondsAfterUnchangedPass(idle, 0));
  EXPECT_EQ(waits, (std::vector<int64_t>{2, 4, 8, 16, 30, 30, 30}));
  EXPECT_EQ(IdleSecondsAfterUnchangedPass(1, 100), 400);
  EXPECT_EQ(IdleSecondsAfterUnchangedPass(1, 200), 600);
  EXPECT_EQ(IdleSecondsAfterUnchangedPass(400, 2), 30);
  EXPECT_EQ(IdleSecondsAfterUnchangedPass(1, 5), 20);
  EXPECT_EQ(IdleSecondsAfterUnchangedPass(20, 5), 30);
}

TEST(WorkspaceIndexTest, EmptyRootStartsNoThread) {
  const size_t before = ThreadCount();
  WorkspaceIndex index(0);
  index.Start("", CLanguages(), {});
  EXPECT_EQ(ThreadCount(), before);
  EXPECT_EQ(index.Status(), IndexStatus{});
  ASSERT_NE(index.Snapshot(), nullptr);
  EXPECT_EQ(index.Snapshot()->revision, 0u);
  EXPECT_TRUE(index.Snapshot()->automatic_discovery);
  EXPECT_THROW(index.Start("/tmp/\xff", CLanguages(), {}), std::system_error);
  EXPECT_EQ(ThreadCount(), before);
}

TEST(WorkspaceIndexTest, RelativeRootIsMadeAbsolute) {
  TempDir dir;
  fs::create_directories(dir / "ws/src");
  const fs::path old = fs::current_path();
  fs::current_path(dir.path());
  {
    WorkspaceIndex index(1);
    index.Start("ws/./src/", CLanguages(), {});
    ASSERT_TRUE(WaitFor([&] { return index.Status().scans >= 1; }));
    EXPECT_EQ(index.Snapshot()->root, (dir.path() / "ws/src").string());
  }
  fs::current_path(old);
  EXPECT_TRUE(fs::exists(SnapshotFile(dir.path() / "ws/src")));
}

TEST(WorkspaceIndexTest, RestartSupersedesTheRunningPass) {
  TempDir a;
  TempDir b;
  PassGate gate;
  WorkspaceIndex index(1);
  index.SetPassHookForTesting(gate.Hook());
  index.Start(a.str(), CLanguages(), {});
  ASSERT_TRUE(gate.WaitEntered(1));
  EXPECT_TRUE(index.Status().scanning);
  EXPECT_FALSE(index.Status().ready);
  index.Start(b.str(), CLanguages(), {});
  gate.ReleaseAll();
  ASSERT_TRUE(WaitFor([&] {
    const auto snapshot = index.Snapshot();
    // Never A's: neither its snapshot nor its counts reach the readers.
    EXPECT_NE(snapshot->root, a.str());
    return index.Status().scans >= 1;
  }));
  EXPECT_EQ(index.Snapshot()->root, b.str());
  EXPECT_EQ(index.Status().scans, 1u);
  EXPECT_EQ(gate.Roots().front(), a.str());
  EXPECT_EQ(gate.Roots().at(1), b.str());
  EXPECT_FALSE(fs::exists(a / ".drelk"));  // a superseded pass persists nothing
}

// The frame loop is woken by the published callback: when it runs, the pass's result is what
// readers get, and a pass superseded before its end publishes nothing.
TEST(WorkspaceIndexTest, APublishedPassCallsBackWithItsResultReadable) {
  TempDir a;
  TempDir b;
  PassGate gate;
  WorkspaceIndex index(1);
  std::mutex mutex;
  std::vector<std::pair<std::string, uint64_t>> seen;  // root and scans, as a reader saw them
  index.SetPublishedCallback([&] {
    const std::string root = index.Snapshot()->root;
    const IndexStatus status = index.Status();
    std::lock_guard lock(mutex);
    if (status.ready && !status.scanning) seen.emplace_back(root, status.scans);
  });
  index.SetPassHookForTesting(gate.Hook());
  index.Start(a.str(), CLanguages(), {});
  ASSERT_TRUE(gate.WaitEntered(1));
  index.Start(b.str(), CLanguages(), {});
  gate.ReleaseAll();
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lock(mutex);
    return !seen.empty();
  }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen.front(), std::make_pair(b.str(), uint64_t{1}));
}

TEST(WorkspaceIndexTest, RescanDuringAPassGivesOneMorePass) {
  TempDir dir;
  PassGate gate;
  WorkspaceIndex index(1);
  index.SetPassHookForTesting(gate.Hook());
  index.Start(dir.str(), CLanguages(), {});
  // Two unchanged passes first stretch the idle interval to four seconds, so that "at once"
  // can be told apart from "after the interval" with a bound a loaded machine keeps.
  for (int pass = 1; pass <= 2; ++pass) {
    ASSERT_TRUE(gate.WaitEntered(pass));
    gate.ReleaseOne();
  }
  ASSERT_TRUE(gate.WaitEntered(3));
  index.RequestRescan();
  index.RequestRescan();
  const Clock::time_point released = Clock::now();
  gate.ReleaseOne();
  ASSERT_TRUE(gate.WaitEntered(4));
  // The requested pass follows at once, not after the idle interval.
  EXPECT_LT(gate.Starts().at(3) - released, std::chrono::milliseconds(2500));
  EXPECT_EQ(index.Status().scans, 3u);
  EXPECT_TRUE(index.Status().ready);
  EXPECT_TRUE(index.Status().scanning);  // ready and scanning together while a later pass runs
  gate.ReleaseAll();
  ASSERT_TRUE(WaitFor([&] { return index.Status().scans >= 4; }));
  EXPECT_FALSE(index.TakeRescanRequestForTesting());  // two requests, one pass
}

TEST(WorkspaceIndexTest, DestructionMidPassReturns) {
  TempDir dir;
  PassGate gate;
  auto index = std::make_unique<WorkspaceIndex>(0);
  index->SetPassHookForTesting(gate.Hook());
  index->Start(dir.str(), CLanguages(), {});
  ASSERT_TRUE(gate.WaitEntered(1));
  index.reset();  // the gate never opens: only the cancel test lets the pass end
  EXPECT_FALSE(fs::exists(dir / ".drelk"));
}

TEST(WorkspaceIndexTest, PersistsAndReloadsTheSnapshot) {
  TempDir dir;
  const fs::path root = dir / "ws";
  Generate(root);
  {
    WorkspaceIndex index(0);
    index.Start(root.string(), CLanguages(), {});
    ASSERT_TRUE(WaitFor([&] { return index.Status().scans >= 1; }));
    const IndexStatus status = index.Status();
    EXPECT_TRUE(status.ready);
    EXPECT_FALSE(status.cache_error);
    EXPECT_EQ(status.revision, 1u);
    EXPECT_EQ(status.errors, 0u);
  }
  const std::string text = ReadFile(SnapshotFile(root));
  EXPECT_EQ(text.find_first_of(" \n"), std::string::npos);  // compact
  const json doc = json::parse(text);
  EXPECT_EQ(doc["version"], 14);
  EXPECT_EQ(doc["root"], root.string());
  EXPECT_TRUE(doc["files"].is_array());
  struct stat first{};
  ASSERT_EQ(::stat(SnapshotFile(root).c_str(), &first), 0);

  WorkspaceIndex again(0);
  again.Start(root.string(), CLanguages(), {});
  ASSERT_TRUE(WaitFor([&] { return again.Status().scans >= 1; }));
  // Loaded from disk with every record unchanged; only the include configuration, which the
  // file does not hold, is new.
  EXPECT_EQ(again.Status().revision, 2u);
  EXPECT_TRUE(again.Status().ready);
  const auto published = again.Snapshot();
  ASSERT_TRUE(WaitFor([&] { return again.Status().scans >= 2; }));
  EXPECT_EQ(again.Snapshot(), published);  // an unchanged pass keeps the object readers hold
  EXPECT_EQ(again.Status().revision, 2u);
  struct stat second{};
  ASSERT_EQ(::stat(SnapshotFile(root).c_str(), &second), 0);
  EXPECT_EQ(first.st_ino, second.st_ino);
  EXPECT_EQ(first.st_mtim.tv_nsec, second.st_mtim.tv_nsec);
  EXPECT_EQ(first.st_mtim.tv_sec, second.st_mtim.tv_sec);

  // Other languages give another fingerprint: the stored snapshot no longer counts.
  IndexLanguages other = CLanguages();
  other.erase(".h");
  again.Start(root.string(), other, {});
  ASSERT_TRUE(WaitFor([&] { return again.Status().scans >= 1; }));
  EXPECT_EQ(again.Status().revision, 1u);
  struct stat third{};
  ASSERT_EQ(::stat(SnapshotFile(root).c_str(), &third), 0);
  EXPECT_NE(first.st_ino, third.st_ino);  // rewritten for the new fingerprint
}

int64_t FixedClock() { return 777; }

TEST(WorkspaceIndexTest, PlantedLinksStayUntouched) {
  TempDir elsewhere;
  WriteFile(elsewhere / "victim", "precious");
  fs::create_directory(elsewhere / "folder");
  const auto runOnce = [](const fs::path& root) {
    WorkspaceIndex index(1);
    index.Start(root.string(), CLanguages(), {});
    EXPECT_TRUE(WaitFor([&] { return index.Status().scans >= 1; }));
    return index.Status();
  };

  TempDir linkedDrelk;
  fs::create_directory_symlink(elsewhere / "folder", linkedDrelk / ".drelk");
  IndexStatus status = runOnce(linkedDrelk.path());
  EXPECT_TRUE(status.cache_error);
  EXPECT_TRUE(status.ready);  // indexing and publication go on as usual
  EXPECT_TRUE(fs::is_empty(elsewhere / "folder"));

  TempDir fileDrelk;
  WriteFile(fileDrelk / ".drelk", "mine");
  EXPECT_TRUE(runOnce(fileDrelk.path()).cache_error);
  EXPECT_EQ(ReadFile(fileDrelk / ".drelk"), "mine");

  // A link where the next temporary file would go: the write takes another name.
  TempDir linkedTemp;
  fs::create_directories(linkedTemp / ".drelk/index");
  fs::create_symlink(elsewhere / "victim", linkedTemp / ".drelk/index/snapshot-777.tmp");
  SetIndexClockForTesting(&FixedClock);
  status = runOnce(linkedTemp.path());
  SetIndexClockForTesting(nullptr);
  EXPECT_FALSE(status.cache_error);
  EXPECT_EQ(ReadFile(elsewhere / "victim"), "precious");
  EXPECT_TRUE(fs::is_symlink(linkedTemp / ".drelk/index/snapshot-777.tmp"));
  EXPECT_FALSE(fs::is_symlink(SnapshotFile(linkedTemp.path())));
  EXPECT_EQ(json::parse(ReadFile(SnapshotFile(linkedTemp.path())))["version"], 14);
}

TEST(WorkspaceIndexTest, RecordsOfThePassArePersistedAndCounted) {
  TempDir dir;
  WorkspaceIndex index(1);
  index.SetPassHookForTesting([](IndexPassWork& work) {
    for (const char* key : {"a.cpp", "b.h", "latin.h"}) {
      auto file = std::make_shared<IndexFile>();
      file->path = key;
      file->hash = "0123456789abcdef";
      file->size = 10;
      Symbol s;
      s.name = "X";
      s.kind = 12;
      s.begin = 1;
      s.end = 2;
      s.macro_role = key == std::string("latin.h") ? "\xe9t\xe9" : "";
      file->symbols.push_back(s);
      work.snapshot.symbols += 1;
      // Each pass makes its records anew, so every pass counts as changed here.
      work.snapshot.files[key] = file;
      work.records[key] = std::make_shared<const SetAsideRecord>(*file);
    }
  });
  index.Start(dir.str(), CLanguages(), {});
  ASSERT_TRUE(WaitFor([&] { return index.Status().scans >= 1; }));
  const IndexStatus status = index.Status();
  EXPECT_EQ(status.files, 3u);
  EXPECT_EQ(status.symbols, 3u);
  EXPECT_FALSE(status.cache_error);  // the Latin-1 record is left out, not fatal
  const json doc = json::parse(ReadFile(SnapshotFile(dir.path())));
  ASSERT_EQ(doc["files"].size(), 2u);
  EXPECT_EQ(doc["files"][0]["path"], "a.cpp");
  EXPECT_EQ(doc["files"][1]["path"], "b.h");
}

// Every file the walk lists is known before the first one is indexed, so the published
// progress counts out of all of them from the start.
TEST(WorkspaceIndexTest, ProgressCountsOutOfEveryListedFile) {
  TempDir dir;
  for (int i = 0; i < 20; ++i) WriteFile(dir / ("f" + std::to_string(i) + ".cpp"), "int f();\n");
  WorkspaceIndex index(1);
  index.SetParseWorkers(1);
  std::mutex mutex;
  std::vector<std::pair<uint64_t, uint64_t>> seen;  // done, discovered before each file is read
  SetBeforeIndexReadForTesting([&](const fs::path&) {
    const IndexStatus status = index.Status();
    std::lock_guard lock(mutex);
    seen.emplace_back(status.done, status.discovered);
  });
  index.Start(dir.str(), CLanguages(), {});
  const bool passed = WaitFor([&] { return index.Status().scans >= 1; });
  SetBeforeIndexReadForTesting({});
  ASSERT_TRUE(passed);
  ASSERT_EQ(seen.size(), 20u);
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], std::make_pair(uint64_t{i}, uint64_t{20})) << i;
}

TEST(WorkspaceIndexTest, AFailedPassIsCountedAndKeepsTheSnapshot) {
  TempDir dir;
  std::atomic<int> passes{0};
  WorkspaceIndex index(1);
  index.SetPassHookForTesting([&](IndexPassWork&) {
    if (++passes == 2) throw std::runtime_error("phase failed");
  });
  index.Start(dir.str(), CLanguages(), {});
  ASSERT_TRUE(WaitFor([&] { return index.Status().scans >= 1; }));
  const auto published = index.Snapshot();
  index.RequestRescan();
  ASSERT_TRUE(WaitFor([&] { return index.Status().scans >= 2; }));
  const IndexStatus failed = index.Status();
  EXPECT_EQ(failed.errors, 1u);
  EXPECT_TRUE(failed.limited);
  EXPECT_FALSE(failed.ready);
  EXPECT_FALSE(failed.cache_error);
  EXPECT_FALSE(failed.scanning);
  EXPECT_EQ(failed.revision, 1u);
  EXPECT_EQ(index.Snapshot(), published);
  index.RequestRescan();
  ASSERT_TRUE(WaitFor([&] { return index.Status().scans >= 3; }));
  EXPECT_TRUE(index.Status().ready);
  EXPECT_EQ(index.Status().errors, 0u);
}

TEST(WorkspaceIndexTest, ExternalRecordsGoToTheStorageFolder) {
  TempDir dir;
  TempDir store;
  const auto runWith = [&](bool addExternal) {
    IndexFileMap seen;
    {
      WorkspaceIndex index(1);
      index.SetStorageDirectory(store.str());
      index.SetPassHookForTesting([&](IndexPassWork& work) {
        if (seen.empty()) seen = work.baseline.files;
        if (!addExternal) return;
        auto file = std::make_shared<IndexFile>();
        file->path = "/usr/include/stdio.h";
        file->hash = "0123456789abcdef";
        work.snapshot.files[file->path] = file;
      });
      index.Start(dir.str(), CLanguages(), {});
      EXPECT_TRUE(WaitFor([&] { return index.Status().scans >= 1; }));
    }  // the worker has ended: `seen` is this thread's again
    return seen;
  };
  EXPECT_TRUE(runWith(true).empty());
  EXPECT_TRUE(fs::exists(store / "external.json"));
  EXPECT_EQ(json::parse(ReadFile(SnapshotFile(dir.path())))["files"].size(), 0u);
  // The next run's baseline holds the external record next to the workspace's own.
  EXPECT_TRUE(runWith(false).contains("/usr/include/stdio.h"));
}

}  // namespace
}  // namespace drelk
