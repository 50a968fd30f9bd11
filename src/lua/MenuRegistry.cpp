#include "lua/MenuRegistry.h"

#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include <lua.hpp>

#include "base/Logger.h"
#include "lua/ApiRegistrar.h"
#include "lua/CommandRegistry.h"
#include "script/LuaCallbackRunner.h"
#include "script/LuaState.h"
#include "script/Sol.h"
#include "ui/fonts/IconFont.h"

namespace drelk {
namespace {

constexpr const char* kEntryKeys[] = {"menu",    "menu_label", "label",    "command", "callback",
                                      "checked", "enabled",    "shortcut", "children", "icon"};
constexpr const char* kBuiltinMenus[] = {"file", "edit", "view", "plugins", "window", "help", "tray"};
constexpr const char* kChildKeys[] = {"id", "label", "callback", "enabled", "checked"};

template <std::size_t N>
bool OneOf(std::string_view text, const char* const (&list)[N]) {
  for (const char* item : list)
    if (text == item) return true;
  return false;
}

std::string_view StringAt(lua_State* L, int index) {
  std::size_t size = 0;
  const char* text = lua_tolstring(L, index, &size);
  return {text, size};
}

bool HasNonBlank(std::string_view text) {
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return true;
  return false;
}

bool IsCustomMenuId(std::string_view id) {
  if (id.empty()) return false;
  for (unsigned char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// A function, or a table or userdata whose metatable has __call.
bool IsCallable(lua_State* L, int index) {
  const int type = lua_type(L, index);
  if (type == LUA_TFUNCTION) return true;
  if ((type != LUA_TTABLE && type != LUA_TUSERDATA) || !lua_getmetatable(L, index)) return false;
  lua_pushliteral(L, "__call");
  lua_rawget(L, -2);
  const bool callable = !lua_isnil(L, -1);
  lua_pop(L, 2);
  return callable;
}

// The table's length: what its __len metamethod answers when it has one (a plain table's
// # ignores __len in this Lua), else its border. False with the error text when __len
// raised.
bool LengthOf(lua_State* L, int index, double& length, std::string& error) {
  if (index < 0) index = lua_gettop(L) + index + 1;
  if (lua_getmetatable(L, index)) {
    lua_pushliteral(L, "__len");
    lua_rawget(L, -2);
    lua_remove(L, -2);
    if (!lua_isnil(L, -1)) {
      lua_pushvalue(L, index);
      if (lua_pcall(L, 1, 1, 0) != 0) {
        error = LuaErrorText(L, -1);
        lua_pop(L, 1);
        return false;
      }
      length = lua_type(L, -1) == LUA_TNUMBER ? std::floor(lua_tonumber(L, -1)) : 0.0;
      lua_pop(L, 1);
      return true;
    }
    lua_pop(L, 1);
  }
  length = static_cast<double>(lua_objlen(L, index));
  return true;
}

// Every key a whole number from 1 to `length`.
bool IsDense(lua_State* L, int index, double length) {
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    lua_pop(L, 1);
    bool ok = lua_type(L, -1) == LUA_TNUMBER;
    if (ok) {
      const double key = lua_tonumber(L, -1);
      ok = key >= 1 && key <= length && std::floor(key) == key;
    }
    if (!ok) {
      lua_pop(L, 1);
      return false;
    }
  }
  return true;
}

// Calls `fn` protected with no arguments: the first result when it is a boolean, false
// otherwise; a raised error is the warning `label` + ": " + its text, and false.
std::function<bool()> MakePredicate(LuaState& lua, LuaRef fn, std::string label) {
  auto function = std::make_shared<LuaRef>(std::move(fn));
  LuaState* state = &lua;
  return [state, function, label = std::move(label)]() -> bool {
    lua_State* L = state->raw();
    if (!lua_checkstack(L, 2)) return false;
    function->Push(L);
    if (lua_pcall(L, 0, 1, 0) != 0) {
      LogWarn(label + ": " + LuaErrorText(L, -1));
      lua_pop(L, 1);
      return false;
    }
    const bool result = lua_type(L, -1) == LUA_TBOOLEAN && lua_toboolean(L, -1);
    lua_pop(L, 1);
    return result;
  };
}

std::function<bool()> Constant(bool value) {
  return [value] { return value; };
}

std::function<void()> MakeCallbackAction(LuaState& lua, LuaRef fn, std::string label) {
  auto function = std::make_shared<LuaRef>(std::move(fn));
  LuaState* state = &lua;
  return [state, function, label = std::move(label)] { RunLuaCallback(*state, *function, label); };
}

// One entry of `menus`, at the top of the stack, checked and built; a fault is the text.
class EntryReader {
 public:
  EntryReader(ApiContext& context, lua_State* L, std::string prefix,
              const std::unordered_map<std::string, std::string>& acceptedLabels)
      : context_(context), L_(L), prefix_(std::move(prefix)), accepted_(acceptedLabels) {}

  bool Read(PanelMenuItem& item, std::string& fault) {
    const int entry = lua_gettop(L_);
    if (lua_type(L_, entry) != LUA_TTABLE) return Fail(fault, "expected a table");
    lua_pushnil(L_);
    while (lua_next(L_, entry) != 0) {
      lua_pop(L_, 1);
      if (lua_type(L_, -1) != LUA_TSTRING) {
        lua_pop(L_, 1);
        return Fail(fault, "unknown field");
      }
      if (!OneOf(StringAt(L_, -1), kEntryKeys)) {
        std::string key(StringAt(L_, -1));
        lua_pop(L_, 1);
        return Fail(fault, "unknown field " + key);
      }
    }
    const int menu = Field(entry, "menu");
    const int label = Field(entry, "label");
    if (lua_type(L_, menu) != LUA_TSTRING || lua_type(L_, label) != LUA_TSTRING || StringAt(L_, label).empty()) {
      return Fail(fault, "menu and label are required strings");
    }
    item.menu = std::string(StringAt(L_, menu));
    item.label = std::string(StringAt(L_, label));
    const int menuLabel = Field(entry, "menu_label");
    if (OneOf(item.menu, kBuiltinMenus)) {
      if (!lua_isnil(L_, menuLabel)) return Fail(fault, "built-in menus cannot be renamed");
    } else {
      if (!IsCustomMenuId(item.menu) || lua_type(L_, menuLabel) != LUA_TSTRING ||
          !HasNonBlank(StringAt(L_, menuLabel))) {
        return Fail(fault, "custom menu requires a stable identifier and menu_label");
      }
      item.menu_label = std::string(StringAt(L_, menuLabel));
      if (ConflictingLabel(item.menu, item.menu_label)) return Fail(fault, "conflicting menu_label");
    }

    const int command = Field(entry, "command");
    const int callback = Field(entry, "callback");
    const int children = Field(entry, "children");
    const int given = !lua_isnil(L_, command) + !lua_isnil(L_, callback) + !lua_isnil(L_, children);
    CommandRegistry* commands = context_.services().commands;
    bool actionOk = given == 1;
    if (actionOk && !lua_isnil(L_, command)) {
      actionOk = lua_type(L_, command) == LUA_TSTRING && commands && commands->Contains(std::string(StringAt(L_, command)));
    } else if (actionOk && !lua_isnil(L_, callback)) {
      actionOk = lua_type(L_, callback) == LUA_TFUNCTION;
    } else if (actionOk) {
      actionOk = IsCallable(L_, children);
    }
    if (!actionOk) return Fail(fault, "provide one registered command, callback or children provider");

    const int icon = Field(entry, "icon");
    if (!lua_isnil(L_, icon)) {
      if (lua_type(L_, icon) != LUA_TSTRING || StringAt(L_, icon).empty()) {
        return Fail(fault, "icon must be a nonempty icon name");
      }
      item.icon = std::string(StringAt(L_, icon));
      // An icon font that loaded no names cannot vouch for any: like no table at all.
      const IconFont* icons = context_.services().icon_font;
      if (icons && icons->size() > 0 && !icons->Has(item.icon)) return Fail(fault, "unknown icon " + item.icon);
    }
    const int shortcut = Field(entry, "shortcut");
    if (!lua_isnil(L_, shortcut)) {
      if (lua_type(L_, shortcut) != LUA_TSTRING) return Fail(fault, "shortcut must be a string");
      item.shortcut = std::string(StringAt(L_, shortcut));
    }
    LuaState& lua = context_.lua();
    for (const char* key : {"checked", "enabled"}) {
      const int value = Field(entry, key);
      const int type = lua_type(L_, value);
      std::function<bool()> predicate;
      if (type == LUA_TNIL) {
        predicate = Constant(std::string_view(key) == "enabled");
      } else if (type == LUA_TBOOLEAN) {
        predicate = Constant(lua_toboolean(L_, value) != 0);
      } else if (type == LUA_TFUNCTION) {
        predicate = MakePredicate(lua, LuaRef::FromStack(L_, value), prefix_ + key);
      } else {
        return Fail(fault, std::string(key) + " must be boolean or function");
      }
      (std::string_view(key) == "checked" ? item.checked : item.enabled) = std::move(predicate);
    }

    if (!lua_isnil(L_, command)) {
      const std::string id(StringAt(L_, command));
      item.action = [commands, id] { commands->Run(id); };
      item.enabled = [commands, id, inner = std::move(item.enabled)] { return commands->Contains(id) && inner(); };
    } else if (!lua_isnil(L_, callback)) {
      item.action = MakeCallbackAction(lua, LuaRef::FromStack(L_, callback), prefix_ + "callback");
    } else {
      item.children = MakeMenuChildrenProvider(lua, LuaRef::FromStack(L_, children), prefix_);
    }
    item.plugin_id = context_.current_plugin();
    lua_settop(L_, entry);
    return true;
  }

 private:
  // Pushes entry[key] (raw: the keys were checked raw) and answers its stack index.
  int Field(int entry, const char* key) {
    lua_pushstring(L_, key);
    lua_rawget(L_, entry);
    return lua_gettop(L_);
  }

  bool ConflictingLabel(const std::string& menu, const std::string& title) const {
    auto it = accepted_.find(menu);
    if (it != accepted_.end() && it->second != title) return true;
    if (const PanelRegistry* panels = context_.services().panels) {
      for (const auto& [id, existing] : panels->CustomMenus())
        if (id == menu && existing != title) return true;
    }
    return false;
  }

  bool Fail(std::string& fault, const std::string& problem) {
    fault = prefix_ + problem;
    return false;
  }

  ApiContext& context_;
  lua_State* L_;
  std::string prefix_;
  const std::unordered_map<std::string, std::string>& accepted_;
};

std::string ReadMenus(ApiContext& context, lua_State* L, int menus, std::vector<PanelMenuItem>& items) {
  if (lua_isnil(L, menus)) return {};
  if (lua_type(L, menus) != LUA_TTABLE) return "menus: expected an array";
  double length = 0;
  std::string error;
  if (!LengthOf(L, menus, length, error)) return error;
  if (!IsDense(L, menus, length)) return "menus: expected a dense array";
  std::unordered_map<std::string, std::string> acceptedLabels;
  for (double index = 1; index <= length; ++index) {
    const std::string prefix = "menus[" + std::to_string(static_cast<long long>(index)) + "]: ";
    lua_pushnumber(L, index);
    lua_rawget(L, menus);
    PanelMenuItem item;
    std::string fault;
    EntryReader reader(context, L, prefix, acceptedLabels);
    const bool ok = reader.Read(item, fault);
    lua_settop(L, menus);
    if (!ok) return fault;
    if (!item.menu_label.empty()) acceptedLabels.emplace(item.menu, item.menu_label);
    items.push_back(std::move(item));
  }
  return {};
}

// The children array, at the top of the stack, as child records; a fault is the problem.
bool ReadChildren(LuaState& lua, lua_State* L, const std::string& prefix, std::vector<PanelMenuItem>& children,
                  std::string& problem) {
  const int array = lua_gettop(L);
  if (lua_type(L, array) != LUA_TTABLE) {
    problem = "children must return an array";
    return false;
  }
  double length = 0;
  if (!LengthOf(L, array, length, problem)) return false;
  if (length > kMaxMenuChildren) {
    problem = "too many menu children";
    return false;
  }
  if (!IsDense(L, array, length)) {
    problem = "children must be a dense array";
    return false;
  }
  std::unordered_set<std::string> ids;
  for (int index = 1; index <= static_cast<int>(length); ++index) {
    lua_rawgeti(L, array, index);
    const int element = lua_gettop(L);
    if (lua_type(L, element) != LUA_TTABLE) {
      problem = "invalid menu child";
      return false;
    }
    lua_pushnil(L);
    while (lua_next(L, element) != 0) {
      lua_pop(L, 1);
      if (lua_type(L, -1) != LUA_TSTRING || !OneOf(StringAt(L, -1), kChildKeys)) {
        problem = "unknown menu child field";
        return false;
      }
    }
    auto field = [L, element](const char* key) {
      lua_pushstring(L, key);
      lua_rawget(L, element);
      return lua_gettop(L);
    };
    const int id = field("id");
    const int label = field("label");
    const int callback = field("callback");
    const int enabled = field("enabled");
    const int checked = field("checked");
    const bool ok = lua_type(L, id) == LUA_TSTRING && !StringAt(L, id).empty() &&
                    ids.count(std::string(StringAt(L, id))) == 0 && lua_type(L, label) == LUA_TSTRING &&
                    IsCallable(L, callback) && (lua_isnil(L, enabled) || lua_isboolean(L, enabled)) &&
                    (lua_isnil(L, checked) || lua_isboolean(L, checked));
    if (!ok) {
      problem = "invalid menu child fields";
      return false;
    }
    PanelMenuItem child;
    child.id = std::string(StringAt(L, id));
    child.label = std::string(StringAt(L, label));
    child.enabled = Constant(lua_isnil(L, enabled) || lua_toboolean(L, enabled));
    child.checked = Constant(!lua_isnil(L, checked) && lua_toboolean(L, checked));
    child.action = MakeCallbackAction(lua, LuaRef::FromStack(L, callback), prefix + "child callback");
    ids.insert(child.id);
    children.push_back(std::move(child));
    lua_settop(L, array);
  }
  return true;
}

}  // namespace

std::string RegisterPluginMenus(ApiContext& context, const sol::object& menus, const std::string& pluginName) {
  lua_State* L = context.lua().raw();
  if (!lua_checkstack(L, 16)) return "stack overflow (not enough Lua stack space for menus)";
  const int base = lua_gettop(L);
  if (menus.valid()) {
    menus.push(L);
  } else {
    lua_pushnil(L);
  }
  std::vector<PanelMenuItem> items;
  std::string fault = ReadMenus(context, L, base + 1, items);
  lua_settop(L, base);
  if (!fault.empty()) return fault;
  PanelRegistry* panels = context.services().panels;
  if (!panels) return {};
  for (PanelMenuItem& item : items) {
    item.plugin_name = pluginName;
    const std::string id = panels->AddMenuItem(std::move(item));
    context.MakeDisposableFor(context.current_plugin(), [panels, id] { panels->RemoveMenuItem(id); });
  }
  return {};
}

std::function<std::vector<PanelMenuItem>()> MakeMenuChildrenProvider(LuaState& lua, LuaRef fn, std::string prefix) {
  auto function = std::make_shared<LuaRef>(std::move(fn));
  auto reported = std::make_shared<bool>(false);
  LuaState* state = &lua;
  return [state, function, reported, prefix = std::move(prefix)]() -> std::vector<PanelMenuItem> {
    std::vector<PanelMenuItem> children;
    std::string problem;
    lua_State* L = state->raw();
    if (!lua_checkstack(L, 16)) {
      problem = "stack overflow (not enough Lua stack space for menu children)";
    } else {
      const int base = lua_gettop(L);
      function->Push(L);
      if (lua_pcall(L, 0, 1, 0) != 0) {
        problem = LuaErrorText(L, -1);
      } else if (!ReadChildren(*state, L, prefix, children, problem)) {
        children.clear();
      }
      lua_settop(L, base);
    }
    if (!problem.empty() && !*reported) {
      *reported = true;
      LogWarn(prefix + problem);
    }
    return children;
  };
}

}  // namespace drelk
