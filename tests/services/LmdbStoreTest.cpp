// LmdbStore on real environments in temporary folders: the per-directory registry, the
// limits, paging and durability across processes.
#include "services/storage/LmdbStore.h"

#include <gtest/gtest.h>
#include <lmdb.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

// Limits below are written as multiples of this: 4 * kMiB is 4194304 bytes, the largest value a
// Write accepts.
constexpr std::size_t kMiB = 1024 * 1024;

// How many of this process's open descriptors name `file`.
int OpenDescriptorsOf(const fs::path& file) {
  // The links under /proc/self/fd point to resolved absolute paths, so `file` is resolved the same
  // way before comparing. The weak form also accepts a path whose last parts do not exist.
  const fs::path target = fs::weakly_canonical(file);
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    // A descriptor can close between the listing and the read of its link; the error code skips
    // such an entry instead of throwing. Pipes and sockets have link texts that match no path.
    std::error_code ec;
    const fs::path link = fs::read_symlink(entry.path(), ec);
    if (!ec && link == target) ++count;
  }
  return count;
}

// Turns a refusal into text that can be compared: the what() of a standard exception, or an empty
// string when the call returns. Tables of cases can therefore use "" for input that must be
// accepted.
std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& ex) {
    return ex.what();
  }
  return {};
}

TEST(LmdbStoreTest, SpellingsOfOneFolderShareOneStoreAndCaseDoesNot) {
  test::TempDir dir;
  fs::create_directories(dir / "Dir");
  fs::create_symlink(dir / "Dir", dir / "link");
  const std::string direct = (dir / "Dir").string();
  // `first` stays held for the whole test, so the later Opens meet a live store and must return
  // the same pointer.
  auto first = LmdbStore::Open(direct);
  first->Write({{"k", std::string("v")}});

  const fs::path saved = fs::current_path();
  // The relative spellings resolve against the current folder, so it has to be the parent of "Dir"
  // while they are opened.
  fs::current_path(dir.path());
  const std::vector<std::string> spellings = {
      "Dir", "./Dir", direct + "/", direct + "//", (dir / "Dir/../Dir").string(), (dir / "link").string(), "link/"};
  for (const std::string& spelling : spellings) {
    auto other = LmdbStore::Open(spelling);
    EXPECT_EQ(other.get(), first.get()) << spelling;
  }
  // On a case-sensitive file system this names a second folder, which Open creates. Its store must
  // be empty, although "k" was written through "Dir".
  auto lower = LmdbStore::Open("dir");
  fs::current_path(saved);

  EXPECT_NE(lower.get(), first.get());
  EXPECT_FALSE(lower->Get("k").has_value());
  EXPECT_TRUE(fs::exists(dir / "dir/data.mdb"));
  EXPECT_EQ(first->Get("k"), "v");
}

TEST(LmdbStoreTest, EnvironmentClosesWithItsLastHolderAndFilesAreOwnerOnly) {
  test::TempDir dir;
  const fs::path folder = dir / "a/b/store";  // missing parents are made
  auto one = LmdbStore::Open(folder.string());
  auto two = LmdbStore::Open(folder.string());
  const fs::path data = folder / "data.mdb";
  // The mask keeps the nine permission bits, so the comparison is with exactly 0600.
  EXPECT_EQ(fs::status(data).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  const int perEnvironment = OpenDescriptorsOf(data);  // LMDB may open the data file twice
  ASSERT_GT(perEnvironment, 0);
  // Dropping one of two holders must not close the environment; the second reset must, and before
  // it returns, since the count is taken straight after it.
  one.reset();
  EXPECT_EQ(OpenDescriptorsOf(data), perEnvironment);
  two.reset();
  EXPECT_EQ(OpenDescriptorsOf(data), 0);
  auto again = LmdbStore::Open(folder.string());
  EXPECT_EQ(OpenDescriptorsOf(data), perEnvironment);
}

TEST(LmdbStoreTest, OpenRacingTheClosingReleaseAlwaysGetsALiveStore) {
  test::TempDir dir;
  const std::string folder = (dir / "store").string();
  const fs::path data = dir / "store/data.mdb";
  // Measures what one environment costs in descriptors. The count is taken before `probe` is
  // destroyed at the end of the lambda, so the first round begins with no holder left.
  const int perEnvironment = [&] {
    auto probe = LmdbStore::Open(folder);
    return OpenDescriptorsOf(data);
  }();
  for (int round = 0; round < 200; ++round) {
    auto held = LmdbStore::Open(folder);
    std::atomic<bool> go{false};
    // The thread spins on `go` so that its release runs as close as possible to the Open below.
    // Open may then join the store still alive or come after its closing; either way the result
    // must take a write and answer a read.
    std::thread releaser([&] {
      while (!go.load()) {
      }
      held.reset();  // the closing release runs on this thread
    });
    go = true;
    auto fresh = LmdbStore::Open(folder);
    // Joining first means `held` is certainly gone, so the descriptors counted below belong to
    // `fresh` alone. It also ends the thread's use of `held` and `go` before they leave scope.
    releaser.join();
    fresh->Write({{"r", std::to_string(round)}});
    ASSERT_EQ(fresh->Get("r"), std::to_string(round));
    ASSERT_EQ(OpenDescriptorsOf(data), perEnvironment);  // never two environments at once
  }
}

TEST(LmdbStoreTest, BadDirectoriesAndPathFailures) {
  EXPECT_EQ(ErrorOf([] { LmdbStore::Open(""); }), "LMDB: invalid directory");
  // The length is given because the literal would otherwise end at the NUL. Passed on as a C
  // string, this name would be cut to "a" and open another folder.
  EXPECT_EQ(ErrorOf([] { LmdbStore::Open(std::string("a\0b", 3)); }), "LMDB: invalid directory");
  test::TempDir dir;
  test::WriteFile(dir / "file", "x");
  // A regular file stands where a parent folder is needed, so creating the folders fails. Only the
  // name of the failing step is looked for, not the whole message.
  EXPECT_NE(ErrorOf([&] { LmdbStore::Open((dir / "file/store").string()); }).find("create_directories"),
            std::string::npos);
}

TEST(LmdbStoreTest, Limits) {
  test::TempDir dir;
  auto store = LmdbStore::Open((dir / "s").string());
  const std::string keyMessage = "LMDB: key must contain 1..511 bytes";
  const std::string bigValue(4 * kMiB, 'v');
  std::vector<WriteOperation> thousand;
  for (int i = 0; i < 1000; ++i) thousand.push_back({"k" + std::to_string(i), std::string("x")});
  std::vector<WriteOperation> thousandOne = thousand;
  thousandOne.push_back({"", std::nullopt});  // the count is refused before any key is read
  thousandOne.front().key.clear();
  // Each value is allowed alone and together they are exactly 32 MiB, or 33554432 bytes. The eight
  // one-byte keys bring the batch to 33554440, just over the limit.
  std::vector<WriteOperation> eightBig;
  for (int i = 0; i < 8; ++i) eightBig.push_back({std::string(1, char('a' + i)), bigValue});

  struct Case {
    const char* name;
    std::vector<WriteOperation> operations;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"empty key", {{"", std::string("v")}}, keyMessage},
      {"511-byte key", {{std::string(511, 'k'), std::string("v")}}, ""},
      {"512-byte key", {{std::string(512, 'k'), std::string("v")}}, keyMessage},
      {"4 MiB value", {{"big", bigValue}}, ""},
      {"4 MiB + 1 value", {{"big1", bigValue + "v"}}, "LMDB: value exceeds 4 MiB API limit"},
      {"1000 operations", thousand, ""},
      {"1001 operations", thousandOne, "LMDB: batch exceeds 1000 operations"},
      {"eight 4 MiB puts", eightBig, "LMDB: batch exceeds 32 MiB"},
  };
  // The rows share one store and run in order, so the reads after the loop see what the accepted
  // rows wrote. None of those rows uses a single letter from a to h as a key, so finding one would
  // mean part of the refused batch was stored.
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf([&] { store->Write(c.operations); }), c.error) << c.name;
  }
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(store->Get(std::string(1, char('a' + i)))) << i;  // all or nothing
  EXPECT_EQ(store->Get("big"), bigValue);
  EXPECT_EQ(ErrorOf([&] { store->Get(""); }), keyMessage);
  EXPECT_EQ(ErrorOf([&] { store->Get(std::string(512, 'k')); }), keyMessage);
  EXPECT_EQ(store->Get(std::string(511, 'k')), "v");
}

TEST(LmdbStoreTest, BatchesApplyInOrder) {
  test::TempDir dir;
  auto store = LmdbStore::Open((dir / "s").string());
  store->Write({{"gone", std::nullopt}});  // a delete of a missing key succeeds
  // The last operation on a key decides: "a" is put and then deleted, so it is absent; "b" is
  // deleted and then put, so it holds "2".
  store->Write({{"a", std::string("1")}, {"a", std::nullopt}, {"b", std::nullopt}, {"b", std::string("2")}});
  EXPECT_FALSE(store->Get("a"));
  EXPECT_EQ(store->Get("b"), "2");
  store->Write({});
  // Explicit lengths keep the NUL bytes, which shows that keys and values are stored by size and
  // not as C strings.
  store->Write({{std::string("z\0z", 3), std::string("\0\1", 2)}});
  EXPECT_EQ(store->Get(std::string("z\0z", 3)), std::string("\0\1", 2));
}

TEST(LmdbStoreTest, ScanPagesWithContinuationKeys) {
  test::TempDir dir;
  auto store = LmdbStore::Open((dir / "s").string());
  store->Write({{"a1", std::string("1")}, {"a2", std::string("2")}, {"a3", std::string("3")}, {"b1", std::string("4")}});

  // Two of the three matches fill the page, and `next` is the last key returned, not the first one
  // left out. Passing it back as `after` resumes behind it, so "a2" is not repeated and only "a3"
  // follows.
  ScanResult page = store->Scan("a", std::nullopt, 2);
  ASSERT_EQ(page.entries.size(), 2u);
  EXPECT_EQ(page.entries[0].key, "a1");
  EXPECT_EQ(page.entries[1].value, "2");
  EXPECT_EQ(page.next, "a2");
  page = store->Scan("a", page.next, 2);
  ASSERT_EQ(page.entries.size(), 1u);
  EXPECT_EQ(page.entries[0].key, "a3");
  EXPECT_FALSE(page.next);
  page = store->Scan("a", std::string("a"), 10);  // `after` equal to the prefix
  EXPECT_EQ(page.entries.size(), 3u);
  page = store->Scan("", std::nullopt, 1);
  EXPECT_EQ(page.entries[0].key, "a1");
  EXPECT_EQ(page.next, "a1");
  // A full page alone does not mean there is more: "b1" follows "a3" but lies outside the prefix,
  // so `next` stays empty.
  page = store->Scan("a", std::nullopt, 3);  // the limit used up exactly by the last match
  EXPECT_EQ(page.entries.size(), 3u);
  EXPECT_FALSE(page.next);

  const std::string mismatch = "LMDB: continuation key must match prefix";
  // An empty continuation key is not the same as none: it is present, does not begin with "a" and
  // is refused.
  EXPECT_EQ(ErrorOf([&] { store->Scan("a", std::string(), 2); }), mismatch);
  EXPECT_EQ(ErrorOf([&] { store->Scan("a", std::string("b1"), 2); }), mismatch);
  const std::string bad = "LMDB: invalid prefix or scan limit (1..1000)";
  EXPECT_EQ(ErrorOf([&] { store->Scan("a", std::nullopt, 0); }), bad);
  EXPECT_EQ(ErrorOf([&] { store->Scan("a", std::nullopt, 1001); }), bad);
  EXPECT_EQ(ErrorOf([&] { store->Scan(std::string(512, 'a'), std::nullopt, 1); }), bad);
}

TEST(LmdbStoreTest, APageStopsAtItsByteBudget) {
  test::TempDir dir;
  auto store = LmdbStore::Open((dir / "s").string());
  const std::string three(3 * kMiB, 'x');
  store->Write({{"v1", three}, {"v2", three}, {"v3", three}});
  // Two values make 6 MiB and the third would make 9, so the page ends after "v2" although the
  // limit is 10. Callers must go by `next`, because a page shorter than its limit need not be the
  // last.
  const ScanResult page = store->Scan("v", std::nullopt, 10);
  EXPECT_EQ(page.entries.size(), 2u);
  EXPECT_EQ(page.next, "v2");
}

TEST(LmdbStoreTest, PagingVisitsEveryKeyOnce) {
  test::TempDir dir;
  auto store = LmdbStore::Open((dir / "s").string());
  // The fixed seed makes a failing round repeatable with the same standard library.
  std::mt19937 random(67);
  for (int round = 0; round < 20; ++round) {
    const std::string prefix = "p" + std::to_string(round) + "/";
    std::set<std::string> keys;
    const int count = std::uniform_int_distribution<int>(0, 300)(random);
    std::vector<WriteOperation> operations;
    // Counting distinct keys means a repeated random key is simply drawn again. A length of 0
    // makes the prefix itself a key, and a count of 0 leaves the prefix without matches.
    while (static_cast<int>(keys.size()) < count) {
      std::string key = prefix;
      const int length = std::uniform_int_distribution<int>(0, 6)(random);
      for (int i = 0; i < length; ++i) key += static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random));
      if (keys.insert(key).second) operations.push_back({key, key});
    }
    // Neighbours outside the prefix on both sides.
    operations.push_back({"p" + std::to_string(round) + ".", std::string("before")});
    // The characters '.', '/' and '0' are consecutive in ASCII, so these two keys sort directly
    // around everything that begins with the prefix.
    operations.push_back({"p" + std::to_string(round) + "0", std::string("after")});
    store->Write(operations);

    const int64_t limit = std::uniform_int_distribution<int>(1, 40)(random);
    std::vector<std::string> seen;
    std::optional<std::string> after;
    // With at most 300 keys and at least one per page, 1000 pages is more than enough; the bound
    // turns a scan that does not advance into a failure instead of an endless loop.
    for (int pages = 0; pages < 1000; ++pages) {
      const ScanResult page = store->Scan(prefix, after, limit);
      ASSERT_LE(page.entries.size(), static_cast<std::size_t>(limit));
      for (const ScanEntry& entry : page.entries) seen.push_back(entry.key);
      if (!page.next) break;
      after = page.next;
    }
    // std::set orders strings by unsigned bytes with the shorter first, as LMDB does by default,
    // so equality checks order, gaps and repeats at once, including bytes above 127.
    EXPECT_EQ(seen, std::vector<std::string>(keys.begin(), keys.end())) << "round " << round << " limit " << limit;
  }
}

TEST(LmdbStoreTest, StatsOfANewStore) {
  test::TempDir dir;
  auto store = LmdbStore::Open((dir / "s").string());
  StoreStats stats = store->Stats();
  EXPECT_EQ(stats.entries, 0u);
  // This is 256 * 1024 * 1024, the size of the address range reserved for the map, not the space
  // in use. The used size is above zero even without entries, because LMDB keeps meta pages.
  EXPECT_EQ(stats.map_bytes, 268435456u);
  EXPECT_EQ(stats.max_key_bytes, 511);
  EXPECT_GT(stats.used_bytes, 0u);
  store->Write({{"a", std::string("1")}, {"b", std::string("2")}});
  EXPECT_EQ(store->Stats().entries, 2u);
}

// After Sync another process, with an environment of its own, reads the value. The child
// touches only the LMDB library: the parent's environment stays the parent's.
// Another process holding the environment's write lock: opening and reading go on, a write
// gives up after the busy bound, naming the store, and writes nothing; a store released while
// such a write still waits is not opened again until it has closed; all goes through once that
// process has committed.
TEST(LmdbStoreTest, AnotherProcessesWriteLockIsWaitedForOnlyBriefly) {
  test::TempDir dir;
  const std::string folder = (dir / "s").string();
  // The store is a temporary that is released at the end of this statement, so the parent has no
  // environment open when it forks below. LMDB environments must not be carried across a fork.
  LmdbStore::Open(folder)->Write({{"mine", std::string("0")}});
  struct Holder {
    pid_t pid = -1;
    int ready = -1, go = -1;
  };
  // A child that takes the write lock, says so, and commits "other" when `go` closes.
  auto hold = [&] {
    // `up` carries the child's one ready byte to the parent; `down` carries no data, and its end
    // of file is the signal to commit.
    int up[2], down[2];
    Holder h;
    if (pipe(up) != 0 || pipe(down) != 0) return h;
    h.pid = fork();
    if (h.pid == 0) {
      // The child must drop its own copy of the write end of `down`, or closing `go` in the parent
      // would never give it an end of file.
      close(up[0]);
      close(down[1]);
      MDB_env* env = nullptr;
      MDB_txn* txn = nullptr;
      MDB_dbi dbi = 0;
      // Beginning a transaction without MDB_RDONLY takes the write lock, so the ready byte below
      // is sent only once the lock is held. _exit keeps the child from running the parent's
      // remaining tests and destructors.
      if (mdb_env_create(&env) != 0 || mdb_env_set_mapsize(env, LmdbStore::kMapSize) != 0 ||
          mdb_env_open(env, folder.c_str(), MDB_NOTLS, 0600) != 0 || mdb_txn_begin(env, nullptr, 0, &txn) != 0 ||
          mdb_dbi_open(txn, nullptr, 0, &dbi) != 0)
        _exit(10);
      if (write(up[1], "x", 1) != 1) _exit(11);
      char c;
      while (read(down[0], &c, 1) > 0) {
      }
      MDB_val key{5, const_cast<char*>("other")}, value{1, const_cast<char*>("1")};
      if (mdb_put(txn, dbi, &key, &value, 0) != 0 || mdb_txn_commit(txn) != 0) _exit(12);
      mdb_env_close(env);
      _exit(0);
    }
    // With this copy closed, a child that fails before its ready byte makes the read below return
    // 0 instead of blocking for ever.
    close(up[1]);
    close(down[0]);
    char c = 0;
    EXPECT_EQ(read(up[0], &c, 1), 1);
    h.ready = up[0];
    h.go = down[1];
    return h;
  };
  // Closing `go` lets the child commit, and waiting for exit status 0 confirms that it did, so the
  // write lock is free when this returns.
  auto release = [](const Holder& h) {
    close(h.go);
    close(h.ready);
    int status = -1;
    EXPECT_EQ(waitpid(h.pid, &status, 0), h.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  };
  const std::string busy = "LMDB: " + fs::weakly_canonical(folder).string() + " is busy: another process is writing it";

  Holder holder = hold();
  ASSERT_GT(holder.pid, 0);
  const auto started = std::chrono::steady_clock::now();
  auto store = LmdbStore::Open(folder);
  EXPECT_EQ(store->Get("mine").value_or(""), "0");
  EXPECT_EQ(ErrorOf([&] { store->Write({{"mine", std::string("a")}}); }), busy);
  // The given-up write still waits behind the lock: the next one is refused the same way.
  EXPECT_EQ(ErrorOf([&] { store->Write({{"mine", std::string("b")}}); }), busy);
  store.reset();
  EXPECT_EQ(ErrorOf([&] { LmdbStore::Open(folder); }), busy);
  // Covers three calls that each wait and give up: two writes and one Open.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  release(holder);

  store = LmdbStore::Open(folder);
  EXPECT_EQ(store->Get("other").value_or(""), "1");
  EXPECT_EQ(store->Get("mine").value_or(""), "0");  // neither refused write went through
  store->Write({{"mine", std::string("c")}});
  EXPECT_EQ(store->Get("mine").value_or(""), "c");
}

TEST(LmdbStoreTest, SyncedDataIsReadByAnotherProcess) {
  test::TempDir dir;
  const std::string folder = (dir / "s").string();
  auto store = LmdbStore::Open(folder);
  store->Write({{"durable", std::string("yes")}});
  // The store stays open in the parent, so what the child finds does not depend on a close.
  store->Sync();
  const int status = test::RunInChild([&] {
    MDB_env* env = nullptr;
    if (mdb_env_create(&env) != 0) return 10;
    if (mdb_env_open(env, folder.c_str(), MDB_NOTLS | MDB_RDONLY, 0600) != 0) return 11;
    MDB_txn* txn = nullptr;
    MDB_dbi dbi = 0;
    if (mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn) != 0 || mdb_dbi_open(txn, nullptr, 0, &dbi) != 0) return 12;
    MDB_val key{7, const_cast<char*>("durable")};
    MDB_val value{};
    if (mdb_get(txn, dbi, &key, &value) != 0) return 13;
    // The value points into the memory map and is valid only until the transaction ends, so it is
    // copied and compared before the abort.
    const bool same = std::string(static_cast<const char*>(value.mv_data), value.mv_size) == "yes";
    mdb_txn_abort(txn);
    mdb_env_close(env);
    return same ? 0 : 14;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace drelk
