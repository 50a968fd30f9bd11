#pragma once
// The tools registry: named operations plug-ins publish with a description, a parameter
// schema, a permission class and a callback, for the consumers "ai", "control" and
// "plugins" to list, validate and call. It lives in the Lua state as the embedded chunk
// "plugin-tools", which keeps the entries, checks declarations and arguments against the
// schema subset and runs calls; the host adds `register`, which ties each tool to the
// plug-in being activated. Main thread only.
#include <string>
#include <string_view>

#include "script/LuaRef.h"

struct lua_State;

namespace drelk {

// The Lua text of the chunk "plugin-tools". Run with no arguments it gives two values: the
// public table (list, get, validate, call) and add(owner, declaration), which answers a
// remover function, or nil and a message.
std::string_view PluginToolsChunk();

// Loads and runs the chunk in protected mode; false with the error text ("Unknown
// exception" for an error without one).
bool LoadPluginTools(lua_State* L, LuaRef& publicTable, LuaRef& add, std::string& error);

}  // namespace drelk
