#pragma once
// Every open document of the window: files from disk and untitled buffers, each with its
// own code-editor widget, found by "buf:N" identifiers; the active one; dirty state kept
// against the saved baseline. Main thread only. Pointers that are not owned are set by the
// application after construction and stay valid while the service is used.
#include <array>
#include <functional>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "code/WorkspaceIndex.h"
#include "code/search/ReferenceResults.h"
#include "code/search/ReferenceSearch.h"
#include "code/search/WorkspaceSearch.h"
#include "code/clangd/ClangdSession.h"
#include "editor/ClangdController.h"
#include "editor/EditorDocuments.h"
#include "editor/SyntaxWorker.h"
#include "imgui.h"
#include "services/AtomicSave.h"
#include "services/FileHandlerRegistry.h"
#include "services/SettingsSync.h"
#include "ui/diff/DiffView.h"

struct ImFont;

namespace drelk {

class EventBus;
class LanguageRegistry;
class Notifications;
class SettingsStore;
class ThemeService;

// Above this many bytes of text a document gets no semantic analysis and no fold regions.
constexpr std::size_t kAnalysisLimitBytes = 4194304;

// A place in a document to go back to.
struct Location {
  std::string id;
  std::string path;  // normalized; empty for an untitled buffer
  TextPos caret;
};

// Which editing commands a document offers now.
struct EditState {
  bool available = false;
  bool selection = false;
  bool can_undo = false;
  bool can_redo = false;
  bool can_cut = false;
  bool can_copy = false;
  bool can_paste = false;
};

// What a caller needs to compute an edit of the active document; `text` is the base text
// the edit is later checked against.
// The vertical scroll of a drawn editor: whether it was drawn this frame, the share of the
// maximum, and the maximum in pixels.
struct ScrollState {
  bool available = false;
  float fraction = 0.0f;
  float maximum = 0.0f;
};

struct EditSnapshot {
  std::string buffer;
  std::string text;
  std::string line_comment;
  std::string block_start;
  std::string block_end;
  uint64_t anchor = 0;  // byte offsets into `text`
  uint64_t caret = 0;
  bool writable = false;
};

// The 1-based current match (0 for none) and the number of matches.
struct FindResult {
  int32_t current = 0;
  int32_t total = 0;
  bool operator==(const FindResult&) const = default;
};

// One open document as the document list shows it; `path` is empty for an untitled buffer.
struct DocumentSummary {
  std::string id;
  std::string path;
  std::string title;
  bool dirty = false;
};

struct LanguageModeEntry {
  std::string id;
  std::string label;
};

// Every non-overlapping match in text order, as widget positions (tabs every `tabSize`).
std::vector<FindMatch> FindAll(const std::string& text, const std::string& query, bool matchCase, int32_t tabSize);

// The palette index an analyzer token kind is coloured with; 7 for identifiers and unknowns.
int32_t PaletteIndexOfKind(int32_t kind);
// [red, green, blue, alpha] of a widget's palette entry, each 0 to 255.
nlohmann::json PaletteColourJson(const CodeEditor& editor, int32_t index);

// Nanoseconds of the monotonic clock.
int64_t MonotonicNanoseconds();

// The read side of a document's analysis.
struct DocumentAnalysisStatus {
  std::string language;
  std::string backend;  // "clangd" or "basic"
  std::string status;
  int64_t revision = 0;
  bool ready = false;  // the analysis belongs to this revision
  bool limited = false;
  std::vector<Symbol> symbols;
};

// Which backend serves C and C++ documents: the clangd configuration and whether to use it.
struct CompilerConfiguration {
  ClangdSession::Config config;
  bool useClangd = false;
};

// A file's last write time in 100 ns units since 1601, its size and whether an editor holds
// unsaved changes to it: "T:S:dirty" or "T:S:clean"; "unavailable" when the file cannot be
// examined, "" for "".
std::string FileVersionTagOf(const std::string& path, bool dirty);

// Absolute against the current folder, lexically normal, never ending in '/' except "/"
// itself; '\' is a file-name byte. "" stays "".
std::string NormalizeDocumentPath(const std::string& path);

// A basic go-to request waiting for the analysis or the index.
struct PendingNavigation {
  std::string documentId;
  uint64_t revision = 0;
  uint64_t workspaceGeneration = 0;
  uint64_t caret = 0;
  int64_t deadline = 0;  // monotonic nanoseconds
};

// The widget position of a byte offset: a tab advances to the next multiple of `tabSize`
// (below 2 counts as 1), carriage returns and UTF-8 continuation bytes take no column.
TextPos PositionOfOffset(const std::string& text, uint64_t offset, int32_t tabSize);
// A regular file's bytes, at most 1 MiB; nothing for links, folders and larger files.
std::optional<std::string> ReadFileForCompare(const std::string& path);
// A file's bytes exactly as the index recorded them; nothing when its size or content moved on
// or the path cannot be read.
std::optional<std::string> ReadIndexedBytes(const std::string& path, const IndexFile& record);
// The index progress and snapshot as the diagnostic logs show them.
nlohmann::json IndexStatusJson(const IndexStatus& progress, const IndexSnapshot& snapshot);

// What the recovery file holds of one document, its text named by the widget's revision.
struct RecoveryEntry {
  std::string id;
  uint64_t revision = 0;
  bool dirty = false;
  std::string path, name, encoding, lineEnding, languageMode;
  bool operator==(const RecoveryEntry&) const = default;
};

struct RecoveryState {
  uint64_t nextUntitled = 0;
  uint64_t active = 0;
  std::vector<RecoveryEntry> entries;
  bool operator==(const RecoveryState&) const = default;
};

// NotUtf8: written, but a text that is not UTF-8 is kept with U+FFFD for its bad bytes.
enum class RecoveryOutcome { Written, Failed, NotUtf8 };
struct RecoveryResult {
  RecoveryOutcome outcome = RecoveryOutcome::Failed;
  int error = 0;  // the errno of a failed write, when a call named one
};

class EditorService {
 public:
  EditorService() = default;
  EditorService(const EditorService&) = delete;
  EditorService& operator=(const EditorService&) = delete;

  std::unique_ptr<DocumentRecord> CreateDocumentRecord() const;
  bool IsDocumentDirty(const std::string& id) const;
  bool HasUnsavedChanges() const;
  std::string DocumentPath(const std::string& id) const;
  bool ActivateDocument(const std::string& id);
  // After any change of a document's text, encoding or line ending.
  void OnDocumentChanged(DocumentRecord& record);
  void NotifyDirtyChanged(const DocumentRecord& record);
  // Gives the record the next "buf:" identifier.
  void AssignId(DocumentRecord& record);
  // The identifier of the text document now open for `path`; "" when a viewer or file handler
  // took it or opening failed (then `lastError`, `openHandled`, `openHandler`, `openPending`
  // tell which). `viewer`: "" lets associations and handlers choose, "text" demands text,
  // anything else names a file handler.
  std::string OpenDocument(const std::string& path, bool preserve, std::string viewer = {});
  // Creates a new empty file (never an existing one) and opens it as text.
  std::string CreateFileDocument(const std::string& path, bool preserve);
  // Creates an untitled buffer, makes it active and returns its identifier.
  std::string NewUntitledBuffer();
  // Installs the document's language in its widget: the registered definition its lookup
  // key resolves to, plain text otherwise.
  void ResolveDocumentLanguage(DocumentRecord& record);
  // The appearance settings: font scale, white-space marks and line-ending marks.
  void ApplyAppearance(const EditorAppearance& appearance);
  // Text as documents keep it (one final line feed removed); "" for an unknown identifier.
  std::string DocumentText(const std::string& id) const;
  // The document text and its line-start offsets, cached per widget revision.
  const std::string& SnapshotText(DocumentRecord& record);
  const std::vector<uint64_t>& SnapshotLineStarts(DocumentRecord& record);
  DocumentRecord* ActiveDocument();
  // Editing commands on the active document; nothing without one.
  void EditUndo();
  void EditRedo();
  void EditCut();
  void EditCopy();
  void EditPaste();
  void EditSelectAll();
  EditState QueryEditState(const std::string& id) const;
  std::optional<Location> CaptureLocation();
  // Publishes "editor.navigated" from `from` to where the active document is now.
  void RecordNavigation(const std::optional<Location>& from);
  // Opens or activates the location's document and puts the caret there.
  bool RevealLocation(const Location& location);
  void SetActiveCaret(int32_t line, int32_t column);
  std::optional<EditSnapshot> TakeEditSnapshot();
  // One undoable replacement, only while the document still holds `baseText`; selects from
  // `anchor` to `caret` (byte offsets into `newText`).
  bool ApplyExternalEdit(const std::string& id, const std::string& baseText, const std::string& newText,
                         uint64_t anchor, uint64_t caret);
  // Whole-text replacement after normalizing to UTF-8 with LF: not undoable, and undoable.
  bool SetDocumentText(const std::string& id, const std::string& text);
  bool ReplaceDocumentText(const std::string& id, const std::string& text);

  // Saving, closing, renaming and deleting. A `confined` call refuses a path that is relative
  // or not strictly inside a workspace folder ("Path is outside the workspace."): outside
  // callers must not reach beyond the workspace through it.
  bool SaveDocument(const std::string& id, bool confined = false);
  // True, with lastError set, when a save must not write because another program changed the
  // document's file; the user is told of each change once.
  bool ChangedOnDisk(DocumentRecord& record, bool unedited);
  // Where a save dialog for `name` starts: beside the file of `document`, else in the first
  // workspace folder; a name holding a folder already is kept.
  std::string SaveDialogStart(const std::string& name, const DocumentRecord* document) const;
  std::size_t SaveAll();
  bool CloseDocuments(const std::vector<std::string>& ids, bool force);
  bool ForceCloseDocument(const std::string& id);
  std::string SuccessorOfClosed(const std::string& closed, const std::set<std::string>& closing);
  std::vector<DocumentSummary> ListDocuments() const;
  std::string RenameEntry(const std::string& oldPath, const std::string& newPath, bool confined = false);
  std::string DeleteEntry(const std::string& path, bool confined = false);

  // Encoding and line ending of the next save, re-reading with another encoding, and the
  // language mode. Each returns an error text, empty on success.
  std::string SetEncoding(const std::string& id, const std::string& encoding);
  std::string SetLineEnding(const std::string& id, const std::string& lineEnding);
  std::string ReopenWithEncoding(const std::string& id, const std::string& encoding);
  std::string SetLanguageMode(const std::string& id, const std::string& mode);
  std::vector<LanguageModeEntry> LanguageModes() const;
  void NotifyFormatChanged(const DocumentRecord& record);

  // The recovery file of unsaved work. LoadRecovery enables it with the first of the folder's
  // recovery files that no running window holds (locked for the run), and takes over the
  // drafts of windows that have ended; SaveRecovery writes only when its content changed.
  bool LoadRecovery(const std::string& path);
  bool SaveRecovery();
  // The frame loop's save: the same file, but a large text is written by a worker from a copy
  // taken now; the result is the last finished write's (true while none failed).
  bool TickRecovery();

  // Fold regions and find matches again after a change.
  void RefreshDerivedData(DocumentRecord& record);
  // Fold regions for the widget's current revision (nothing when already current).
  void UpdateFoldRegions(DocumentRecord& record);
  // The find matches of the record's query for the current revision; `full` searches every line.
  void UpdateFindMatches(DocumentRecord& record, bool full);
  // Whether the text differs from `savedText`, comparing only lines edited since they were equal.
  bool TextDiffersFromSaved(DocumentRecord& record);
  // Find in the active document: direction > 0 next, < 0 previous, 0 the first from the caret.
  FindResult Search(const std::string& query, int32_t direction, bool matchCase, bool preserveCaret);
  FindResult SearchStatus(const std::string& id);
  // "all", "none" or "toggle" (the innermost region around the caret).
  bool Fold(const std::string& id, const std::string& action);

  // Draws the document's editor in the caller's window; true when the user right-clicked
  // into its text this frame, false for an unknown identifier.
  bool Render(const std::string& id);
  // Reads, and with a finite fraction sets, the vertical scroll of the editor drawn this frame.
  ScrollState ScrollPosition(const std::string& id, std::optional<float> fraction = std::nullopt);
  // A unified diff in the editor's colours and fonts; `path` picks the language of code lines.
  void RenderDiffEditor(const std::string& patchText, const std::string& path, ImVec2 size,
                        const DiffViewOptions& options);

  // The default palette with derived analysis slots, overlaid by the active theme.
  void ApplySemanticPalette(CodeEditor& editor) const;
  std::optional<ImVec4> SemanticColour(const std::string& role) const;

  // A built-in viewer takes the file through its event.
  void HandOffToViewer(const std::string& handler, const std::string& topic, const std::string& path, bool preserve);
  // After the service has written files of the workspace (saves, renames, new files): the
  // index looks again at once instead of waiting for the watcher or its interval.
  void OnFilesWritten();
  // Language services, once per frame (and again before each editor is drawn): backends,
  // background results and the next syntax request; true when something visible changed.
  bool TickLanguageServices();
  bool UpdateLanguageServices();
  // Work on other threads whose results the next ticks take in.
  bool LanguageWorkPending() const;
  // Applies a workspace folder list: restarts clangd and the index on the first folder.
  void SetWorkspaceFolders(const std::vector<std::string>& folders);
  void SetWorkspaceRoot(const std::string& path);
  // Only stored; the next update hands it to the clangd controller.
  void SetCompilerConfiguration(ClangdSession::Config config, bool useClangd);
  void RefreshIncludeSettings();
  bool PublishIndexUpdates(const std::shared_ptr<const IndexSnapshot>& current);
  void ScheduleSyntaxAnalysis(const std::shared_ptr<const IndexSnapshot>& current);
  bool ApplySyntaxResult(const std::shared_ptr<const IndexSnapshot>& current);
  // Withdraws a document that closes or moves from the active clangd session.
  void WithdrawFromClangd(const std::string& id);

  // Caret-driven decorations of the document about to be drawn: references or occurrences,
  // the bracket pair and diagnostic underlines, as the settings ask.
  void UpdateCaretHighlights(DocumentRecord& record);
  bool DiagnosticsEnabled(const DocumentRecord& record) const;
  bool AnalysisCurrent(const DocumentRecord& record) const;
  // Whether the document's analysis matches its text, its language rules and, for the basic
  // backend, `snapshot`.
  bool AnalysisReady(const DocumentRecord& record, const std::shared_ptr<const IndexSnapshot>& snapshot) const;
  IncludeSettings ReadIncludeSettings() const;
  std::vector<std::string> ReadStringListSetting(const std::string& key) const;

  // Analysis queries; an identifier of no open document gives the empty answer.
  drelk::DocumentAnalysisStatus DocumentAnalysisStatus(const std::string& id) const;
  std::optional<Symbol> SymbolAtCaret(const std::string& id);
  std::vector<Diagnostic> DocumentDiagnostics(const std::string& id);
  std::string HoverText(const std::string& id, int32_t line, int32_t column);
  std::string FileVersionTag(const std::string& path) const;

  // The workspace text search: the service's own, and searches owned by script clients
  // (at most 64 alive), all cancelled when the workspace changes. Ids of the service's own
  // search grow with every start and cancel, so an id from before a cancel never matches.
  SearchRequest BuildWorkspaceSearchRequest(const std::string& query, bool matchCase) const;
  uint64_t StartWorkspaceSearch(const std::string& query, bool matchCase);
  const std::optional<SearchResult>& PollWorkspaceSearch();
  void CancelWorkspaceSearch();
  std::shared_ptr<WorkspaceSearch> CreateWorkspaceSearch();
  void CancelAllWorkspaceSearches();
  // Called from a search's worker when its result is ready (the frame loop's wake), for the
  // service's own search and every client search.
  void SetSearchFinishedCallback(std::function<void()> callback);

  // Go to definition or declaration of the symbol at the active caret; false with `lastError`
  // when the request could not be made. Results land in later frames for clangd documents and
  // for basic requests waiting on the analysis or the index.
  bool GoToDefinition();
  bool GoToDeclaration();
  bool GoToSymbol(bool declaration);
  bool ResolveBasicNavigation();
  std::optional<Symbol> TypeBodyFor(const DocumentRecord& record, const IndexSnapshot& snapshot,
                                    const Symbol& symbol) const;
  bool PollBasicNavigation();
  void ReportNavigationFailure(const std::string& message);
  uint64_t CaretOffset(DocumentRecord& record);
  bool OpenClangdResult(const ClangdReply& reply, uint64_t index);
  // Match `number` (from 1) of the latest search result, only while its file is unchanged.
  bool OpenSearchMatch(uint64_t searchId, uint64_t number);
  nlohmann::json SymbolNavigationRecord(const std::string& action, const std::string& state,
                                        const std::string& message);
  void LogSymbolNavigation(const std::string& action, const std::string& state, const std::string& message);

  // References of the symbol at the caret: the id of the list that will arrive, 0 when none
  // was asked for; entries open from 0 while their text is unchanged.
  uint64_t FindReferences();
  void TakeClangdReferences(const ClangdReply& reply, bool valid);
  // Takes a finished basic search into `references`, void when its document or the index
  // moved on; also voids a held list whose source changed. True when a list arrived.
  bool DrainReferenceResults(const std::shared_ptr<const IndexSnapshot>& current);
  // Stops the basic search and drops its untaken result and the held list.
  void CancelReferenceSearch();
  bool OpenReference(uint64_t requestId, uint64_t index);

  // Workspace rename of the symbol of reference list `requestId`: a preview (apply false)
  // reports what would change and changes nothing; an apply repeats every check, writes the
  // files that are not open as one transaction with backups and gives each open document the
  // new text as one undo step. Clangd lists go through a clangd rename request, answered in a
  // later frame (`pending` until then). A basic list is also compared with the text: places
  // that hold the old name and that the rename would not change are listed in `unrenamed`, and
  // an apply is refused while there are any unless `allowUnrenamed` is set. Open documents
  // take the new text in their buffers and stay unsaved; `unsaved` names them.
  struct RenameResult {
    bool ok = false;
    bool pending = false;
    uint64_t occurrences = 0;
    std::vector<std::string> files;
    std::string message;
    std::string backup;
    std::vector<ReferenceEntry> unrenamed;
    std::vector<std::string> unsaved;
  };
  RenameResult Rename(uint64_t requestId, const std::string& newName, bool apply, bool allowUnrenamed = false);
  RenameResult CompilerRename(uint64_t requestId, const std::string& newName, bool apply);

  // With "editor.highlightLog" "on": how the document is coloured, at most every 500 ms and
  // only when something changed; true when lines were written.
  std::string HighlightLogSignature(DocumentRecord& record);
  bool WriteHighlightLog(DocumentRecord& record);

  // Long language work for the progress display; only searches can be cancelled.
  std::vector<ProgressItem> ProgressItems();
  bool CancelProgress(const std::string& id);
  std::string LanguageStatusText();

  // Publishes through the bus when one is set.
  void Publish(const std::string& topic, const nlohmann::json& payload) const;

 private:
  void RunEditCommand(void (CodeEditor::*command)(), bool changesText);
  bool HandleGoToReply(const ClangdReply& reply, bool valid);
  std::string BasicHover(DocumentRecord& record, int32_t line, int32_t column);
  void ResetDocumentAnalysis(DocumentRecord& record);

 public:
  // The clangd front end: requests with their status text, and the replies of each frame.
  bool PollClangdReplies();
  uint64_t RequestClangd(DocumentRecord& record, const std::string& method, uint64_t offset,
                         const std::string& argument);

 public:

  // First member: built before and destroyed after everything its worker could read about.
  WorkspaceSearch workspaceSearch;
  std::map<uint64_t, std::weak_ptr<WorkspaceSearch>> searchClients;
  uint64_t nextSearchClientId = 0;
  std::function<void()> searchFinished;
  std::optional<SearchResult> lastSearchResult;
  uint64_t searchGeneration = 0;
  // The basic reference search; its worker reads only the copies each request carries.
  ReferenceSearch referenceSearch;
  bool referenceSearchRunning = false;  // started and neither taken nor cancelled

  DocumentList documents;
  uint64_t nextBufferNumber = 1;
  uint64_t nextUntitledNumber = 1;
  std::string recoveryPath;
  // What the recovery file on disk holds exactly, and a state written only with U+FFFD for a
  // text that is not UTF-8; either makes a save with nothing new return at once.
  std::optional<RecoveryState> recoveryWritten;
  std::optional<RecoveryState> recoveryRefused;
  bool recoveryLastOk = true;
  SaveLock recoveryLock;  // held on recoveryPath + ".lock" while recovery is on
  // Files of ended windows whose drafts this one took over at its start, locked until this
  // window's own file holds them; then they are removed.
  std::vector<std::pair<std::string, SaveLock>> recoveryAdopted;
  // Recovery files that could not be read at the start and were left as they are.
  std::vector<std::string> recoveryUnreadable;
  // Recovery files whose lock is a folder with something in it: left, and the user told.
  std::vector<std::string> recoveryLockFolders;
  // The notification that says the drafts file cannot be written (0: none shown), its cause.
  uint64_t recoveryFailureNotice = 0;
  int recoveryFailureError = 0;
  // The workspace root folders: neither they nor a folder above one may be renamed or deleted;
  // the language services and the index follow them (SetWorkspaceFolders).
  std::vector<std::string> workspaceFolders;
  // The Save As dialog of an untitled buffer: (default file name, ask before overwriting) ->
  // the chosen path, "" when cancelled.
  std::function<std::string(const std::string&, bool)> promptSavePath;
  std::string lastError;
  EventBus* eventBus = nullptr;
  // Where a refusal the user must see lasts until dismissed; none: only the log and lastError.
  Notifications* notifications = nullptr;
  FileHandlerRegistry fileHandlers;
  bool openPending = false;
  bool openHandled = false;
  std::string openHandler;
  LanguageRegistry* languages = nullptr;
  SettingsStore* settings = nullptr;
  ThemeService* themes = nullptr;
  ImFont* baseFont = nullptr;
  std::array<ImFont*, 3> styleFonts{};  // bold, italic, bold italic
  float fontScale = 1.0f;
  uint32_t whitespaceMode = 1;  // 0 none, 1 indentation, 2 all
  bool showLineEndings = false;
  // Parsed diff views by GUI identifier, at most eight; and the widget whose palette the diff
  // view colours with, bound to no document.
  std::map<uint32_t, DiffView> diffViews;
  CodeEditor diffEditor;
  // The one index of the workspace's C and C++ sources, for the whole run.
  std::unique_ptr<WorkspaceIndex> workspaceIndex = std::make_unique<WorkspaceIndex>(0);

  // Language services. The clock is the monotonic one; tests move it by hand.
  int64_t (*languageClock)() = MonotonicNanoseconds;
  CompilerConfiguration compilerConfiguration;
  ClangdController clangd;
  SyntaxWorker syntaxWorker;
  std::string syntaxDocumentId;
  bool syntaxStartFailureLogged = false;
  std::string workspaceRoot;  // the first of workspaceFolders
  uint64_t foldersLanguageRevision = 0;
  uint64_t documentsLanguageRevision = 0;  // the registry revision every document was last resolved at
  std::vector<std::string> extraIncludeDirectories;
  bool automaticIncludeDiscovery = true;
  bool extraIncludeFromWorkspace = false;
  uint64_t workspaceGeneration = 0;
  std::shared_ptr<const IndexSnapshot> seenSnapshot;
  // clangd requests in flight: request id to the document and method asking.
  std::map<uint64_t, std::pair<std::string, std::string>> clangdRequests;

  // Code navigation. The clangd block (definitionRequest, clangdNavigationStatus) is reset
  // whole when clangd is reconfigured.
  bool navigateToDeclaration = false;
  std::optional<PendingNavigation> pendingNavigation;
  std::string navigationStatus;
  uint64_t definitionRequest = 0;
  std::string clangdNavigationStatus;
  uint64_t referencesRequest = 0;
  uint64_t referencesRequestId = 0;
  uint64_t nextReferenceRequestId = 1;
  std::optional<ReferenceResults> references;
  // The clangd rename asked for list `renameForReferences` and `renameNewName`, and its answer.
  uint64_t renameRequest = 0;
  uint64_t renameForReferences = 0;
  std::string renameNewName;
  std::optional<ClangdReply> renameReply;

 private:
  RecoveryState CurrentRecoveryState() const;
  // Takes the background write's result once it is done (waiting for it when asked).
  void FinishRecoveryJob(bool wait);
  // Writes the recovery file when the state moved; with `mayDefer` a large one on a worker.
  bool WriteRecovery(bool mayDefer);
  void NoteRecoveryOutcome(RecoveryResult result, RecoveryState state);
  // The lasting warning while the drafts file cannot be written, and its cause.
  void NoteDraftsWriteFailure(int error);
  // Tells of a slot whose drafts a folder in place of its lock keeps from being read; the
  // start examines each slot once, so it is said once.
  void NoteLockFolder(const std::string& file);
  // Restores the documents of a checked recovery file; `adopted` marks another window's.
  void ApplyRecovery(const nlohmann::json& root, bool adopted);
  // Last member: the write in flight is waited for before anything else goes.
  RecoveryState recoveryJobState;
  std::future<RecoveryResult> recoveryJob;
};

// The string a document's language is looked up by: its mode, its path for "auto", "" for
// "plain".
std::string LanguageLookupKey(const DocumentRecord& record);

}  // namespace drelk
