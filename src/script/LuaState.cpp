/*
 * Sets up the interpreter and runs chunks and files in it. Both ways of running compile first,
 * which leaves either a function or an error value on the stack, and then meet in Run, which calls
 * the function, reports failures and restores the stack height. Compile errors and runtime errors
 * thus reach the log and the caller by one path, while a file that cannot be read is reported
 * before Lua is involved.
 */
#include "script/LuaState.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "base/Logger.h"
#include "script/Sol.h"
#include "platform/Paths.h"

namespace drelk {
namespace {

// Returning from a panic function makes Lua end the process, so this log line is the last thing
// done about the error.
int HostPanic(lua_State* L) {
  const char* text = lua_tostring(L, -1);
  LogError(std::string("lua panic (unprotected Lua error, exiting): ") + (text ? text : "<no message>"));
  return 0;
}

// Error texts get the stack traceback of the point of failure; other error values are kept
// as they are, so that the caller can tell an error without a message.
int TracebackHandler(lua_State* L) {
  if (lua_type(L, 1) != LUA_TSTRING && lua_type(L, 1) != LUA_TNUMBER) return 1;
  // Level 1 starts the traceback at the function that failed and leaves this handler out of it.
  luaL_traceback(L, L, lua_tostring(L, 1), 1);
  return 1;
}

int DefaultMessageHandler(lua_State* L) {
  const bool text = lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TNUMBER;
  luaL_traceback(L, L, text ? lua_tostring(L, 1) : "An unknown error has triggered the default error handler", 1);
  return 1;
}

// Reads a regular file without following it into a FIFO or device. False with the message
// the standard loader would give.
bool ReadScriptFile(const std::string& path, std::string& bytes, std::string& error) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would block here, before the file type
  // can be checked.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = "cannot read " + path + ": not a regular file";
    return false;
  }
  bytes.clear();
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "cannot read " + path + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace

int ProtectedCallWithTraceback(lua_State* L, int nargs, int nresults) {
  if (!lua_checkstack(L, 2)) throw std::runtime_error("stack overflow (not enough Lua stack space for a call)");
  // The function's own index: with 5 values on the stack and nargs 2 it is 3. The handler goes in
  // at 3 and moves the function to 4; after the call the results or the error value start at 4,
  // and removing the handler shifts them down to 3.
  int base = lua_gettop(L) - nargs;
  lua_pushcfunction(L, &TracebackHandler);
  lua_insert(L, base);
  int status = lua_pcall(L, nargs, nresults, base);
  lua_remove(L, base);
  return status;
}

int ProtectedCallWithDefaultHandler(lua_State* L, int nargs, int nresults) {
  if (!lua_checkstack(L, 2)) throw std::runtime_error("stack overflow (not enough Lua stack space for a call)");
  int base = lua_gettop(L) - nargs;
  lua_pushcfunction(L, &DefaultMessageHandler);
  lua_insert(L, base);
  int status = lua_pcall(L, nargs, nresults, base);
  lua_remove(L, base);
  return status;
}

std::string LuaErrorText(lua_State* L, int index) {
  int type = lua_type(L, index);
  if (type != LUA_TSTRING && type != LUA_TNUMBER) return "Unknown exception";
  std::size_t size = 0;
  lua_pushvalue(L, index);  // tolstring would turn a number into a string in place
  const char* text = lua_tolstring(L, -1, &size);
  // The explicit size keeps text after an embedded zero byte.
  std::string result(text, size);
  lua_pop(L, 1);
  return result;
}

std::string LuaFailureText(lua_State* L, int index) {
  std::string text = LuaErrorText(L, index);
  return text.empty() ? "Unknown exception" : text;
}

LuaState::LuaState() : LuaState(platform::ProgramFolder()) {}

LuaState::LuaState(std::string programFolder) : programFolder_(std::move(programFolder)) {
  state_ = std::make_unique<sol::state>();
  L_ = state_->lua_state();
  // Takes the place of the panic function that sol::state installs when it is constructed.
  lua_atpanic(L_, &HostPanic);
  state_->open_libraries(sol::lib::base, sol::lib::package, sol::lib::string, sol::lib::table, sol::lib::math,
                         sol::lib::io, sol::lib::os, sol::lib::debug, sol::lib::bit32, sol::lib::ffi,
                         sol::lib::jit);
  // Has to happen before scripts run, so that references they cause to be made inside coroutines
  // are tied to L_.
  RegisterMainThread(L_);
  lua_getglobal(L_, "debug");
  lua_getfield(L_, -1, "traceback");
  traceback_ = LuaRef::Pop(L_);
  lua_pop(L_, 1);

  // LuaJIT's defaults start with "./?.lua" and "./?.so": whatever folder the program was
  // started in could then replace a host module.
  sol::table package = (*state_)["package"];
  package["path"] = "";
  package["cpath"] = programFolder_ + "/?.so";
  // Folders are searched in the order they are added, so a module in plugins hides one of the same
  // name in core, and core one in core/lib. The first call yields ";<dir>/?.lua"; the module
  // search skips the leading separator.
  AddPackagePath(programFolder_ + "/plugins");
  AddPackagePath(programFolder_ + "/core");
  AddPackagePath(programFolder_ + "/core/lib");
}

LuaState::~LuaState() {
  // Its registry slot must be given back while the interpreter is still open. The reference is
  // empty afterwards, so its own destructor does not touch Lua again.
  traceback_.Reset();
  state_.reset();
}

sol::state_view LuaState::view() const { return sol::state_view(L_); }

sol::global_table LuaState::globals() const { return state_->globals(); }

void LuaState::AddPackagePath(const std::string& dir) {
  if (!packageDirs_.insert(dir).second) return;
  sol::table package = (*state_)["package"];
  // Read back from Lua on each call, so that changes scripts made to the path are kept.
  std::string path = package["path"].get_or(std::string());
  path += ";" + dir + "/?.lua";
  package["path"] = path;
}

bool LuaState::RunChunk(std::string_view code, const std::string& chunkName, std::vector<LuaRef>* results,
                        std::string* error) {
  if (!lua_checkstack(L_, 4)) throw std::runtime_error("stack overflow (not enough Lua stack space for a chunk)");
  int status = luaL_loadbuffer(L_, code.data(), code.size(), chunkName.c_str());
  return Run(status, chunkName, results, error);
}

bool LuaState::RunChunk(std::string_view code, const std::string& chunkName, std::string* error) {
  return RunChunk(code, chunkName, nullptr, error);
}

bool LuaState::RunFile(const std::string& path, std::vector<LuaRef>* results, std::string* error) {
  std::string bytes;
  std::string readError;
  if (!ReadScriptFile(path, bytes, readError)) {
    LogError("lua error in " + path + ": " + readError);
    if (error) *error = readError;
    return false;
  }
  // Like the standard file loader: a first line starting with "#" is skipped, its line
  // break kept so that line numbers stay right.
  std::string_view code(bytes);
  if (!code.empty() && code[0] == '#') {
    std::size_t eol = code.find('\n');
    code = eol == std::string_view::npos ? std::string_view() : code.substr(eol);
  }
  if (!lua_checkstack(L_, 4)) throw std::runtime_error("stack overflow (not enough Lua stack space for a chunk)");
  // The "@" marks the name as a file name, so Lua's messages begin with path and line; the log
  // gets the plain path.
  std::string chunkName = "@" + path;
  int status = luaL_loadbuffer(L_, code.data(), code.size(), chunkName.c_str());
  return Run(status, path, results, error);
}

bool LuaState::Run(int loadStatus, const std::string& name, std::vector<LuaRef>* results, std::string* error) {
  // With 3 values on the stack before loading, the chunk is the 4th and top is 3. If it returns
  // three values they lie at 4 to 6, and going back to top drops them all.
  int top = lua_gettop(L_) - 1;  // below the compiled chunk or the compile error
  // A failed load skips the call: its message already lies where a failed call would leave the
  // error value.
  int status = loadStatus == 0 ? ProtectedCallWithTraceback(L_, 0, LUA_MULTRET) : loadStatus;
  if (status != 0) {
    std::string message = LuaErrorText(L_, -1);
    lua_settop(L_, top);
    LogError("lua error in " + name + ": " + message);
    if (error) *error = message;
    return false;
  }
  if (results) {
    results->clear();
    // A returned nil becomes an empty reference rather than being skipped, so positions in the
    // vector match the return values.
    for (int i = top + 1; i <= lua_gettop(L_); ++i) results->push_back(LuaRef::FromStack(L_, i));
  }
  lua_settop(L_, top);
  return true;
}

}  // namespace drelk
