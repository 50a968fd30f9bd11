// Reading and changing open documents from outside the widget: text and its cached snapshot,
// the editing commands, the caret and saved locations, edit snapshots and the verified
// application of an external edit, and whole-text replacement.
#include <algorithm>

#include "editor/EditorService.h"
#include "editor/LanguageRegistry.h"
#include "imgui.h"
#include "services/TextEncoding.h"

namespace drelk {
namespace {

// The error text in ApplyExternalEdit names this limit as 2 MiB, so change both together.
constexpr std::size_t kMaxExternalEditBytes = 2097152;

nlohmann::json LocationPayload(const Location& location) {
  return {{"buffer", location.id}, {"path", location.path}, {"line", location.caret.line},
          {"column", location.caret.column}};
}

// Accepts the end of the text and any byte that starts a character. For a two-byte character 0 and
// 2 are valid and 1 is not. The size comparison comes first and guards the index.
bool ValidOffset(const std::string& text, uint64_t offset) {
  return offset == text.size() || (offset < text.size() && !IsContinuationByte(static_cast<uint8_t>(text[offset])));
}

}  // namespace

// An unknown id gives an empty string, just as an empty document does; callers that must tell them
// apart look up the record.
std::string EditorService::DocumentText(const std::string& id) const {
  const DocumentRecord* record = documents.FindById(id);
  return record ? drelk::DocumentText(*record->editor) : std::string();
}

// Rebuilds the cached text and line starts only when the editor's revision has moved on. The
// returned reference points into the record's cache, so it should not be kept across an edit
// followed by another call.
const std::string& EditorService::SnapshotText(DocumentRecord& record) {
  if (record.snapshotRevision != static_cast<int64_t>(record.editor->text_revision)) {
    record.snapshotText = record.editor->SharedText();
    // Computed together with the text, so the offsets and the text belong to one revision.
    record.snapshotLineStarts = LineStartsOf(*record.snapshotText);
    record.snapshotRevision = static_cast<int64_t>(record.editor->text_revision);
  }
  return *record.snapshotText;
}

const std::vector<uint64_t>& EditorService::SnapshotLineStarts(DocumentRecord& record) {
  // Called for its refresh alone; without it the line starts could belong to an older text.
  SnapshotText(record);
  return record.snapshotLineStarts;
}

DocumentRecord* EditorService::ActiveDocument() { return documents.FindById(documents.ActiveId()); }

void EditorService::RunEditCommand(void (CodeEditor::*command)(), bool changesText) {
  DocumentRecord* record = ActiveDocument();
  if (!record) return;
  (record->editor.get()->*command)();
  // A command can leave the text alone, for example a cut with nothing selected, so the change is
  // announced only when the widget flags one.
  if (changesText && record->editor->text_changed) OnDocumentChanged(*record);
}

void EditorService::EditUndo() {
  DocumentRecord* record = ActiveDocument();
  if (!record) return;
  // Undo and Redo take a step count, which RunEditCommand's argument-free member pointer cannot
  // pass.
  record->editor->Undo(1);
  if (record->editor->text_changed) OnDocumentChanged(*record);
}

void EditorService::EditRedo() {
  DocumentRecord* record = ActiveDocument();
  if (!record) return;
  record->editor->Redo(1);
  if (record->editor->text_changed) OnDocumentChanged(*record);
}

void EditorService::EditCut() { RunEditCommand(&CodeEditor::CutSelection, true); }
void EditorService::EditPaste() { RunEditCommand(&CodeEditor::PasteClipboard, true); }
void EditorService::EditCopy() { RunEditCommand(&CodeEditor::CopySelection, false); }
// The caret goes to the end, so that it is one end of the selection a script reads back (the
// widget's own select-all leaves it inside the selection); the view neither scrolls nor
// unfolds for it.
void EditorService::EditSelectAll() {
  DocumentRecord* record = ActiveDocument();
  if (!record) return;
  CodeEditor& editor = *record->editor;
  editor.SelectAll();
  editor.cursor = editor.selection_end;
  editor.anchor_start = editor.selection_start;
  editor.anchor_end = editor.selection_end;
}

// An unknown id returns the default state. Copying needs just a selection, whereas cutting and
// pasting also need a writable document.
EditState EditorService::QueryEditState(const std::string& id) const {
  EditState state;
  const DocumentRecord* record = documents.FindById(id);
  if (!record) return state;
  const CodeEditor& editor = *record->editor;
  state.available = true;
  state.selection = editor.HasSelection();
  state.can_undo = editor.CanUndo();
  state.can_redo = editor.CanRedo();
  state.can_cut = state.selection && !editor.read_only;
  state.can_copy = state.selection;
  // ImGui reads the clipboard through its current context, so the context is tested before the
  // call.
  if (ImGui::GetCurrentContext() != nullptr && !editor.read_only) {
    const char* clipboard = ImGui::GetClipboardText();
    state.can_paste = clipboard != nullptr && clipboard[0] != '\0';
  }
  return state;
}

std::optional<Location> EditorService::CaptureLocation() {
  DocumentRecord* record = ActiveDocument();
  if (!record) return std::nullopt;
  return Location{record->id, record->path, record->editor->CursorPos()};
}

// Call it after the caret has moved: the destination is read from the active document at this
// moment. Nothing is published without an event bus, a starting point or an active document.
void EditorService::RecordNavigation(const std::optional<Location>& from) {
  if (!eventBus || !from) return;
  const std::optional<Location> to = CaptureLocation();
  if (!to) return;
  Publish("editor.navigated", {{"from", LocationPayload(*from)}, {"to", LocationPayload(*to)}});
}

// Looks for the document by id first and falls back to opening its path, so a location survives
// the closing of its file. A closed document that had no path cannot be brought back.
bool EditorService::RevealLocation(const Location& location) {
  lastError.clear();
  std::string target;
  if (documents.FindById(location.id)) {
    target = location.id;
  } else {
    if (!location.path.empty()) target = OpenDocument(location.path, true, "text");
    if (target.empty()) {
      lastError = "The saved document is no longer available.";
      return false;
    }
  }
  // The user is sent elsewhere: a late answer to a go-to request must not move the caret.
  pendingNavigation.reset();
  definitionRequest = 0;
  navigationStatus.clear();
  clangdNavigationStatus.clear();
  DocumentRecord* record = documents.FindById(target);
  // The record is looked up before activation but used only once activation has succeeded.
  if (!ActivateDocument(target) || !record) {
    lastError = "The destination was closed.";
    return false;
  }
  CodeEditor& editor = *record->editor;
  editor.SetCursor({std::max(0, location.caret.line), std::max(0, location.caret.column)});
  // Read back after SetCursor, so the selection collapses on the position the widget actually
  // took.
  const TextPos q = editor.CursorPos();
  editor.PlaceSelection(q, q);
  record->focusPending = true;
  return true;
}

void EditorService::SetActiveCaret(int32_t line, int32_t column) {
  if (DocumentRecord* record = ActiveDocument()) record->editor->SetCursor({line, column});
}

// Text, caret and anchor are taken together, so the offsets fit the text. They are byte offsets,
// the unit ApplyExternalEdit accepts.
std::optional<EditSnapshot> EditorService::TakeEditSnapshot() {
  DocumentRecord* record = ActiveDocument();
  if (!record) return std::nullopt;
  const CodeEditor& editor = *record->editor;
  EditSnapshot snapshot;
  snapshot.buffer = record->id;
  snapshot.text = drelk::DocumentText(editor);
  const std::vector<uint64_t> starts = LineStartsOf(snapshot.text);
  // Clamps as CaretOffset does, but works on the snapshot's own text and line starts instead of
  // the record's cache.
  auto offsetOf = [&](TextPos p) -> uint64_t {
    if (p.line < 0) return 0;
    if (static_cast<std::size_t>(p.line) >= starts.size()) return snapshot.text.size();
    const uint64_t offset = starts[static_cast<std::size_t>(p.line)] + static_cast<uint64_t>(std::max(0, editor.CharIndexOf(p)));
    return std::min<uint64_t>(offset, snapshot.text.size());
  };
  const TextPos caret = editor.CursorPos();
  snapshot.caret = offsetOf(caret);
  if (editor.HasSelection()) {
    // The anchor is the end of the selection away from the caret: with 5 to 9 selected and the
    // caret at 5, it is 9. The direction of the selection is kept this way.
    snapshot.anchor = offsetOf(editor.selection_start == caret ? editor.selection_end : editor.selection_start);
  } else {
    snapshot.anchor = snapshot.caret;
  }
  snapshot.writable = !editor.read_only;
  // Without rules for the language the comment markers keep their default values.
  if (languages) {
    if (const LanguageRules* rules = languages->FindRules(LanguageLookupKey(*record))) {
      snapshot.line_comment = rules->line_comment;
      snapshot.block_start = rules->block_comment_start;
      snapshot.block_end = rules->block_comment_stop;
    }
  }
  return snapshot;
}

// Applies an edit computed elsewhere, and only while the document still holds the text it was
// computed from. Size, encoding and offsets are all checked before the buffer is touched, so a
// refused edit changes nothing.
bool EditorService::ApplyExternalEdit(const std::string& id, const std::string& baseText, const std::string& newText,
                                      uint64_t anchor, uint64_t caret) {
  lastError.clear();
  DocumentRecord* record = documents.FindById(id);
  if (!record || drelk::DocumentText(*record->editor) != baseText) {
    lastError = "Document changed or closed; edit was not applied.";
    return false;
  }
  std::string encoded;
  std::string error;
  // Encoding serves as a test here: if the result differs from the input, the text was not already
  // UTF-8 with line feeds. It is refused and not converted, because a conversion could shift the
  // anchor and caret offsets. The size is tested first, so oversized text is not encoded at all.
  if (newText.size() > kMaxExternalEditBytes || !EncodeText(newText, "utf-8", "lf", encoded, error) ||
      encoded != newText) {
    lastError = "Edit requires UTF-8/LF text within 2 MiB.";
    return false;
  }
  if (!ValidOffset(newText, anchor) || !ValidOffset(newText, caret)) {
    lastError = "Invalid selection byte offsets.";
    return false;
  }
  // Nothing to change: no undo step, and the user's selection stays where it is.
  if (newText == baseText) return true;
  CodeEditor& editor = *record->editor;
  // Anchor and caret describe the text after the edit, so they are resolved against newText, not
  // baseText.
  const TextPos anchorPos = PositionOfOffset(newText, anchor, editor.tab_size);
  const TextPos caretPos = PositionOfOffset(newText, caret, editor.tab_size);
  if (!editor.ReplaceTextWithUndo(newText, &anchorPos, &caretPos)) {
    lastError = "Document is read-only.";
    return false;
  }
  OnDocumentChanged(*record);
  record->focusPending = true;
  return true;
}

bool EditorService::SetDocumentText(const std::string& id, const std::string& text) {
  DocumentRecord* record = documents.FindById(id);
  if (!record) return false;
  lastError.clear();
  std::string normalized;
  // Unlike ApplyExternalEdit, this takes the converted text, as there are no offsets to keep in
  // step. A conversion error goes straight into lastError.
  if (!EncodeText(text, "utf-8", "lf", normalized, lastError)) return false;
  record->editor->SetText(normalized);
  OnDocumentChanged(*record);
  return true;
}

bool EditorService::ReplaceDocumentText(const std::string& id, const std::string& text) {
  DocumentRecord* record = documents.FindById(id);
  if (!record) return false;
  lastError.clear();
  std::string normalized;
  if (!EncodeText(text, "utf-8", "lf", normalized, lastError)) return false;
  // Goes through the undo history, which may refuse; the change is announced only once the text
  // has been replaced.
  if (!record->editor->ReplaceTextWithUndo(normalized)) return false;
  OnDocumentChanged(*record);
  return true;
}

}  // namespace drelk
