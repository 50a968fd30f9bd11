/*
 * Stands in for an editor that holds nothing: queries give empty results, and requests to focus,
 * save or change text report false. It keeps no state, so one shared instance serves every caller.
 */
#pragma once
// An editor without documents, for control tests that never reach the editor.
#include "services/ControlEditor.h"

namespace drelk::test {

class NoEditor final : public ControlEditor {
 public:
  std::vector<ControlDocument> ListDocuments() const override { return {}; }
  std::string DocumentText(const std::string&) const override { return {}; }
  std::string OpenDocument(const std::string&, bool, const std::string&) override { return {}; }
  std::string ActiveDocumentId() const override { return {}; }
  bool RequestFocus(const std::string&) override { return false; }
  bool SaveDocument(const std::string&) override { return false; }
  // Unlike the other text results, this one is a message rather than an empty string.
  std::string DeleteEntry(const std::string&) override { return "No editor"; }
  bool SetDocumentText(const std::string&, const std::string&) override { return false; }
  bool ReplaceDocumentText(const std::string&, const std::string&) override { return false; }
};

inline NoEditor& NoDocuments() {
  static NoEditor editor;
  return editor;
}

}  // namespace drelk::test
