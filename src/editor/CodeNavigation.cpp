// Go to definition and declaration: through clangd for the documents it serves, otherwise
// through the basic analysis and the workspace index on the main thread. Every step that
// lands in a file first checks that the text it found the destination in is still there.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/Logger.h"
#include "code/ContentHash.h"
#include "code/PathForms.h"
#include "code/IncludedSymbols.h"
#include "editor/EditorService.h"
#include "editor/LanguageRegistry.h"
#include "services/TextEncoding.h"

namespace drelk {

namespace {

// Two minutes in nanoseconds. GoToSymbol adds it to languageClock() to get the deadline that
// PollBasicNavigation checks.
constexpr int64_t kNavigationWaitNs = 120000000000;
// 1 MiB, shared by ReadFileForCompare and OpenSearchMatch. A file of exactly this size is accepted
// and one byte more is refused.
constexpr std::size_t kCompareLimit = 1048576;
// 4 MiB for a file that the basic analysis leads to. Going over it has its own message in
// ResolveBasicNavigation.
constexpr std::size_t kBasicDestinationLimit = 4194304;

// Removes every carriage return, not only those before a line feed, so CRLF text from disk or from
// clangd can be compared with a buffer that holds bare line feeds.
std::string WithoutCarriageReturns(std::string text) {
  std::erase(text, '\r');
  return text;
}

// The bytes of a stream read in 8 KiB chunks; false when more than `limit` were collected
// or the stream failed before its end.
bool ReadChunks(std::istream& in, std::size_t limit, std::string& bytes) {
  char chunk[8192];
  // The size test uses <= so that a file of exactly `limit` bytes gets one more read, which finds
  // the end. With 1048576 bytes, 128 full chunks leave the stream good, and only the 129th read
  // sets eof. An oversized file leaves more than `limit` bytes in `bytes`, which lets a caller
  // tell it from a failed read.
  while (in.good() && bytes.size() <= limit) {
    in.read(chunk, sizeof chunk);
    // The last short read sets the fail bit as well as eof, yet gcount still gives the bytes it
    // delivered, so they are appended before the state is tested again.
    bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
  }
  return in.eof() && bytes.size() <= limit;
}

// Selects a byte range and asks for focus. The offsets belong to `text`, which may still hold
// carriage returns the buffer lacks; PositionOfOffset skips those, so the positions fit both
// forms. The caller must have checked that the buffer shows the same text.
void SelectRange(DocumentRecord& record, const std::string& text, uint64_t begin, uint64_t end) {
  CodeEditor& editor = *record.editor;
  const TextPos start = PositionOfOffset(text, begin, editor.tab_size);
  const TextPos stop = PositionOfOffset(text, end, editor.tab_size);
  editor.PlaceSelection(start, stop);
  record.focusPending = true;
}

}  // namespace

// Walks the text from its start and turns a byte offset into a line and a visual column, with tabs
// widened to the next stop. With a tab size of 4, offset 2 in "a\tb" gives column 4: the letter
// moves to 1 and the tab adds 4 - 1. The cost grows with the offset.
TextPos PositionOfOffset(const std::string& text, uint64_t offset, int32_t tabSize) {
  // Keeps the modulo below from dividing by zero; sizes under 2 make a tab one column wide.
  const int32_t tab = tabSize < 2 ? 1 : tabSize;
  TextPos pos{0, 0};
  // An offset past the end gives the position of the end of the text.
  const std::size_t stop = std::min<uint64_t>(offset, text.size());
  for (std::size_t i = 0; i < stop; ++i) {
    // UTF-8 continuation bytes add no column, so a two-byte character counts once, at its lead
    // byte. An offset that falls inside a character therefore gives the column after it. The byte
    // must be unsigned for the range test to work.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\t') pos.column = pos.column + tab - pos.column % tab;
    else if (byte == '\r' || (byte >= 0x80 && byte <= 0xBF)) continue;
    else if (byte == '\n') pos = {pos.line + 1, 0};
    else ++pos.column;
  }
  return pos;
}

// Returns nothing on failure, whereas an empty regular file gives an empty string. Callers compare
// the optional directly with the expected text, so a failed read counts as a difference and they
// refuse.
std::optional<std::string> ReadFileForCompare(const std::string& path) {
  // A link or a folder is never what a destination was read from; O_NOFOLLOW closes the gap
  // between the check and the open, O_NONBLOCK keeps a FIFO from hanging the frame.
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<uint64_t>(info.st_size) > kCompareLimit)
    return std::nullopt;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  // The path may have been replaced since lstat, so the type is checked again on the descriptor
  // that will really be read.
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  char chunk[8192];
  while (ok) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) ok = false;
    else if (got == 0) break;
    else {
      bytes.append(chunk, static_cast<std::size_t>(got));
      // The file can grow after its size was taken, so the limit is also enforced on the bytes
      // received.
      if (bytes.size() > kCompareLimit) ok = false;
    }
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return bytes;
}

uint64_t EditorService::CaretOffset(DocumentRecord& record) {
  const std::string& text = SnapshotText(record);
  const std::vector<uint64_t>& starts = SnapshotLineStarts(record);
  const TextPos pos = record.editor->CursorPos();
  if (pos.line < 0) return 0;
  // A caret below the last line counts as the end of the text, and one above the first line as
  // offset 0.
  if (static_cast<std::size_t>(pos.line) >= starts.size()) return text.size();
  const uint64_t start = starts[static_cast<std::size_t>(pos.line)];
  const int32_t index = record.editor->CharIndexOf(pos);
  // A negative index is raised to the line start before the unsigned cast, which would otherwise
  // turn it into a huge number.
  return std::min<uint64_t>(start + static_cast<uint64_t>(std::max(0, index)), text.size());
}

bool EditorService::GoToDefinition() { return GoToSymbol(false); }
bool EditorService::GoToDeclaration() { return GoToSymbol(true); }

// True means the request was accepted, not that the caret has moved. A clangd answer arrives later
// in HandleGoToReply, and a wait for the basic analysis ends in PollBasicNavigation. Only when the
// analysis is ready does the result here tell whether the jump succeeded.
bool EditorService::GoToSymbol(bool declaration) {
  // Kept in a member because the polling and the failure reports run after this call has returned.
  navigateToDeclaration = declaration;
  const std::string action = declaration ? "declaration" : "definition";
  LogSymbolNavigation(action, "requested", "");
  // A new request replaces one that is still waiting, so at most one basic navigation is pending.
  pendingNavigation.reset();
  navigationStatus.clear();
  lastError.clear();
  DocumentRecord* record = ActiveDocument();
  if (!record) {
    lastError = "No active text document.";
    LogSymbolNavigation(action, "failed", lastError);
    return false;
  }
  if (record->language.clangdManaged) {
    // A request id of 0 means nothing was sent; the reason is then taken from
    // clangdNavigationStatus. Documents managed by clangd do not fall back to the basic analysis.
    definitionRequest = RequestClangd(*record, action, CaretOffset(*record), "");
    if (definitionRequest != 0) return true;
    lastError = clangdNavigationStatus;
    LogSymbolNavigation(action, "failed", lastError);
    return false;
  }
  const LanguageRules* rules = languages ? languages->FindRules(LanguageLookupKey(*record)) : nullptr;
  // The basic path covers only the C-like and Lua lexers, and not a document whose analysis was
  // limited.
  if (!rules || (rules->lexer != kLexerCLike && rules->lexer != kLexerLua) || record->language.analysisLimited) {
    navigationStatus = lastError = "Symbol navigation is unavailable for this document.";
    LogSymbolNavigation(action, "failed", lastError);
    return false;
  }
  // Without a workspace root the index status is not consulted, as the document's own analysis is
  // then enough.
  if (AnalysisReady(*record, workspaceIndex->Snapshot()) && (workspaceRoot.empty() || workspaceIndex->Status().ready))
    return ResolveBasicNavigation();
  // Id, revision, workspace generation and caret together describe the moment of the request. A
  // change in any of them cancels it in PollBasicNavigation.
  pendingNavigation = PendingNavigation{record->id, record->editor->text_revision, workspaceGeneration,
                                        CaretOffset(*record), languageClock() + kNavigationWaitNs};
  navigationStatus = "Waiting for symbol analysis...";
  LogSymbolNavigation(action, "waiting", navigationStatus);
  return true;
}

// Returns false while there is nothing to report, either because no request is pending or because
// the analysis is still running. True means the wait has ended, whatever the outcome. Cancellation
// is tested before the deadline, and the deadline before readiness, so an analysis that finishes
// too late is not used.
bool EditorService::PollBasicNavigation() {
  if (!pendingNavigation) return false;
  const std::string action = navigateToDeclaration ? "declaration" : "definition";
  const PendingNavigation pending = *pendingNavigation;
  DocumentRecord* record = documents.FindById(pending.documentId);
  if (!record || documents.ActiveId() != pending.documentId || workspaceGeneration != pending.workspaceGeneration ||
      record->editor->text_revision != pending.revision || CaretOffset(*record) != pending.caret) {
    pendingNavigation.reset();
    navigationStatus = "Navigation cancelled: document or caret changed.";
    LogSymbolNavigation(action, "cancelled", navigationStatus);
    return true;
  }
  // The comparison is strict: a poll at exactly the deadline may still resolve.
  if (pending.deadline < languageClock()) {
    pendingNavigation.reset();
    navigationStatus = "Symbol analysis is not ready. Retry navigation.";
    LogSymbolNavigation(action, "timeout", navigationStatus);
    return true;
  }
  if (!AnalysisReady(*record, workspaceIndex->Snapshot()) ||
      (!workspaceRoot.empty() && !workspaceIndex->Status().ready))
    return false;
  // Cleared before resolving, so a failed attempt ends the request instead of being repeated at
  // the next poll.
  pendingNavigation.reset();
  ResolveBasicNavigation();
  return true;
}

void EditorService::ReportNavigationFailure(const std::string& message) {
  navigationStatus = lastError = message;
  LogSymbolNavigation(navigateToDeclaration ? "declaration" : "definition", "failed", message);
}

// The body of a type declared without one: first among the document's own symbols, then
// the one body the index holds.
std::optional<Symbol> EditorService::TypeBodyFor(const DocumentRecord& record, const IndexSnapshot& snapshot,
                                                 const Symbol& symbol) const {
  for (const Symbol& s : record.language.analysis.symbols) {
    // Matches by full qualified name, so types with the same short name in different namespaces
    // are kept apart.
    if (s.kind != kTokenType || !s.is_definition || s.qualified_name != symbol.qualified_name) continue;
    Symbol copy = s;
    // ResolveBasicNavigation compares this path with the active document's to decide whether to
    // stay in the buffer, so a local symbol needs it filled in.
    if (copy.file.empty()) copy.file = record.path;
    return copy;
  }
  return FindTypeDefinition(snapshot, symbol);
}

// Finds the symbol at the caret, moves on to its counterpart or body, proves that the recorded
// range still holds the name, and only then moves the caret. Each failure before OpenDocument
// leaves the active document as it was.
bool EditorService::ResolveBasicNavigation() {
  // Taken before another document can become active, since the navigation event needs the place
  // the user came from.
  const std::optional<Location> origin = CaptureLocation();
  DocumentRecord* active = ActiveDocument();
  if (!active) {
    ReportNavigationFailure("No active text document.");
    return false;
  }
  // Holding the shared pointer keeps one index version for the whole call, so symbol lookup, file
  // entry and hash agree.
  const std::shared_ptr<const IndexSnapshot> snapshot = workspaceIndex->Snapshot();
  std::optional<Symbol> symbol = SymbolAtCaret(active->id);
  // A request for the declaration looks for a counterpart on any function; one for the definition
  // does so only when the caret's symbol is not already the definition. When none is found, the
  // symbol itself stays the destination.
  if (symbol && symbol->kind == kTokenFunction && (navigateToDeclaration || !symbol->is_definition))
    if (std::optional<Symbol> counterpart = FindFunctionCounterpart(*snapshot, *symbol, !navigateToDeclaration))
      symbol = std::move(counterpart);
  // A tag seen only as `struct S;` or `struct S *p;` leads on to its body, in this file or elsewhere.
  if (symbol && symbol->kind == kTokenType && !symbol->is_definition && !navigateToDeclaration)
    if (std::optional<Symbol> body = TypeBodyFor(*active, *snapshot, *symbol)) symbol = std::move(body);
  if (!symbol) {
    // Named after the document's own language: a C file hears of C, not of C++.
    const LanguageDefinition* language = languages ? languages->FindDefinition(LanguageLookupKey(*active)) : nullptr;
    const std::string name = language && !language->name.empty() ? language->name : "C++";
    ReportNavigationFailure("No resolved declaration at the caret. Basic analysis cannot resolve every " + name +
                            " symbol.");
    return false;
  }
  std::string text = DocumentText(active->id);
  uint64_t begin = symbol->begin;
  uint64_t end = symbol->end;
  std::string target;
  if (!symbol->file.empty() && symbol->file != active->path) {
    std::string key;
    try {
      // A path that cannot be made relative throws; the key then stays empty and the file is
      // reported as not indexed.
      key = RelativePathKey(snapshot->root, symbol->file);
    } catch (const std::system_error&) {
    }
    const auto entry = snapshot->files.find(key);
    if (key.empty() || entry == snapshot->files.end() || !entry->second) {
      ReportNavigationFailure("The destination is no longer indexed. Retry after indexing.");
      return false;
    }
    std::ifstream in(symbol->file, std::ios::binary);
    if (!in) {
      ReportNavigationFailure("Cannot read the destination file.");
      return false;
    }
    std::string bytes;
    const bool complete = ReadChunks(in, kBasicDestinationLimit, bytes);
    // Tested before `complete`, because ReadChunks returns false for an oversized file too and the
    // user would get the wrong message.
    if (bytes.size() > kBasicDestinationLimit) {
      ReportNavigationFailure("The destination exceeds the basic analysis size limit.");
      return false;
    }
    // The symbol's offsets count bytes of the indexed file, so they mean something only while the
    // raw bytes still have the indexed hash.
    if (!complete || ContentHashHex(bytes) != entry->second->hash) {
      ReportNavigationFailure("The destination changed on disk. Retry after indexing.");
      return false;
    }
    if (!(begin < end && end <= bytes.size() && bytes.compare(begin, end - begin, symbol->name) == 0)) {
      ReportNavigationFailure("The indexed declaration is stale. Retry after indexing.");
      return false;
    }
    const DecodedText whole = DecodeText(bytes);
    // Maps raw byte offsets to offsets in the decoded text by decoding the part before each one.
    // If decoding turns one byte ahead of the name into two, a begin of 10 becomes 11. The
    // encoding found for the whole file is passed in, since a short prefix could be detected
    // differently.
    const DecodedText head = DecodeText(std::string_view(bytes).substr(0, begin), whole.encoding);
    const DecodedText tail = DecodeText(std::string_view(bytes).substr(0, end), whole.encoding);
    if (!whole.error.empty() || !head.error.empty() || !tail.error.empty()) {
      ReportNavigationFailure("Cannot map the destination's encoding to editor coordinates.");
      return false;
    }
    text = whole.text;
    begin = head.text.size();
    end = tail.text.size();
    // The offsets were found in the disk version, so an open buffer with other text cannot use
    // them.
    if (DocumentRecord* open = documents.FindByPath(symbol->file); open && DocumentText(open->id) != text) {
      ReportNavigationFailure("The destination has unsaved changes. Save it and retry after indexing.");
      return false;
    }
    target = symbol->file;
  }
  // The first check of the name for a symbol in the active document, and a second one, on decoded
  // text, for a symbol from another file.
  if (!(begin < end && end <= text.size() && text.compare(begin, end - begin, symbol->name) == 0)) {
    ReportNavigationFailure("The declaration no longer matches the document. Retry after analysis.");
    return false;
  }
  if (target.empty()) {
    // Landing on the name the caret is already on is no navigation.
    const uint64_t caret = CaretOffset(*active);
    // Both ends count: for a name at 10 to 13, a caret at 10 or at 13 is already on it.
    if (begin <= caret && caret <= end) {
      ReportNavigationFailure("The caret is on the only declaration found. No other declaration is indexed.");
      return false;
    }
  }
  DocumentRecord* destination = active;
  if (!target.empty()) {
    const std::string id = OpenDocument(target, true, "text");
    if (id.empty()) {
      ReportNavigationFailure("Cannot open the destination as text.");
      return false;
    }
    // The file may have changed between the read above and the opening, so the loaded text is
    // compared once more.
    if (DocumentText(id) != text) {
      ReportNavigationFailure("The destination changed while opening. Retry navigation.");
      return false;
    }
    if (!ActivateDocument(id)) {
      ReportNavigationFailure("The destination was closed.");
      return false;
    }
    destination = documents.FindById(id);
    // Standard headers such as <vector> have no extension to detect a language from. A mode other
    // than "auto" is left alone.
    if (destination->languageMode == "auto" && std::filesystem::path(target).extension().empty())
      SetLanguageMode(id, ".cpp");
  }
  const TextPos pos = PositionOfOffset(text, begin, destination->editor->tab_size);
  destination->editor->PlaceSelection(pos, pos);
  destination->focusPending = true;
  lastError.clear();
  navigationStatus.clear();
  RecordNavigation(origin);
  LogSymbolNavigation(navigateToDeclaration ? "declaration" : "definition", "succeeded", "");
  return true;
}

bool EditorService::OpenClangdResult(const ClangdReply& reply, uint64_t index) {
  const std::optional<Location> origin = CaptureLocation();
  ClangdSession* session = clangd.Session();
  // The clangd request came from this document. Its revision must still be the one asked about, or
  // the answer describes older text.
  DocumentRecord* source = documents.FindById(reply.documentKey);
  if (!session || reply.stale || !reply.error.empty() || reply.generation != session->RequestGeneration() ||
      index >= reply.locations.size() || !source || source->editor->text_revision != reply.revision)
    return false;
  const SymbolLocation& location = reply.locations[index];
  const auto snapshot = reply.files.find(location.path);
  if (snapshot == reply.files.end()) return false;
  // The destination text that came with the reply; the location's offsets count bytes in it,
  // carriage returns included.
  const std::string& seen = snapshot->second.text;
  DocumentRecord* open = documents.FindByPath(location.path);
  if (open) {
    if (DocumentText(open->id) != WithoutCarriageReturns(seen)) return false;
  } else if (ReadFileForCompare(location.path) != seen) {
    return false;
  }
  // An empty range is accepted here and becomes a plain caret position.
  if (!(location.start <= location.end && location.end <= seen.size())) return false;
  const std::string id = open ? open->id : OpenDocument(location.path, false);
  if (id.empty() || !ActivateDocument(id)) return false;
  DocumentRecord* destination = documents.FindById(id);
  // Opening reads the file again, so the earlier comparison does not cover what the buffer now
  // holds.
  if (!destination || DocumentText(id) != WithoutCarriageReturns(seen)) return false;
  SelectRange(*destination, seen, location.start, location.end);
  RecordNavigation(origin);
  return true;
}

bool EditorService::OpenSearchMatch(uint64_t searchId, uint64_t number) {
  // Match numbers start at 1, so number 1 is matches[0] and 0 is refused before the subtraction
  // could wrap. The id ties the number to the search it came from.
  if (!lastSearchResult || lastSearchResult->id != searchId || number < 1 || number > lastSearchResult->matches.size())
    return false;
  const SearchMatch match = lastSearchResult->matches[number - 1];
  DocumentRecord* open = documents.FindByPath(match.path);
  std::string text;
  if (open) {
    text = DocumentText(open->id);
  } else {
    std::ifstream in(match.path, std::ios::binary);
    std::string bytes;
    if (!in || !ReadChunks(in, kCompareLimit, bytes) || !DecodeSearchText(bytes, text)) return false;
  }
  // The hash and the match offsets refer to text without carriage returns, so they must go before
  // either is used.
  text = WithoutCarriageReturns(std::move(text));
  if (ContentHashHex(text) != match.content_hash || !(match.begin < match.end && match.end <= text.size()))
    return false;
  const std::string id = open ? open->id : OpenDocument(match.path, false);
  if (id.empty() || !ActivateDocument(id)) return false;
  DocumentRecord* destination = documents.FindById(id);
  if (!destination) return false;
  SelectRange(*destination, text, match.begin, match.end);
  return true;
}

// The answer to the latest go-to request: one destination opens, several become a list.
bool EditorService::HandleGoToReply(const ClangdReply& reply, bool valid) {
  // Zero marks that no go-to request is outstanding. The returned flag is true only when there are
  // several destinations and the caller has to show a list.
  definitionRequest = 0;
  DocumentRecord* record = documents.FindById(reply.documentKey);
  bool list = false;
  if (record && documents.ActiveId() == record->id && CaretOffset(*record) == reply.offset && valid &&
      !reply.locations.empty()) {
    if (reply.locations.size() == 1) {
      clangdNavigationStatus = OpenClangdResult(reply, 0) ? "" : "clangd: destination changed; retry navigation";
    } else {
      list = true;
      clangdNavigationStatus = "clangd: multiple destinations; choose a result";
    }
  } else if (reply.stale) {
    clangdNavigationStatus = "clangd: navigation cancelled; source changed";
  } else if (!reply.error.empty()) {
    clangdNavigationStatus = "clangd: " + reply.error;
  } else {
    clangdNavigationStatus = "clangd: no destination found";
  }
  LogSymbolNavigation(reply.method, clangdNavigationStatus.empty() ? "succeeded" : "failed", clangdNavigationStatus);
  return list;
}

}  // namespace drelk
