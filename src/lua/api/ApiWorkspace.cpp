// The workspace folder functions of `drelk` and drelk.animator, through which a plug-in keeps
// frames coming while something on screen moves. Animation keys of a plug-in carry its name
// in front, so plug-ins never disturb each other's keys.
#include <cmath>
#include <exception>
#include <limits>
#include <tuple>

#include "base/FrameScheduler.h"
#include "lua/ApiRegistrar.h"
#include "script/Sol.h"
#include "lua/api/ApiInstallers.h"
#include "services/Workspace.h"

namespace drelk {
namespace {

constexpr const char* kNoWorkspace = "Workspace service unavailable";
constexpr int32_t kDefaultHoldMs = 250;

using Outcome = std::tuple<bool, std::string>;

// Runs one change of the folder list; the model's exceptions become its message.
template <typename Change>
Outcome ChangeFolders(ApiContext& context, Change change) {
  Workspace* workspace = context.services().workspace;
  if (workspace == nullptr) return {false, kNoWorkspace};
  std::string message;
  try {
    const bool ok = change(*workspace, message);
    return {ok, message};
  } catch (const std::exception& ex) {
    return {false, ex.what()};
  }
}

int32_t HoldMilliseconds(const sol::object& value) {
  if (value.get_type() != sol::type::number) return kDefaultHoldMs;
  const double ms = value.as<double>();
  if (std::isnan(ms)) return kDefaultHoldMs;
  if (ms < 1) return 0;
  return static_cast<int32_t>(std::min(ms, static_cast<double>(std::numeric_limits<int32_t>::max())));
}

}  // namespace

void InstallWorkspaceFunctions(sol::state_view, ApiContext& context, sol::table& drelk) {
  drelk["workspace"] = [&context]() -> std::string {
    if (Workspace* workspace = context.services().workspace) {
      const std::vector<std::string> folders = workspace->Folders();
      if (!folders.empty()) return folders.front();
    }
    return context.services().app_root;
  };
  drelk["workspace_folders"] = [&context](sol::this_state state) {
    sol::state_view view(state);
    sol::table list = view.create_table();
    Workspace* workspace = context.services().workspace;
    const std::vector<std::string> folders =
        workspace ? workspace->Folders() : std::vector<std::string>{context.services().app_root};
    int index = 0;
    for (const std::string& folder : folders) list[++index] = folder;
    return list;
  };
  drelk["add_workspace_folder"] = [&context](const std::string& path) {
    return ChangeFolders(context, [&](Workspace& w, std::string& message) { return w.AddFolder(path, message); });
  };
  drelk["remove_workspace_folder"] = [&context](const std::string& path) {
    return ChangeFolders(context, [&](Workspace& w, std::string& message) { return w.RemoveFolder(path, &message); });
  };
  drelk["close_workspace"] = [&context]() {
    return ChangeFolders(context, [](Workspace& w, std::string& message) { return w.Close(&message); });
  };

  drelk["animator"] = [&context](sol::this_state state) -> sol::object {
    FrameScheduler* scheduler = context.services().scheduler;
    if (scheduler == nullptr) return sol::make_object(state, sol::lua_nil);
    const std::string owner = context.current_plugin();
    sol::table animator = context.MakeDisposableFor(owner, [scheduler, owner] { scheduler->CancelOwner(owner); });
    animator["set"] = [scheduler, owner](sol::object, const std::string& key, bool active) {
      scheduler->SetContinuous(FrameScheduler::AnimationKey(owner, key), active);
    };
    animator["hold"] = [scheduler, owner](sol::object, const std::string& key, sol::object milliseconds) {
      scheduler->AnimateFor(FrameScheduler::AnimationKey(owner, key), HoldMilliseconds(milliseconds));
    };
    animator["clear"] = [scheduler, owner](sol::object, const std::string& key) {
      scheduler->CancelAnimation(FrameScheduler::AnimationKey(owner, key));
    };
    return animator;
  };
}

}  // namespace drelk
