#pragma once
// How an include line names another indexed file, which files on disk an include may pull
// into the index, and the fingerprint of the files a file's includes reach.
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "code/IncludeConfiguration.h"
#include "code/IndexRecords.h"

namespace drelk {

// An include as written in a source: `\` stands for `/` so that Windows-style spellings
// still resolve. Empty when the text is not valid UTF-8 (it can then name no key).
std::string IncludeTextForm(const std::string& text);

// Whether include folder `folder` of the snapshot is one of the installed toolchain's. There a
// header that a later folder holds again is a wrapper that hands on to that one with
// #include_next (the C++ library's <stdlib.h> around the C library's, the compiler's
// <stdint.h> around the C library's): the last folder holding it has the declarations, so it
// is the one taken, where other groups call two holders ambiguous.
bool InToolchainGroup(const IndexSnapshot& snapshot, std::size_t folder);

// The folder of a key or path as parent_path() gives it, without building a path for the
// usual key (one separator before the last name, none at its start or end).
std::string ParentText(const std::string& key);

// The folder of `includer` and `text` in one key, a NUL between (a NUL is in neither), spelt
// into `slot` so that a kept buffer is reused: what an answer for an include depends on.
void SpellIncludeSlot(std::string& slot, const std::string& includer, const std::string& text);

// The key of the indexed file `text` names when written in the file `includer`, or "" when
// it names none, several, or the suffix search was cancelled. Reads no disk.
std::string ResolveInclude(const IndexSnapshot& snapshot, const std::string& includer, const std::string& text,
                           const CancelPredicate& cancel);

// The keys of a snapshot by their last component, each list in key order: the keys an
// include's suffix search can match.
using KeysByFileName = std::unordered_map<std::string, std::vector<std::string>>;
KeysByFileName IndexKeysByFileName(const IndexSnapshot& snapshot);

// ResolveInclude with the keys already indexed by file name; the same answer.
std::string ResolveInclude(const IndexSnapshot& snapshot, const KeysByFileName& names, const std::string& includer,
                           const std::string& text, const CancelPredicate& cancel);

// ResolveInclude remembered per (folder of the includer, text) for as long as the snapshot's
// keys stay the same (records may be replaced meanwhile). `known`, when given, is a memo of
// the same snapshot asked first and never changed while this one is in use: threads that
// resolve what it already holds then share its answers instead of each keeping a copy.
class IncludeResolutionMemo {
 public:
  IncludeResolutionMemo(const IndexSnapshot& snapshot, CancelPredicate cancel,
                        const IncludeResolutionMemo* known = nullptr)
      : snapshot_(snapshot), cancel_(std::move(cancel)), known_(known) {}
  std::string Resolve(const std::string& includer, const std::string& text);

 private:
  const IndexSnapshot& snapshot_;
  CancelPredicate cancel_;
  const IncludeResolutionMemo* known_;
  std::unordered_map<std::string, std::string> results_;  // by folder, NUL, text
  std::string slot_;
  std::optional<KeysByFileName> names_;
  std::size_t names_count_ = 0;
};

// Decides whether a path may be pulled into the index as an include target: a regular file
// below the workspace root or an include folder, reached without passing any link. Names are
// compared exactly, as the file system (and a compiler here) sees them.
class IncludeTargetCheck {
 public:
  explicit IncludeTargetCheck(std::filesystem::path root) : root_(std::move(root)) {}
  void AddRoot(const std::filesystem::path& folder);
  // `path` relative to the workspace root or absolute.
  bool IsAllowed(const std::string& path);
  const std::vector<AllowedRoot>& Roots() const { return roots_; }

 private:
  enum class EntryKind { kLink, kDirectory, kFile, kOther };
  using Listing = std::unordered_map<std::string, EntryKind>;
  const Listing& ListingOf(const std::string& folder);

  std::filesystem::path root_;
  std::vector<AllowedRoot> roots_;
  std::unordered_map<std::string, bool> answers_;
  std::unordered_map<std::string, Listing> listings_;
};

// Opens the regular file `relative` below the folder `base` for reading, following no link at
// any component below `base` (an absolute `relative` starts at "/"). -1 on failure.
int OpenWithoutLinks(const std::string& base, const std::string& relative);

// FNV-1a of the compact JSON list of [key, hash] of the files reached breadth first from the
// file's includes; "" when cancelled. Throws std::out_of_range for a resolved key the map lacks.
std::string NamespaceContextFingerprint(const IndexSnapshot& snapshot, const std::string& key,
                                        const std::vector<std::string>& includes, IncludeResolutionMemo& memo,
                                        const CancelPredicate& cancel);

}  // namespace drelk
