/*
 * Turns the host's services into the Lua API and carries plug-ins through registration, activation
 * and disposal. While BeginPlugin has a name set, MakeDisposable files clean-ups under it, and
 * DisposePlugin later runs that list. ApplyContributes and CompleteActivation call Lua functions
 * that SetContributionHooks must have stored first. Lua failures in these calls and in
 * RegisterDeferred come back as text, with the empty string meaning success.
 */
#include "lua/ApiRegistrar.h"

#include <exception>

#include "base/Logger.h"
#include "base/Trace.h"
#include "script/LuaState.h"
#include "lua/MenuRegistry.h"
#include "script/Sol.h"
#include "lua/api/ApiInstallers.h"
#include "services/ControlDispatcher.h"
#include "lua/api/WorkbenchFamilies.h"

namespace drelk {
namespace {

// Stops a clean-up that registers a new one each time it runs from looping forever. What the last
// pass registers stays listed.
constexpr int kMaxCleanupPasses = 16;

// Shared by the Lua table's dispose function and the owner's clean-up list, so whichever comes
// first sets the flag for both.
struct DisposableRecord {
  bool disposed = false;
  ApiContext::Cleanup cleanup;
};

void RunOnce(DisposableRecord& record) {
  if (record.disposed) return;
  // Set before the clean-up runs, so a clean-up that disposes its own table returns at once. One
  // that throws is not tried again.
  record.disposed = true;
  // Released after it ran, so that what it holds (a subscription, a reference) goes now.
  ApiContext::Cleanup cleanup = std::move(record.cleanup);
  // A moved-from std::function has an unspecified state, so it is emptied explicitly.
  record.cleanup = nullptr;
  if (cleanup) cleanup();
}

// The error text of a failed protected call on top of the stack ("Unknown exception" when
// it has none), popped.
std::string PopErrorText(lua_State* L) {
  std::string text = LuaErrorText(L, -1);
  lua_pop(L, 1);
  return text;
}

// (module, name, activation): module.register(name, activation), inside the protected call
// so that a module that is not a table fails like a failing register.
int CallDeferredRegister(lua_State* L) {
  // The stack goes from (module, name, activation) to (module, name, activation, register), then
  // the replace puts register in slot 1. That leaves a function with two arguments, as lua_call
  // expects.
  lua_getfield(L, 1, "register");
  lua_replace(L, 1);
  lua_call(L, 2, 0);
  return 0;
}

}  // namespace

ApiContext::ApiContext(RegistrarServices services) : services_(std::move(services)) {
  // Written as a negation so that NaN is replaced too, along with zero and negative values.
  if (!(services_.content_scale > 0)) services_.content_scale = 1.0f;
}

ApiContext::~ApiContext() = default;

sol::table ApiContext::MakeDisposableFor(const std::string& owner, Cleanup cleanup) {
  auto record = std::make_shared<DisposableRecord>();
  record->cleanup = std::move(cleanup);
  // Without an owner only the Lua table holds the record. If that table is collected undisposed,
  // the clean-up is dropped without running.
  if (!owner.empty()) cleanups_[owner].push_back([record] { RunOnce(*record); });
  sol::state_view lua = services_.lua->view();
  sol::table table = lua.create_table();
  // Accepts and ignores arguments, so both t.dispose() and t:dispose() work.
  table["dispose"] = std::function<void(sol::variadic_args)>([record](sol::variadic_args) { RunOnce(*record); });
  return table;
}

// The owner is fixed now, by the plug-in current at creation, not by the one current when dispose
// is called.
sol::table ApiContext::MakeDisposable(Cleanup cleanup) { return MakeDisposableFor(current_plugin_, std::move(cleanup)); }

void ApiContext::RunCleanups(const std::string& name) {
  for (int pass = 0; pass < kMaxCleanupPasses; ++pass) {
    auto it = cleanups_.find(name);
    if (it == cleanups_.end()) return;
    // The list is moved out and erased before anything runs, since a clean-up may register another
    // under the same name and would otherwise grow the vector being walked. If A registers B while
    // it runs, pass 0 runs A, pass 1 runs B and pass 2 finds no entry and returns.
    std::vector<Cleanup> list = std::move(it->second);
    cleanups_.erase(it);
    for (Cleanup& cleanup : list) {
      try {
        cleanup();
      } catch (const std::exception& ex) {
        LogError("plugin cleanup failed [" + name + "]: " + ex.what());
      } catch (...) {
        LogError("plugin cleanup failed [" + name + "]: Unknown exception");
      }
    }
  }
}

// Returns copies of the names because DisposeAll erases map entries while it walks them.
std::vector<std::string> ApiContext::NamesWithCleanups() const {
  std::vector<std::string> names;
  for (const auto& [name, list] : cleanups_) {
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

ApiRegistrar::ApiRegistrar(RegistrarServices services) : ApiContext(std::move(services)) {}

// The clean-ups are dropped without running: the plug-ins were deactivated before.
ApiRegistrar::~ApiRegistrar() {
  // The dispatcher outlives this Lua API: a later network call must find no handler rather
  // than references into a state that is gone.
  if (services_.control) services_.control->SetInterfaceHandler(nullptr);
}

// This is one name, not a stack: EndPlugin clears it instead of restoring an outer one, so Begin
// and End pairs must not be nested.
void ApiRegistrar::BeginPlugin(const std::string& name) { current_plugin_ = name; }

void ApiRegistrar::EndPlugin() { current_plugin_.clear(); }

// Kept apart from the current plug-in, so either name can be set without the other. It does not
// nest either.
void ApiRegistrar::BeginActivation(const std::string& name) { activating_plugin_ = name; }

void ApiRegistrar::EndActivation() { activating_plugin_.clear(); }

std::string ApiRegistrar::RegisterMenus(const sol::object& menus, const std::string& displayName) {
  return RegisterPluginMenus(*this, menus, displayName);
}

std::string ApiRegistrar::ApplyContributes(const sol::object& contributes) {
  // An unset hook counts as success, not as an error.
  if (!contributes_handler_.valid()) return {};
  lua_State* L = services_.lua->raw();
  contributes_handler_.Push(L);
  contributes.push(L);
  // The error text as raised: it becomes the plug-in's activation error.
  if (lua_pcall(L, 1, 0, 0) != 0) return PopErrorText(L);
  return {};
}

std::string ApiRegistrar::CompleteActivation() {
  if (!activated_handler_.valid()) return {};
  lua_State* L = services_.lua->raw();
  activated_handler_.Push(L);
  if (lua_pcall(L, 0, 0, 0) != 0) return PopErrorText(L);
  return {};
}

void ApiRegistrar::SetContributionHooks(LuaRef prepare, LuaRef finalize) {
  contributes_handler_ = std::move(prepare);
  activated_handler_ = std::move(finalize);
}

std::string ApiRegistrar::RegisterDeferred(const std::string& name, const sol::object& activation) {
  lua_State* L = services_.lua->raw();
  // Room for the four values stacked at the peak below: function, module, name and activation.
  // Nothing has been pushed yet, so this return leaves the stack as it was.
  if (!lua_checkstack(L, 4)) return "stack overflow (not enough Lua stack space for a call)";
  static constexpr std::string_view kLoader = "return require('deferred')";
  // Loading only compiles the chunk; the require runs inside the protected call. Either failure
  // leaves one error value, which PopErrorText removes, while success leaves the module.
  if (luaL_loadbuffer(L, kLoader.data(), kLoader.size(), "") != 0 || ProtectedCallWithTraceback(L, 0, 1) != 0) {
    return PopErrorText(L);
  }
  // The module stays on the stack as the first argument of the protected call.
  lua_pushcfunction(L, &CallDeferredRegister);
  // Moves the function beneath the module, giving (function, module). Name and activation then
  // follow as arguments two and three.
  lua_insert(L, -2);
  lua_pushlstring(L, name.data(), name.size());
  activation.push(L);
  if (ProtectedCallWithTraceback(L, 3, 0) != 0) return PopErrorText(L);
  return {};
}

void ApiRegistrar::DisposeAll() {
  // Clean-ups that one plug-in's disposal files under a name not in this list are not run by this
  // loop.
  for (const std::string& name : NamesWithCleanups()) DisposePlugin(name);
}

void ApiRegistrar::DisposePlugin(const std::string& name) { RunCleanups(name); }

void ApiRegistrar::Install() {
  TraceCheckpoint("ApiRegistrar::Install entered");
  sol::state_view lua = services_.lua->view();
  lua_State* L = lua.lua_state();
  TraceLuaNamespace(L, "registrar global before install");

  sol::table drelk = lua.create_table();
  // The table has no global name until it is published below, so the traces before that get its
  // registry reference instead.
  const int root = drelk.registry_index();
  InstallWindows(*this, drelk);
  InstallNative(*this, drelk);
  InstallTools(lua, *this, drelk);
  InstallPluginServices(lua, *this, drelk);
  InstallWindowFunctions(lua, *this, drelk);
  InstallCrypto(lua, *this, drelk);
  InstallScreens(lua, *this, drelk);
  // Checkpoints of the network and storage families' places in the sequence.
  TraceLuaNamespace(L, "before InstallGit", root);
  InstallGit(lua, *this, drelk);
  TraceLuaNamespace(L, "after InstallGit; calling InstallHttp", root);
  InstallHttp(lua, *this, drelk);
  InstallWebSocket(lua, *this, drelk);
  TraceLuaNamespace(L, "InstallHttp returned to registrar", root);
  InstallLmdb(lua, *this, drelk);
  TraceLuaNamespace(L, "after InstallLmdb", root);
  InstallImages(lua, *this, drelk);
  InstallBrowser(lua, *this, drelk);
  InstallAppFunctions(lua, *this, drelk);
  InstallWorkspaceFunctions(lua, *this, drelk);
  InstallLog(lua, *this, drelk);
  if (services_.events) InstallEvents(lua, *this, drelk);
  if (services_.settings) InstallSettings(lua, *this, drelk);
  InstallLocale(lua, *this, drelk);
  if (services_.commands) InstallCommands(lua, *this, drelk);
  InstallPlugins(lua, *this, drelk);
  InstallClipboard(lua, *this, drelk);
  InstallControl(lua, *this, drelk);

  // Lua tables are shared by reference, so what the installers below add also appears in the
  // global. An exception from an installer above leaves the global as it was; one from below
  // leaves it published but incomplete.
  lua["drelk"] = drelk;
  TraceLuaNamespace(L, "global drelk published");
  InstallTheme(lua, *this, drelk);
  TraceLuaNamespace(L, "after InstallTheme");
  InstallPanels(lua, *this, drelk);
  TraceLuaNamespace(L, "after InstallPanels");
  if (services_.editor) InstallEditor(lua, *this, drelk);
  TraceLuaNamespace(L, "after InstallEditor");
  if (services_.editor) InstallFiles(lua, *this, drelk);
  TraceLuaNamespace(L, "after InstallFiles");
  if (services_.notifications) InstallNotifications(lua, *this, drelk);
  TraceLuaNamespace(L, "after InstallNotifications");
  if (services_.processes) InstallProcess(lua, *this, drelk);
  TraceLuaNamespace(L, "after optional InstallProcess");
  InstallUi(lua, services_.icon_font, services_.textures, services_.fonts, services_.scheduler, services_.languages,
            services_.theme);
  TraceLuaNamespace(L, "after InstallUi");
  if (services_.terminals) InstallTerminal(lua, *this, drelk);
  TraceLuaNamespace(L, "after optional InstallTerminal");
  InstallConsole(lua, *this, drelk);
  InstallFileSystem(lua);
  InstallJson(lua, *this);
  TraceLuaNamespace(L, "ApiRegistrar::Install complete");
}

}  // namespace drelk
