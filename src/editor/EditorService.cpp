/*
 * Keeps the open documents' records: it builds a record with its widget, picks its language and
 * decides whether its content differs from what was saved. A new buffer gets its settings,
 * identifier, language and empty text before it joins the shared list, and only then is it
 * announced on the bus. After an edit, OnDocumentChanged compares the widget with the saved text
 * and publishes a message when the dirty flag flips. To stay cheap on large texts, that comparison
 * keeps a range of possibly differing lines in the record between calls.
 */
#include "editor/EditorService.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include "base/EventBus.h"
#include "base/Logger.h"
#include "editor/LanguageRegistry.h"

namespace drelk {

// Steady-clock time has an arbitrary origin, so a value is good for measuring intervals and
// deadlines within a run, not as a date.
int64_t MonotonicNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Works on the text alone: links are not followed and the path need not exist. "/a/./b/../c/"
// becomes "/a/c".
std::string NormalizeDocumentPath(const std::string& path) {
  if (path.empty()) return path;
  std::string full = path;
  if (path.front() != '/') {
    std::error_code error;  // no current folder: the path stays relative
    const std::filesystem::path here = std::filesystem::current_path(error);
    if (!error) full = here.string() + "/" + path;
  }
  const bool absolute = full.front() == '/';
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The bound includes the size itself, so a trailing slash yields one last empty part, which is
  // skipped; the next start is past the end and stops the loop.
  while (start <= full.size()) {
    std::size_t slash = full.find('/', start);
    if (slash == std::string::npos) slash = full.size();
    const std::string part = full.substr(start, slash - start);
    if (part == "..") {
      // A ".." removes the folder before it. At the root there is nothing to remove and it is
      // dropped, so "/../a" gives "/a"; a relative path must keep it, so "../../a" stays as it is.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  // A relative path that cancels itself out, such as "a/..", names the current folder.
  return out.empty() ? "." : out;
}

std::string LanguageLookupKey(const DocumentRecord& record) {
  // An untitled buffer has an empty path, so in this mode it ends up as plain text too.
  if (record.languageMode == "auto") return record.path;
  if (record.languageMode == "plain") return {};
  return record.languageMode;
}

void EditorService::Publish(const std::string& topic, const nlohmann::json& payload) const {
  if (eventBus) eventBus->Publish(topic, payload);
}

void EditorService::OnFilesWritten() { workspaceIndex->RequestRescan(); }

std::unique_ptr<DocumentRecord> EditorService::CreateDocumentRecord() const {
  auto record = std::make_unique<DocumentRecord>();
  record->changedAt = MonotonicNanoseconds();
  record->editor->whitespace_mode = static_cast<int32_t>(whitespaceMode);
  record->editor->show_line_endings = showLineEndings;
  // The three fonts go to slots 1 to 3; slot 0 is left as the widget set it.
  for (std::size_t i = 0; i < styleFonts.size(); ++i) record->editor->style_fonts[i + 1] = styleFonts[i];
  return record;
}

void EditorService::AssignId(DocumentRecord& record) { record.id = "buf:" + std::to_string(nextBufferNumber++); }

std::string EditorService::NewUntitledBuffer() {
  std::unique_ptr<DocumentRecord> record = CreateDocumentRecord();
  AssignId(*record);
  record->name = "Untitled-" + std::to_string(nextUntitledNumber++);
  record->focusPending = true;
  ResolveDocumentLanguage(*record);
  record->editor->SetText("");
  // Cleared after SetText, because HasUnsavedChanges counts a raised flag as unsaved work.
  record->editor->text_changed = false;
  ApplySemanticPalette(*record->editor);
  // Copied now, since the record is moved into the list on the next line.
  const std::string id = record->id;
  documents.Add(std::move(record), true);
  LogInfo("editor new untitled buffer: " + id);
  Publish("file.opened", {{"id", id}, {"path", ""}});
  return id;
}

void EditorService::ResolveDocumentLanguage(DocumentRecord& record) {
  // "plain" gives the empty key, which must not reach a language registered under "".
  const std::string key = LanguageLookupKey(record);
  const LanguageDefinition* definition = languages && !key.empty() ? languages->FindDefinition(key) : nullptr;
  record.editor->ApplyLanguage(definition ? *definition : PlainTextLanguage());
  DocumentLanguageState& state = record.language;
  state.languageRevision = languages ? languages->revision : 0;
  // Together with the emptied analysis this drops whatever was computed under the previous
  // language, even though the text itself has not changed.
  state.observedRevision = state.submittedRevision = state.completedRevision = -1;
  state.analysis = {};
  state.editTracker.TrackEdit(static_cast<int64_t>(record.editor->text_revision), languageClock());
  state.editTracker.pendingSpans.clear();
  state.editTracker.hasPending = false;
  state.derivedStale = true;
  record.editor->hover_text.clear();
  record.editor->hover_started = -1.0;
  record.editor->ClearUnderlines();
}

void EditorService::ApplyAppearance(const EditorAppearance& appearance) {
  fontScale = appearance.fontScale;
  // A value outside these three cases would leave the previous mode in place.
  switch (appearance.whitespace) {
    case WhitespaceRendering::None:
      whitespaceMode = 0;
      break;
    case WhitespaceRendering::Indentation:
      whitespaceMode = 1;
      break;
    case WhitespaceRendering::All:
      whitespaceMode = 2;
      break;
  }
  showLineEndings = appearance.lineEndings;
}

bool EditorService::IsDocumentDirty(const std::string& id) const {
  const DocumentRecord* record = documents.FindById(id);
  return record && record->dirty;
}

bool EditorService::HasUnsavedChanges() const {
  for (const auto& record : documents) {
    // The widget's flag covers an edit that OnDocumentChanged has not yet processed;
    // IsDocumentDirty looks only at the processed state.
    if (record->dirty || record->editor->text_changed) return true;
  }
  return false;
}

std::string EditorService::DocumentPath(const std::string& id) const {
  const DocumentRecord* record = documents.FindById(id);
  return record ? record->path : std::string();
}

bool EditorService::ActivateDocument(const std::string& id) {
  if (!documents.SetActive(id)) return false;
  Publish("file.activated", {{"id", id}});
  return true;
}

// The payload takes the flag from the record, so the new value must be stored before the call.
void EditorService::NotifyDirtyChanged(const DocumentRecord& record) {
  Publish("editor.dirty_changed", {{"id", record.id}, {"path", record.path}, {"dirty", record.dirty}});
}

void EditorService::OnDocumentChanged(DocumentRecord& record) {
  record.language.editTracker.TrackEdit(static_cast<int64_t>(record.editor->text_revision), MonotonicNanoseconds());
  record.language.derivedStale = true;
  record.editor->text_changed = false;
  // The document form drops the final line feed of the widget's text.
  record.language.analysisLimited = record.editor->TextSize() - 1 > kAnalysisLimitBytes;
  // The text check comes first in the condition, so its cached range is brought up to date even
  // when the encoding or line ending alone makes the document dirty. Undoing back to the saved
  // state makes it clean again.
  const bool dirty = TextDiffersFromSaved(record) || record.encoding != record.savedEncoding ||
                     record.lineEnding != record.savedLineEnding;
  if (dirty != record.dirty) {
    record.dirty = dirty;
    NotifyDirtyChanged(record);
  }
}

namespace {

// Whether the widget's line `line` holds the saved text's line `savedLine`.
bool LineEqualsSaved(const CodeEditor& editor, int32_t line, const std::string& saved,
                     const std::vector<uint64_t>& starts, int32_t savedLine) {
  const Line& glyphs = editor.lines[static_cast<std::size_t>(line)];
  const std::size_t begin = starts[static_cast<std::size_t>(savedLine)];
  // A line ends before the line feed that precedes the next start. For "ab\ncd" the starts are 0
  // and 3, so the lines are bytes 0 to 2 and 3 to 5, ends excluded.
  const std::size_t end = static_cast<std::size_t>(savedLine) + 1 < starts.size()
                              ? starts[static_cast<std::size_t>(savedLine) + 1] - 1
                              : saved.size();
  // Equal lengths are also what keeps the loop below inside the saved line.
  if (end - begin != glyphs.size()) return false;
  for (std::size_t k = 0; k < glyphs.size(); ++k)
    if (glyphs[k].code_unit != static_cast<uint8_t>(saved[begin + k])) return false;
  return true;
}

// The lines in which the widget's text and the saved one differ, narrowed to what lies between
// their common first and last lines, so that later checks compare only those.
LineDamage DifferingLines(const CodeEditor& editor, const std::string& saved, const std::vector<uint64_t>& starts) {
  const auto savedLines = static_cast<int32_t>(starts.size());
  const int32_t lines = editor.LineCount();
  int32_t head = 0;
  while (head < std::min(lines, savedLines) && LineEqualsSaved(editor, head, saved, starts, head)) ++head;
  if (head == lines && head == savedLines) return {};
  int32_t tail = 0;
  // Subtracting head keeps a line from being matched from both ends. With saved lines a, a and a
  // single widget line a, head is 1 and no tail is left, giving {1, 2, 1}: one line removed.
  while (tail < std::min(lines, savedLines) - head &&
         LineEqualsSaved(editor, lines - 1 - tail, saved, starts, savedLines - 1 - tail))
    ++tail;
  return {head, savedLines - tail, lines - tail};
}

}  // namespace

bool EditorService::TextDiffersFromSaved(DocumentRecord& record) {
  const CodeEditor& editor = *record.editor;
  const std::vector<uint64_t>& starts = record.savedText.LineStarts();
  const auto savedLines = static_cast<int32_t>(starts.size());
  // A new generation means the saved text was replaced, so the old range describes another
  // baseline and everything is compared afresh.
  if (!record.baselineKnown || record.baselineGeneration != record.savedText.generation()) {
    record.baselineKnown = true;
    record.baselineGeneration = record.savedText.generation();
    record.baselineSeen = editor.text_revision;
    record.baselineDamage = DifferingLines(editor, record.savedText.str(), starts);
    return !record.baselineDamage.empty();
  }
  if (record.baselineSeen != editor.text_revision) {
    LineDamage since;
    // When the widget cannot tell what changed since that revision, only a full comparison gives a
    // reliable range.
    if (editor.ChangedLinesSince(record.baselineSeen, since)) {
      record.baselineDamage.Merge(since);
    } else {
      record.baselineDamage = DifferingLines(editor, record.savedText.str(), starts);
    }
    record.baselineSeen = editor.text_revision;
  }
  if (record.baselineDamage.empty()) return false;
  // Lines outside the damage are as they were when the texts were equal.
  if (savedLines != editor.LineCount()) return true;
  const std::string& saved = record.savedText.str();
  for (int32_t l = record.baselineDamage.first; l < std::min(record.baselineDamage.new_end, savedLines); ++l)
    if (!LineEqualsSaved(editor, l, saved, starts, l)) return true;
  // Without this reset, later edits would keep widening a range whose lines already match.
  record.baselineDamage = {};  // equal again
  return false;
}

}  // namespace drelk
