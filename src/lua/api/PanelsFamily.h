#pragma once
// Pieces shared by the units of the workbench panels family (ApiPanels, ApiViewsBridge,
// ApiViews): the panel handle, callable checks, the record of which plug-in contributed
// which view, and the embedded views module.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "script/LuaFwd.h"
#include "script/LuaRef.h"

namespace drelk {

class ApiContext;
class PanelRegistry;

// A function, or a table or userdata whose metatable has __call; an empty reference otherwise.
LuaRef CallableRef(const sol::object& value);

// {id, dispose}: dispose removes the record (once), owned by the plug-in being activated.
sol::table MakePanelHandle(ApiContext& context, const std::string& id);

// Which plug-in contributed which view, in the order of their first view. The screenshot
// harness asks it (through the Lua module `view`) for the plug-ins that have a view and for
// their render functions; views that were removed since are skipped.
class ViewBook {
 public:
  void Record(const std::string& owner, const std::string& id);
  // Owners with at least one live view, in the order of their first registration.
  std::vector<std::string> Owners(const PanelRegistry& registry) const;
  // The render functions of the owner's live views, in registration order.
  std::vector<LuaRef> Renders(const PanelRegistry& registry, const std::string& owner) const;

 private:
  std::vector<std::pair<std::string, std::string>> views_;  // (owner, panel id)
};

// The private table of the views module: owner, track, deprecated, register.
sol::table MakeViewsBridge(sol::state_view lua, ApiContext& context, std::shared_ptr<ViewBook> book);
// drelk.overlays with `add`.
sol::table MakeOverlays(sol::state_view lua, ApiContext& context);
// Publishes the book's queries in the Lua registry under kViewShotsKey ({shots, renders}),
// out of the plug-ins' `drelk` table.
void PublishViewShots(sol::state_view lua, ApiContext& context, std::shared_ptr<ViewBook> book);
inline constexpr const char* kViewShotsKey = "drelk.view-shots";

// The text of the views module ("views-api"): returns function(drelk, bridge) -> prepare, finalize.
std::string_view ViewsModuleText();

}  // namespace drelk
