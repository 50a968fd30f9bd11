// The code-intelligence side of drelk.editor: the compiler client that picks basic analysis or
// clangd, and what the language services report (status line, long jobs, a document's
// analysis and diagnostics). Nothing here computes analysis; it reads the editor service.
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "code/Lexer.h"
#include "editor/EditorService.h"
#include "lua/ApiRegistrar.h"
#include "script/Sol.h"
#include "lua/api/EditorFamily.h"

namespace drelk {
namespace {

constexpr std::size_t kMaxCompilerText = 32768;
constexpr double kMaxCompilerArguments = 128;

constexpr const char* kClosedOrInvalid = "Compiler client is closed or options are invalid";
constexpr const char* kUnknownOption = "Unknown compiler option";
constexpr const char* kInvalidOptions = "Invalid compiler options";
constexpr const char* kInvalidPath = "Invalid compiler path";
constexpr const char* kTooManyArguments = "Too many compiler arguments";
constexpr const char* kNotDense = "Compiler arguments must be a dense array";
constexpr const char* kInvalidArgument = "Invalid compiler argument";

// What the option reader hands back. `failure` names the check under way, so that an error
// raised by a metamethod of the options still ends as that check's message, never as a Lua
// error of configure.
struct CompilerOptions {
  ClangdSession::Config config;
  bool useClangd = false;
  const char* failure = kUnknownOption;
};

bool TableLikeAt(lua_State* L, int index) {
  return lua_type(L, index) == LUA_TTABLE || lua_type(L, index) == LUA_TUSERDATA;
}

// Calls `visit` with each key of the value at `index` on top of the stack, as the table
// iterator sees them: the raw walk for a table, the `__pairs` metamethod for a userdata (one
// without it has no keys). Stops when `visit` returns false; the stack is left as found.
template <typename Visit>
bool EachKey(lua_State* L, int index, Visit visit) {
  if (lua_type(L, index) == LUA_TTABLE) {
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
      lua_pop(L, 1);
      if (!visit()) {
        lua_pop(L, 1);
        return false;
      }
    }
    return true;
  }
  if (luaL_getmetafield(L, index, "__pairs") == 0) return true;
  lua_pushvalue(L, index);
  lua_call(L, 1, 3);
  const int base = lua_gettop(L) - 2;  // iterator, state, control
  for (;;) {
    lua_pushvalue(L, base);
    lua_pushvalue(L, base + 1);
    lua_pushvalue(L, base + 2);
    lua_call(L, 2, 1);
    if (lua_isnil(L, -1)) {
      lua_pop(L, 4);
      return true;
    }
    lua_pushvalue(L, -1);
    lua_replace(L, base + 2);
    const bool more = visit();
    lua_pop(L, 1);
    if (!more) {
      lua_pop(L, 3);
      return false;
    }
  }
}

// The length operator as Lua 5.2 defines it: `__len` first, then the border of a table.
// False when there is no numeric length.
bool LengthOf(lua_State* L, int index, double& length) {
  if (luaL_getmetafield(L, index, "__len") != 0) {
    lua_pushvalue(L, index);
    lua_call(L, 1, 1);
    const bool number = lua_type(L, -1) == LUA_TNUMBER;
    if (number) length = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return number && !std::isnan(length);
  }
  if (lua_type(L, index) != LUA_TTABLE) return false;
  length = static_cast<double>(lua_objlen(L, index));
  return true;
}

// The string at `index` with every byte, NULs included.
std::string StringAt(lua_State* L, int index) {
  std::size_t size = 0;
  const char* data = lua_tolstring(L, index, &size);
  return std::string(data, size);
}

// A string of at most 32768 bytes without NUL at the top of the stack, or nothing.
bool TakeText(lua_State* L, std::size_t minimum, std::string& out) {
  if (lua_type(L, -1) != LUA_TSTRING) return false;
  const std::string text = StringAt(L, -1);
  if (text.size() < minimum || text.size() > kMaxCompilerText || text.find('\0') != std::string::npos) return false;
  out = text;
  return true;
}

// Runs protected: options at 1, the CompilerOptions at 2. Returns nothing; `failure` is null
// when every check passed.
int ReadCompilerOptions(lua_State* L) {
  auto& out = *static_cast<CompilerOptions*>(lua_touserdata(L, 2));
  out.failure = kUnknownOption;
  const bool known = EachKey(L, 1, [L] {
    if (lua_type(L, -1) != LUA_TSTRING) return false;
    const std::string key = StringAt(L, -1);
    return key == "backend" || key == "executable" || key == "database" || key == "arguments";
  });
  if (!known) return 0;

  out.failure = kInvalidOptions;
  lua_getfield(L, 1, "backend");
  lua_getfield(L, 1, "executable");
  lua_getfield(L, 1, "database");
  lua_getfield(L, 1, "arguments");  // backend -4, executable -3, database -2, arguments -1
  if (lua_type(L, -4) != LUA_TSTRING) return 0;
  const std::string backend = StringAt(L, -4);
  if ((backend != "basic" && backend != "clangd") || lua_type(L, -3) != LUA_TSTRING ||
      lua_type(L, -2) != LUA_TSTRING || !TableLikeAt(L, -1))
    return 0;

  out.failure = kInvalidPath;
  lua_pushvalue(L, -3);
  const bool executable = TakeText(L, 1, out.config.executable);
  lua_pop(L, 1);
  lua_pushvalue(L, -2);
  const bool database = TakeText(L, 0, out.config.compileCommandsDirectory);
  lua_pop(L, 1);
  if (!executable || !database) return 0;

  const int arguments = lua_gettop(L);
  out.failure = kNotDense;
  double length = 0;
  if (!LengthOf(L, arguments, length)) return 0;
  out.failure = kTooManyArguments;
  if (length > kMaxCompilerArguments) return 0;

  out.failure = kNotDense;
  const bool dense = EachKey(L, arguments, [L, length] {
    if (lua_type(L, -1) != LUA_TNUMBER) return false;
    const double key = lua_tonumber(L, -1);
    return key >= 1 && key <= length && std::floor(key) == key;
  });
  if (!dense) return 0;

  out.failure = kInvalidArgument;
  for (int i = 1; i <= static_cast<int>(length); ++i) {
    lua_pushinteger(L, i);
    lua_gettable(L, arguments);
    std::string argument;
    const bool valid = TakeText(L, 0, argument);
    lua_pop(L, 1);
    if (!valid) return 0;
    out.config.arguments.push_back(std::move(argument));
  }
  out.useClangd = backend == "clangd";
  out.failure = nullptr;
  return 0;
}

// One bind_compiler result. Only the newest client (its generation equals the shared
// counter) may configure, and only its disposal resets the configuration: a plug-in that
// bound earlier must not undo the choice of one that bound later.
struct CompilerClient {
  std::shared_ptr<bool> open = std::make_shared<bool>(true);
  uint32_t generation = 0;
  EditorService* service = nullptr;
  std::shared_ptr<uint32_t> counter;
  FrameScheduler* scheduler = nullptr;

  bool Newest() const { return generation == *counter; }
};

std::tuple<bool, std::string> Configure(const CompilerClient& client, sol::this_state state, const sol::object& options) {
  lua_State* L = state;
  if (!*client.open || !client.Newest() ||
      (options.get_type() != sol::type::table && options.get_type() != sol::type::userdata))
    return {false, kClosedOrInvalid};
  CompilerOptions read;
  lua_pushcfunction(L, ReadCompilerOptions);
  options.push(L);
  lua_pushlightuserdata(L, &read);
  if (lua_pcall(L, 2, 0, 0) != 0) lua_pop(L, 1);  // the message of the check that was under way stays
  if (read.failure != nullptr) return {false, read.failure};
  client.service->SetCompilerConfiguration(std::move(read.config), read.useClangd);
  RequestEditorFrame(client.scheduler);
  return {true, std::string()};
}

void Dispose(const CompilerClient& client) {
  *client.open = false;
  if (!client.Newest()) return;
  client.service->SetCompilerConfiguration({}, false);
  RequestEditorFrame(client.scheduler);
}

sol::table BindCompiler(ApiContext& context, EditorService& service, const std::shared_ptr<uint32_t>& counter,
                        FrameScheduler* scheduler) {
  auto client = std::make_shared<CompilerClient>();
  client->generation = ++*counter;
  client->service = &service;
  client->counter = counter;
  client->scheduler = scheduler;
  sol::table table = context.MakeDisposableFor(context.activating_plugin(), [client] { Dispose(*client); });
  table["configure"] = std::function<std::tuple<bool, std::string>(sol::this_state, sol::object)>(
      [client](sol::this_state state, sol::object options) { return Configure(*client, state, options); });
  return table;
}

sol::table ProgressList(sol::this_state state, EditorService& service) {
  sol::state_view lua(state);
  const std::vector<ProgressItem> items = service.ProgressItems();
  sol::table list = lua.create_table(static_cast<int>(items.size()), 0);
  int index = 0;
  for (const ProgressItem& item : items) {
    sol::table entry = lua.create_table(0, 5);
    entry["id"] = item.id;
    entry["title"] = item.title;
    entry["message"] = item.message;
    entry["cancellable"] = item.cancellable;
    if (item.hasPercentage) entry["percentage"] = item.percentage;
    list[++index] = entry;
  }
  return list;
}

sol::table SyntaxInfo(sol::this_state state, EditorService& service, const std::string& id) {
  sol::state_view lua(state);
  const drelk::DocumentAnalysisStatus status = service.DocumentAnalysisStatus(id);
  const std::string path = service.DocumentPath(id);
  sol::table info = lua.create_table(0, 7);
  info["language"] = status.language;
  info["revision"] = status.revision;
  info["backend"] = status.backend;
  info["status"] = status.status;
  info["ready"] = status.ready;
  info["limited"] = status.limited;
  sol::table symbols = lua.create_table(status.ready ? static_cast<int>(status.symbols.size()) : 0, 0);
  if (status.ready) {
    int index = 0;
    for (const Symbol& symbol : status.symbols) {
      sol::table entry = lua.create_table(0, 8);
      entry["name"] = symbol.name;
      entry["kind"] = std::string(TokenKindName(symbol.kind));
      entry["begin"] = symbol.begin;
      entry["end"] = symbol.end;
      entry["scope_begin"] = symbol.scope_begin;
      entry["scope_end"] = symbol.scope_end;
      // The analyzer leaves the file empty for what the document declares itself.
      entry["file"] = symbol.file.empty() ? path : symbol.file;
      entry["qualified_name"] = symbol.qualified_name;
      symbols[++index] = entry;
    }
  }
  info["symbols"] = symbols;
  return info;
}

sol::table DiagnosticList(sol::this_state state, EditorService& service, const std::string& id) {
  sol::state_view lua(state);
  const std::vector<Diagnostic> found = service.DocumentDiagnostics(id);
  sol::table list = lua.create_table(static_cast<int>(found.size()), 0);
  int index = 0;
  for (const Diagnostic& diagnostic : found)
    list[++index] = lua.create_table_with("begin", diagnostic.begin, "end", diagnostic.end, "severity", "hint",
                                          "message", diagnostic.message);
  return list;
}

}  // namespace

void InstallEditorLanguage(sol::table& editor, EditorService& service, ApiContext& context, FrameScheduler* scheduler) {
  EditorService& s = service;
  ApiContext& c = context;
  FrameScheduler* f = scheduler;
  // Shared by this function and every client it makes; counts bind_compiler calls.
  auto counter = std::make_shared<uint32_t>(0);
  editor["bind_compiler"] = std::function<sol::table()>([&c, &s, counter, f] { return BindCompiler(c, s, counter, f); });
  editor["analysis_status"] = [&s] { return s.LanguageStatusText(); };
  editor["progress"] = [&s](sol::this_state state) { return ProgressList(state, s); };
  editor["cancel_progress"] = [&s, f](sol::object id) {
    if (id.get_type() != sol::type::string) return false;
    const bool cancelled = s.CancelProgress(id.as<std::string>());
    if (cancelled) RequestEditorFrame(f);
    return cancelled;
  };
  editor["syntax_info"] = [&s](sol::this_state state, sol::object id) {
    return SyntaxInfo(state, s, DocumentIdArgument(s, id));
  };
  editor["diagnostics"] = [&s](sol::this_state state, sol::object id) {
    return DiagnosticList(state, s, DocumentIdArgument(s, id));
  };
}

}  // namespace drelk
