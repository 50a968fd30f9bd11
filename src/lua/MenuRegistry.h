#pragma once
// The menu entries a plug-in declares in the `menus` field of its module: checked strictly,
// turned into PanelRegistry::MenuItem records whose closures the menu drawers call, and
// added to the panel registry all or nothing, each removed again when the plug-in is
// disposed. Main thread only.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "script/LuaFwd.h"
#include "script/LuaRef.h"
#include "ui/workbench/PanelRegistry.h"

namespace drelk {

class ApiContext;
class LuaState;

// The RegisterMenus hook: `menus` is the plug-in's `menus` value (absent or nil adds
// nothing), `pluginName` its display name. Entries are owned by the context's current
// plug-in. Empty on success, else the first fault ("menus[<i>]: ..."), and then nothing is
// added. Never raises.
std::string RegisterPluginMenus(ApiContext& context, const sol::object& menus, const std::string& pluginName);

// The provider of a submenu declared with `children`: calls `fn` every time, checks the
// array it returns (at most kMaxMenuChildren elements) and builds one child record per
// element. A problem gives an empty list and, the first time only over the provider's life
// (shared by its copies), the warning `prefix` + the problem.
constexpr int kMaxMenuChildren = 128;
std::function<std::vector<PanelMenuItem>()> MakeMenuChildrenProvider(LuaState& lua, LuaRef fn, std::string prefix);

}  // namespace drelk
