// The read side of a document's analysis for navigation, rename, hover and scripts: its
// state, the symbol under the caret, its diagnostics and hover text. Never blocks: what is
// not ready yet gives an empty answer.
#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "code/PathForms.h"
#include "editor/EditorService.h"
#include "editor/LanguageRegistry.h"

namespace drelk {
namespace {

// Answers come from the analysis stored with a document, and from it only after its revisions have
// been compared with the text now in the editor. The symbol and hover queries then split by
// backend: with clangd they read token spans or start an asynchronous request, otherwise they
// search the symbol occurrences of the basic analysis. Positions are turned into byte offsets
// through the line starts of the document's text snapshot. Hover results are kept in the language
// state, so repeated calls for an unmoved pointer reuse them.
bool IsIdentifierByte(uint8_t byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
         byte == '_' || byte >= 0x80;
}

}  // namespace

// Builds a text that changes when the file's time, size or unsaved state changes, for example
// "<time>:120:dirty" for an edited 120-byte file. An empty path gives an empty tag and a failed
// stat gives "unavailable", so a missing file still compares equal to itself.
std::string FileVersionTagOf(const std::string& path, bool dirty) {
  if (path.empty()) return {};
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return "unavailable";
  return std::to_string(IndexFileTime(info.st_mtim.tv_sec, info.st_mtim.tv_nsec)) + ":" +
         std::to_string(static_cast<uint64_t>(info.st_size)) + (dirty ? ":dirty" : ":clean");
}

// The dirty flag comes from the open documents, because unsaved edits leave the time and size on
// disk as they were.
std::string EditorService::FileVersionTag(const std::string& path) const {
  bool dirty = false;
  for (const auto& record : documents)
    if (record->path == path && record->dirty) dirty = true;
  return FileVersionTagOf(path, dirty);
}

// With clangd the index snapshot is not compared, since those results don't come from it; the
// basic analysis counts as ready just for the very snapshot object it was made with.
// AnalysisCurrent is stricter and compares the snapshot for both backends.
bool EditorService::AnalysisReady(const DocumentRecord& record,
                                  const std::shared_ptr<const IndexSnapshot>& snapshot) const {
  const DocumentLanguageState& state = record.language;
  return state.completedRevision == static_cast<int64_t>(record.editor->text_revision) &&
         (!languages || state.languageRevision == languages->revision) &&
         (state.clangdManaged || state.analysisSnapshot == snapshot);
}

drelk::DocumentAnalysisStatus EditorService::DocumentAnalysisStatus(const std::string& id) const {
  drelk::DocumentAnalysisStatus out;
  const DocumentRecord* record = documents.FindById(id);
  if (!record) return out;
  const DocumentLanguageState& state = record->language;
  out.language = record->editor->language.name;
  out.backend = state.clangdManaged ? "clangd" : "basic";
  // While a clangd retry is pending the backend is already reported as "basic", but the status
  // line still shows the controller's text, which tells when the retry comes.
  out.status = state.clangdManaged || state.clangdRetryPending ? clangd.statusText : "Basic analysis";
  out.revision = static_cast<int64_t>(record->editor->text_revision);
  out.ready = AnalysisReady(*record, workspaceIndex->Snapshot());
  // Symbols of an outdated analysis hold offsets into older text, so they are left out until the
  // revisions match again.
  if (out.ready) {
    out.limited = state.analysis.limited;
    out.symbols = state.analysis.symbols;
  }
  return out;
}

std::optional<Symbol> EditorService::SymbolAtCaret(const std::string& id) {
  DocumentRecord* record = documents.FindById(id);
  if (!record || !AnalysisReady(*record, workspaceIndex->Snapshot())) return std::nullopt;
  const std::string& text = SnapshotText(*record);
  const std::vector<uint64_t>& starts = SnapshotLineStarts(*record);
  const TextPos caret = record->editor->cursor;
  if (caret.line < 0 || static_cast<std::size_t>(caret.line) >= starts.size()) return std::nullopt;
  // Start of the line plus the caret's index in it: a line starting at 40 with the caret at index
  // 5 gives 45. The result is capped at the text size so it can be used on the snapshot below.
  const uint64_t offset = std::min<uint64_t>(
      starts[static_cast<std::size_t>(caret.line)] + static_cast<uint64_t>(std::max(0, record->editor->CharIndexOf(caret))),
      text.size());
  const AnalysisResult& analysis = record->language.analysis;
  if (record->language.clangdManaged) {
    // Spans are walked from the last to the first, so where two overlap the later one decides. The
    // first span found settles the answer, even if its kind is then rejected.
    for (auto span = analysis.tokens.rbegin(); span != analysis.tokens.rend(); ++span) {
      if (!(span->begin <= offset && offset < span->end)) continue;
      // This test relies on the order of the token kind constants: what may be a symbol lies after
      // kTokenPunctuation and up to kTokenTemplateParam. A kind added to that enumeration must be
      // placed with this range in mind.
      if (span->kind > kTokenTemplateParam || span->kind <= kTokenPunctuation || span->kind == kTokenMacroParameter)
        return std::nullopt;
      Symbol symbol;
      // The name is cut at the end of the text, while symbol.end keeps the span's own end. The
      // span begins at or before offset, which is at most the text size, so substr can't throw.
      const uint64_t end = std::min<uint64_t>(span->end, text.size());
      symbol.name = text.substr(span->begin, end - span->begin);
      symbol.kind = span->kind;
      symbol.begin = span->begin;
      symbol.end = span->end;
      symbol.file = record->path;
      return symbol;
    }
    return std::nullopt;
  }
  for (const Symbol& symbol : analysis.symbols) {
    for (const TextRange& range : symbol.occurrences) {
      bool match = false;
      // A caret directly behind a name still selects it unless another identifier byte follows:
      // with "foo(" at 4, offset 7 matches foo because '(' ends it. At the end of the text there
      // is no following byte to test, so the range end is simply included.
      if (offset == text.size())
        match = range.begin <= offset && offset <= range.end;
      else
        match = (range.begin <= offset && offset < range.end) ||
                (offset == range.end && !IsIdentifierByte(static_cast<uint8_t>(text[offset])));
      if (!match) continue;
      Symbol copy = symbol;
      // An empty file in a basic symbol means the document itself, and the caller gets the path
      // filled in.
      if (copy.file.empty()) copy.file = record->path;
      return copy;
    }
  }
  return std::nullopt;
}

std::vector<Diagnostic> EditorService::DocumentDiagnostics(const std::string& id) {
  DocumentRecord* record = documents.FindById(id);
  if (!record || !DiagnosticsEnabled(*record) || !AnalysisCurrent(*record)) return {};
  return record->language.analysis.diagnostics;
}

// With clangd this returns what is known so far, which is empty right after a new request; calling
// again at the same offset picks up the text once it is there. Without clangd the answer is worked
// out at once and cached.
std::string EditorService::HoverText(const std::string& id, int32_t line, int32_t column) {
  DocumentRecord* record = documents.FindById(id);
  if (!record || line < 0 || column < 0) return {};
  DocumentLanguageState& state = record->language;
  ClangdSession* session = clangd.Session();
  if (state.clangdManaged && session) {
    const std::string& text = SnapshotText(*record);
    const std::vector<uint64_t>& starts = SnapshotLineStarts(*record);
    if (static_cast<std::size_t>(line) >= starts.size()) return {};
    const uint64_t offset = starts[static_cast<std::size_t>(line)] + static_cast<uint64_t>(column);
    if (offset >= text.size()) return {};
    const uint64_t changeCount = session->RequestGeneration();
    // A new request goes out just when the offset or the session's generation has changed, so
    // hovering in place doesn't flood the server. The old text is cleared first, or it would show
    // at the new position.
    if (offset != state.hoverOffset || changeCount != state.hoverChangeCount) {
      state.hoverOffset = offset;
      state.hoverChangeCount = changeCount;
      state.hoverText.clear();
      state.hoverRequest = RequestClangd(*record, "hover", offset, "");
    }
    return state.hoverText;
  }
  if (!AnalysisCurrent(*record)) return {};
  const std::string key = std::to_string(record->editor->text_revision) + ":" + std::to_string(line) + ":" +
                          std::to_string(column) + ":" + std::to_string(languages ? languages->revision : 0);
  // An empty hover is cached like a full one. When no other file was consulted, the source path
  // and tag are both empty and the tag test passes.
  if (key == state.hoverKey && state.hoverSnapshot == state.analysisSnapshot &&
      FileVersionTag(state.hoverSourcePath) == state.hoverSourceTag)
    return state.hoverCache;
  // BasicHover sets these two as a side effect when it turns to another file. They are cleared
  // before the call so a source from an earlier hover can't stay attached to this result.
  state.hoverSourcePath.clear();
  state.hoverSourceTag.clear();
  state.hoverCache = BasicHover(*record, line, column);
  state.hoverKey = key;
  state.hoverSnapshot = state.analysisSnapshot;
  return state.hoverCache;
}

std::string EditorService::BasicHover(DocumentRecord& record, int32_t line, int32_t column) {
  DocumentLanguageState& state = record.language;
  const std::string& own = SnapshotText(record);
  const std::vector<uint64_t>& starts = SnapshotLineStarts(record);
  if (static_cast<std::size_t>(line) >= starts.size()) return {};
  const uint64_t offset = starts[static_cast<std::size_t>(line)] + static_cast<uint64_t>(column);
  const uint64_t lineEnd =
      static_cast<std::size_t>(line) + 1 < starts.size() ? starts[static_cast<std::size_t>(line) + 1] - 1 : own.size();
  if (offset >= lineEnd) return {};
  for (const Symbol& symbol : state.analysis.symbols) {
    const bool here = std::any_of(symbol.occurrences.begin(), symbol.occurrences.end(),
                                  [offset](const TextRange& range) { return range.begin <= offset && offset < range.end; });
    if (!here) continue;
    const std::string source = symbol.file.empty() ? record.path : symbol.file;
    std::string text;
    // The source and its tag are stored before the checks that may fail. An empty result is
    // therefore cached too, and is tried again once that file changes.
    if (source != record.path) {
      state.hoverSourcePath = source;
      state.hoverSourceTag = FileVersionTag(source);
      const std::shared_ptr<const IndexSnapshot>& snapshot = state.analysisSnapshot;
      if (!snapshot) return {};
      std::string key;
      try {
        key = RelativePathKey(snapshot->root, source);
      } catch (const std::system_error&) {
        return {};
      }
      const auto found = snapshot->files.find(key);
      if (found == snapshot->files.end() || found->second->size > kAnalysisLimitBytes) return {};
      const DocumentRecord* open = documents.FindByPath(source);
      if (open && open->dirty) return {};
      // The basic hover reads another file only while the index still describes it exactly.
      text = ReadIndexedBytes(source, *found->second).value_or(std::string());
      if (text.empty()) return {};
    } else {
      text = own;
    }
    // The stored range must still spell the symbol's name. The bounds are tested first, because
    // compare throws on a start past the end and the line count below walks up to symbol.begin.
    if (text.size() < symbol.end || symbol.end < symbol.begin ||
        text.compare(symbol.begin, symbol.end - symbol.begin, symbol.name) != 0 ||
        symbol.end - symbol.begin != symbol.name.size())
      return {};
    const auto declarationLine =
        std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(symbol.begin), '\n') + 1;
    std::string hover = std::string(TokenKindName(symbol.kind)) + "  " +
                        (symbol.qualified_name.empty() ? symbol.name : symbol.qualified_name);
    if (!symbol.type_text.empty()) hover += "\nType: " + symbol.type_text;
    hover += "\n" + (source.empty() ? record.name : source) + ":" + std::to_string(declarationLine);
    if (!symbol.container.empty()) hover += "\nContainer: " + symbol.container;
    return hover;
  }
  // Diagnostics are reached just when no symbol occurrence covers the offset; a symbol whose
  // checks fail has already returned empty.
  for (const Diagnostic& diagnostic : state.analysis.diagnostics)
    if (diagnostic.begin <= offset && offset < diagnostic.end) return diagnostic.message;
  return {};
}

}  // namespace drelk
