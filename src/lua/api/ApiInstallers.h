#pragma once
// The family installers that ApiRegistrar::Install calls. Each only binds: the behaviour
// lives in the services the families call. `drelk` is the table being built (published as
// the global `drelk` half-way through Install).
#include "script/LuaFwd.h"

namespace drelk {

class ApiContext;
class ApiRegistrar;
class FrameScheduler;
class IconFont;
class LanguageRegistry;
class TextureCache;
class ThemeService;
struct FontManager;

// tools.list / get / validate / call / register over the chunk "plugin-tools".
void InstallTools(sol::state_view lua, ApiContext& context, sol::table& drelk);
// services.available / list / provide / use / on over the chunk "plugin-services"; watchers
// run as their plug-in through the registrar.
void InstallPluginServices(sol::state_view lua, ApiRegistrar& registrar, sol::table& drelk);
// window.icon_color / set_icon_color, user_config_directory.
void InstallWindowFunctions(sol::state_view lua, ApiContext& context, sol::table& drelk);
// git.backend / bind / helper: plug-in clients that run built-in Git requests on worker tasks.
void InstallGit(sol::state_view lua, ApiRegistrar& registrar, sol::table& drelk);
// crypto.random_hex / pbkdf2_sha256 / equal / sha256.
void InstallCrypto(sol::state_view lua, ApiContext& context, sol::table& drelk);
// screens.register.
void InstallScreens(sol::state_view lua, ApiContext& context, sol::table& drelk);
// version, platform, open_workspace, runtime_mode, workspace_storage, now, quit, restart,
// executable_path, startup_directory, request_frame.
void InstallAppFunctions(sol::state_view lua, ApiContext& context, sol::table& drelk);
// workspace, workspace_folders, add_workspace_folder, remove_workspace_folder,
// close_workspace, animator.
void InstallWorkspaceFunctions(sol::state_view lua, ApiContext& context, sol::table& drelk);
// settings.font_families / font_defaults / get / set / get_all / paths / get_layer / update /
// reload; only with a settings store.
void InstallSettings(sol::state_view lua, ApiContext& context, sol::table& drelk);
// use, and plugins.status / loading / request_activation / reload / user_directory /
// set_enabled; hands the settings store to the plug-in manager.
void InstallPlugins(sol::state_view lua, ApiContext& context, sol::table& drelk);
// log.trace / debug / info / warn / error over the module log_format.
void InstallLog(sol::state_view lua, ApiContext& context, sol::table& drelk);
// events.on / once / emit.
void InstallEvents(sol::state_view lua, ApiContext& context, sol::table& drelk);
// locale, system_locale.
void InstallLocale(sol::state_view lua, ApiContext& context, sol::table& drelk);
// commands.register / execute / list.
void InstallCommands(sol::state_view lua, ApiContext& context, sol::table& drelk);
// clipboard.get / set over the module clipboard.system (and its host binding).
void InstallClipboard(sol::state_view lua, ApiContext& context, sol::table& drelk);
// The workbench tables: activity, sidebar, right, bottom, panels, statusbar, editor.open_view,
// overlays, views and capture, and the registrar's contribution hooks; only with a panel
// registry.
void InstallPanels(sol::state_view lua, ApiRegistrar& registrar, sol::table& drelk);
// The editor functions of drelk.editor beside the panels family's open_view: opening and
// activating, locations, text and guarded edits, editing commands, folding and search,
// drawing in plug-in views, language registration; only with an editor service.
void InstallEditor(sol::state_view lua, ApiContext& context, sol::table& drelk);
// drelk.files: register_handler, handlers and open over the editor service's file handlers;
// only with an editor service.
void InstallFiles(sol::state_view lua, ApiContext& context, sol::table& drelk);
// statusbar.add_item with its checking wrapper (chunk "panel-header-validation", the name of the
// region checks too); only with a panel registry.
void InstallStatusBar(sol::state_view lua, ApiContext& context, sol::table& drelk);
// notifications.list / count / dismiss / act / hide / clear / bind; only with the service.
void InstallNotifications(sol::state_view lua, ApiContext& context, sol::table& drelk);
// drelk.control.call / edit / publish; only with a control dispatcher.
void InstallControl(sol::state_view lua, ApiContext& context, sol::table& drelk);
// drelk.images: save, info, attachment over the image operations.
void InstallImages(sol::state_view lua, ApiContext& context, sol::table& drelk);
// drelk.browser: available / bind; a client's create opens up to 8 tabs, each a browser
// surface with dispose, snapshot, poll, command and render.
void InstallBrowser(sol::state_view lua, ApiContext& context, sol::table& drelk);
// The global `fs`: path text, whole files, byte ranges and folders, for any Lua code.
void InstallFileSystem(sol::state_view lua);
// process.bind: clients that start, feed, cancel and list their plug-in's child processes
// and hear their events; only with a process service.
void InstallProcess(sol::state_view lua, ApiContext& context, sol::table& drelk);
// drelk.terminal: sessions of a plug-in in the terminal service (only with that service).
void InstallTerminal(sol::state_view lua, ApiContext& context, sol::table& drelk);
// drelk.console: tabs of a plug-in and the loopback intake port (only with a console service).
void InstallConsole(sol::state_view lua, ApiContext& context, sol::table& drelk);
// http.backend / version / bind: plug-in clients of the background HTTP requests.
void InstallHttp(sol::state_view lua, ApiRegistrar& registrar, sol::table& drelk);
// lmdb.open, and the table drelk.database that InstallSqlite fills; handles opened during a
// plug-in's activation close with its deactivation.
void InstallLmdb(sol::state_view lua, ApiRegistrar& registrar, sol::table& drelk);
// database.open into `database`.
void InstallSqlite(sol::state_view lua, sol::table& database, ApiRegistrar& registrar);
// websocket.bind: one WebSocket connection per client.
void InstallWebSocket(sol::state_view lua, ApiRegistrar& registrar, sol::table& drelk);
// drelk.windows: an export called in one step through LuaJIT's FFI; installed just before
// drelk.native.
void InstallWindows(ApiRegistrar& registrar, sol::table& drelk);
// drelk.native: shared objects loaded by absolute path during a plug-in's activation, their
// declared functions and structures; installed before every other family.
void InstallNative(ApiRegistrar& registrar, sol::table& drelk);
// The global `ui` of the plug-in UI widgets (not a field of `drelk`); every service may be
// null, and the members capture what they use.
void InstallUi(sol::state_view lua, const IconFont* icon_font, const TextureCache* textures, const FontManager* fonts,
               FrameScheduler* scheduler, const LanguageRegistry* languages, const ThemeService* theme);
// The global `json`: parse, _stringify and stringify.
void InstallJson(sol::state_view lua, ApiContext& context);

}  // namespace drelk
