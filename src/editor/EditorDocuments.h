#pragma once
// One open document (a file or an untitled buffer) and the list that owns them in opening
// order and remembers the active one. Main thread only.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "editor/CodeEditor.h"

namespace drelk {

struct EditTracker {
  // Notes a new widget revision: a change after the first one seen marks the document
  // edited at `now`, and held analysis of the old text is dropped.
  void TrackEdit(int64_t revision, int64_t now);

  int64_t trackedRevision = -1;
  int64_t lastEditAt = 0;  // ns of the monotonic clock
  bool edited = false;
  uint64_t pendingRevision = 0;
  std::vector<AnalysisToken> pendingSpans;
  bool hasPending = false;
};

// The language services' per-document state.
struct DocumentLanguageState {
  bool derivedStale = true;   // fold and find data must be rebuilt
  bool analysisLimited = false;  // text over 4 MiB: no semantic analysis, no fold regions
  uint64_t languageRevision = 0;  // registry revision of the installed language, 0 none
  EditTracker editTracker;
};

struct FindMatch {
  uint64_t begin = 0;  // byte offsets into the document text
  uint64_t end = 0;
};

struct DocumentRecord {
  std::string id;
  std::string path;
  std::string name;
  std::unique_ptr<CodeEditor> editor = std::make_unique<CodeEditor>();
  std::string savedText;
  std::string encoding = "utf-8";
  std::string lineEnding = "lf";
  std::string savedEncoding = "utf-8";
  std::string savedLineEnding = "lf";
  std::string diskBytes;
  std::string languageMode = "auto";
  bool encodingAssumed = false;
  bool asciiOnly = false;
  bool dirty = false;
  bool focusPending = false;
  uint32_t scrollWindowId = 0;
  std::map<int32_t, int32_t> foldRegions;
  std::string findQuery;
  bool findMatchCase = false;
  std::vector<FindMatch> findMatches;
  int32_t findCurrent = -1;
  DocumentLanguageState language;
  int64_t changedAt = 0;
  int64_t snapshotRevision = -1;
  std::string snapshotText;
  std::vector<uint64_t> snapshotLineStarts;
};

class DocumentList {
 public:
  DocumentRecord& Add(std::unique_ptr<DocumentRecord> record, bool makeActive);
  DocumentRecord* FindById(const std::string& id);
  const DocumentRecord* FindById(const std::string& id) const;
  // Byte-wise; the empty path finds the first untitled buffer.
  DocumentRecord* FindByPath(const std::string& path);
  bool SetActive(const std::string& id);
  void RemoveIds(const std::set<std::string>& ids);
  const std::string& ActiveId() const { return activeId; }
  std::size_t size() const { return records.size(); }
  bool empty() const { return records.empty(); }

  auto begin() { return records.begin(); }
  auto end() { return records.end(); }
  auto begin() const { return records.begin(); }
  auto end() const { return records.end(); }

  std::vector<std::unique_ptr<DocumentRecord>> records;
  std::string activeId;
};

// The widget's text with one final line feed removed: how documents store and compare it.
std::string DocumentText(const CodeEditor& editor);

}  // namespace drelk
