/*
 * Ties a Lua remover function to a disposable: a shared reference holds the function until
 * clean-up calls it.
 */
#include "lua/RemoverDisposable.h"

#include <memory>

#include <lua.hpp>

#include "base/Logger.h"
#include "lua/ApiRegistrar.h"
#include "script/LuaState.h"
#include "script/Sol.h"

namespace drelk {

void PushRemoverDisposable(ApiContext& context, lua_State* L, int index) {
  auto remover = std::make_shared<LuaRef>(LuaRef::FromStack(L, index));
  LuaState* lua = &context.lua();
  sol::table handle = context.MakeDisposable([lua, remover] {
    // Clean-up may come long after `L`, possibly a finished coroutine, so the state's own stack is
    // used.
    lua_State* main = lua->raw();
    if (!lua_checkstack(main, 2)) {
      LogWarn("stack overflow (not enough Lua stack space for a remover)");
      return;
    }
    remover->Push(main);
    if (lua_pcall(main, 0, 0, 0) != 0) {
      LogWarn(LuaErrorText(main, -1));
      lua_pop(main, 1);
    }
    // Releases the function even after it raised an error.
    remover->Reset();
  });
  handle.push(L);
}

}  // namespace drelk
