#include "services/storage/LmdbStore.h"

#include <lmdb.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace drelk {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void Fail(int code) { throw std::runtime_error(std::string("LMDB: ") + mdb_strerror(code)); }

void Check(int code) {
  if (code != MDB_SUCCESS) Fail(code);
}

// A transaction that is aborted unless it was handed to Commit.
class Transaction {
 public:
  Transaction(MDB_env* env, unsigned flags) { Check(mdb_txn_begin(env, nullptr, flags, &txn_)); }
  explicit Transaction(MDB_txn* begun) : txn_(begun) {}
  ~Transaction() {
    if (txn_) mdb_txn_abort(txn_);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  MDB_txn* get() const { return txn_; }
  void Commit() {
    MDB_txn* txn = txn_;
    txn_ = nullptr;  // freed by the commit whatever its result
    Check(mdb_txn_commit(txn));
  }

 private:
  MDB_txn* txn_ = nullptr;
};

class Cursor {
 public:
  Cursor(MDB_txn* txn, MDB_dbi dbi) { Check(mdb_cursor_open(txn, dbi, &cursor_)); }
  ~Cursor() { mdb_cursor_close(cursor_); }
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;
  MDB_cursor* get() const { return cursor_; }

 private:
  MDB_cursor* cursor_ = nullptr;
};

MDB_val View(const std::string& bytes) { return MDB_val{bytes.size(), const_cast<char*>(bytes.data())}; }
std::string Bytes(const MDB_val& value) { return std::string(static_cast<const char*>(value.mv_data), value.mv_size); }

bool StartsWith(const MDB_val& key, const std::string& prefix) {
  return key.mv_size >= prefix.size() && std::char_traits<char>::compare(static_cast<const char*>(key.mv_data),
                                                                         prefix.data(), prefix.size()) == 0;
}

// One per process. The closing release holds the lock while it closes an environment, so an
// Open of the same directory never sees it half closed.
struct Registry {
  std::mutex mutex;
  std::condition_variable closed;
  std::map<std::string, std::weak_ptr<LmdbStore>> stores;
  // Keys of released stores whose writer still waits for another process's write lock to
  // abort a write given up as busy; their environment closes after that, and until then the
  // directory is not opened again (one environment per directory in a process).
  std::set<std::string> draining;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // outlives every store released at exit
  return *registry;
}

// Set while this thread holds the registry lock inside Open, so a release that runs there
// (the shared reference failing to build) does not lock it again.
thread_local bool t_insideOpen = false;

void CloseRelease(const std::string& key, LmdbStore* store) {
  Registry& registry = TheRegistry();
  std::unique_lock<std::mutex> lock(registry.mutex, std::defer_lock);
  if (!t_insideOpen) lock.lock();
  delete store;
  auto it = registry.stores.find(key);
  if (it != registry.stores.end() && it->second.expired()) registry.stores.erase(it);
  registry.closed.notify_all();
}

// The path without trailing separators ("/d/x/" is "/d/x"), so every spelling creates and
// names the same folder.
std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::shared_ptr<LmdbStore> LmdbStore::Open(const std::string& directory) {
  if (directory.empty() || directory.find('\0') != std::string::npos) throw std::runtime_error("LMDB: invalid directory");
  Registry& registry = TheRegistry();
  std::unique_lock<std::mutex> lock(registry.mutex);

  std::error_code ec;
  const fs::path absolute = fs::absolute(fs::path(WithoutTrailingSlashes(directory)), ec);
  if (ec) throw fs::filesystem_error("absolute", fs::path(directory), ec);
  const fs::path canonical = fs::weakly_canonical(absolute, ec);
  if (ec) throw fs::filesystem_error("weakly_canonical", absolute, ec);
  const std::string path = WithoutTrailingSlashes(canonical.string());
  fs::create_directories(path, ec);
  if (ec) throw fs::filesystem_error("create_directories", fs::path(path), ec);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    throw fs::filesystem_error("stat", fs::path(path), std::error_code(errno, std::generic_category()));
  }
  if (!S_ISDIR(st.st_mode)) {
    throw fs::filesystem_error("create_directories", fs::path(path), std::make_error_code(std::errc::not_a_directory));
  }
  const std::string key = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);

  for (;;) {
    auto it = registry.stores.find(key);
    if (it == registry.stores.end()) break;
    if (std::shared_ptr<LmdbStore> live = it->second.lock()) return live;
    // Its last holder let go and the closing release has not removed it yet.
    registry.closed.wait(lock);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyWaitMs);
  if (!registry.closed.wait_until(lock, deadline, [&] { return !registry.draining.contains(key); }))
    throw std::runtime_error("LMDB: " + path + " is busy: another process is writing it");

  LmdbStore* store = new LmdbStore(path, key);
  t_insideOpen = true;
  std::shared_ptr<LmdbStore> shared;
  try {
    shared = std::shared_ptr<LmdbStore>(store, [key](LmdbStore* s) { CloseRelease(key, s); });
  } catch (...) {
    t_insideOpen = false;
    throw;
  }
  t_insideOpen = false;
  registry.stores[key] = shared;
  return shared;
}

// The writer thread and what it shares with the store; it outlives a released store whose
// given-up write still waits for the lock, and then closes the environment itself.
struct LmdbStore::Writer {
  // One write at a time: Waiting until the thread holds the lock, then Running (or Cancelled by
  // the caller's bound, which the thread sees on getting the lock and aborts), then Done.
  enum class Job { None, Waiting, Running, Cancelled, Done };
  MDB_env* env = nullptr;
  std::string path, key;
  std::mutex mutex;
  std::condition_variable changed;
  Job job = Job::None;
  bool stopping = false;
  bool orphaned = false;  // the store is gone: close the environment after the last job
  const std::function<void(MDB_txn*)>* body = nullptr;
  std::exception_ptr failure;
  std::thread thread;

  void Loop() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stopping || job == Job::Waiting; });
      if (job != Job::Waiting) break;
      const std::function<void(MDB_txn*)>* run = body;
      lock.unlock();
      MDB_txn* txn = nullptr;
      const int begun = mdb_txn_begin(env, nullptr, 0, &txn);  // waits while another process writes
      lock.lock();
      if (job == Job::Cancelled) {
        if (begun == MDB_SUCCESS) mdb_txn_abort(txn);
      } else {
        job = Job::Running;
        lock.unlock();
        std::exception_ptr caught;
        try {
          Check(begun);
          Transaction owned(txn);
          (*run)(txn);
          owned.Commit();
        } catch (...) {
          caught = std::current_exception();
        }
        lock.lock();
        failure = caught;
      }
      job = Job::Done;
      changed.notify_all();
    }
    if (!orphaned) return;
    lock.unlock();
    mdb_env_close(env);
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> hold(registry.mutex);
    registry.draining.erase(key);
    registry.closed.notify_all();
  }

  // Runs `body` in a write transaction on the thread and commits it.
  void Run(const std::function<void(MDB_txn*)>& run) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyWaitMs);
    const auto busy = [&] { return std::runtime_error("LMDB: " + path + " is busy: another process is writing it"); };
    std::unique_lock<std::mutex> lock(mutex);
    // A write given up earlier may still wait for the lock.
    if (!changed.wait_until(lock, deadline, [&] { return job == Job::None || job == Job::Done; })) throw busy();
    job = Job::Waiting;
    body = &run;
    failure = nullptr;
    changed.notify_all();
    if (!changed.wait_until(lock, deadline, [&] { return job != Job::Waiting; })) {
      job = Job::Cancelled;
      body = nullptr;
      throw busy();
    }
    // The thread holds the lock now: the transaction itself is not bounded.
    changed.wait(lock, [&] { return job == Job::Done; });
    job = Job::None;
    body = nullptr;
    if (failure) std::rethrow_exception(std::exchange(failure, nullptr));
  }
};

LmdbStore::LmdbStore(const std::string& path, const std::string& key) {
  Check(mdb_env_create(&env_));
  try {
    Check(mdb_env_set_mapsize(env_, kMapSize));
    Check(mdb_env_set_maxreaders(env_, kMaxReaders));
    Check(mdb_env_open(env_, path.c_str(), MDB_NOTLS, 0600));
    max_key_bytes_ = mdb_env_get_maxkeysize(env_);
    // The main database always exists: a read transaction opens it without the write lock,
    // which another process may hold for as long as it likes.
    Transaction txn(env_, MDB_RDONLY);
    Check(mdb_dbi_open(txn.get(), nullptr, 0, &dbi_));
    txn.Commit();
    writer_ = std::make_shared<Writer>();
    writer_->env = env_;
    writer_->path = path;
    writer_->key = key;
    writer_->thread = std::thread([writer = writer_] { writer->Loop(); });
  } catch (...) {
    mdb_env_close(env_);
    throw;
  }
}

// Runs with the registry lock held (every store is destroyed by the closing release).
LmdbStore::~LmdbStore() {
  std::unique_lock<std::mutex> lock(writer_->mutex);
  writer_->stopping = true;
  if (writer_->job == Writer::Job::Cancelled) {
    // A write given up as busy still waits for the lock: the thread closes the environment
    // once it has aborted it, and the directory is not opened again before that.
    writer_->orphaned = true;
    TheRegistry().draining.insert(writer_->key);
    writer_->changed.notify_all();
    writer_->thread.detach();
    return;
  }
  writer_->changed.notify_all();
  lock.unlock();
  writer_->thread.join();
  mdb_env_close(env_);
}

void LmdbStore::CheckKey(const std::string& key) const {
  if (key.empty() || key.size() > static_cast<std::size_t>(max_key_bytes_)) {
    throw std::runtime_error("LMDB: key must contain 1.." + std::to_string(max_key_bytes_) + " bytes");
  }
}

std::optional<std::string> LmdbStore::Get(const std::string& key) const {
  CheckKey(key);
  Transaction txn(env_, MDB_RDONLY);
  MDB_val k = View(key);
  MDB_val v{};
  const int rc = mdb_get(txn.get(), dbi_, &k, &v);
  if (rc == MDB_NOTFOUND) return std::nullopt;
  Check(rc);
  if (v.mv_size > kMaxValueBytes) throw std::runtime_error("LMDB: value exceeds 4 MiB API limit");
  return Bytes(v);
}

void LmdbStore::Write(const std::vector<WriteOperation>& operations) {
  if (operations.size() > kMaxBatchOperations) throw std::runtime_error("LMDB: batch exceeds 1000 operations");
  std::size_t total = 0;
  for (const WriteOperation& op : operations) {
    CheckKey(op.key);
    if (op.value && op.value->size() > kMaxValueBytes) throw std::runtime_error("LMDB: value exceeds 4 MiB API limit");
    total += op.key.size() + (op.value ? op.value->size() : 0);
    if (total > kMaxBatchBytes) throw std::runtime_error("LMDB: batch exceeds 32 MiB");
  }
  writer_->Run([&](MDB_txn* txn) {
    for (const WriteOperation& op : operations) {
      MDB_val k = View(op.key);
      if (op.value) {
        MDB_val v = View(*op.value);
        Check(mdb_put(txn, dbi_, &k, &v, 0));
      } else {
        const int rc = mdb_del(txn, dbi_, &k, nullptr);
        if (rc != MDB_NOTFOUND) Check(rc);
      }
    }
  });
}

ScanResult LmdbStore::Scan(const std::string& prefix, const std::optional<std::string>& after, int64_t limit) const {
  if (limit < 1 || limit > static_cast<int64_t>(kMaxScanLimit) || prefix.size() > static_cast<std::size_t>(max_key_bytes_)) {
    throw std::runtime_error("LMDB: invalid prefix or scan limit (1..1000)");
  }
  if (after) {
    if (after->empty() || after->compare(0, prefix.size(), prefix) != 0 || after->size() < prefix.size()) {
      throw std::runtime_error("LMDB: continuation key must match prefix");
    }
    CheckKey(*after);
  }
  Transaction txn(env_, MDB_RDONLY);
  Cursor cursor(txn.get(), dbi_);
  const std::string& start = after ? *after : prefix;
  MDB_val k = View(start);
  MDB_val v{};
  int rc = start.empty() ? mdb_cursor_get(cursor.get(), &k, &v, MDB_FIRST)
                         : mdb_cursor_get(cursor.get(), &k, &v, MDB_SET_RANGE);
  if (rc == MDB_SUCCESS && after && Bytes(k) == *after) rc = mdb_cursor_get(cursor.get(), &k, &v, MDB_NEXT);

  ScanResult result;
  std::size_t total = 0;
  for (;;) {
    if (rc == MDB_NOTFOUND) break;
    Check(rc);
    if (!StartsWith(k, prefix)) break;
    if (v.mv_size > kMaxValueBytes) throw std::runtime_error("LMDB: value exceeds 4 MiB API limit");
    if (result.entries.size() >= static_cast<std::size_t>(limit)) {
      result.next = result.entries.back().key;
      break;
    }
    total += k.mv_size + v.mv_size;
    if (!result.entries.empty() && total > kScanPageBudget) {
      result.next = result.entries.back().key;
      break;
    }
    result.entries.push_back({Bytes(k), Bytes(v)});
    rc = mdb_cursor_get(cursor.get(), &k, &v, MDB_NEXT);
  }
  return result;
}

StoreStats LmdbStore::Stats() const {
  Transaction txn(env_, MDB_RDONLY);
  MDB_stat stat{};
  Check(mdb_stat(txn.get(), dbi_, &stat));
  MDB_envinfo info{};
  Check(mdb_env_info(env_, &info));
  StoreStats stats;
  stats.entries = stat.ms_entries;
  stats.map_bytes = info.me_mapsize;
  stats.used_bytes = (static_cast<uint64_t>(info.me_last_pgno) + 1) * stat.ms_psize;
  stats.max_key_bytes = max_key_bytes_;
  return stats;
}

void LmdbStore::Sync() { Check(mdb_env_sync(env_, 1)); }

}  // namespace drelk
