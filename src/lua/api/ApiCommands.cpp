// drelk.commands: plug-in commands in the host's command registry.
#include "base/Logger.h"
#include "lua/ApiRegistrar.h"
#include "lua/CommandRegistry.h"
#include "script/Sol.h"
#include "lua/api/ApiInstallers.h"

namespace drelk {
namespace {

// Plug-in commands travel from a Lua spec table into the host's registry, and come back out by id
// or as a list. Registering reads its text fields so that anything but a string becomes an empty
// one: the number 42 as id counts as missing. On success the plug-in gets a disposable that
// unregisters the id; on refusal it gets nil. The registry is taken from the context inside each
// call, not at install time.
std::string TextField(const sol::table& spec, const char* name) {
  sol::object value = spec[name];
  return value.get_type() == sol::type::string ? value.as<std::string>() : std::string();
}

}  // namespace

void InstallCommands(sol::state_view lua, ApiContext& context, sol::table& drelk) {
  sol::table commands = lua.create_table();
  commands["register"] = [&context](sol::this_state state, sol::table spec) -> sol::object {
    const std::string id = TextField(spec, "id");
    const std::string title = TextField(spec, "title");
    sol::object callback = spec["callback"];
    sol::object shortcut = spec["shortcut"];
    // An absent shortcut is an invalid object and passes; a present value of another type is
    // refused, the one refusal that is logged here.
    if (shortcut.valid() && shortcut.get_type() != sol::type::string) {
      LogWarn("command register rejected: shortcut must be a string");
      return sol::make_object(state, sol::lua_nil);
    }
    if (id.empty() || callback.get_type() != sol::type::function) return sol::make_object(state, sol::lua_nil);
    CommandRegistry* registry = context.services().commands;
    const std::string shortcutText = shortcut.valid() ? shortcut.as<std::string>() : std::string();
    // The title is not checked, so an empty one reaches the registry.
    if (!registry->Register(id, title, ToLuaRef(callback), context.current_plugin(), shortcutText)) {
      return sol::make_object(state, sol::lua_nil);
    }
    return context.MakeDisposable([registry, id] { registry->Unregister(id); });
  };
  commands["execute"] = [&context](const std::string& id) { return context.services().commands->Run(id); };
  commands["list"] = [&context](sol::this_state state) {
    sol::state_view view(state);
    sol::table list = view.create_table();
    int index = 0;
    for (const CommandInfo& info : context.services().commands->List()) {
      sol::table entry = view.create_table_with("id", info.id, "title", info.title, "owner", info.owner);
      list[++index] = entry;
    }
    return list;
  };
  drelk["commands"] = commands;
}

}  // namespace drelk
