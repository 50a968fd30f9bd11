/*
 * Passes requests from the control interface on to one EditorService and copies results out of its
 * document list. Documents are addressed by id, so a lookup can miss: reading then gives an empty
 * string and a focus request gives false. Opening, saving, deleting and changing text are left to
 * the service, whose result is returned as it is.
 */
#include "editor/EditorControl.h"

#include "editor/EditorService.h"

namespace drelk {

std::vector<ControlDocument> EditorControl::ListDocuments() const {
  std::vector<ControlDocument> out;
  out.reserve(editor_.documents.size());
  for (const auto& record : editor_.documents) {
    std::string title = record->name;
    // An untitled buffer keeps its record's name. A path is cut after its last slash, so
    // "/src/ui/main.cpp" is titled "main.cpp".
    if (!record->path.empty()) {
      const std::size_t slash = record->path.rfind('/');
      title = slash == std::string::npos ? record->path : record->path.substr(slash + 1);
    }
    out.push_back({record->id, record->path, std::move(title), editor_.IsDocumentDirty(record->id)});
  }
  return out;
}

std::string EditorControl::DocumentText(const std::string& id) const {
  const DocumentRecord* record = editor_.documents.FindById(id);
  return record ? drelk::DocumentText(*record->editor) : std::string();
}

std::string EditorControl::OpenDocument(const std::string& path, bool activate, const std::string& handler) {
  // The service's flag has the opposite sense: it asks whether to preserve the current document,
  // so `activate` is negated.
  return editor_.OpenDocument(path, !activate, handler);
}

std::string EditorControl::ActiveDocumentId() const { return editor_.documents.ActiveId(); }

bool EditorControl::RequestFocus(const std::string& id) {
  DocumentRecord* record = editor_.documents.FindById(id);
  if (record == nullptr) return false;
  // This only leaves a mark on the record; true means the document exists, not that it has the
  // focus yet.
  record->focusPending = true;
  return true;
}

// Outside callers are held to the workspace folders: a document opened through a link or a
// hard link from elsewhere is not written, and nothing outside is deleted.
bool EditorControl::SaveDocument(const std::string& id) { return editor_.SaveDocument(id, true); }

std::string EditorControl::DeleteEntry(const std::string& path) { return editor_.DeleteEntry(path, true); }

bool EditorControl::SetDocumentText(const std::string& id, const std::string& text) {
  return editor_.SetDocumentText(id, text);
}

bool EditorControl::ReplaceDocumentText(const std::string& id, const std::string& text) {
  return editor_.ReplaceDocumentText(id, text);
}

}  // namespace drelk
