// The editor's side of the workspace text search: requests built from the folders and the
// current text of every open file, the service's own search, and the client searches it
// keeps weak track of so that a workspace change can stop them all.
#include "editor/EditorService.h"

namespace drelk {

namespace {
constexpr std::size_t kMaxSearchClients = 64;
}

SearchRequest EditorService::BuildWorkspaceSearchRequest(const std::string& query, bool matchCase) const {
  SearchRequest request;
  request.root = workspaceRoot;
  request.folders = workspaceFolders;
  request.query = query;
  request.case_sensitive = matchCase;
  // Open files are searched in their editor text, unsaved edits included; untitled buffers
  // have no place in the workspace.
  for (const auto& record : documents)
    if (!record->path.empty()) request.open_documents[record->path] = DocumentText(record->id);
  return request;
}

uint64_t EditorService::StartWorkspaceSearch(const std::string& query, bool matchCase) {
  SearchRequest request = BuildWorkspaceSearchRequest(query, matchCase);
  ++searchGeneration;
  lastSearchResult.reset();
  request.id = searchGeneration;
  workspaceSearch.Start(std::move(request));
  return searchGeneration;
}

const std::optional<SearchResult>& EditorService::PollWorkspaceSearch() {
  if (std::optional<SearchResult> result = workspaceSearch.TakeResult()) lastSearchResult = std::move(result);
  return lastSearchResult;
}

void EditorService::CancelWorkspaceSearch() {
  workspaceSearch.Cancel();
  lastSearchResult.reset();
  ++searchGeneration;
}

std::shared_ptr<WorkspaceSearch> EditorService::CreateWorkspaceSearch() {
  std::erase_if(searchClients, [](const auto& entry) { return entry.second.expired(); });
  if (searchClients.size() >= kMaxSearchClients) return nullptr;
  auto search = std::make_shared<WorkspaceSearch>();
  search->SetFinishedCallback(searchFinished);
  searchClients[++nextSearchClientId] = search;
  return search;
}

void EditorService::CancelAllWorkspaceSearches() {
  CancelWorkspaceSearch();
  for (const auto& [id, client] : searchClients)
    if (const std::shared_ptr<WorkspaceSearch> search = client.lock()) search->Cancel();
}

void EditorService::SetSearchFinishedCallback(std::function<void()> callback) {
  searchFinished = std::move(callback);
  workspaceSearch.SetFinishedCallback(searchFinished);
  for (const auto& [id, client] : searchClients)
    if (const std::shared_ptr<WorkspaceSearch> search = client.lock()) search->SetFinishedCallback(searchFinished);
}

}  // namespace drelk
