#pragma once
// Diagnostic trace lines ("[http-diag] ..."): which build ran and what the scripting
// namespace looked like at fixed start-up checkpoints.
#include <optional>
#include <string>

struct lua_State;

namespace drelk {

void TraceCheckpoint(const char* text);
// A source file's path as the compiler saw it (`__FILE__`, relative to the build folder when
// the build passes relative paths), made absolute against the build folder.
std::string BuildSourcePath(const char* file);
// Describes the global `drelk` table, or the table held by registry reference `rootRef`.
void TraceLuaNamespace(lua_State* L, const std::string& label, std::optional<int> rootRef = std::nullopt);
// Describes the table held by registry reference `tableRef`.
void TraceLuaTable(lua_State* L, const std::string& label, int tableRef);

}  // namespace drelk
