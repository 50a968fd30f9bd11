/*
 * Writes one-line reports of the build identity and of what certain Lua tables hold. The Lua
 * functions push a table, read fields by raw access, append type and address to a stream, and
 * restore the stack height they found. Their lines go through the Logger, while TraceCheckpoint
 * also works before the log file is open.
 */
#include "base/Trace.h"

#include <cstdio>
#include <filesystem>
#include <sstream>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "base/BuildIdentity.h"
#include "base/Logger.h"

namespace drelk {
namespace {

// " name=type@address" for the value on top of the stack.
void AppendMember(std::ostringstream& out, lua_State* L, const char* name) {
  int type = lua_type(L, -1);
  out << ' ' << name << '=' << lua_typename(L, type);
  // Nil, booleans and numbers are plain values with no address to show.
  if (type != LUA_TNIL && type != LUA_TBOOLEAN && type != LUA_TNUMBER) out << '@' << lua_topointer(L, -1);
}

// Expects the table on top; the pushed key moves it to -2, and the value then replaces the key.
// Raw access skips metamethods, so the lookup runs no script code, but it needs a real table,
// hence the lua_istable tests in the callers.
void PushRawField(lua_State* L, const char* name) {
  lua_pushstring(L, name);
  lua_rawget(L, -2);
}

}  // namespace

std::string BuildSourcePath(const char* file) {
  const std::filesystem::path path(file);
  if (path.is_absolute()) return path.string();
  // Resolved by text alone, without touching the disk: "../src/a.cpp" in "/b/out" gives
  // "/b/src/a.cpp".
  return (std::filesystem::path(GetBuildIdentity().buildDir) / path).lexically_normal().string();
}

void TraceCheckpoint(const char* text) {
  const BuildIdentity& id = GetBuildIdentity();
  std::string line = std::string("[http-diag] native-http-v2 ") + text + " source_sha256=" + id.sourceSha256 +
                     " source=" + id.sourceDir + " build=" + id.buildDir + " compiler=" + id.compiler +
                     " config=" + id.config;
  // An empty path means the log file is not open; the line then goes to standard error alone,
  // without a time stamp or a place in the queue.
  if (!Logger::Instance().Path().empty()) {
    LogInfo(std::move(line));
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  }
}

void TraceLuaNamespace(lua_State* L, const std::string& label, std::optional<int> rootRef) {
  int top = lua_gettop(L);
  std::ostringstream out;
  out << "[http-diag] " << label << " state=" << static_cast<const void*>(L) << " stack=" << top
      << " root=" << (rootRef ? "local" : "global");
  if (!lua_checkstack(L, 8)) {
    out << " insufficient Lua stack";
    LogInfo(out.str());
    return;
  }
  if (rootRef) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, *rootRef);
  } else {
    lua_pushstring(L, "drelk");
    lua_rawget(L, LUA_GLOBALSINDEX);
  }
  AppendMember(out, L, "drelk");
  if (lua_getmetatable(L, -1)) {
    out << " drelk_metatable@" << lua_topointer(L, -1);
    lua_pop(L, 1);
  }
  if (lua_istable(L, -1)) {
    for (const char* name : {"git", "ai", "media"}) {
      PushRawField(L, name);
      AppendMember(out, L, name);
      lua_pop(L, 1);
    }
    PushRawField(L, "http");
    AppendMember(out, L, "http");
    if (lua_istable(L, -1)) {
      for (const char* name : {"bind", "version", "backend"}) {
        PushRawField(L, name);
        AppendMember(out, L, name);
        lua_pop(L, 1);
      }
    }
  }
  // Drops the root value and, where it was pushed, the "http" value, which both stay on the stack
  // until here.
  lua_settop(L, top);
  LogInfo(out.str());
}

void TraceLuaTable(lua_State* L, const std::string& label, int tableRef) {
  int top = lua_gettop(L);
  if (!lua_checkstack(L, 8)) {
    LogInfo("[http-diag] " + label + " insufficient Lua stack");
    return;
  }
  lua_rawgeti(L, LUA_REGISTRYINDEX, tableRef);
  std::ostringstream out;
  out << "[http-diag] " << label << " state=" << static_cast<const void*>(L) << " stack=" << top << " table@"
      << lua_topointer(L, -1) << " registry_ref=" << tableRef;
  if (lua_istable(L, -1)) {
    for (const char* name : {"backend", "version", "bind"}) {
      PushRawField(L, name);
      AppendMember(out, L, name);
      // native=1 marks a C function, native=0 one written in Lua.
      if (lua_isfunction(L, -1)) out << " native=" << (lua_iscfunction(L, -1) ? 1 : 0);
      lua_pop(L, 1);
    }
  }
  lua_settop(L, top);
  LogInfo(out.str());
}

}  // namespace drelk
