#pragma once
// The registries that live in Lua (tools, plug-in services) answer a registration with a
// remover function; the host hands scripts a disposable instead, owned by the plug-in being
// activated, so that the remover also runs when that plug-in is disposed.
struct lua_State;

namespace drelk {

class ApiContext;

// Pushes a disposable of the context's current plug-in whose clean-up calls the Lua function
// at `index` of `L` once, protected; an error it raises is logged as a warning with its text.
void PushRemoverDisposable(ApiContext& context, lua_State* L, int index);

}  // namespace drelk
