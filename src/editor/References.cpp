// Find references: a clangd "references" request for the documents clangd serves, the
// background search over the index for every other one; either list is announced with
// "editor.references_ready" and opened entry by entry. Go-to answers with several
// destinations arrive here as a list to choose from.
#include <system_error>

#include "base/EventBus.h"
#include "base/Logger.h"
#include "code/ContentHash.h"
#include "code/PathForms.h"
#include "editor/EditorService.h"
#include "editor/LanguageRegistry.h"
#include "services/ByteRange.h"
#include "services/TextEncoding.h"

namespace drelk {
namespace {

// 4 MiB. OpenReference refuses an entry in another file whose indexed size is above this.
constexpr uint64_t kReferenceFileLimit = 4194304;

nlohmann::json EntriesJson(const std::vector<ReferenceEntry>& entries) {
  nlohmann::json out = nlohmann::json::array();
  for (const ReferenceEntry& entry : entries)
    out.push_back({{"file", entry.file},
                   {"begin", entry.begin},
                   {"end", entry.end},
                   {"line", entry.line},
                   {"line_text", entry.lineText}});
  return out;
}

// The search keeps its own records; the editor's list carries the same request and result.
ReferenceRequest ToSearchRequest(const ReferenceResults& list) {
  // Copies rather than moves, because FindReferences still reads the list's request id after the
  // search has started.
  ReferenceRequest request;
  request.id = list.requestId;
  request.revision = list.revision;
  request.document_key = list.documentId;
  request.path = list.path;
  request.text = list.text;
  request.declaration = list.symbol;
  request.index_snapshot = list.snapshot;
  for (const auto& [key, rules] : list.rules) request.languages.emplace(key, rules);
  request.unsaved_paths.insert(list.dirtyPaths.begin(), list.dirtyPaths.end());
  return request;
}

ReferenceResults FromSearchResult(ReferenceResult&& result) {
  // The request travels back with its result, so the list holds the very text, revision and
  // snapshot that were searched. Later staleness checks compare against these.
  ReferenceRequest& request = result.request;
  ReferenceResults list;
  list.requestId = request.id;
  list.revision = request.revision;
  list.documentId = std::move(request.document_key);
  list.path = std::move(request.path);
  list.text = std::move(request.text);
  list.symbol = std::move(request.declaration);
  list.snapshot = std::move(request.index_snapshot);
  for (auto& [key, rules] : request.languages) list.rules.emplace(key, std::move(rules));
  list.dirtyPaths.insert(request.unsaved_paths.begin(), request.unsaved_paths.end());
  list.entries.reserve(result.references.size());
  for (Reference& reference : result.references)
    list.entries.push_back({std::move(reference.path), std::move(reference.line_text), reference.begin, reference.end,
                            reference.line});
  // An incomplete search yields a limited list, which can still be opened entry by entry but which
  // Rename refuses.
  list.limited = result.incomplete;
  list.cancelled = result.stale;
  // A non-null clangdReply marks a list as clangd's: OpenReference, Rename and
  // DrainReferenceResults branch on it.
  list.clangdReply = std::move(result.server_snapshot);
  list.error = std::move(result.message);
  return list;
}

}  // namespace

// Read in range-sized pieces.
std::optional<std::string> ReadIndexedBytes(const std::string& path, const IndexFile& record) {
  std::string bytes;
  try {
    // The next offset is the number of bytes already held. With 65536-byte pieces a file of 150000
    // bytes takes three reads: 65536, 65536 and 18928. A recorded size of 0 reads nothing and goes
    // straight to the hash check.
    while (bytes.size() < record.size) {
      const RangeRead piece = FileByteRange::ReadRange(path, bytes.size(), kMaxByteRangeLength);
      // Each piece reports the file's size, so a file that grows or shrinks between reads is
      // noticed. An empty piece must end the read, or the loop would never advance.
      if (!piece.error.empty() || piece.size != record.size || piece.bytes.empty()) return std::nullopt;
      bytes += piece.bytes;
    }
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
  // The hash catches an edit that left the size unchanged.
  if (bytes.size() != record.size || ContentHashHex(bytes) != record.hash) return std::nullopt;
  return bytes;
}

// Returns the id under which the list will be announced, or 0 when no search was started. Both
// backends draw ids from the same counter, so an id from one is not reused by the other.
uint64_t EditorService::FindReferences() {
  LogSymbolNavigation("references", "requested", "");
  DocumentRecord* record = ActiveDocument();
  if (record && record->language.clangdManaged) {
    // Cancelled first, so that a background result still under way does not replace the list
    // clangd is asked for.
    referenceSearch.Cancel();
    referenceSearchRunning = false;
    // referencesRequest is the clangd request's own number; referencesRequestId, set below, is the
    // id callers see. TakeClangdReferences puts the latter on the list.
    referencesRequest = RequestClangd(*record, "references", CaretOffset(*record), "");
    if (referencesRequest == 0) return 0;
    const uint64_t id = nextReferenceRequestId++;
    referencesRequestId = id;
    references.reset();
    return id;
  }
  std::optional<Symbol> symbol = record ? SymbolAtCaret(record->id) : std::nullopt;
  if (record && symbol && languages) {
    ReferenceResults request;
    // Revision, text and index snapshot are captured together. A later difference in the revision
    // or the snapshot shows that the offsets found no longer apply.
    request.revision = record->editor->text_revision;
    request.documentId = record->id;
    request.path = record->path;
    request.text = DocumentText(record->id);
    request.snapshot = workspaceIndex->Snapshot();
    request.rules.insert(languages->rules.begin(), languages->rules.end());
    for (const auto& open : documents)
      if (open->dirty && !open->path.empty()) request.dirtyPaths.insert(open->path);
    // A declaration in another file with unsaved edits may no longer be where the index says:
    // other files are then matched without its qualified name.
    if (symbol->file != record->path && request.dirtyPaths.count(symbol->file) != 0) symbol->qualified_name.clear();
    request.symbol = std::move(*symbol);
    // Provisional until the start succeeds: the counter is advanced afterwards, so a failed start
    // uses up no id.
    request.requestId = nextReferenceRequestId;
    try {
      // A std::system_error, as a failed thread start throws, becomes a return of 0. The previous
      // list is still in place then, because it is dropped only after a successful start.
      referenceSearch.Start(ToSearchRequest(request));
    } catch (const std::system_error& error) {
      LogError(std::string("Reference search could not start: ") + error.what());
      LogSymbolNavigation("references", "failed", "Reference search could not start.");
      return 0;
    }
    ++nextReferenceRequestId;
    referenceSearchRunning = true;
    references.reset();
    return request.requestId;
  }
  LogSymbolNavigation("references", "failed", "No resolved declaration at the caret; analysis may still be pending.");
  return 0;
}

// First rechecks the list already held, then collects a finished background search. Returns true
// when a new list was taken, even a cancelled one.
bool EditorService::DrainReferenceResults(const std::shared_ptr<const IndexSnapshot>& current) {
  if (references && !references->cancelled) {
    const DocumentRecord* record = documents.FindById(references->documentId);
    bool stale = !record || record->editor->text_revision != references->revision;
    if (!stale && references->clangdReply) {
      // A clangd list depends on the session's generation, not on the index, so a restarted or
      // absent session makes it stale while a new index snapshot does not.
      ClangdSession* session = clangd.Session();
      stale = !session || references->clangdReply->generation != session->RequestGeneration();
    } else if (!stale) {
      // Compares pointers: any newly published snapshot makes the list stale, even one with equal
      // content.
      stale = references->snapshot != current;
    }
    if (stale) {
      // The list is kept but marked and emptied, so OpenReference and Rename refuse its id.
      references->cancelled = true;
      references->entries.clear();
    }
  }
  std::optional<ReferenceResult> result = referenceSearch.TakeResult();
  if (!result) return false;
  referenceSearchRunning = false;
  ReferenceResults list = FromSearchResult(std::move(*result));
  const DocumentRecord* record = documents.FindById(list.documentId);
  // The document may have been closed, handed to clangd or edited while the search ran; its
  // offsets would then point into other text.
  if (!record || record->language.clangdManaged || record->editor->text_revision != list.revision)
    list.cancelled = true;
  else
    list.cancelled = list.snapshot != current;
  if (list.cancelled) list.entries.clear();
  // Stored and announced even when cancelled, so a listener waiting for this request id gets an
  // answer.
  references = std::move(list);
  if (eventBus)
    Publish("editor.references_ready", {{"request_id", references->requestId},
                                        {"cancelled", references->cancelled},
                                        {"limited", references->limited},
                                        {"references", EntriesJson(references->entries)}});
  return true;
}

void EditorService::TakeClangdReferences(const ClangdReply& reply, bool valid) {
  // Rename reports a pending query while this is nonzero and no list exists, so it has to be
  // cleared whatever the reply holds.
  referencesRequest = 0;
  ReferenceResults list;
  list.requestId = referencesRequestId;
  list.revision = reply.revision;
  list.documentId = reply.documentKey;
  if (DocumentRecord* record = documents.FindById(reply.documentKey)) list.path = record->path;
  list.snapshot = workspaceIndex->Snapshot();
  list.cancelled = reply.stale;
  list.error = reply.error;
  list.limited = !reply.error.empty();
  // An invalid reply still produces a list, without entries but with its error or cancelled state.
  if (valid)
    for (const SymbolLocation& location : reply.locations)
      list.entries.push_back({location.path, location.lineText, location.start, location.end, location.line});
  // The whole reply is kept because OpenReference opens by index into its locations and the drain
  // compares its generation.
  list.clangdReply = std::make_shared<const ClangdReply>(reply);
  references = std::move(list);
  clangdNavigationStatus = valid          ? ""
                           : reply.stale ? "clangd: references cancelled; source changed"
                                         : "clangd: " + reply.error;
  if (!eventBus) return;
  // "show" is false for a plain references request and true for a reply to another method, such as
  // a go-to with several destinations.
  Publish("editor.references_ready", {{"request_id", references->requestId},
                                      {"cancelled", references->cancelled},
                                      {"limited", references->limited},
                                      {"error", references->error},
                                      {"references", EntriesJson(references->entries)},
                                      {"show", reply.method != "references"}});
}

bool EditorService::OpenReference(uint64_t requestId, uint64_t index) {
  if (!references || references->cancelled || references->requestId != requestId ||
      index >= references->entries.size())
    return false;
  // A clangd list's entries are the reply's locations in the same order.
  if (references->clangdReply) return OpenClangdResult(*references->clangdReply, index);
  const ReferenceResults& list = *references;
  DocumentRecord* source = documents.FindById(list.documentId);
  // The source must be unedited and the index unchanged since the search, as the offsets hold for
  // that text and snapshot alone.
  if (!source || source->editor->text_revision != list.revision || workspaceIndex->Snapshot() != list.snapshot ||
      !list.snapshot)
    return false;
  // Taken before anything is activated, while the active location is still the one to return to.
  // It is recorded at the end, so a refused jump adds no history entry.
  const std::optional<Location> origin = CaptureLocation();
  const ReferenceEntry entry = list.entries[index];
  const std::string name = list.symbol.name;
  uint64_t begin = entry.begin;
  uint64_t end = entry.end;
  std::string text;
  DocumentRecord* target = source;
  bool toOpen = false;
  if (entry.file != list.path) {
    std::string key;
    try {
      key = RelativePathKey(list.snapshot->root, entry.file);
    } catch (const std::system_error&) {
      return false;
    }
    const auto found = list.snapshot->files.find(key);
    if (found == list.snapshot->files.end() || !found->second || found->second->size > kReferenceFileLimit)
      return false;
    const std::optional<std::string> bytes = ReadIndexedBytes(entry.file, *found->second);
    // The range must be non-empty, inside the file and spell the symbol's name in the raw bytes
    // before it is converted.
    if (!bytes || !(begin < end && end <= bytes->size()) || bytes->compare(begin, end - begin, name) != 0)
      return false;
    // Offsets into the file's bytes become offsets into the text the editor shows.
    const DecodedText whole = DecodeText(*bytes);
    // The length of the decoded prefix is the offset in the decoded text: if the 10 bytes before
    // the name decode to 12, begin moves from 10 to 12. Passing the whole file's encoding keeps a
    // short prefix from being detected as something else.
    const DecodedText head = DecodeText(std::string_view(*bytes).substr(0, begin), whole.encoding);
    const DecodedText tail = DecodeText(std::string_view(*bytes).substr(0, end), whole.encoding);
    if (!whole.error.empty() || !head.error.empty() || !tail.error.empty()) return false;
    text = whole.text;
    begin = head.text.size();
    end = tail.text.size();
    target = documents.FindByPath(entry.file);
    // An open buffer that differs from the decoded file, for instance through unsaved edits, would
    // make the offsets point elsewhere.
    if (target && DocumentText(target->id) != text) return false;
    toOpen = target == nullptr;
  } else {
    text = list.text;
  }
  // Repeats the check on decoded text, and is the one check of the name for an entry in the source
  // document.
  if (!(begin < end && end <= text.size()) || text.compare(begin, end - begin, name) != 0) return false;
  std::string id = target ? target->id : std::string();
  if (toOpen) {
    id = OpenDocument(entry.file, true, "text");
    if (id.empty()) return false;
  }
  if (!ActivateDocument(id)) return false;
  // Looked up again by id, because target is still null for a document that was just opened.
  target = documents.FindById(id);
  if (!target) return false;
  CodeEditor& editor = *target->editor;
  // Columns depend on tab stops, so the offset is converted with the target editor's own tab
  // width.
  const TextPos pos = PositionOfOffset(text, begin, editor.tab_size);
  // Equal ends give an empty selection, with the caret at the start of the name.
  editor.PlaceSelection(pos, pos);
  target->focusPending = true;
  RecordNavigation(origin);
  return true;
}

}  // namespace drelk
