// drelk.git: a plug-in binds a client during its activation and runs built-in Git requests on
// worker tasks, collecting progress and results from its frame code. Refusals come back as
// nil and a message; nothing here raises for a bad argument.
#include <cmath>
#include <memory>
#include <string>
#include <tuple>

#include <lua.hpp>

#include "lua/ApiRegistrar.h"
#include "script/Sol.h"
#include "lua/api/ApiInstallers.h"
#include "services/git/GitClient.h"

namespace drelk {
namespace {

constexpr std::size_t kMaxArguments = 256;
constexpr std::size_t kMaxArgumentBytes = 131072;

using Reply = std::tuple<sol::object, sol::object>;

Reply Failure(sol::this_state state, const std::string& message) {
  return {sol::make_object(state, sol::lua_nil), sol::make_object(state, message)};
}

bool ReadString(lua_State* L, int index, std::string& out) {
  if (lua_type(L, index) != LUA_TSTRING) return false;
  std::size_t size = 0;
  const char* chars = lua_tolstring(L, index, &size);
  out.assign(chars, size);
  return true;
}

// The arguments table at `index`, checked in order; empty on success.
std::string ReadArguments(lua_State* L, int index, std::vector<std::string>& arguments) {
  std::size_t count = 0;
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    lua_pop(L, 1);
    const bool integral = lua_type(L, -1) == LUA_TNUMBER && [&] {
      const double key = lua_tonumber(L, -1);
      return std::isfinite(key) && key >= 1 && std::floor(key) == key;
    }();
    if (!integral) {
      lua_pop(L, 1);
      return "Git args must be a dense array";
    }
    ++count;
  }
  if (count > kMaxArguments || count != lua_objlen(L, index)) return "Git args must be a dense array of at most 256 strings";
  std::size_t total = 0;
  for (std::size_t i = 1; i <= count; ++i) {
    lua_rawgeti(L, index, static_cast<int>(i));
    std::string element;
    const bool isString = ReadString(L, -1, element);
    lua_pop(L, 1);
    if (!isString) return "Git args must contain strings";
    total += element.size();
    if (element.find('\0') != std::string::npos || total > kMaxArgumentBytes) return "Invalid or oversized Git arguments";
    arguments.push_back(std::move(element));
  }
  return {};
}

std::string ReadCredentials(lua_State* L, int index, std::optional<GitCredentials>& credentials) {
  if (lua_type(L, index) != LUA_TTABLE) return "Git credentials must be a table";
  GitCredentials read;
  lua_getfield(L, index, "username");
  lua_getfield(L, index, "password");
  const bool strings = ReadString(L, -2, read.username) && ReadString(L, -1, read.password);
  lua_pop(L, 2);
  if (!strings) return "Git credentials require username and password strings";
  lua_getfield(L, index, "url");
  const bool urlOk = lua_isnil(L, -1) || ReadString(L, -1, read.url);
  lua_pop(L, 1);
  if (!urlOk) return "Git credential URL must be a string";
  if (std::string message = ValidateGitCredentials(read); !message.empty()) return message;
  credentials = std::move(read);
  return {};
}

// The request table at `index`, checked in the documented order.
std::string ReadRequest(lua_State* L, int index, GitJobRequest& request) {
  if (lua_type(L, index) != LUA_TTABLE) return "Git request must be a table";
  lua_getfield(L, index, "args");
  const int args = lua_gettop(L);
  lua_getfield(L, index, "cwd");
  const int cwd = lua_gettop(L);
  if (lua_type(L, args) != LUA_TTABLE || lua_type(L, cwd) != LUA_TSTRING) return "Git requires args and cwd";
  if (std::string message = ReadArguments(L, args, request.arguments); !message.empty()) return message;
  ReadString(L, cwd, request.workingDirectory);
  if (request.workingDirectory.empty() || request.workingDirectory.find('\0') != std::string::npos)
    return "Invalid Git working directory";
  lua_getfield(L, index, "credentials");
  if (!lua_isnil(L, -1))
    if (std::string message = ReadCredentials(L, lua_gettop(L), request.credentials); !message.empty())
      return message;
  return {};
}

// A job reference names a job when its id is a whole number from 1 to 2^32-1 and its
// generation equals it; 0 otherwise.
uint32_t ParseGitJobReference(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TTABLE) return 0;
  lua_getfield(L, index, "id");
  lua_getfield(L, index, "generation");
  uint32_t id = 0;
  if (lua_type(L, -2) == LUA_TNUMBER && lua_type(L, -1) == LUA_TNUMBER) {
    const double value = lua_tonumber(L, -2);
    if (std::isfinite(value) && std::floor(value) == value && value >= 1 && value <= 4294967295.0 &&
        lua_tonumber(L, -1) == value)
      id = static_cast<uint32_t>(value);
  }
  lua_pop(L, 2);
  return id;
}

Reply Start(sol::this_state state, sol::variadic_args args, const std::shared_ptr<GitClient>& client) {
  lua_State* L = state;
  if (std::string refusal = client->StartRefusal(); !refusal.empty()) return Failure(state, refusal);
  if (!lua_checkstack(L, 8)) return Failure(state, "stack overflow (not enough Lua stack space)");
  const int top = lua_gettop(L);
  GitJobRequest request;
  std::string error;
  if (args.size() == 0)
    error = "Git request must be a table";
  else
    error = ReadRequest(L, args.stack_index(), request);
  lua_settop(L, top);
  if (!error.empty()) return Failure(state, error);
  try {
    const uint32_t id = client->Start(std::move(request));
    sol::table reference = sol::state_view(L).create_table();
    reference["id"] = id;
    reference["generation"] = id;
    return {sol::make_object(state, reference), sol::make_object(state, sol::lua_nil)};
  } catch (const std::exception& failure) {
    return Failure(state, failure.what());
  }
}

sol::table Poll(sol::this_state state, sol::variadic_args args, const std::shared_ptr<GitClient>& client) {
  const bool includeProgress = args.size() > 0 && args[0].get_type() == sol::type::boolean && args[0].as<bool>();
  sol::state_view lua(state);
  sol::table events = lua.create_table();
  int n = 1;
  for (GitEvent& event : client->Poll(includeProgress)) {
    sol::table row = lua.create_table();
    row["id"] = event.id;
    row["generation"] = event.id;
    if (event.isProgress) {
      row["event"] = "progress";
      row["message"] = event.message;
    } else {
      row["repository_missing"] = event.result.repository_missing;
      row["output"] = event.result.output;
      row["error"] = event.result.error;
    }
    events[n++] = row;
  }
  return events;
}

Reply Bind(sol::this_state state, ApiContext& context) {
  const std::string owner = context.current_plugin();
  if (owner.empty()) return Failure(state, "git.bind must run during plugin activation");
  auto client = std::make_shared<GitClient>();
  sol::table table = context.MakeDisposableFor(owner, [client] { client->Dispose(); });
  table["backend"] = "in-process";
  table["start"] = [client](sol::this_state s, sol::variadic_args a) { return Start(s, a, client); };
  table["poll"] = [client](sol::this_state s, sol::variadic_args a) { return Poll(s, a, client); };
  table["cancel"] = [client](sol::this_state s, sol::variadic_args a) {
    if (a.size() > 0) client->Cancel(ParseGitJobReference(s, a.stack_index()));
  };
  return {sol::make_object(state, table), sol::make_object(state, sol::lua_nil)};
}

}  // namespace

void InstallGit(sol::state_view lua, ApiRegistrar& registrar, sol::table& drelk) {
  sol::table git = lua.create_table();
  git["backend"] = "libgit2";
  ApiContext& context = registrar;
  git["bind"] = [&context](sol::this_state state) { return Bind(state, context); };
  git["helper"] = [](sol::this_state state) -> Reply {
    std::string error;
    const std::string path = LocateGitHelper(OwnExecutablePath(), error);
    if (path.empty()) return Failure(state, error);
    return {sol::make_object(state, path), sol::make_object(state, sol::lua_nil)};
  };
  drelk["git"] = git;
}

}  // namespace drelk
