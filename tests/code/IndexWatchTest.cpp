/*
 * Checks which file changes make a WorkspaceIndex ask for a new pass, first through the pure name
 * rules, then through reported paths, and last with real changes on disk. The answer is read by
 * taking the pending request, which also clears it, so leftovers must be drained before the next
 * check. Where a worker runs, a Latch holds it inside its first pass, because a free worker would
 * take the requests before the test could see them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "code/WorkspaceIndex.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::WaitFor;
using test::WriteFile;

IndexLanguages CLanguages() {
  LanguageRules c;
  c.lexer = 2;
  return {{".cpp", c}, {".h", c}};
}

TEST(IndexWatchTest, MatchWildcardTable) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // The pattern has to cover the whole text, and case counts. A star takes zero or more
  // characters, slashes included, and a question mark exactly one. Backslash and brackets are
  // ordinary characters: the pattern \* matches \x because the star takes the x.
  const Case cases[] = {
      {"*.o", "a.o", true},     {"a?c", "abc", true},    {"*", "a/b", true},      {"", "", true},
      {"***", "", true},        {"*.o", "a.ob", false},  {"*.o", "*x.o", true},   {"a*", "", false},
      {"", "a", false},         {"?", "", false},        {"A*", "abc", false},    {"*b*", "abc", true},
      {"a*b*c", "aXbYbZc", true}, {"a*b*c", "aXbYbZ", false}, {"*?", "x", true},  {"**a", "ba", true},
      {"\\*", "\\x", true},     {"[ab]", "a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchWildcard(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
  }
}

TEST(IndexWatchTest, IgnoredComponentTable) {
  // Names are compared whole and with case, except for the prefixes "build-" and ".shot-", where
  // the rest may be anything; "build-" shows that it may even be empty.
  for (const char* ignored : {"bin", ".git", "build", ".drelk", "vendor", "deps-src", "node_modules", "build-release",
                              "build-", ".shot-1"}) {
    EXPECT_TRUE(IsIgnoredPathComponent(ignored)) << ignored;
  }
  // Near misses: "build2" and ".shot" lack the dash that the prefixes need, and "Build" differs in
  // case.
  for (const char* kept : {"Build", "BIN", "build2", "src", "", ".gitignore", "xbuild", ".shot", "vendors"}) {
    EXPECT_FALSE(IsIgnoredPathComponent(kept)) << kept;
  }
}

// Without a root no worker takes the requests, so each answer is read off directly.
TEST(IndexWatchTest, ChangeFilterTable) {
  WorkspaceIndex index(1);
  index.Start("", CLanguages(), {});
  // Start leaves a request of its own, which has to be taken first or it would answer for the
  // first case.
  ASSERT_TRUE(index.TakeRescanRequestForTesting());
  // An ignored component at any depth wins over the extension, as in a/node_modules/b.h. Otherwise
  // a known extension counts whatever its case (Main.CPP), and only the last one does (a.cpp.txt
  // is refused). Names without an extension, such as newfolder or Makefile, ask for a pass, since
  // the name alone does not rule out a folder.
  const std::pair<const char*, bool> cases[] = {
      {"", true},                       {"src/a.cpp", true},         {"src/Main.CPP", true},
      {"inc/x.h", true},                {".gitignore", true},        {"newfolder", true},
      {"Makefile", true},               {"notes.txt", false},        {"docs/a.md", false},
      {"build/a.cpp", false},           {"build-release/x/a.cpp", false}, {".drelk/index/x.json", false},
      {"a/node_modules/b.h", false},    {".git/HEAD", false},        {"src/bin", false},
      {"Build/a.cpp", true},            {"BIN/a.h", true},           {"vendor", false},
      {".shot-3/a.cpp", false},         {"a.cpp.txt", false},        {"x/.hidden", true},
  };
  for (const auto& [name, requested] : cases) {
    index.OnWatchedPathChanged(name);
    EXPECT_EQ(index.TakeRescanRequestForTesting(), requested) << name;
  }
}

// Holds the worker inside its pass, so that requests stay visible until the test takes them.
class Latch {
 public:
  // The returned hook captures this, so the Latch must outlive the index; the tests declare it
  // first for that reason. The wait wakes every 10 ms because a cancel does not notify changed_,
  // and so a test that stops early does not leave the worker stuck.
  WorkspaceIndex::PassHook Hook() {
    return [this](IndexPassWork& work) {
      std::unique_lock lock(mutex_);
      entered_ = true;
      changed_.notify_all();
      while (!released_ && !work.cancel()) changed_.wait_for(lock, std::chrono::milliseconds(10));
    };
  }
  // The predicate covers a worker that entered before this call. Gives false if none arrives
  // within 30 seconds.
  bool WaitEntered() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [this] { return entered_; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    // Stays set, so later passes run straight through the hook.
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
};

// Time for the watcher to report something it should ignore; a request it wrongly makes in
// that time shows as a failure.
void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(400)); }

TEST(IndexWatchTest, RealChangesBelowTheRoot) {
  TempDir dir;
  const fs::path root = dir / "ws";
  fs::create_directories(root / "src");
  Latch latch;
  {
    WorkspaceIndex index(0);
    index.SetPassHookForTesting(latch.Hook());
    index.Start(root.string(), CLanguages(), {});
    ASSERT_TRUE(latch.WaitEntered());
    // The worker took the request made by Start before it reached the hook, so what shows up from
    // here on comes from the changes below.
    EXPECT_FALSE(index.TakeRescanRequestForTesting());

    const auto requests = [&](const std::function<void()>& change) {
      change();
      const bool requested = WaitFor([&] { return index.TakeRescanRequestForTesting(); }, 20);
      // One write reports several events (create, modify, close); the later ones of this
      // change must not count against the next.
      Settle();
      index.TakeRescanRequestForTesting();
      return requested;
    };
    // Has to sit out the full settling time, as the absence of a request cannot be waited for.
    const auto ignores = [&](const std::function<void()>& change) {
      change();
      Settle();
      return !index.TakeRescanRequestForTesting();
    };
    EXPECT_TRUE(requests([&] { WriteFile(root / "src/a.cpp", "int a;\n"); }));
    EXPECT_TRUE(requests([&] { WriteFile(root / ".gitignore", "out/\n"); }));
    EXPECT_TRUE(ignores([&] { fs::create_directories(root / ".drelk/index"); }));
    EXPECT_TRUE(ignores([&] { WriteFile(root / ".drelk/index/x.json", "{}"); }));
    EXPECT_TRUE(ignores([&] { WriteFile(root / "notes.txt", "hello"); }));
    EXPECT_TRUE(ignores([&] { fs::create_directories(root / "build"); }));
    EXPECT_TRUE(ignores([&] { WriteFile(root / "build/a.cpp", "int b;\n"); }));
    // Differs from the ignored "build" only in case, so this needs a file system that tells the
    // two apart.
    EXPECT_TRUE(requests([&] { fs::create_directories(root / "Build"); }));
    // Build was created after Start, so this change is seen only if new folders are watched too,
    // and that while the worker is still held.
    EXPECT_TRUE(requests([&] { WriteFile(root / "Build/a.cpp", "int c;\n"); }));
    // Removing the whole tree (the watch then ends by itself) asks for a pass as well.
    EXPECT_TRUE(requests([&] { fs::remove_all(root); }));
    latch.Release();
  }
}

TEST(IndexWatchTest, ModeOneNeverWatches) {
  TempDir dir;
  Latch latch;
  // The argument is 1 here and 0 in the test above, where changes on disk were reported.
  WorkspaceIndex index(1);
  index.SetPassHookForTesting(latch.Hook());
  index.Start(dir.str(), CLanguages(), {});
  ASSERT_TRUE(latch.WaitEntered());
  WriteFile(dir / "a.cpp", "int a;\n");
  fs::create_directories(dir / "src");
  WriteFile(dir / "src/b.h", "int b;\n");
  Settle();
  // All three changes have names that pass the filter, so silence here means that nothing was
  // watching.
  EXPECT_FALSE(index.TakeRescanRequestForTesting());
  latch.Release();
}

}  // namespace
}  // namespace drelk
