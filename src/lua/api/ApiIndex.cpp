// drelk.index: the workspace symbol index as plug-ins read it. The index runs on its own
// thread; these functions copy what it has published and never wait for a scan.
#include <memory>
#include <string>
#include <string_view>
#include <tuple>

#include "code/WorkspaceIndex.h"
#include "editor/EditorService.h"
#include "script/Sol.h"
#include "lua/api/EditorFamily.h"

namespace drelk {
namespace {

constexpr int kMaxSymbols = 200;

sol::table StatusTable(sol::this_state state, const WorkspaceIndex& index) {
  sol::state_view lua(state);
  const IndexStatus status = index.Status();  // one copy under the index's lock
  sol::table table = lua.create_table(0, 12);
  table["files"] = status.files;
  table["symbols"] = status.symbols;
  table["analyzed"] = status.analyzed;
  table["reused"] = status.reused;
  table["skipped"] = status.skipped;
  table["errors"] = status.errors;
  table["revision"] = status.revision;
  table["scans"] = status.scans;
  table["ready"] = status.ready;
  table["scanning"] = status.scanning;
  table["limited"] = status.limited;
  table["cache_error"] = status.cache_error;
  return table;
}

bool Qualifies(const SymbolView& symbol, std::string_view query) {
  return query.empty() || symbol.name.find(query) != std::string_view::npos ||
         symbol.qualified_name.find(query) != std::string_view::npos;
}

std::tuple<sol::table, bool> Symbols(sol::this_state state, const WorkspaceIndex& index, const sol::object& query) {
  sol::state_view lua(state);
  // Anything but a string (absent, nil, a number) filters nothing.
  const std::string filter = query.get_type() == sol::type::string ? query.as<std::string>() : std::string();
  // Held for the walk: a published snapshot never changes, so no lock is needed while reading.
  const std::shared_ptr<const IndexSnapshot> snapshot = index.Snapshot();
  sol::table list = lua.create_table();
  int count = 0;
  for (const auto& [key, file] : snapshot->files) {
    if (!file) continue;
    for (std::size_t k = 0; k < file->symbols.size(); ++k) {
      const SymbolView symbol = file->symbols.View(k);
      if (!Qualifies(symbol, filter)) continue;
      if (count == kMaxSymbols) return {list, true};
      list[++count] = SymbolTable(lua, symbol.ToSymbol(), key);
    }
  }
  return {list, false};
}

}  // namespace

void InstallIndex(sol::state_view lua, sol::table& drelk, EditorService& service) {
  EditorService& s = service;
  sol::table table = lua.create_table();
  table["status"] = [&s](sol::this_state state) { return StatusTable(state, *s.workspaceIndex); };
  table["refresh"] = [&s] { s.workspaceIndex->RequestRescan(); };
  table["symbols"] = [&s](sol::this_state state, sol::object query) { return Symbols(state, *s.workspaceIndex, query); };
  drelk["index"] = table;
}

}  // namespace drelk
