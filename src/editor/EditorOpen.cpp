// Opening a path: already open, plug-in file handlers, the built-in viewers reached through
// events (database, hex, log, large file), and otherwise a decoded text document.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "base/Logger.h"
#include "editor/EditorService.h"
#include "editor/LanguageRegistry.h"
#include "services/ByteRange.h"
#include "services/SettingsStore.h"
#include "services/TextEncoding.h"

namespace drelk {
namespace {

// How much of a file is looked at to decide what it is; a NUL byte further on does not send it to
// the hex viewer.
constexpr uint64_t kProbeBytes = 4096;

std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The longest ".ext" key of "files.associations" that ends the file name; "" when none.
std::string AssociatedViewer(const SettingsStore& settings, const std::string& path) {
  const nlohmann::json* associations = settings.Find("files.associations");
  if (associations == nullptr || !associations->is_object()) return {};
  const std::size_t slash = path.rfind('/');
  // Only the file name is lowered, so a key has to be written in lower case to match.
  const std::string name = LowerAscii(slash == std::string::npos ? path : path.substr(slash + 1));
  std::string best;
  std::string viewer;
  for (const auto& [key, value] : associations->items()) {
    // For "a.tar.gz" the key ".tar.gz" wins over ".gz" in whichever order they are listed, because
    // a key no longer than the best so far is passed over.
    if (key.empty() || key.front() != '.' || key.size() <= best.size() || key.size() > name.size()) continue;
    if (name.compare(name.size() - key.size(), key.size(), key) != 0) continue;
    // Tested before `best` is set, so a long key with an unusable value does not hide a shorter
    // valid one.
    if (!value.is_string() || value.get<std::string>().empty()) continue;
    best = key;
    viewer = value.get<std::string>();
  }
  return viewer;
}

}  // namespace

void EditorService::HandOffToViewer(const std::string& handler, const std::string& topic, const std::string& path,
                                    bool preserve) {
  // Without an event bus nobody can receive the request, so the open is not reported as handled.
  openHandled = eventBus != nullptr;
  openHandler = handler;
  Publish(topic, {{"path", path}, {"focus", preserve ? "preserve" : "activate"}});
}

// Returns the id of a text document, or "" when something else took the file or it failed. The
// caller tells those apart by openHandled, openHandler, openPending and lastError. A viewer named
// by the caller comes before the one from the settings.
std::string EditorService::OpenDocument(const std::string& requestedPath, bool preserve, std::string viewer) {
  if (viewer.empty() && settings != nullptr) {
    if (std::string associated = AssociatedViewer(*settings, requestedPath); !associated.empty())
      viewer = std::move(associated);
  }
  // Cleared on each call, so the outcome of an earlier open is not mistaken for this one.
  openPending = false;
  lastError.clear();
  openHandled = false;
  openHandler.clear();
  // The kernel stops at a NUL: every file call would name another file than the one asked for.
  if (requestedPath.find('\0') != std::string::npos) {
    lastError = "Invalid path.";
    LogWarn("editor.open: refused a path holding a NUL byte");
    return {};
  }
  // "" would find the first untitled buffer as if a file had opened.
  if (requestedPath.empty()) {
    lastError = "Cannot read the file";
    LogWarn("editor.open: cannot read " + requestedPath);
    return {};
  }
  // FindByPath compares byte by byte, so the path must have its normal form first; otherwise one
  // file under two spellings would open twice.
  const std::string path = NormalizeDocumentPath(requestedPath);

  // An open document is reused only for a text view; asking for another viewer goes on, even
  // though the file is already open as text.
  if (DocumentRecord* open = documents.FindByPath(path); open && (viewer.empty() || viewer == "text")) {
    const std::string id = open->id;
    if (!preserve) ActivateDocument(id);
    return id;
  }

  const RangeRead probe = FileByteRange::ReadRange(path, 0, kProbeBytes);
  if (!probe.error.empty()) {
    lastError = probe.error;
    LogWarn("editor.open: " + probe.error + ": " + path);
    return {};
  }

  // A file name known to the languages skips the plug-in handlers, but only if neither the caller
  // nor the settings named a viewer.
  const bool claimed = viewer.empty() && languages != nullptr && languages->IsRegisteredFileName(path);
  if (!claimed && viewer != "text") {
    const FileHandlerRegistry::Result result = fileHandlers.Open(path, preserve, viewer);
    openHandled = result.handled;
    openHandler = result.handler;
    openPending = result.pending;
    if (!result.error.empty()) {
      lastError = result.error;
      return {};
    }
    if (result.handled) return {};
  }

  const std::string& head = probe.bytes;
  // The header's sixteenth byte is a NUL, hence the explicit length. This test must come before
  // the NUL test below, which would send databases to the hex viewer.
  if (head.size() >= 16 && head.compare(0, 16, std::string("SQLite format 3\0", 16)) == 0) {
    HandOffToViewer("database-browser", "file.open_database", path, preserve);
    return {};
  }
  // UTF-16 text is full of NUL bytes, so a byte order mark keeps it out of the hex viewer.
  if (!head.empty() && head.find('\0') != std::string::npos && !HasUnicodeBom(head)) {
    HandOffToViewer("hex-editor", "file.open_hex", path, preserve);
    return {};
  }
  const std::string extension = LowerAscii(std::filesystem::path(path).extension().string());
  if (extension == ".log" || extension == ".logcat") {
    HandOffToViewer("log-viewer", "file.open_log", path, preserve);
    return {};
  }
  if (probe.size > kTextEditorLimit) {
    HandOffToViewer("log-viewer", "file.open_large", path, preserve);
    return {};
  }

  std::string bytes;
  DiskStamp stamp;
  switch (ReadEditorFile(path, bytes, stamp)) {
    case FileReadOutcome::CannotOpen:
      lastError = "Cannot read the file";
      LogWarn("editor.open: cannot read " + path);
      return {};
    case FileReadOutcome::Failed:
      lastError = "Reading the file failed";
      LogWarn("editor.open: read failed " + path);
      return {};
    // The file can grow between the probe and this read, so the limit is met here a second time.
    case FileReadOutcome::TooLarge:
      HandOffToViewer("log-viewer", "file.open_large", path, preserve);
      return {};
    case FileReadOutcome::Ok:
      break;
  }

  DecodedText decoded = DecodeText(bytes);
  if (!decoded.error.empty()) {
    lastError = decoded.error;
    LogWarn("editor.open: " + decoded.error + ": " + path);
    return {};
  }
  // Decoding can lengthen the text: 6,000,000 bytes of UTF-16 holding characters that need three
  // bytes each in UTF-8 become 9,000,000, which is over the limit although the file was not.
  if (decoded.text.size() > kTextEditorLimit) {
    HandOffToViewer("log-viewer", "file.open_large", path, preserve);
    return {};
  }

  std::unique_ptr<DocumentRecord> record = CreateDocumentRecord();
  record->encoding = record->savedEncoding = decoded.encoding;
  record->lineEnding = record->savedLineEnding = decoded.eol;
  record->encodingAssumed = decoded.assumed;
  record->asciiOnly = decoded.ascii_only;
  // Must come before the next line moves `bytes` away. It measures the file's bytes, not the
  // decoded text.
  record->language.analysisLimited = bytes.size() > kAnalysisLimitBytes;
  record->diskBytes = std::move(bytes);
  record->diskStamp = stamp;
  AssignId(*record);
  record->path = path;
  record->editor->SetText(decoded.text);
  record->savedText = drelk::DocumentText(*record->editor);
  // Filling the widget is not an edit by the user, so the mark is taken off again.
  record->editor->text_changed = false;
  ResolveDocumentLanguage(*record);
  ApplySemanticPalette(*record->editor);
  // Copied because `record` is moved into the list on the next line and the id is still needed for
  // the event and the result.
  const std::string id = record->id;
  documents.Add(std::move(record), !preserve);
  LogInfo("editor opened: " + path);
  // Sent after the document is in the list, so a listener can look the id up at once.
  Publish("file.opened", {{"id", id}, {"path", path}, {"focus", preserve ? "preserve" : "activate"}});
  return id;
}

std::string EditorService::CreateFileDocument(const std::string& requestedPath, bool preserve) {
  if (requestedPath.empty()) {
    lastError = "Cannot read the file";
    return {};
  }
  // The kernel would stop at a NUL and create another file than the one asked for.
  if (requestedPath.find('\0') != std::string::npos) {
    lastError = "Invalid path.";
    return {};
  }
  const std::string path = NormalizeDocumentPath(requestedPath);
  // O_EXCL makes creation fail if anything already has that name, including a symbolic link, so an
  // existing file is not opened or emptied.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return {};
  ::close(fd);
  OnFilesWritten();
  // "text" passes over the associations and plug-in handlers, so the new file is not offered to
  // another viewer by its name.
  const std::string id = OpenDocument(path, preserve, "text");
  if (!preserve) {
    // Typing can then start in the new document without a click; with `preserve` the focus is left
    // where it was.
    if (DocumentRecord* active = documents.FindById(documents.ActiveId())) active->focusPending = true;
  }
  return id;
}

}  // namespace drelk
