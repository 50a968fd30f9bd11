/*
 * Keeps the open documents in a list searched from front to back, and keeps the active id in step
 * as documents are added and removed. It also supplies what loading and change tracking build on:
 * reading a file in chunks together with a stamp of its status, finding line starts, and noticing
 * edits by a changed widget revision.
 */
#include "editor/EditorDocuments.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace drelk {

DocumentRecord& DocumentList::Add(std::unique_ptr<DocumentRecord> record, bool makeActive) {
  // Taken before the move, which leaves `record` null; the object itself stays where it is, so the
  // reference remains good.
  DocumentRecord& added = *record;
  records.push_back(std::move(record));
  // The first document becomes active even when the caller did not ask for it, so a filled list
  // does not start without an active one.
  if (makeActive || activeId.empty()) activeId = added.id;
  return added;
}

DocumentRecord* DocumentList::FindById(const std::string& id) {
  for (auto& record : records) {
    if (record->id == id) return record.get();
  }
  return nullptr;
}

const DocumentRecord* DocumentList::FindById(const std::string& id) const {
  return const_cast<DocumentList*>(this)->FindById(id);
}

DocumentRecord* DocumentList::FindByPath(const std::string& path) {
  for (auto& record : records) {
    if (record->path == path) return record.get();
  }
  return nullptr;
}

bool DocumentList::SetActive(const std::string& id) {
  if (!FindById(id)) return false;
  activeId = id;
  return true;
}

void DocumentList::RemoveIds(const std::set<std::string>& ids) {
  std::erase_if(records, [&ids](const std::unique_ptr<DocumentRecord>& record) { return ids.count(record->id) != 0; });
  // Runs after the erase, so back() is a survivor: the most recently opened one takes over. An
  // empty list leaves the active id empty.
  if (ids.count(activeId) != 0) activeId = records.empty() ? std::string() : records.back()->id;
}

void EditTracker::TrackEdit(int64_t revision, int64_t now) {
  if (revision == trackedRevision) return;
  // The first revision seen is only the starting point. Going from -1 to 5 marks nothing; going
  // from 5 to 6 marks an edit.
  if (trackedRevision != -1) {
    edited = true;
    lastEditAt = now;
  }
  trackedRevision = revision;
  if (hasPending) {
    pendingSpans.clear();
    hasPending = false;
  }
}

DiskStamp StampOf(const struct stat& info) {
  return {true,
          static_cast<uint64_t>(info.st_dev),
          static_cast<uint64_t>(info.st_ino),
          static_cast<int64_t>(info.st_size),
          static_cast<int64_t>(info.st_mtim.tv_sec),
          static_cast<int64_t>(info.st_mtim.tv_nsec)};
}

// Opened without blocking and checked again after opening: a file probed before may have been
// swapped for a FIFO or a device meanwhile.
FileReadOutcome ReadEditorFile(const std::string& path, std::string& bytes, DiskStamp& stamp) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return FileReadOutcome::CannotOpen;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return FileReadOutcome::CannotOpen;
  }
  // Taken before the first byte is read: a change made while reading shows as a change.
  stamp = StampOf(info);
  std::string chunk(65536, '\0');
  FileReadOutcome outcome = FileReadOutcome::Ok;
  while (true) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0) {
      // A signal interrupted the read before any data came; the same read is tried again.
      if (errno == EINTR) continue;
      outcome = FileReadOutcome::Failed;
      break;
    }
    if (got == 0) break;
    bytes.append(chunk.data(), static_cast<std::size_t>(got));
    // Tested after appending, so a file of exactly the limit passes, and on TooLarge `bytes` holds
    // the part read so far.
    if (bytes.size() > kTextEditorLimit) {
      outcome = FileReadOutcome::TooLarge;
      break;
    }
  }
  ::close(fd);
  return outcome;
}

std::string DocumentText(const CodeEditor& editor) { return *editor.SharedText(); }

std::vector<uint64_t> LineStartsOf(const std::string& text) {
  std::vector<uint64_t> starts = {0};
  // A final line feed starts one more, empty line: "a\nb\n" gives 0, 2 and 4.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') starts.push_back(i + 1);
  }
  return starts;
}

const std::vector<uint64_t>& SavedText::LineStarts() const {
  // Empty can stand for "not computed yet" because even an empty text has one line start, 0.
  if (starts_.empty()) starts_ = LineStartsOf(text_);
  return starts_;
}

}  // namespace drelk
