/*
 * Checks Lua arguments and wraps the dynamic loader for the rest of the bridge. Each check throws
 * NativeError with the text meant for the script, so callers carry on only with valid values. A
 * Module owns one dlopen handle, which LookupExport searches, and RequireUsable is the gate that
 * ties a session to its open state and its thread.
 */
#include "lua/native/NativeRuntime.h"

#include <dlfcn.h>

#include <cmath>
#include <cstring>

#include <lua.hpp>

namespace drelk::native {

int64_t ReadIntegerArgument(lua_State* L, int index, const std::string& label, int64_t minimum, int64_t maximum) {
  Require(index != 0 && lua_type(L, index) == LUA_TNUMBER, "expected integer: " + label);
  const double value = lua_tonumber(L, index);
  // The finite and range tests come before the cast, which is undefined for NaN or a value too
  // large for int64_t; 2.5 fails the floor test.
  Require(std::isfinite(value) && value >= static_cast<double>(minimum) && value <= static_cast<double>(maximum) &&
              std::floor(value) == value,
          "out of range: " + label);
  return static_cast<int64_t>(value);
}

std::string ReadStringArgument(lua_State* L, int index, const std::string& label) {
  Require(index != 0 && lua_type(L, index) == LUA_TSTRING, "expected string: " + label);
  std::size_t size = 0;
  const char* bytes = lua_tolstring(L, index, &size);
  Require(size <= kMaxStringBytes && std::memchr(bytes, '\0', size) == nullptr, "invalid string: " + label);
  return std::string(bytes, size);
}

Module::Module(const std::string& path) {
  Require(!path.empty(), "empty library path");
  Require(path.front() == '/', "library path must be absolute");
  // Dependencies resolve through the library's own run path ($ORIGIN for the program's
  // libraries) and the system's search, never through the current folder.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* error = dlerror();
    throw NativeError(std::string("dlopen failed: ") + (error ? error : "unknown error"));
  }
}

// The handle is never null here, because a constructor that throws leaves no object to destroy.
Module::~Module() { dlclose(handle_); }

void* LookupExport(const Module& module, const std::string& name) {
  Require(!name.empty() && name.size() <= 256 && name.find('\0') == std::string::npos, "invalid symbol name");
  dlerror();
  void* address = dlsym(module.handle(), name.c_str());
  // A symbol that exists but has the address null is refused as missing too.
  Require(address != nullptr, "missing export: " + name);
  return address;
}

void RequireUsable(const Session& session) {
  Require(session.open, "library is disposed");
  Require(std::this_thread::get_id() == session.owner_thread, "Lua is restricted to the main thread");
}

}  // namespace drelk::native
