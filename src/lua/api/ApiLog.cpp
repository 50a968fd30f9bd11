// drelk.log: five writers of the host log behind functions that format their arguments with
// the delivered module log_format.
#include "base/Logger.h"
#include "lua/ApiRegistrar.h"
#include "script/LuaState.h"
#include "script/Sol.h"
#include "lua/api/ApiInstallers.h"

namespace drelk {
namespace {

// Builds the `log` table in two halves: C++ supplies one plain-text writer per level, and this
// chunk returns a factory that wraps each in a function taking any arguments. A log call formats
// in Lua first and then hands one string to the host. `log_format` is required at each call, so it
// need not be loadable during installation.
constexpr std::string_view kLogFactory = R"lua(
local require, ipairs = require, ipairs
return function(writers)
  local log = {}
  for _, level in ipairs({ 'trace', 'debug', 'info', 'warn', 'error' }) do
    local write = writers[level]
    log[level] = function(...)
      write(require('log_format').message(...))
    end
  end
  return log
end
)lua";

}  // namespace

void InstallLog(sol::state_view lua, ApiContext& context, sol::table& drelk) {
  sol::table writers = lua.create_table();
  // Trace and debug are written at info level and told apart by their prefix: "x" becomes "[trace]
  // x".
  writers["trace"] = [](const std::string& text) { LogInfo("[trace] " + text); };
  writers["debug"] = [](const std::string& text) { LogInfo("[debug] " + text); };
  writers["info"] = [](const std::string& text) { LogInfo(text); };
  writers["warn"] = [](const std::string& text) { LogWarn(text); };
  writers["error"] = [](const std::string& text) { LogError(text); };

  std::vector<LuaRef> results;
  std::string error;
  if (!context.lua().RunChunk(kLogFactory, "drelk.log", &results, &error)) {
    LogError("drelk.log installation failed: " + error);
    return;
  }
  sol::protected_function factory = ToSol(lua, results.empty() ? LuaRef() : results.front());
  sol::protected_function_result made = factory(writers);
  if (!made.valid()) {
    sol::object value = made;
    LogError("drelk.log installation failed: " +
             (value.get_type() == sol::type::string ? value.as<std::string>() : std::string("Unknown exception")));
    return;
  }
  // Reached only when both steps worked; otherwise `drelk.log` is left unset.
  drelk["log"] = made.get<sol::object>();
}

}  // namespace drelk
