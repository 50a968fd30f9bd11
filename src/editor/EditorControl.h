/*
 * Lets users of the ControlEditor interface reach the editor through an adapter that keeps no
 * document state of its own, so each call sees the service as it is at that moment.
 */
#pragma once
// The control API's view of the editor's documents.
#include "services/ControlEditor.h"

namespace drelk {

class EditorService;

class EditorControl final : public ControlEditor {
 public:
  explicit EditorControl(EditorService& editor) : editor_(editor) {}

  std::vector<ControlDocument> ListDocuments() const override;
  std::string DocumentText(const std::string& id) const override;
  std::string OpenDocument(const std::string& path, bool activate, const std::string& handler) override;
  std::string ActiveDocumentId() const override;
  bool RequestFocus(const std::string& id) override;
  bool SaveDocument(const std::string& id) override;
  std::string DeleteEntry(const std::string& path) override;
  bool SetDocumentText(const std::string& id, const std::string& text) override;
  bool ReplaceDocumentText(const std::string& id, const std::string& text) override;

 private:
  // Borrowed, not owned: the service must outlive this object.
  EditorService& editor_;
};

}  // namespace drelk
