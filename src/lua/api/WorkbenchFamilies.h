#pragma once
// Installers of the activity bar, theme and panel capture families. The panels installer
// calls them while it builds the workbench tables: the theme family first, the activity
// family as its first table, and the capture client's `bind` into its `panels` table.
#include <functional>
#include <string>

#include "script/LuaFwd.h"

namespace drelk {

class ApiContext;
class PanelCapture;

// Makes the panel handle for a registry id: a table with `id` and `dispose` (which removes
// the record), owned by the plug-in being activated.
using PanelHandleMaker = std::function<sol::table(const std::string& id)>;

// drelk.theme: register, list, current, set_current, color. Installed with or without a theme
// service; without one every function gives its empty answer.
void InstallTheme(sol::state_view lua, ApiContext& context, sol::table& drelk);

// drelk.activity: the native add_item, configure and set_badge, then the checking wrapper
// module, run on the global `drelk` (which must already be published). Nothing without a
// panel registry.
void InstallActivity(sol::state_view lua, ApiContext& context, sol::table& drelk, PanelHandleMaker make_handle);

// `bind` of the panels table: the capture client (read with panel_list, panel_open,
// panel_capture and panel_save, and dispose). `capture` is the capture queue; with none, the
// two capture requests answer "unavailable". Nothing without a panel registry.
void InstallPanelCapture(sol::state_view lua, ApiContext& context, sol::table& panels, PanelCapture* capture);

}  // namespace drelk
