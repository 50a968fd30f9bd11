// drelk.terminal: a plug-in opens terminal sessions through a client bound during its
// activation and drives them by handle. A client reaches only its plug-in's sessions (any
// client of the same plug-in does); disposing it ends nothing, so a later client finds the
// sessions again. Bad arguments come back as false, an empty table, nil, or nil and a
// message; only a control payload that is not UTF-8 raises (the JSON writer's error).
#include <cmath>
#include <memory>
#include <string>
#include <tuple>

#include <lua.hpp>

#include "lua/ApiRegistrar.h"
#include "script/Sol.h"
#include "lua/api/ApiInstallers.h"
#include "lua/api/FrameScope.h"
#include "lua/api/LuaArgs.h"
#include "imgui.h"
#include "services/SettingsStore.h"
#include "services/TerminalService.h"
#include "ui/fonts/FontManager.h"
#include "ui/terminal/TerminalCanvasView.h"

namespace drelk {
namespace {

using lua_args::StringAt;
using lua_args::ProtectedLengthOf;

// Handles carry ids as Lua numbers, which are doubles. Beyond this bound different integers can
// share one double (2^53 + 1 is stored as 2^53), so a larger value could name the wrong session.
constexpr double kMaxHandleId = 9007199254740991.0;  // 2^53 - 1

// State shared by the client table's functions and the _draw functions of its handles, kept alive
// by whichever of them Lua still holds. Once alive is false nothing sets it back. A focus_request
// of 0 means none, which works because Resolve accepts ids from 1 upwards.
struct TerminalClient {
  std::string owner;
  bool alive = true;
  uint64_t focus_request = 0;
};

using Client = std::shared_ptr<TerminalClient>;
using Reply = std::tuple<sol::object, sol::object>;

// The failing half of the pair convention: nil and a message here, a value and nil on success.
Reply Failure(lua_State* L, const std::string& message) {
  return {sol::make_object(L, sol::lua_nil), sol::make_object(L, message)};
}

// The session id a handle argument names for this client, or 0.
uint64_t Resolve(lua_State* L, int index, const TerminalClient& client, TerminalService& service) {
  // The index must be positive, since the two pushes below would shift what a negative one refers
  // to.
  if (lua_type(L, index) != LUA_TTABLE) return 0;
  lua_getfield(L, index, "id");
  lua_getfield(L, index, "generation");
  // The types are compared directly because lua_isnumber would also accept numeric strings; { id =
  // "7", generation = "7" } is no handle.
  const bool numbers = lua_type(L, -2) == LUA_TNUMBER && lua_type(L, -1) == LUA_TNUMBER;
  const double id = numbers ? lua_tonumber(L, -2) : 0, generation = numbers ? lua_tonumber(L, -1) : 0;
  lua_pop(L, 2);
  // The range is checked before the cast, as converting an out-of-range double to an integer is
  // undefined. MakeHandle writes the same number twice, so { id = 7, generation = 7 } passes,
  // while 7 with 8, 7.5, 0 and NaN all give 0.
  if (!numbers || !std::isfinite(id) || std::floor(id) != id || id < 1 || id > kMaxHandleId || generation != id)
    return 0;
  if (!client.alive) return 0;
  // The session is looked up under the client's owner and its recorded owner compared once more,
  // so a handle passed over from another plug-in resolves to 0.
  const TerminalSession* session = service.Find(client.owner, static_cast<uint64_t>(id));
  return session != nullptr && session->info.owner == client.owner ? static_cast<uint64_t>(id) : 0;
}

// Copied by value into each _draw closure. The pointers are not owned, so the services have to
// outlive the handles; fonts may be null.
struct DrawContext {
  TerminalService* service = nullptr;
  FontManager* fonts = nullptr;
  const SettingsStore* settings = nullptr;
};

// Draws the session into the plug-in's view at the current position; a focus request of the
// client acts on exactly one draw.
void Draw(lua_State* L, const DrawContext& context, const Client& client, uint64_t id) {
  // Called as _draw(width, height), without self. The sizes are checked first, so a wrong argument
  // raises even when the client has been disposed; a disposed client with proper sizes draws
  // nothing and raises nothing.
  const double width = luaL_checknumber(L, 1), height = luaL_checknumber(L, 2);
  if (!client->alive) return;
  // Outside a frame there is no window to draw into: the same error as the ui members.
  if (!InsideFrame()) {
    lua_pushstring(L, kOutsideFrameMessage);
    lua_error(L);
  }
  // Read at each draw, so a changed terminal font size shows without a new handle.
  const float size = ReadFontSizes(context.settings).terminal;
  FontManager* f = context.fonts;
  ImFont* regular = f ? (f->terminalRegular ? f->terminalRegular : f->editorRegular) : nullptr;
  // A missing bold or italic face falls back to the regular one, which itself falls back to the
  // editor font.
  auto face = [&](ImFont* own) { return f ? (own ? own : regular) : nullptr; };
  float textSize = 0;
  // Scales the wanted size by the ratio of the font's own size to the editor size and divides
  // ImGui's main scale out. With size 14, LegacySize 20, editorSize 16 and a scale of 1.25 this is
  // 14 * 20 / 16 / 1.25 = 14. Without a font or an editor size textSize stays 0.
  if (regular != nullptr && f->editorSize > 0)
    textSize = size * regular->LegacySize / f->editorSize / ImGui::GetStyle().FontScaleMain;
  // Read before the draw and cleared after it. Drawing another session of the same client leaves
  // the request pending until its own session is drawn.
  const bool focused = client->focus_request == id;
  TerminalCanvasView(*context.service, client->owner, id, static_cast<float>(width), static_cast<float>(height),
                     regular, textSize, focused, face(f ? f->terminalBold : nullptr),
                     face(f ? f->terminalItalic : nullptr), face(f ? f->terminalBoldItalic : nullptr));
  if (client->focus_request == id) client->focus_request = 0;
}

// Builds a fresh handle table; two handles for one session are equal in content but are different
// Lua tables. The closure holds a share of the client, so drawing works even after the script has
// dropped the client table.
sol::table MakeHandle(lua_State* L, uint64_t id, const DrawContext& context, const Client& client) {
  sol::table handle = sol::state_view(L).create_table();
  handle["id"] = static_cast<double>(id);
  handle["generation"] = static_cast<double>(id);
  handle["_draw"] = [context, client, id](sol::this_state st, sol::variadic_args) { Draw(st, context, client, id); };
  return handle;
}

// The create checks in their order; "" when the request is complete.
std::string ReadOptions(lua_State* L, int index, LaunchRequest& request, bool& bridge, bool& ssh) {
  // Stops at the first problem and returns its text. Every path restores the stack to top, so the
  // caller sees it unchanged. The index must be positive here too.
  if (lua_type(L, index) != LUA_TTABLE) return "terminal.create: expected table";
  const int top = lua_gettop(L);
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    lua_pop(L, 1);
    // The key has to be known to be a string before lua_tostring, which would convert a number key
    // in place and confuse the next lua_next.
    if (lua_type(L, -1) != LUA_TSTRING) {
      lua_settop(L, top);
      return "terminal.create: unknown field";
    }
    const std::string key = lua_tostring(L, -1);
    if (key != "executable" && key != "args" && key != "cwd" && key != "env" && key != "transport") {
      lua_settop(L, top);
      return "terminal.create: unknown field " + key;
    }
  }
  lua_getfield(L, index, "transport");
  std::string transport = "pty";
  // An absent transport keeps the preset "pty"; any other value must be one of the three names.
  if (!lua_isnil(L, -1) && (!StringAt(L, -1, transport) || (transport != "pty" && transport != "bridge" && transport != "ssh"))) {
    lua_settop(L, top);
    return "transport must be pty, bridge or ssh";
  }
  lua_settop(L, top);
  bridge = transport == "bridge";
  ssh = transport == "ssh";
  // Both bridge and ssh run over pipes; the two flags tell Open which of them is meant.
  request.transport = transport == "pty" ? LaunchRequest::PseudoConsole : LaunchRequest::Pipes;
  request.rows = 24;
  request.cols = 80;
  for (const char* key : {"executable", "cwd"}) {
    lua_getfield(L, index, key);
    std::string& target = std::string(key) == "executable" ? request.executable : request.cwd;
    const bool bad = !lua_isnil(L, -1) && !StringAt(L, -1, target);
    lua_settop(L, top);
    if (bad) return std::string(key) + " must be a string";
  }
  // An absent executable and an empty one are refused alike, whatever the transport.
  if (request.executable.empty()) return "terminal.create: executable required";
  lua_getfield(L, index, "args");
  if (!lua_isnil(L, -1)) {
    const int args = lua_gettop(L);
    if (lua_type(L, args) != LUA_TTABLE) {
      lua_settop(L, top);
      return "args must be an array";
    }
    // Counts the keys and demands that each is a whole number from 1 up, then compares the count
    // with the length. For { [1] = "a", [3] = "c" } the count is 2 but the length can be 1 or 3,
    // so it is refused.
    double count = 0;
    lua_pushnil(L);
    while (lua_next(L, args) != 0) {
      lua_pop(L, 1);
      const double key = lua_type(L, -1) == LUA_TNUMBER ? lua_tonumber(L, -1) : 0;
      if (!std::isfinite(key) || std::floor(key) != key || key < 1) {
        lua_settop(L, top);
        return "args must be a dense array";
      }
      ++count;
    }
    double length = 0;
    if (!ProtectedLengthOf(L, args, length) || length != count) {
      lua_settop(L, top);
      return "args must be a dense array";
    }
    // Reads exactly the counted positions. A hole that got past the length comparison appears here
    // as nil and fails the string check.
    for (int i = 1; i <= static_cast<int>(count); ++i) {
      lua_rawgeti(L, args, i);
      std::string value;
      const bool ok = StringAt(L, -1, value);
      lua_pop(L, 1);
      if (!ok) {
        lua_settop(L, top);
        return "args must contain strings";
      }
      request.args.push_back(std::move(value));
    }
  }
  lua_settop(L, top);
  lua_getfield(L, index, "env");
  if (!lua_isnil(L, -1)) {
    const int env = lua_gettop(L);
    if (lua_type(L, env) != LUA_TTABLE) {
      lua_settop(L, top);
      return "env must be a table";
    }
    lua_pushnil(L);
    while (lua_next(L, env) != 0) {
      std::string key, value;
      // The key at -2 must already be a string for the same reason as above: lua_tostring would
      // otherwise alter it during the traversal. The value alone is popped at the end of a round,
      // leaving the key for lua_next.
      if (lua_type(L, -2) != LUA_TSTRING || !StringAt(L, -1, value)) {
        lua_settop(L, top);
        return "env must map strings to strings";
      }
      key = lua_tostring(L, -2);
      request.env[key] = value;
      lua_pop(L, 1);
    }
  }
  lua_settop(L, top);
  return "";
}

sol::object Status(lua_State* L, const TerminalSession& session) {
  sol::state_view lua(L);
  sol::table status = lua.create_table();
  const int32_t state = session.info.state;
  // Every state other than running and exited is reported as "error".
  status["state"] = state == TerminalSessionInfo::Running ? "running" : state == TerminalSessionInfo::Exited ? "exited" : "error";
  status["code"] = session.info.exit_code;
  status["error"] = session.info.error;
  status["rows"] = session.screen.Rows();
  status["columns"] = session.screen.Columns();
  sol::table d = lua.create_table();
  const ProcessInfo& p = session.process_info;
  d["focused"] = session.focused;
  // The counters become doubles, which hold whole numbers exactly up to 2^53.
  d["input_events"] = static_cast<double>(session.input_events);
  d["terminal_rejected"] = static_cast<double>(session.terminal_rejected);
  d["terminal_pending_bytes"] = static_cast<double>(session.screen.PendingInput().size());
  d["input_accepted_bytes"] = static_cast<double>(p.input_bytes_accepted);
  d["input_written_bytes"] = static_cast<double>(p.input_bytes_written);
  d["pipe_rejected"] = static_cast<double>(p.writes_rejected);
  d["output_read_bytes"] = static_cast<double>(p.output_bytes);
  d["output_fed_bytes"] = static_cast<double>(session.output_fed_bytes);
  d["output_queued_bytes"] = static_cast<double>(p.queued_output_bytes);
  d["last_write_unix_ms"] = static_cast<double>(p.last_input_ms);
  d["last_read_unix_ms"] = static_cast<double>(p.last_output_ms);
  status["diagnostics"] = d;
  if (session.ssh) {
    sol::table ssh = lua.create_table();
    // Copies the flat values; nested objects, arrays and nulls are left out. Sessions that are not
    // ssh have no status.ssh field.
    for (const auto& [key, value] : session.status.items()) {
      if (value.is_string()) ssh[key] = value.get<std::string>();
      else if (value.is_boolean()) ssh[key] = value.get<bool>();
      else if (value.is_number()) ssh[key] = value.get<double>();
    }
    status["ssh"] = ssh;
  }
  return status;
}

// The functions take the handle as their first argument, not the client as self. Each one that
// takes a handle resolves it anew, so a disposed client or a vanished session is noticed at every
// call.
sol::table MakeClient(lua_State* L, ApiContext& context, TerminalService& service, const Client& client) {
  sol::table table = sol::state_view(L).create_table();
  TerminalService* s = &service;
  const DrawContext draw{&service, context.services().fonts, context.services().settings};
  table["instance"] = service.instance();
  table["focus"] = [client, s](sol::this_state st, sol::variadic_args) {
    const uint64_t id = Resolve(st, 1, *client, *s);
    // Merely records the wish; the next draw of that session carries it out. A second call before
    // then replaces the first.
    if (id != 0) client->focus_request = id;
    return id != 0;
  };
  table["create"] = [client, s, draw](sol::this_state st, sol::variadic_args) -> Reply {
    lua_State* L = st;
    if (!client->alive) return Failure(L, "terminal client was disposed");
    LaunchRequest request;
    bool bridge = false, ssh = false;
    const std::string problem = ReadOptions(L, 1, request, bridge, ssh);
    if (!problem.empty()) return Failure(L, problem);
    // The owner comes from the client and never from the script's arguments. The request is moved
    // and is not usable afterwards.
    const TerminalOpenResult opened = s->Open(client->owner, std::move(request), bridge, ssh);
    if (!opened.error.empty()) return Failure(L, opened.error);
    return {MakeHandle(L, opened.id, draw, client), sol::make_object(L, sol::lua_nil)};
  };
  table["list"] = [client, s, draw](sol::this_state st) {
    sol::table list = sol::state_view(st).create_table();
    // A disposed client gets an empty table, so a script can loop over the result without a check.
    if (!client->alive) return list;
    int index = 1;
    for (const TerminalSessionInfo& info : s->List(client->owner)) list[index++] = MakeHandle(st, info.id, draw, client);
    return list;
  };
  table["status"] = [client, s](sol::this_state st, sol::variadic_args) -> sol::object {
    const uint64_t id = Resolve(st, 1, *client, *s);
    // Resolve yields just the id, so the session is fetched again for its data; an unresolved
    // handle answers nil.
    const TerminalSession* session = id != 0 ? s->Find(client->owner, id) : nullptr;
    if (session == nullptr) return sol::make_object(st, sol::lua_nil);
    return Status(st, *session);
  };
  table["control"] = [client, s](sol::this_state st, sol::variadic_args) {
    lua_State* L = st;
    std::string command, payload;
    // Command and payload are checked before the handle, and either failure answers false.
    if (!StringAt(L, 2, command) || !StringAt(L, 3, payload)) return false;
    const uint64_t id = Resolve(L, 1, *client, *s);
    if (id == 0) return false;
    bool sent = false;
    std::string raised;
    try {
      sent = s->Control(client->owner, id, command, payload);
    } catch (const std::exception& e) {
      raised = e.what();
    }
    // Raised after the catch block has ended, because a Lua error may leave by a long jump, which
    // must not cross an active exception handler. The "%s" keeps percent signs in the message from
    // being read as a format.
    if (!raised.empty()) luaL_error(L, "%s", raised.c_str());
    return sent;
  };
  table["write"] = [client, s](sol::this_state st, sol::variadic_args) {
    lua_State* L = st;
    std::string text;
    if (!StringAt(L, 2, text)) return false;
    const uint64_t id = Resolve(L, 1, *client, *s);
    return id != 0 && s->Write(client->owner, id, text);
  };
  table["interrupt"] = [client, s](sol::this_state st, sol::variadic_args) {
    const uint64_t id = Resolve(st, 1, *client, *s);
    return id != 0 && s->Interrupt(client->owner, id);
  };
  table["close"] = [client, s](sol::this_state st, sol::variadic_args) {
    const uint64_t id = Resolve(st, 1, *client, *s);
    return id != 0 && s->Close(client->owner, id);
  };
  // Disposal is tied to the owning plug-in and merely clears alive. Only the dispose function is
  // taken over into the client table.
  sol::table disposable = context.MakeDisposableFor(client->owner, [client] { client->alive = false; });
  table["dispose"] = disposable["dispose"];
  return table;
}

}  // namespace

void InstallTerminal(sol::state_view lua, ApiContext& context, sol::table& drelk) {
  TerminalService* service = context.services().terminals;
  if (service == nullptr) return;
  sol::table table = lua.create_table();
  table["bind"] = [&context, service](sol::this_state state) -> Reply {
    // The owner is copied at bind time and used for all later calls, which may come long after the
    // activation has ended.
    const std::string owner = context.activating_plugin();
    if (owner.empty()) return Failure(state, "terminal.bind must run during plugin activation");
    auto client = std::make_shared<TerminalClient>();
    client->owner = owner;
    return {MakeClient(state, context, *service, client), sol::make_object(state, sol::lua_nil)};
  };
  drelk["terminal"] = table;
}

}  // namespace drelk
