#pragma once
// The one Lua interpreter of the program (LuaJIT driven through sol2) and the host rules
// every script-facing part relies on: the libraries scripts see, where modules are searched,
// what an unprotected error does, and how chunks and files run with a uniform error report.
// Main thread only.
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "script/LuaFwd.h"
#include "script/LuaRef.h"

namespace drelk {

class LuaState {
 public:
  // `programFolder` holds the modules delivered with the program ("plugins", "core",
  // "core/lib"); only those folders are on the module path at first, and native modules are
  // searched in the program folder alone, so the current folder can never shadow them.
  explicit LuaState(std::string programFolder);
  LuaState();  // the folder of the running executable
  ~LuaState();
  LuaState(const LuaState&) = delete;
  LuaState& operator=(const LuaState&) = delete;

  // Appends ";" + dir + "/?.lua" to package.path once per distinct text.
  void AddPackagePath(const std::string& dir);

  // Compiles `code` (text or bytecode) as one chunk and runs it in protected mode. On
  // failure logs "lua error in <name>: <message>", stores the message in `error` and leaves
  // `results` untouched; on success `results` (when given) receives the returned values.
  bool RunChunk(std::string_view code, const std::string& chunkName, std::vector<LuaRef>* results,
                std::string* error = nullptr);
  bool RunChunk(std::string_view code, const std::string& chunkName, std::string* error = nullptr);
  // The same for a Lua file; the log line names the path.
  bool RunFile(const std::string& path, std::vector<LuaRef>* results, std::string* error = nullptr);

  lua_State* raw() const { return L_; }
  sol::state_view view() const;
  sol::global_table globals() const;
  // debug.traceback as the interpreter held it at construction.
  const LuaRef& traceback() const { return traceback_; }
  const std::string& programFolder() const { return programFolder_; }
  const std::set<std::string>& packageDirs() const { return packageDirs_; }

 private:
  bool Run(int loadStatus, const std::string& name, std::vector<LuaRef>* results, std::string* error);

  std::unique_ptr<sol::state> state_;
  lua_State* L_ = nullptr;
  LuaRef traceback_;
  std::set<std::string> packageDirs_;
  std::string programFolder_;
};

// Protected call of the function at the top of `L` (under it its `nargs` arguments) with a
// message handler that appends a stack traceback to error texts. Returns the call status;
// on failure the error value replaces function and arguments. The handler is left off the
// stack.
int ProtectedCallWithTraceback(lua_State* L, int nargs, int nresults);

// The same with the message handler of the families that report a callback's error as
// text: the error's text, or "An unknown error has triggered the default error handler"
// for an error value that is no string, then a line feed and the stack traceback.
int ProtectedCallWithDefaultHandler(lua_State* L, int nargs, int nresults);

// The text of an error value: its string, or "Unknown exception" when it has none.
std::string LuaErrorText(lua_State* L, int index);
// The same with an empty text named too: an error raised with "" still failed, and an empty
// message would read as success where the caller reports failure by its text.
std::string LuaFailureText(lua_State* L, int index);

}  // namespace drelk
