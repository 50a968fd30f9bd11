// Long language work as progress items (clangd, the index, workspace searches), cancelling
// the searches among them by item id, and the language status line of the active document.
#include "editor/EditorService.h"

namespace drelk {

namespace {

// CancelProgress rebuilds these ids from the running searches and compares them as text, so both
// sides must go through the same functions. With the run number in it, an item of run 7 does not
// match run 8 of the same search.
std::string OwnSearchItemId(uint64_t run) { return "workspace-search:" + std::to_string(run); }
std::string ClientSearchItemId(uint64_t client, uint64_t run) {
  return "workspace-search-client:" + std::to_string(client) + ":" + std::to_string(run);
}
ProgressItem SearchItem(std::string id, uint64_t files) {
  return {std::move(id), "Searching workspace", std::to_string(files) + " files", 0, false, true};
}

}  // namespace

std::vector<ProgressItem> EditorService::ProgressItems() {
  std::vector<ProgressItem> items;
  if (ClangdSession* session = clangd.Session()) {
    // Assigns the whole list, so the session's items have to come before the others are appended.
    items = session->ProgressItems(documents.ActiveId());
  } else if (clangd.statusText == "clangd: restarting") {
    items.push_back({"clangd-start", "Restarting clangd", "clangd: restarting", 0, false, false});
  }
  const IndexStatus index = workspaceIndex->Status();
  // The first scan is shown from its start, a later one once it has analysed a file. A rescan that
  // finds nothing to analyse therefore stays out of sight.
  if (index.scanning && (!index.ready || index.analyzed != 0)) {
    ProgressItem item{"workspace-index", "Indexing workspace",
                      std::to_string(index.done) + "/" + std::to_string(index.discovered) + " files", 0, false, false};
    // While discovery goes on the total still grows and a percentage would jump backwards. Once it
    // is complete, 30 of 120 files give 25; the zero test guards the division.
    if (index.discovered != 0 && index.discovery_complete) {
      item.percentage = static_cast<double>(index.done) * 100.0 / static_cast<double>(index.discovered);
      item.hasPercentage = true;
    }
    items.push_back(std::move(item));
  }
  if (const drelk::SearchStatus own = workspaceSearch.Status(); own.running)
    items.push_back(SearchItem(OwnSearchItemId(own.id), own.files));
  // The clients are held weakly, so one that is gone is simply passed over.
  for (const auto& [client, weak] : searchClients)
    if (const std::shared_ptr<WorkspaceSearch> search = weak.lock())
      if (const drelk::SearchStatus status = search->Status(); status.running)
        items.push_back(SearchItem(ClientSearchItemId(client, status.id), status.files));
  return items;
}

// Returns false for an id whose search has ended, and for items that are not searches.
bool EditorService::CancelProgress(const std::string& id) {
  for (const auto& [client, weak] : searchClients) {
    const std::shared_ptr<WorkspaceSearch> search = weak.lock();
    if (!search) continue;
    const drelk::SearchStatus status = search->Status();
    if (status.running && id == ClientSearchItemId(client, status.id)) return search->CancelIfRunning(status.id);
  }
  const drelk::SearchStatus own = workspaceSearch.Status();
  // Cancelling the editor's own search also drops its last result and moves the generation on,
  // which the clients' searches above do not need.
  if (own.running && id == OwnSearchItemId(own.id) && workspaceSearch.CancelIfRunning(own.id)) {
    lastSearchResult.reset();
    ++searchGeneration;
    return true;
  }
  return false;
}

// The first matching case wins: size limit, then clangd, then basic analysis, with a navigation
// message ahead of the backend's own status.
std::string EditorService::LanguageStatusText() {
  DocumentRecord* record = ActiveDocument();
  if (!record) return {};
  const DocumentLanguageState& state = record->language;
  if (state.analysisLimited) return "Large file \xc2\xb7 lexical highlighting (semantic analysis limited to 4 MiB)";
  if (state.clangdManaged) {
    if (!clangdNavigationStatus.empty()) return clangdNavigationStatus;
    // The server is idle by its own account, but the tokens for the current text have not been
    // applied yet.
    if (state.completedRevision != static_cast<int64_t>(record->editor->text_revision) &&
        clangd.statusText == "clangd: ready")
      return "clangd: analyzing";
    return clangd.statusText;
  }
  if (!navigationStatus.empty()) return navigationStatus;
  return state.clangdRetryPending ? clangd.statusText : "Basic analysis";
}

}  // namespace drelk
