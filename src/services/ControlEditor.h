#pragma once
// What the control methods need of the editor's documents, on the main thread. The editor
// layer implements it over its document service; the control API sits below the editor and
// so reaches it only through this.
#include <string>
#include <vector>

namespace drelk {

struct ControlDocument {
  std::string id;
  std::string path;   // UTF-8; empty for an untitled buffer
  std::string title;  // the file name, or the buffer's own title
  bool dirty = false;
};

class ControlEditor {
 public:
  virtual ~ControlEditor() = default;
  // The open documents in the editor's order.
  virtual std::vector<ControlDocument> ListDocuments() const = 0;
  // The buffer's current text, saved or not, lines joined with LF and none after the last;
  // "" when no document has the id.
  virtual std::string DocumentText(const std::string& id) const = 0;
  // The id of the document now open for `path` ("" when it could not be read or opened, or a
  // viewer took it). `activate` makes it active with the focus; `handler` "" lets the file
  // associations choose, "text" demands the text editor.
  virtual std::string OpenDocument(const std::string& path, bool activate, const std::string& handler) = 0;
  virtual std::string ActiveDocumentId() const = 0;
  // Asks the document's window to take the keyboard focus when next drawn; false when no
  // document has the id.
  virtual bool RequestFocus(const std::string& id) = 0;
  // Writes the document to its file; false when it failed or the file lies outside the
  // workspace folders.
  virtual bool SaveDocument(const std::string& id) = 0;
  // Deletes a file or folder inside the workspace and closes its documents; "" on success,
  // else the reason.
  virtual std::string DeleteEntry(const std::string& path) = 0;
  // The document's whole text, taken as UTF-8 with LF line ends: as fresh content, and as
  // one undoable edit. False when no document has the id or the text cannot be taken.
  virtual bool SetDocumentText(const std::string& id, const std::string& text) = 0;
  virtual bool ReplaceDocumentText(const std::string& id, const std::string& text) = 0;
};

}  // namespace drelk
