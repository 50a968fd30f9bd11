#pragma once
// The host-side owner of the scripting table: it receives every service a Lua family needs,
// builds the global `drelk` table once (Install), knows which plug-in is current while host
// code runs on a plug-in's behalf, and keeps for every plug-in the clean-ups of what it
// registered, run when the plug-in is disposed. Main thread only.
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "script/LuaFwd.h"
#include "script/LuaRef.h"
#include "lua/PluginApiHooks.h"

struct GLFWwindow;

namespace drelk {

class CommandRegistry;
class ConsoleService;
class ControlDispatcher;
class EditorService;
class EventBus;
class FileHandlerRegistry;
struct FontManager;
class FrameScheduler;
class IconFont;
class LanguageRegistry;
class LuaState;
class Notifications;
class PanelCapture;
class PanelRegistry;
class PluginManager;
class ProcessService;
class ScreenRegistry;
class SettingsStore;
class TerminalService;
class TextureCache;
class ThemeService;
class Workspace;

// What the application run hands to the scripting families; the run owns every object.
// A null service switches off the family that needs it.
struct RegistrarServices {
  LuaState* lua = nullptr;
  SettingsStore* settings = nullptr;
  EventBus* events = nullptr;
  CommandRegistry* commands = nullptr;
  PluginManager* plugin_manager = nullptr;
  ThemeService* theme = nullptr;
  PanelRegistry* panels = nullptr;
  // The queue of panel captures; without one, scripts' capture requests answer "unavailable".
  PanelCapture* panel_capture = nullptr;
  float content_scale = 1.0f;  // a value that is not positive counts as 1
  // The workspace folder as scripts know it (drelk.workspace_storage). Host modules and the
  // built-in plug-ins are never looked up under it: an opened folder must not run its Lua.
  std::string app_root;
  std::function<void()> quit;
  FileHandlerRegistry* file_handlers = nullptr;
  LanguageRegistry* languages = nullptr;
  // The run's documents; without it drelk.editor holds only what the panels family put there.
  EditorService* editor = nullptr;
  IconFont* icon_font = nullptr;
  TextureCache* textures = nullptr;
  FontManager* fonts = nullptr;
  ProcessService* processes = nullptr;
  TerminalService* terminals = nullptr;
  ControlDispatcher* control = nullptr;  // drelk.control exists only with it
  std::function<void()> restart;
  FrameScheduler* scheduler = nullptr;
  Workspace* workspace = nullptr;
  Notifications* notifications = nullptr;
  ScreenRegistry* screens = nullptr;
  // Toggles the edge region "sidebar", "right" or "bottom" and asks for a frame; may be empty.
  std::function<void(const std::string&)> layout_command;
  std::string runtime_mode = "interactive";  // "selftest", "capture" or "interactive"
  std::string browser_program;
  ConsoleService* console = nullptr;
  std::function<std::string()> icon_color_text;                        // "#RRGGBB"
  std::function<std::string(const std::string&)> set_icon_color;       // error text, empty on success
  std::string executable_path;
  // Opens a folder in a new program window; false with the message on failure.
  std::function<bool(const std::string& path, std::string& message)> open_workspace;
  // The main window, for the clipboard; null without one.
  GLFWwindow* window = nullptr;
};

// What a family installer may use: the services, the current plug-in and the disposables.
class ApiContext {
 public:
  using Cleanup = std::function<void()>;

  explicit ApiContext(RegistrarServices services);
  virtual ~ApiContext();
  ApiContext(const ApiContext&) = delete;
  ApiContext& operator=(const ApiContext&) = delete;

  const RegistrarServices& services() const { return services_; }
  LuaState& lua() const { return *services_.lua; }
  const std::string& current_plugin() const { return current_plugin_; }
  // The plug-in whose `activate` function is running; empty outside it. What a family ties
  // to this plug-in's lifetime goes with its deactivation.
  const std::string& activating_plugin() const { return activating_plugin_; }

  // A table whose `dispose()` runs `cleanup` once; a non-empty owner also runs it when
  // that plug-in is disposed, whichever comes first.
  sol::table MakeDisposableFor(const std::string& owner, Cleanup cleanup);
  sol::table MakeDisposable(Cleanup cleanup);

  // Whether clean-ups are listed for the plug-in.
  bool HasCleanups(const std::string& name) const { return cleanups_.count(name) > 0; }

 protected:
  // Runs and forgets the plug-in's clean-ups in registration order, in passes (clean-ups
  // registered meanwhile run in the next pass, at most 16 passes). A failing clean-up is
  // logged and the others still run.
  void RunCleanups(const std::string& name);
  std::vector<std::string> NamesWithCleanups() const;

  RegistrarServices services_;
  std::string current_plugin_;
  std::string activating_plugin_;

 private:
  std::unordered_map<std::string, std::vector<Cleanup>> cleanups_;
};

class ApiRegistrar : public ApiContext, public PluginApiHooks {
 public:
  explicit ApiRegistrar(RegistrarServices services);
  ~ApiRegistrar() override;

  // Builds and publishes the global tables `drelk` and `json`; once, right after
  // construction. An installer's exception propagates with the table partly built.
  void Install();

  void BeginPlugin(const std::string& name) override;
  void EndPlugin() override;
  void BeginActivation(const std::string& name) override;
  void EndActivation() override;
  // Checks and registers the plug-in's menu entries (lua/MenuRegistry.h).
  std::string RegisterMenus(const sol::object& menus, const std::string& displayName) override;
  std::string ApplyContributes(const sol::object& contributes) override;
  std::string CompleteActivation() override;
  std::string RegisterDeferred(const std::string& name, const sol::object& activation) override;
  void DisposeAll() override;
  void DisposePlugin(const std::string& name) override;

  // The functions the views module hands back: `prepare` gets a manifest's `contributes`
  // before the plug-in's activation function runs, `finalize` runs after it returned.
  void SetContributionHooks(LuaRef prepare, LuaRef finalize);

 private:
  LuaRef contributes_handler_;  // unset until the panels family installs the views module
  LuaRef activated_handler_;
};

}  // namespace drelk
