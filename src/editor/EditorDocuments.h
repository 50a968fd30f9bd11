#pragma once
// One open document (a file or an untitled buffer) and the list that owns them in opening
// order and remembers the active one. Main thread only.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "code/Analysis.h"
#include "code/IndexRecords.h"
#include "ui/codeedit/CodeEditor.h"
#include "editor/FoldRegions.h"

namespace drelk {

struct EditTracker {
  // Notes a new widget revision: a change after the first one seen marks the document
  // edited at `now`, and held analysis of the old text is dropped.
  void TrackEdit(int64_t revision, int64_t now);
  // Applies an analysis of `revision`; within the hold after an edit every glyph whose font
  // style would change keeps its old style (so the line does not jump while typing) until
  // ReleaseHeld applies the full result. False when nothing was applied.
  bool ApplyAnalysisHeld(CodeEditor& widget, uint64_t revision, const std::string& text,
                         std::vector<AnalysisToken> tokens, int64_t now);
  // Once per tick: applies held tokens when the hold is over and the analysis is still
  // `current`; drops them when it is not. True when something was applied.
  bool ReleaseHeld(CodeEditor& widget, bool current, int64_t now);

  int64_t trackedRevision = -1;
  int64_t lastEditAt = 0;  // ns of the monotonic clock
  bool edited = false;
  uint64_t pendingRevision = 0;
  std::vector<AnalysisToken> pendingSpans;
  bool hasPending = false;
};

// Changed font styles of a result this close to the last edit wait until it has passed.
constexpr int64_t kAnalysisHoldNs = 300000000;

// Analysis spans (byte ranges of a text) as widget tokens, one per line piece; line feeds are
// never covered.
std::vector<AnalysisToken> ConvertSpans(const std::string& text, const std::vector<TokenSpan>& spans);

constexpr uint64_t kNoChangeCount = ~uint64_t{0};

// The language services' per-document state.
struct DocumentLanguageState {
  bool derivedStale = true;   // fold and find data must be rebuilt
  uint64_t languageRevision = 0;  // registry revision of the installed language, 0 none
  int64_t observedRevision = -1;   // widget revision last seen by the syntax scheduler
  int64_t submittedRevision = -1;  // handed to the syntax worker; -1 none
  int64_t completedRevision = -1;  // the revision `analysis` belongs to; -1 none
  int64_t observedAt = 0;          // ns when the scheduler first saw `observedRevision`
  AnalysisResult analysis;
  EditTracker editTracker;
  std::shared_ptr<const IndexSnapshot> analysisSnapshot;  // what the basic analysis used
  bool analysisLimited = false;  // text over 4 MiB: no semantic analysis, no fold regions
  bool clangdManaged = false;
  bool clangdRetryPending = false;  // C/C++ in basic analysis while clangd waits to retry
  int64_t clangdSentRevision = -1;
  // The highlight log: what was last written and when (monotonic ns).
  std::string highlightLogSignature;
  int64_t highlightLogAt = 0;
  // Reference highlight from clangd: the request in flight and what it was made for.
  uint64_t highlightRequest = 0;
  uint64_t highlightChangeCount = kNoChangeCount;
  int64_t highlightCaret = -1;
  int64_t highlightRequestRevision = -1;
  int64_t highlightResultRevision = -1;
  std::vector<TextRange> highlightRanges;
  // The analysed symbol and bracket pair at the caret (-1 none), looked up once per caret
  // offset and analysis rather than every frame; the key says which analysis it was.
  struct CaretLookupKey {
    int64_t revision = -2;
    uint64_t offset = 0;
    const void* symbols = nullptr;
    std::size_t symbolCount = 0;
    const void* brackets = nullptr;
    std::size_t bracketCount = 0;
    const void* snapshot = nullptr;
    bool operator==(const CaretLookupKey&) const = default;
  };
  CaretLookupKey caretLookup;
  int64_t caretSymbol = -1;
  int64_t caretBracket = -1;
  // Text occurrences of the word at the caret, keyed by revision and word.
  std::string occurrenceKey;
  std::vector<TextRange> occurrenceRanges;
  // Hover: clangd's answer, and the cached basic text with what it was built from.
  uint64_t hoverRequest = 0;
  uint64_t hoverChangeCount = kNoChangeCount;
  uint64_t hoverOffset = kNoChangeCount;
  std::string hoverText;
  std::string hoverKey;
  std::string hoverCache;
  std::shared_ptr<const IndexSnapshot> hoverSnapshot;
  std::string hoverSourcePath;
  std::string hoverSourceTag;
};

struct FindMatch {
  TextPos start;
  TextPos end;  // just after the match
  bool operator==(const FindMatch&) const = default;
};

// The text a document was read or saved with. Assigning counts, so the dirty check knows to
// compare afresh; its line starts are found once per assignment.
class SavedText {
 public:
  SavedText() = default;
  SavedText& operator=(std::string text) {
    text_ = std::move(text);
    ++generation_;
    starts_.clear();
    return *this;
  }
  const std::string& str() const { return text_; }
  operator const std::string&() const { return text_; }
  uint64_t generation() const { return generation_; }
  const std::vector<uint64_t>& LineStarts() const;
  friend bool operator==(const SavedText& a, const std::string& b) { return a.text_ == b; }
  friend bool operator==(const SavedText& a, const char* b) { return a.text_ == b; }
  friend std::ostream& operator<<(std::ostream& out, const SavedText& saved) { return out << saved.text_; }

 private:
  std::string text_;
  uint64_t generation_ = 0;
  mutable std::vector<uint64_t> starts_;
};

// Which file, of which length and modification time, a document's `diskBytes` came from or
// went to; a save of an unedited document compares it with the file now on disk.
struct DiskStamp {
  bool known = false;
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t mtimeSeconds = 0;
  int64_t mtimeNanoseconds = 0;
  friend bool operator==(const DiskStamp&, const DiskStamp&) = default;
};

struct DocumentRecord {
  std::string id;
  std::string path;
  std::string name;
  std::unique_ptr<CodeEditor> editor = std::make_unique<CodeEditor>();
  SavedText savedText;
  // The dirty check's baseline: at widget revision `baselineSeen` only the lines of
  // `baselineDamage` may differ from `savedText` (of generation `baselineGeneration`).
  bool baselineKnown = false;
  uint64_t baselineGeneration = 0;
  uint64_t baselineSeen = 0;
  LineDamage baselineDamage;
  std::string encoding = "utf-8";
  std::string lineEnding = "lf";
  std::string savedEncoding = "utf-8";
  std::string savedLineEnding = "lf";
  std::string diskBytes;
  DiskStamp diskStamp;
  // The file as a save found it when it refused because another program had changed it: the
  // user has been told of that change, and saving edits again writes over it.
  std::optional<DiskStamp> changeTold;
  std::string languageMode = "auto";
  bool encodingAssumed = false;
  bool asciiOnly = false;
  bool dirty = false;
  bool focusPending = false;
  // The last GUI frame in which the editor was drawn in the window holding the keyboard focus:
  // focus arriving there (a tab selected, a click into the text) makes the document active.
  int drawnFocusedFrame = -1;
  int viewFocusedFrame = -1;  // the last frame in which that window itself, not the text, held it
  unsigned int dockWindowId = 0;  // the docked window (a tab) the document was last drawn in
  uint32_t scrollWindowId = 0;
  std::map<int32_t, int32_t> foldRegions;
  uint64_t foldGeneration = 1;  // bumped whenever foldRegions changes
  FoldRegionIndex foldIndex;
  std::string findQuery;
  bool findMatchCase = false;
  std::vector<FindMatch> findMatches;
  int64_t findRevision = -1;  // the widget revision `findMatches` belong to
  int32_t findCurrent = -1;
  DocumentLanguageState language;
  int64_t changedAt = 0;
  int64_t snapshotRevision = -1;
  std::shared_ptr<const std::string> snapshotText;  // the widget's own shared copy
  std::vector<uint64_t> snapshotLineStarts;
  // The offset of the caret's line without a snapshot, for the widget revision and line it was
  // counted at.
  int64_t caretLineStartRevision = -1;
  int32_t caretLineStartLine = -1;
  uint64_t caretLineStart = 0;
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

// The stamp of a file's status.
DiskStamp StampOf(const struct stat& info);

// The most a text document holds; a longer file goes to the large-file viewer.
inline constexpr uint64_t kTextEditorLimit = 8388608;

enum class FileReadOutcome { Ok, CannotOpen, Failed, TooLarge };

// Reads a regular file into `bytes` in chunks, giving up as soon as it holds more than
// kTextEditorLimit; `stamp` is the file's status from before the first byte was read.
FileReadOutcome ReadEditorFile(const std::string& path, std::string& bytes, DiskStamp& stamp);

// The widget's text with one final line feed removed: how documents store and compare it.
std::string DocumentText(const CodeEditor& editor);
// The offset of every line of `text` (lines end at line feeds).
std::vector<uint64_t> LineStartsOf(const std::string& text);

}  // namespace drelk
