#pragma once
// The values the workspace index publishes and stores: one record per indexed file, the
// snapshot of a pass, its status block and the include settings it applies. Plain data;
// a record or snapshot that has been published is never changed again.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "code/Analysis.h"
#include "code/LanguageRules.h"
#include "code/SymbolList.h"

namespace drelk {

// Lowercase extension with its leading dot (".cpp") to the rules its files are analysed by.
using IndexLanguages = std::unordered_map<std::string, LanguageRules>;

// True once the pass that holds it has been superseded (restart or destruction).
using CancelPredicate = std::function<bool()>;

struct IndexFile {
  std::string path;  // the key: workspace-relative, or absolute for a file outside the root
  std::string hash;  // ContentHashHex of the bytes
  std::string namespace_context;
  int64_t mtime = 0;  // 100 ns units since 1601-01-01, compared only for equality
  uint64_t size = 0;
  bool limited = false;
  SymbolList symbols;
  std::vector<std::string> includes;
};

using IndexFileMap = std::map<std::string, std::shared_ptr<const IndexFile>>;

// A record the symbol budget kept out of a pass, held for the next pass to take without
// reading its file again. A pass past the budget can set aside several times the symbols it
// keeps, so the symbols wait packed, a few dozen bytes each instead of a whole Symbol; the
// record they unpack into equals the one set aside.
class SetAsideRecord {
 public:
  explicit SetAsideRecord(const IndexFile& record);
  const IndexFile& Head() const { return head_; }  // the record without its symbols
  std::size_t SymbolCount() const { return count_; }
  std::shared_ptr<const IndexFile> Unpack() const;

 private:
  IndexFile head_;
  std::size_t count_ = 0;
  std::string packed_;
};
using SetAsideRecords = std::map<std::string, std::shared_ptr<const SetAsideRecord>>;
// Records of files outside any workspace, shared by every workspace of the user.
using ExternalIndex = IndexFileMap;

struct IndexIssue {
  std::string file;
  std::string include;
  std::string reason;
  bool operator==(const IndexIssue&) const = default;
};

struct IncludeSettings {
  std::vector<std::string> extra_directories;
  bool automatic_discovery = true;
  // The extra folders came from the workspace's own settings file, which a repository may
  // ship: their environment references are held to folder-like variable names.
  bool extra_directories_from_workspace = false;
};

struct IndexSnapshot {
  std::string root;
  uint64_t revision = 0;
  IndexFileMap files;
  uint64_t symbols = 0;
  std::vector<std::string> include_directories;
  uint64_t configured_include_directory_count = 0;
  std::vector<uint64_t> include_group_ends;
  bool automatic_discovery = true;
  std::vector<IndexIssue> issue_samples;
  std::map<std::string, uint64_t> issue_counts;
  std::vector<std::string> toolchain_discovery;
};

struct IndexStatus {
  uint64_t files = 0;
  uint64_t symbols = 0;
  uint64_t analyzed = 0;
  uint64_t reused = 0;
  uint64_t skipped = 0;
  uint64_t errors = 0;
  uint64_t revision = 0;
  uint64_t scans = 0;
  bool ready = false;
  bool scanning = false;
  bool limited = false;
  bool cache_error = false;
  uint64_t done = 0;
  uint64_t discovered = 0;
  bool discovery_complete = false;
  bool operator==(const IndexStatus&) const = default;
};

// A file's last-write time in the unit records keep: 100 ns steps since 1601-01-01 UTC.
int64_t IndexFileTime(int64_t seconds, int64_t nanoseconds);

}  // namespace drelk
