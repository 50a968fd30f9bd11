// drelk.notifications: any script reads and manages the host's notification list; a plug-in
// posts through a client bound during its activation, which ties every action callback to
// the plug-in so that nothing of it is called once it is gone. No function here raises for a
// bad argument: refusals come back as false, or nil and a message.
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>

#include <lua.hpp>

#include "base/FrameScheduler.h"
#include "lua/ApiRegistrar.h"
#include "script/LuaCallbackRunner.h"
#include "script/LuaState.h"
#include "script/Sol.h"
#include "lua/api/ApiInstallers.h"
#include "lua/api/LuaArgs.h"
#include "services/Notifications.h"

namespace drelk {
namespace {

using lua_args::StringAt;
using lua_args::IsCallable;

constexpr std::size_t kMaxMessageBytes = 32768;
constexpr std::size_t kMaxLabelBytes = 256;
constexpr std::size_t kMaxIdDigits = 16;
constexpr double kMaxDurationSeconds = 3600;
constexpr double kMaxActions = 8;

const char* const kBindOutside = "notifications.bind must run during plugin activation";
const char* const kNeedsTable = "Notification client requires a message table.";
const char* const kUnknownField = "Unknown notification field.";
const char* const kBadMessage = "Notification message is required and limited to 32 KiB.";
const char* const kBadDetail = "Invalid notification detail.";
const char* const kSeverityType = "Invalid notification severity.";
const char* const kSeverityValue = "Notification severity must be info, warning or error.";
const char* const kDurationType = "Invalid notification duration.";
const char* const kDurationRange = "Notification duration must be between 0 and 3600 seconds.";
const char* const kTooManyActions = "Notifications support at most eight actions.";
const char* const kBadActionRow = "Invalid notification action.";
const char* const kBadAction = "Notification actions require a label and on_click function.";

struct FamilyState {
  Notifications* notifications = nullptr;
  FrameScheduler* scheduler = nullptr;
  LuaState* lua = nullptr;
  uint64_t clients = 0;  // run-wide: every successful bind of any plug-in takes the next number
};

struct ClientState {
  std::string key;
  bool live = true;
};

void Redraw(const FamilyState& family) {
  if (family.scheduler) family.scheduler->RequestRedraw();
}

// The id argument as text: a string as it is, a number as its decimal text, anything else
// empty. Then 1 to 16 decimal digits, or 0, which matches nothing because ids start at 1.
uint64_t ParseNotificationId(const sol::object& value) {
  std::string text;
  if (value.get_type() == sol::type::string) {
    text = value.as<std::string>();
  } else if (value.get_type() == sol::type::number) {
    lua_State* L = value.lua_state();
    value.push(L);
    std::size_t size = 0;
    const char* chars = lua_tolstring(L, -1, &size);  // converts the pushed copy only
    text.assign(chars, size);
    lua_pop(L, 1);
  }
  if (text.empty() || text.size() > kMaxIdDigits) return 0;
  uint64_t id = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    id = id * 10 + static_cast<uint64_t>(c - '0');
  }
  return id;
}

// The action index: a number, or a string Lua reads as one; anything else 0.
double ReadIndex(const sol::object& value) {
  if (value.get_type() != sol::type::number && value.get_type() != sol::type::string) return 0;
  lua_State* L = value.lua_state();
  value.push(L);
  const double index = lua_isnumber(L, -1) ? lua_tonumber(L, -1) : 0;
  lua_pop(L, 1);
  return index;
}

bool IsTableLike(lua_State* L, int index) {
  const int type = lua_type(L, index);
  return type == LUA_TTABLE || type == LUA_TUSERDATA;
}

// The field `name` of the table at `index`, read raw like the traversal that vetted the keys.
void RawField(lua_State* L, int index, const char* name) {
  lua_pushstring(L, name);
  lua_rawget(L, index);
}

// The action rows of the `actions` value on top of the stack; leaves the stack as it was.
std::string ReadActions(lua_State* L, const std::shared_ptr<ClientState>& client, LuaState& lua,
                        std::vector<NotificationAction>& actions) {
  const int list = lua_gettop(L);
  double length = 0;
  if (!IsTableLike(L, list) || !lua_args::ProtectedLengthOf(L, list, length) || !(length <= kMaxActions))
    return kTooManyActions;
  const int count = static_cast<int>(std::floor(length));
  for (int i = 1; i <= count; ++i) {
    // Read under protection: a raising __index, or a row that cannot be indexed, is a bad
    // row or a bad action here and never an error raised at the plug-in.
    lua_args::ProtectedGetIndex(L, list, i);
    const int row = lua_gettop(L);
    if (!IsTableLike(L, row)) {
      lua_settop(L, list);
      return kBadActionRow;
    }
    lua_args::ProtectedGetField(L, row, "label");
    lua_args::ProtectedGetField(L, row, "on_click");
    NotificationAction action;
    if (!StringAt(L, -2, action.label) || action.label.empty() || action.label.size() > kMaxLabelBytes ||
        !IsCallable(L, -1)) {
      lua_settop(L, list);
      return kBadAction;
    }
    // The callback asks the client each time: once the client is gone nothing of the
    // plug-in runs, even from a copy Notifications::Act made before the release.
    std::function<bool()> callback = [client, fn = LuaRef::FromStack(L, -1), state = &lua] {
      if (!client->live) return false;
      return RunLuaCallback(*state, fn, "notification:action");
    };
    action.onClick = std::move(callback);
    actions.push_back(std::move(action));
    lua_settop(L, list);
  }
  return {};
}

// Checks the message table at `index` in the documented order and fills the record.
std::string ReadMessage(lua_State* L, int index, const std::shared_ptr<ClientState>& client, LuaState& lua,
                        Notification& record, double& duration) {
  if (!client->live || lua_type(L, index) != LUA_TTABLE) return kNeedsTable;
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    std::string key;
    const bool known = StringAt(L, -2, key) && (key == "message" || key == "detail" || key == "severity" ||
                                                key == "actions" || key == "duration");
    lua_pop(L, 1);
    if (!known) {
      lua_pop(L, 1);
      return kUnknownField;
    }
  }
  const int top = lua_gettop(L);
  record.owner = client->key;
  record.severity = "info";
  record.showing = true;

  RawField(L, index, "message");
  const bool message = StringAt(L, -1, record.message);
  lua_settop(L, top);
  if (!message || record.message.empty() || record.message.size() > kMaxMessageBytes) return kBadMessage;

  RawField(L, index, "detail");
  if (!lua_isnil(L, -1) && (!StringAt(L, -1, record.detail) || record.detail.size() > kMaxMessageBytes)) {
    lua_settop(L, top);
    return kBadDetail;
  }
  lua_settop(L, top);

  RawField(L, index, "severity");
  if (!lua_isnil(L, -1) && !StringAt(L, -1, record.severity)) {
    lua_settop(L, top);
    return kSeverityType;
  }
  lua_settop(L, top);
  if (record.severity != "info" && record.severity != "warning" && record.severity != "error") return kSeverityValue;

  duration = record.severity == "error" ? 0 : 10;
  RawField(L, index, "duration");
  if (!lua_isnil(L, -1)) {
    if (lua_type(L, -1) != LUA_TNUMBER) {
      lua_settop(L, top);
      return kDurationType;
    }
    duration = lua_tonumber(L, -1);
  }
  lua_settop(L, top);
  if (!std::isfinite(duration) || duration < 0 || duration > kMaxDurationSeconds) return kDurationRange;

  RawField(L, index, "actions");
  std::string error;
  if (!lua_isnil(L, -1)) error = ReadActions(L, client, lua, record.actions);
  lua_settop(L, top);
  return error;
}

using Reply = std::tuple<sol::object, sol::object>;

Reply Failure(sol::this_state state, const std::string& message) {
  return {sol::make_object(state, sol::lua_nil), sol::make_object(state, message)};
}

sol::object Bind(sol::this_state state, ApiContext& context, const std::shared_ptr<FamilyState>& family,
                 std::string& error) {
  const std::string owner = context.current_plugin();
  if (owner.empty()) {
    error = kBindOutside;
    return sol::make_object(state, sol::lua_nil);
  }
  auto client = std::make_shared<ClientState>();
  client->key = owner + ":" + std::to_string(++family->clients);
  sol::table table = context.MakeDisposableFor(owner, [client, family] {
    client->live = false;
    family->notifications->ReleaseOwner(client->key);
    Redraw(*family);
  });
  table["show"] = std::function<Reply(sol::this_state, sol::variadic_args)>(
      [client, family](sol::this_state state, sol::variadic_args args) -> Reply {
        lua_State* L = state;
        if (!lua_checkstack(L, 8)) return Failure(state, "stack overflow (not enough Lua stack space)");
        const int top = lua_gettop(L);
        if (args.size() == 0) lua_pushnil(L);
        const int index = args.size() == 0 ? lua_gettop(L) : args.stack_index();
        Notification record;
        double duration = 0;
        std::string error = ReadMessage(L, index, client, *family->lua, record, duration);
        lua_settop(L, top);
        if (!error.empty()) return Failure(state, error);
        const uint64_t id = family->notifications->Show(std::move(record), duration);
        Redraw(*family);
        return {sol::make_object(state, std::to_string(id)), sol::make_object(state, sol::lua_nil)};
      });
  return table;
}

}  // namespace

void InstallNotifications(sol::state_view lua, ApiContext& context, sol::table& drelk) {
  if (context.services().notifications == nullptr) return;
  auto family = std::make_shared<FamilyState>();
  family->notifications = context.services().notifications;
  family->scheduler = context.services().scheduler;
  family->lua = context.services().lua;

  sol::table table = lua.create_table();
  table["bind"] = std::function<Reply(sol::this_state)>([&context, family](sol::this_state state) -> Reply {
    std::string error;
    sol::object client = Bind(state, context, family, error);
    if (!error.empty()) return Failure(state, error);
    return {client, sol::make_object(state, sol::lua_nil)};
  });
  table["list"] = std::function<sol::object(sol::this_state, sol::variadic_args)>(
      [family](sol::this_state state, sol::variadic_args args) {
        const bool includeAll = args.size() > 0 && args[0].get_type() == sol::type::boolean && args[0].as<bool>();
        return JsonToLua(state, family->notifications->List(includeAll));
      });
  table["count"] = std::function<double(sol::variadic_args)>([family](sol::variadic_args) {
    return static_cast<double>(family->notifications->Count());
  });
  table["dismiss"] = std::function<bool(sol::variadic_args)>([family](sol::variadic_args args) {
    const uint64_t id = args.size() > 0 ? ParseNotificationId(args[0]) : 0;
    const bool removed = family->notifications->Dismiss(id);
    Redraw(*family);
    return removed;
  });
  table["act"] = std::function<bool(sol::variadic_args)>([family](sol::variadic_args args) {
    const double index = args.size() > 1 ? ReadIndex(args[1]) : 0;
    if (!std::isfinite(index) || std::floor(index) != index || index < 1 || index > kMaxActions) return false;
    const uint64_t id = args.size() > 0 ? ParseNotificationId(args[0]) : 0;
    const bool result = family->notifications->Act(id, static_cast<std::size_t>(index));
    Redraw(*family);
    return result;
  });
  table["hide"] = std::function<void(sol::variadic_args)>([family](sol::variadic_args) {
    family->notifications->Hide();
    Redraw(*family);
  });
  table["clear"] = std::function<void(sol::variadic_args)>([family](sol::variadic_args) {
    family->notifications->Clear();
    Redraw(*family);
  });
  drelk["notifications"] = table;
}

}  // namespace drelk
