// Workspace-wide text search for plug-ins: the editor's own search (one at a time, shared by
// everyone, its results opened with the match selected) and search clients that plug-ins bind
// during activation, each with a search and worker thread of its own.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "code/search/WorkspaceSearch.h"
#include "editor/EditorService.h"
#include "lua/ApiRegistrar.h"
#include "script/Sol.h"
#include "lua/api/EditorFamily.h"

namespace drelk {
namespace {

// Counted in bytes, not characters, and inclusive: 4096 bytes pass, 4097 make Start return 0.
constexpr std::size_t kMaxClientQuery = 4096;
constexpr const char* kBindOutside = "Search clients must be bound during plugin activation.";
constexpr const char* kTooManyClients = "Too many workspace search clients.";
constexpr const char* kFoldersChanged = "Workspace folders changed during search. Retry in the current workspace.";
constexpr const char* kCancelled = "Search cancelled.";

sol::table ResultTable(sol::state_view lua, const SearchResult& result) {
  sol::table matches = lua.create_table(static_cast<int>(result.matches.size()), 0);
  // Raised before each use, so the first match lands at position 1. The line is shifted as well: a
  // match.line of 0 is reported as 1.
  int index = 0;
  for (const SearchMatch& match : result.matches)
    matches[++index] = lua.create_table_with("path", match.path, "line", match.line + 1, "text", match.text);
  sol::table table = lua.create_table(0, 6);
  table["id"] = result.id;
  table["matches"] = matches;
  table["files"] = result.files;
  table["skipped"] = result.skipped;
  table["limited"] = result.limited;
  table["error"] = result.error;
  return table;
}

// What one bound client keeps between calls; the three functions and the disposer share it.
struct SearchClient {
  explicit SearchClient(EditorService& editor, std::shared_ptr<WorkspaceSearch> own)
      : service(editor), search(std::move(own)) {}

  // Held by reference, so the service has to outlive the client and every Lua function that shares
  // it.
  EditorService& service;
  std::shared_ptr<WorkspaceSearch> search;  // empty once disposed
  // Raised before it is used, so the first request is 1 and 0 stays free to mean a refused start.
  uint64_t lastRequest = 0;
  // The service's generation when the last search began; Result compares it with the current one.
  uint64_t workspaceGeneration = 0;
  // True from Start until an outcome is handed over, the search is cancelled or the client is
  // disposed. It makes Result report an outcome only once.
  bool active = false;

  uint64_t Start(const std::string& query, bool caseSensitive) {
    // All refusals come before the first write, so a bad query returns 0 and leaves a search that
    // is already running, and its id, untouched.
    if (!search || query.empty() || query.size() > kMaxClientQuery || query.find('\0') != std::string::npos) return 0;
    SearchRequest request = service.BuildWorkspaceSearchRequest(query, caseSensitive);
    request.id = ++lastRequest;
    workspaceGeneration = service.workspaceGeneration;
    active = true;
    search->Start(std::move(request));
    // The request has been moved away by now, so the id is taken from lastRequest.
    return lastRequest;
  }

  // Clearing active makes the next Result answer nil. A script's own cancel is therefore not
  // reported back to it; the cancelled message is left for a search that was stopped in some other
  // way.
  void Cancel() {
    if (search) search->Cancel();
    active = false;
  }

  // Meant to be polled. nil stands both for no search and for one still running, so a script has
  // to remember whether it started one.
  sol::object Result(sol::state_view lua) {
    if (!search || !active) return sol::make_object(lua, sol::lua_nil);
    // The service stopped every search when the folders changed; what was found belongs to
    // a workspace that is no longer open.
    if (service.workspaceGeneration != workspaceGeneration) {
      // This test precedes the status test on purpose: a search stopped because the folders
      // changed would otherwise be reported as merely cancelled, without the advice to retry.
      search->Cancel();
      active = false;
      return Outcome(lua, kFoldersChanged);
    }
    const SearchStatus status = search->Status();
    // The id must match because the status may still describe an earlier request. If request 2 has
    // started and the status shows request 1 as cancelled, request 2 stays active.
    if (status.id == lastRequest && status.cancelled) {
      active = false;
      return Outcome(lua, kCancelled);
    }
    if (std::optional<SearchResult> result = search->TakeResult()) {
      active = false;
      return ResultTable(lua, *result);
    }
    return sol::make_object(lua, sol::lua_nil);
  }

  // Lua may still hold the three functions after this. With search empty, Start returns 0, Cancel
  // does nothing more than clear active, and Result gives nil.
  void Dispose() {
    active = false;
    search.reset();
  }

  // Builds an empty result under the last request's id, so scripts read an interruption through
  // the same fields as a finished search.
  sol::object Outcome(sol::state_view lua, const char* error) const {
    SearchResult empty;
    empty.id = lastRequest;
    empty.error = error;
    return ResultTable(lua, empty);
  }
};

sol::table ClientTable(sol::state_view lua, const std::shared_ptr<SearchClient>& client) {
  sol::table table = lua.create_table(0, 3);
  // Each function holds its own share of the client, so a script may keep just one of them and let
  // the table be collected.
  table["start"] = std::function<uint64_t(const std::string&, bool)>(
      [client](const std::string& query, bool caseSensitive) { return client->Start(query, caseSensitive); });
  table["cancel"] = std::function<void()>([client] { client->Cancel(); });
  table["result"] = std::function<sol::object(sol::this_state)>(
      [client](sol::this_state state) { return client->Result(sol::state_view(state)); });
  return table;
}

std::tuple<sol::object, std::string> Bind(sol::this_state state, ApiContext& context, EditorService& service) {
  sol::state_view lua(state);
  const std::string owner = context.activating_plugin();
  // Checked before a search is created, so a call outside activation does not use one up.
  if (owner.empty()) return {sol::make_object(lua, sol::lua_nil), kBindOutside};
  std::shared_ptr<WorkspaceSearch> search = service.CreateWorkspaceSearch();
  if (!search) return {sol::make_object(lua, sol::lua_nil), kTooManyClients};
  auto client = std::make_shared<SearchClient>(service, std::move(search));
  // The disposable table is not handed out: the client lives until its plug-in goes.
  context.MakeDisposableFor(owner, [client] { client->Dispose(); });
  return {ClientTable(lua, client), std::string()};
}

bool OpenMatch(EditorService& service, int64_t id, int64_t index) {
  // A negative id has to be stopped before the cast, where -1 would turn into the largest
  // uint64_t. The index is passed on one-based, unlike in GoToReference, which subtracts 1.
  if (id < 0 || index < 1) return false;
  return service.OpenSearchMatch(static_cast<uint64_t>(id), static_cast<uint64_t>(index));
}

}  // namespace

void InstallEditorSearch(sol::table& editor, EditorService& service, FrameScheduler* scheduler, ApiContext& context) {
  EditorService& s = service;
  FrameScheduler* f = scheduler;
  ApiContext* c = &context;
  editor["search_workspace"] = [&s, f](const std::string& query, bool caseSensitive) {
    const uint64_t generation = s.StartWorkspaceSearch(query, caseSensitive);
    RequestEditorFrame(f);
    return generation;
  };
  // The context is kept, not the plug-in's name, because Bind must ask which plug-in is activating
  // at the moment of the call.
  editor["bind_workspace_search"] = [&s, c](sol::this_state state) { return Bind(state, *c, s); };
  editor["cancel_workspace_search"] = [&s, f] {
    s.CancelWorkspaceSearch();
    RequestEditorFrame(f);
  };
  // The return type is spelled out because the two returns differ, sol::object and sol::table, and
  // a lambda cannot deduce one type from both.
  editor["workspace_search_result"] = [&s](sol::this_state state) -> sol::object {
    sol::state_view lua(state);
    const std::optional<SearchResult>& result = s.PollWorkspaceSearch();
    if (!result) return sol::make_object(lua, sol::lua_nil);
    return ResultTable(lua, *result);
  };
  editor["open_workspace_match"] = [&s, f](int64_t id, int64_t index) {
    const bool done = OpenMatch(s, id, index);
    RequestEditorFrame(f);
    return done;
  };
}

}  // namespace drelk
