// The three format properties of a document: the encoding and line ending its next save
// uses, and the language mode it is coloured in; and re-reading a file with an encoding.
#include <algorithm>

#include "editor/EditorService.h"
#include "editor/LanguageRegistry.h"
#include "services/TextEncoding.h"

namespace drelk {
namespace {

constexpr const char* kClosed = "Buffer is closed";

}  // namespace

void EditorService::NotifyFormatChanged(const DocumentRecord& record) {
  Publish("editor.format_changed", {{"id", record.id}});
}

// As with the other setters here, an empty result means success and other text is the message to
// show. The file is not written; the choice is kept in the record.
std::string EditorService::SetEncoding(const std::string& id, const std::string& encoding) {
  DocumentRecord* record = documents.FindById(id);
  if (record == nullptr) return kClosed;
  if (!IsKnownEncoding(encoding)) return "Unknown encoding";
  std::string bytes;
  std::string error;
  // A document with mixed line endings has no single one to encode with, so the trial below uses
  // "lf"; the record's own setting stays "mixed".
  const std::string eol = record->lineEnding == "mixed" ? "lf" : record->lineEnding;
  // A trial run whose bytes are thrown away: text that cannot be written in the encoding is
  // refused here, before the record changes, rather than at the next save.
  if (!EncodeText(drelk::DocumentText(*record->editor), encoding, eol, bytes, error)) return error;
  record->encoding = encoding;
  record->encodingAssumed = false;
  OnDocumentChanged(*record);
  NotifyFormatChanged(*record);
  return {};
}

std::string EditorService::SetLineEnding(const std::string& id, const std::string& lineEnding) {
  DocumentRecord* record = documents.FindById(id);
  if (record == nullptr) return kClosed;
  // "mixed" is a valid name for what a file was found to have, but it cannot be chosen as
  // something to write.
  if (!IsLineEndingName(lineEnding) || lineEnding == "mixed") return "Choose LF, CRLF or CR";
  record->lineEnding = lineEnding;
  OnDocumentChanged(*record);
  NotifyFormatChanged(*record);
  return {};
}

std::string EditorService::ReopenWithEncoding(const std::string& id, const std::string& encoding) {
  DocumentRecord* record = documents.FindById(id);
  if (record == nullptr) return kClosed;
  // The text is about to be replaced from disk, which would lose unsaved edits.
  if (record->dirty) return "Save or discard changes before reopening with an encoding";
  if (record->path.empty()) return "Save the file before reopening it";
  std::string bytes;
  DiskStamp stamp;
  switch (ReadEditorFile(record->path, bytes, stamp)) {
    case FileReadOutcome::CannotOpen:
    case FileReadOutcome::Failed:
      return "Cannot read file";
    case FileReadOutcome::TooLarge:
      return "File exceeds the text editor limit";
    case FileReadOutcome::Ok:
      break;
  }
  DecodedText decoded = DecodeText(bytes, encoding);
  // Nothing in the document has been touched up to here, so a failed read or decoding leaves it as
  // it was.
  if (!decoded.error.empty()) return decoded.error;
  CodeEditor& editor = *record->editor;
  // Kept as a line and column before SetText replaces the text, then put back, so the view stays
  // near the same place even if the new decoding changes byte lengths.
  const TextPos caret = editor.CursorPos();
  editor.SetText(decoded.text);
  editor.SetCursor(caret);
  // Read back from the widget rather than taken from the decoder, so later comparisons set like
  // against like. The assignment also raises the generation, which makes the dirty check compare
  // afresh.
  record->savedText = drelk::DocumentText(editor);
  record->diskBytes = std::move(bytes);
  record->diskStamp = stamp;
  // The current and saved values are set together, here and for the line ending, so that reopening
  // does not itself count as a format change to be saved.
  record->encoding = record->savedEncoding = decoded.encoding;
  record->lineEnding = record->savedLineEnding = decoded.eol;
  record->encodingAssumed = decoded.assumed;
  record->asciiOnly = decoded.ascii_only;
  OnDocumentChanged(*record);
  ResolveDocumentLanguage(*record);
  NotifyFormatChanged(*record);
  return {};
}

std::string EditorService::SetLanguageMode(const std::string& id, const std::string& mode) {
  DocumentRecord* record = documents.FindById(id);
  if (record == nullptr) return kClosed;
  // Without a language registry, "auto" and "plain" are the only modes accepted.
  if (mode != "auto" && mode != "plain" && (languages == nullptr || languages->FindDefinition(mode) == nullptr))
    return "Unknown language mode";
  // Every document is analysed again under the current languages.
  for (auto& each : documents) each->language.derivedStale = true;
  record->languageMode = mode;
  ResolveDocumentLanguage(*record);
  NotifyFormatChanged(*record);
  return {};
}

std::vector<LanguageModeEntry> EditorService::LanguageModes() const {
  std::vector<LanguageModeEntry> modes = {{"auto", "Auto (file name / extension)"}, {"plain", "Plain Text"}};
  if (languages != nullptr) {
    for (const auto& [key, definition] : languages->definitions) {
      // Asked through FindDefinition, the same test SetLanguageMode applies, so an entry it does
      // not return is not offered.
      if (const LanguageDefinition* found = languages->FindDefinition(key))
        modes.push_back({key, found->name + " (" + key + ")"});
    }
  }
  // Sorting starts after the first two entries, which keeps "auto" and "plain" at the top whatever
  // the other labels are.
  std::sort(modes.begin() + 2, modes.end(),
            [](const LanguageModeEntry& a, const LanguageModeEntry& b) { return a.label < b.label; });
  return modes;
}

}  // namespace drelk
