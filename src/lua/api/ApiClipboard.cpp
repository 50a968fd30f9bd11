// drelk.clipboard: forwards to the delivered module clipboard.system, which reaches the
// window system's clipboard through the host binding "clipboard.native".
#include <GLFW/glfw3.h>

#include "lua/ApiRegistrar.h"
#include "script/LuaState.h"
#include "script/Sol.h"
#include "lua/api/ApiInstallers.h"

namespace drelk {
namespace {

constexpr std::string_view kClipboardForwarder = R"lua(
local require = require
local function forward(name)
  return function(...)
    return require('clipboard.system')[name](...)
  end
end
return { get = forward('get'), set = forward('set') }
)lua";

}  // namespace

void InstallClipboard(sol::state_view lua, ApiContext& context, sol::table& drelk) {
  GLFWwindow* window = context.services().window;
  lua["package"]["preload"]["clipboard.native"] = [window](sol::this_state state) {
    sol::state_view view(state);
    sol::table native = view.create_table();
    // Without a window (tests, no display) there is no clipboard: nothing to read, nothing set.
    native["get_text"] = [window]() -> std::string {
      if (window == nullptr) return {};
      const char* text = glfwGetClipboardString(window);
      return text ? std::string(text) : std::string();
    };
    native["set_text"] = [window](const std::string& text) {
      if (window == nullptr) return false;
      glfwSetClipboardString(window, text.c_str());
      return true;
    };
    return native;
  };

  // A failure leaves the field unset without a log line, as the module is optional.
  lua_State* L = lua.lua_state();
  int top = lua_gettop(L);
  if (luaL_loadbuffer(L, kClipboardForwarder.data(), kClipboardForwarder.size(), "") == 0 &&
      ProtectedCallWithTraceback(L, 0, 1) == 0) {
    drelk["clipboard"] = sol::stack::get<sol::object>(L, -1);
  }
  lua_settop(L, top);
}

}  // namespace drelk
