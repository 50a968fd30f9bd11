#pragma once
// The plug-in service registry: named, versioned tables of functions that one plug-in
// provides and others use through proxies, or watch to learn when a service comes, changes
// or goes. It lives in the Lua state as the embedded chunk "plugin-services"; the host adds
// `provide`, `use` and `on`, and runs watcher callbacks in the name of their plug-in.
// Main thread only.
#include <string>
#include <string_view>

#include "script/LuaRef.h"

struct lua_State;

namespace drelk {

// The Lua text of the chunk "plugin-services". Run with one argument, run_as(owner, fn,
// ...), it gives four values: the public table (available, list), provide(owner, name,
// declaration), use(name, options) and watch(owner, name, fn, options). provide and watch
// answer a remover function, or nil and a message; use a proxy, or nil and a message.
std::string_view PluginServicesChunk();

struct PluginServicesChunkResults {
  LuaRef publicTable;
  LuaRef provide;
  LuaRef use;
  LuaRef watch;
};

// Loads the chunk and runs it with the function on top of `L` (popped) as run_as, both in
// protected mode; false with the error text ("Unknown exception" for an error without one).
bool LoadPluginServices(lua_State* L, PluginServicesChunkResults& results, std::string& error);

}  // namespace drelk
