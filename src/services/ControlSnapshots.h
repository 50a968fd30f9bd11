#pragma once
// What a control caller saw when it read a file: the revisions that edits and saves must
// present, at most 32 alive, numbered for the life of the dispatcher.
#include <cstdint>
#include <map>
#include <string>

namespace drelk {

struct ReadSnapshot {
  std::string path;      // resolved absolute path, compared byte for byte
  std::string text;      // the whole current text when taken (buffer if open, else disk)
  std::string bufferId;  // the editor document open for the path then, or ""
  std::string diskText;  // the bytes on disk when the excerpt was read
  uint64_t readBegin = 0;  // the excerpt's byte range in `text`; both 0: save-only
  uint64_t readEnd = 0;
};

class SnapshotStore {
 public:
  static constexpr std::size_t kCapacity = 32;

  const ReadSnapshot* Find(uint64_t revision) const;
  void Erase(uint64_t revision) { snapshots_.erase(revision); }
  // Drops the oldest revision when the store is full, before a new one is made.
  void MakeRoom();
  // Stores under the next revision and returns it; the store must have room.
  uint64_t Insert(ReadSnapshot snapshot);
  void EraseSnapshotsOfPath(const std::string& path);
  // Forgets every revision; the numbering goes on, so an old number never names a new one.
  void Clear() { snapshots_.clear(); }
  std::size_t size() const { return snapshots_.size(); }

 private:
  std::map<uint64_t, ReadSnapshot> snapshots_;
  uint64_t counter_ = 0;
};

}  // namespace drelk
