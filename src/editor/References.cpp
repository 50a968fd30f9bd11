// Find references: a clangd "references" request for the documents clangd serves, the list
// announced with "editor.references_ready" and opened entry by entry. Go-to answers with
// several destinations arrive here as a list to choose from.
#include "base/EventBus.h"
#include "editor/EditorService.h"

namespace drelk {

uint64_t EditorService::FindReferences() {
  LogSymbolNavigation("references", "requested", "");
  DocumentRecord* record = ActiveDocument();
  if (record && record->language.clangdManaged) {
    referencesRequest = RequestClangd(*record, "references", CaretOffset(*record), "");
    if (referencesRequest == 0) return 0;
    const uint64_t id = nextReferenceRequestId++;
    referencesRequestId = id;
    references.reset();
    return id;
  }
  // The basic backend's search over the index does not exist yet: no list can be promised.
  LogSymbolNavigation("references", "failed", "No resolved declaration at the caret; analysis may still be pending.");
  return 0;
}

void EditorService::TakeClangdReferences(const ClangdReply& reply, bool valid) {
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
  if (valid)
    for (const SymbolLocation& location : reply.locations)
      list.entries.push_back({location.path, location.lineText, location.start, location.end, location.line});
  list.clangdReply = std::make_shared<const ClangdReply>(reply);
  references = std::move(list);
  clangdNavigationStatus = valid          ? ""
                           : reply.stale ? "clangd: references cancelled; source changed"
                                         : "clangd: " + reply.error;
  if (!eventBus) return;
  nlohmann::json entries = nlohmann::json::array();
  for (const ReferenceEntry& entry : references->entries)
    entries.push_back({{"file", entry.file},
                       {"begin", entry.begin},
                       {"end", entry.end},
                       {"line", entry.line},
                       {"line_text", entry.lineText}});
  Publish("editor.references_ready", {{"request_id", references->requestId},
                                      {"cancelled", references->cancelled},
                                      {"limited", references->limited},
                                      {"error", references->error},
                                      {"references", std::move(entries)},
                                      {"show", reply.method != "references"}});
}

bool EditorService::OpenReference(uint64_t requestId, uint64_t index) {
  if (!references || references->cancelled || references->requestId != requestId ||
      index >= references->entries.size())
    return false;
  // Only clangd lists exist so far; their entries are the reply's locations in order.
  if (!references->clangdReply) return false;
  return OpenClangdResult(*references->clangdReply, index);
}

}  // namespace drelk
