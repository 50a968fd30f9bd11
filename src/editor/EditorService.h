#pragma once
// Every open document of the window: files from disk and untitled buffers, each with its
// own code-editor widget, found by "buf:N" identifiers; the active one; dirty state kept
// against the saved baseline. Main thread only. Pointers that are not owned are set by the
// application after construction and stay valid while the service is used.
#include <array>
#include <cstdint>
#include <string>

#include "editor/EditorDocuments.h"
#include "services/FileHandlerRegistry.h"
#include "services/SettingsSync.h"

struct ImFont;

namespace drelk {

class EventBus;
class LanguageRegistry;
class SettingsStore;
class ThemeService;

// Above this many bytes of text a document gets no semantic analysis and no fold regions.
constexpr std::size_t kAnalysisLimitBytes = 4194304;

// Absolute against the current folder, lexically normal, never ending in '/' except "/"
// itself; '\' is a file-name byte. "" stays "".
std::string NormalizeDocumentPath(const std::string& path);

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
  // A built-in viewer takes the file through its event.
  void HandOffToViewer(const std::string& handler, const std::string& topic, const std::string& path, bool preserve);
  // Publishes through the bus when one is set.
  void Publish(const std::string& topic, const nlohmann::json& payload) const;

  DocumentList documents;
  uint64_t nextBufferNumber = 1;
  uint64_t nextUntitledNumber = 1;
  std::string recoveryPath;
  std::string lastRecoveryText;
  std::string lastError;
  EventBus* eventBus = nullptr;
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
};

// The string a document's language is looked up by: its mode, its path for "auto", "" for
// "plain".
std::string LanguageLookupKey(const DocumentRecord& record);

// Nanoseconds of the monotonic clock.
int64_t MonotonicNanoseconds();

}  // namespace drelk
