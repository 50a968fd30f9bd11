#pragma once
// A key-value store in one LMDB environment (one directory, its unnamed database), with the
// limits the scripting family enforces. Stores are shared per directory: every Open of one
// directory, however it is spelled, returns the same store while anyone holds it, and the
// environment closes when the last holder lets go. Failures are runtime errors whose message
// reaches the script as it stands ("LMDB: ...").
//
// Write transactions run on a writer thread of the store's own, so that a write meeting another
// process's write lock gives up after kBusyWaitMs ("LMDB: <dir> is busy: ...") instead of
// holding the caller (the main thread) until that process commits; a write given up that way
// never writes. Opening a store takes no write lock.
//
// An environment must not be used across fork(): a child opens its own.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct MDB_env;

namespace drelk {

// A put when `value` is present, else a delete.
struct WriteOperation {
  std::string key;
  std::optional<std::string> value;
};

struct ScanEntry {
  std::string key;
  std::string value;
};

struct ScanResult {
  std::vector<ScanEntry> entries;  // ascending key order
  std::optional<std::string> next;  // set only when more keys with the prefix follow
};

struct StoreStats {
  uint64_t entries = 0;
  uint64_t map_bytes = 0;
  uint64_t used_bytes = 0;
  int32_t max_key_bytes = 0;
};

class LmdbStore {
 public:
  static constexpr std::size_t kMaxValueBytes = 4 * 1024 * 1024;
  static constexpr std::size_t kMaxBatchOperations = 1000;
  static constexpr std::size_t kMaxBatchBytes = 32 * 1024 * 1024;
  static constexpr std::size_t kMaxScanLimit = 1000;
  static constexpr std::size_t kScanPageBudget = 8 * 1024 * 1024;
  static constexpr std::size_t kMapSize = 256 * 1024 * 1024;
  static constexpr unsigned kMaxReaders = 126;
  static constexpr int kBusyWaitMs = 500;  // for the environment's write lock

  // The store of `directory` (created with its parents when missing). The directory's
  // device and inode name the store, so a link, a bind mount or another spelling of one
  // folder shares one environment while names differing in case stay apart.
  static std::shared_ptr<LmdbStore> Open(const std::string& directory);

  ~LmdbStore();
  LmdbStore(const LmdbStore&) = delete;
  LmdbStore& operator=(const LmdbStore&) = delete;

  std::optional<std::string> Get(const std::string& key) const;
  // All operations in order in one transaction, or none.
  void Write(const std::vector<WriteOperation>& operations);
  ScanResult Scan(const std::string& prefix, const std::optional<std::string>& after, int64_t limit) const;
  StoreStats Stats() const;
  // A forced flush of the environment to disk.
  void Sync();

  int max_key_bytes() const { return max_key_bytes_; }

 private:
  struct Writer;
  LmdbStore(const std::string& path, const std::string& key);
  void CheckKey(const std::string& key) const;

  MDB_env* env_ = nullptr;
  unsigned int dbi_ = 0;
  int max_key_bytes_ = 0;
  std::shared_ptr<Writer> writer_;
};

}  // namespace drelk
