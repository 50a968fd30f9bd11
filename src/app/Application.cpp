#include "app/Application.h"

#include <GLFW/glfw3.h>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "app/ApplicationLogStream.h"
#include "app/FileResultNotices.h"
#include "base/FrameScheduler.h"
#include "app/GraphicsStartup.h"
#include "base/Logger.h"
#include "app/MainLoop.h"
#include "app/PluginLiveFiles.h"
#include "base/Trace.h"
#include "base/UiLanguage.h"
#include "app/WindowIcon.h"
#include "app/StartupRequests.h"
#include "app/StartupWork.h"
#include "app/WindowIntegration.h"
#include "app/WorkspaceWindow.h"
#include "code/IndexStorage.h"
#include "editor/EditorControl.h"
#include "editor/EditorService.h"
#include "editor/LanguageRegistry.h"
#include "imgui_impl_glfw.h"
#include "imgui_internal.h"
#include "lua/ApiRegistrar.h"
#include "lua/CommandRegistry.h"
#include "script/LuaState.h"
#include "lua/PluginManager.h"
#include "lua/ScreenRegistry.h"
#include "platform/Paths.h"
#include "platform/TerminationSignals.h"
#include "services/ConsoleService.h"
#include "services/ControlDispatcher.h"
#include "services/ControlServer.h"
#include "services/Notifications.h"
#include "services/ProcessService.h"
#include "services/SettingsSync.h"
#include "services/TerminalService.h"
#include "services/Workspace.h"
#include "ui/UiErrorLog.h"
#include "ui/browser/BrowserSurface.h"
#include "ui/capture/PanelCapture.h"
#include "ui/capture/ShotHarness.h"
#include "ui/themes/ThemeService.h"
#include "ui/fonts/FontFallback.h"
#include "ui/workbench/PluginChangeWatcher.h"
#include "ui/console/ErrorConsole.h"
#include "platform/x11/ImeHook.h"
#include "platform/x11/KeySymbols.h"
#include "ui/render/OpenGl3Renderer.h"
#include "ui/workbench/PanelRegistry.h"
#include "ui/workbench/WorkbenchStyle.h"
#include "ui/canvas/CanvasMesh.h"
#include "ui/images/ImageDecode.h"
#include "ui/images/TextureCache.h"

namespace drelk {

// What the run constructs, in construction order; destroyed in reverse when the run returns.
struct RunState {
  std::unique_ptr<Workspace> workspace;
  Graphics graphics;
  std::unique_ptr<UiErrorLog> uiErrors;
  std::unique_ptr<TextureCache> textureCache;
  WindowIcon windowIcon;
  bool graphicsStarted = false;
  bool shutdownDone = false;
  std::unique_ptr<FrameScheduler> scheduler;
  // A termination signal wakes the frame loop through the scheduler until this goes.
  struct TerminationWake {
    ~TerminationWake() { platform::SetTerminationWake(nullptr); }
  } terminationWake;
  std::unique_ptr<ProcessService> processes;  // its threads wake the scheduler: gone before it
  std::unique_ptr<ConsoleService> console;     // its change callback wakes the scheduler
  std::unique_ptr<TerminalService> terminals;  // subscribed to the process service: gone before it
  std::unique_ptr<Notifications> notifications;
  std::unique_ptr<LuaState> lua;
  std::unique_ptr<PluginManager> plugins;  // destroyed after the registrar, before the Lua state
  std::unique_ptr<ScreenRegistry> screens;
  std::unique_ptr<CommandRegistry> commands;
  std::unique_ptr<PanelRegistry> panels;  // before the registrar: its clean-ups reach the registry
  std::unique_ptr<LanguageRegistry> languages;  // before the editor, which looks languages up in it
  std::unique_ptr<EditorService> editor;
  std::unique_ptr<EditorControl> editorControl;  // the control API's view of it
  std::unique_ptr<PanelCapture> panelCapture;
  std::unique_ptr<ThemeService> themes;   // holds Lua references: gone before the Lua state
  std::unique_ptr<ControlDispatcher> control;
  std::unique_ptr<ControlServer> controlServer;  // refers to the dispatcher: destroyed first
  EventBus::Subscription foldersChanged;
  std::unique_ptr<ApiRegistrar> api;
  ProcessSubscription processRedraw;  // released before the service and the registrar go
  std::unique_ptr<SettingsSync> settingsSync;
  std::unique_ptr<PluginChangeWatcher> pluginWatcher;
  std::unique_ptr<ErrorConsole> errorConsole;  // gone before the watcher, after the frame loop
  bool imeInstalled = false;
  std::unique_ptr<WindowIntegration> integration;  // its threads post wakes
  std::unique_ptr<MainLoop> loop;
};

namespace {

// Window callbacks reach the run's objects through these; null outside the frame loop.
FrameScheduler* g_scheduler = nullptr;
MainLoop* g_refreshTarget = nullptr;

// Process events wake the frame loop from backend threads. Running children keep the wake
// callback they were started with, so the callback reaches the scheduler only through this
// guarded pointer, which the ordered shutdown clears before anything goes.
std::mutex g_processWakeMutex;
FrameScheduler* g_processWakeTarget = nullptr;

void SetProcessWakeTarget(FrameScheduler* scheduler) {
  std::lock_guard lock(g_processWakeMutex);
  g_processWakeTarget = scheduler;
}

void ProcessServiceWake() {
  std::lock_guard lock(g_processWakeMutex);
  if (g_processWakeTarget) g_processWakeTarget->RequestWake();
}

// Runs under the console registry's lock, from the receiver's threads too; the scheduler
// never calls into the registry, so the order registry -> scheduler is the only one.
void ConsoleServiceWake() { ProcessServiceWake(); }

void OnRefresh(GLFWwindow*) {
  if (g_refreshTarget) g_refreshTarget->RepaintFrame();
}
void OnIconify(GLFWwindow*, int iconified) {
  if (g_refreshTarget) g_refreshTarget->NoteIconified(iconified == GLFW_TRUE);
  if (g_scheduler) g_scheduler->RequestRedraw();
}
void OnSize(GLFWwindow*, int, int) {
  if (g_scheduler) g_scheduler->RequestRedraw();
}
void OnFocus(GLFWwindow* window, int focused) {
  ImGui_ImplGlfw_WindowFocusCallback(window, focused);
  if (!focused) platform::ImeFocusLost();
  if (g_scheduler) g_scheduler->RequestRedraw();
}

// The back end's own handler puts the pointer back where it last saw it (a position from
// before the last frame, when the pointer moved and left between two frames), and the window
// system reports no motion when the pointer comes back to the spot it left at: a click there
// would land elsewhere and take the keyboard from the view under the pointer.
GLFWcursorenterfun g_backendCursorEnter = nullptr;
bool g_cursorEnterInstalled = false;
void OnCursorEnter(GLFWwindow* window, int entered) {
  if (g_backendCursorEnter) g_backendCursorEnter(window, entered);
  if (entered != GLFW_TRUE) return;
  double x = 0, y = 0;
  glfwGetCursorPos(window, &x, &y);
  ImGui::GetIO().AddMousePosEvent(static_cast<float>(x), static_cast<float>(y));
  if (g_scheduler) g_scheduler->RequestRedraw();
}

void SetWindowCallbacks(GLFWwindow* window, bool on) {
  glfwSetWindowRefreshCallback(window, on ? &OnRefresh : nullptr);
  glfwSetWindowIconifyCallback(window, on ? &OnIconify : nullptr);
  glfwSetWindowSizeCallback(window, on ? &OnSize : nullptr);
  glfwSetWindowFocusCallback(window, on ? &OnFocus : nullptr);
  if (on && !g_cursorEnterInstalled) {
    g_backendCursorEnter = glfwSetCursorEnterCallback(window, &OnCursorEnter);
    g_cursorEnterInstalled = true;
  } else if (!on && g_cursorEnterInstalled) {
    glfwSetCursorEnterCallback(window, g_backendCursorEnter);
    g_cursorEnterInstalled = false;
  }
}

}  // namespace

Application::Application(CommandLineOptions options, ControlTokens tokens)
    : options_(std::move(options)), tokens_(std::move(tokens)) {}

std::string Application::ConfigurationFolder() { return platform::ConfigFolder().string(); }

bool Application::NormalRun() const {
  return !options_.selftest && options_.shotPath.empty() && options_.shotPlugin.empty() && options_.plugins.empty();
}

std::string Application::WorkspaceText() const { return options_.workspace.string(); }

int Application::run() {
  RunState state;
  try {
    return RunSteps(state);
  } catch (const std::exception& ex) {
    LogError(std::string("drelk stopped after an unexpected error: ") + ex.what());
  } catch (...) {
    LogError("drelk stopped after an unexpected error");
  }
  try {
    OrderedShutdown(state);
  } catch (...) {
    LogError("ordered shutdown failed after an unexpected error");
  }
  return 1;
}

int Application::RunSteps(RunState& state) {
  const int64_t entryNs = MonotonicNowNs();
  const std::string configFolder = ConfigurationFolder();
  Logger::Instance().Open(configFolder + "/drelk.log");
  TraceCheckpoint("Application::run logger initialized");

  const std::string workspace = WorkspaceText();
  settings_.Load(UserSettingsPath(), WorkspaceSettingsPath(workspace));
  state.workspace = std::make_unique<Workspace>(settings_, eventBus_, workspace);
  SetUiLanguage(GetString(settings_, "locale", SystemUiLanguage()));
  LogInfo("drelk starting; workspace=" + workspace + "; locale=" + CurrentUiLanguage());

  LogInfo("[http-diag] host diagnostics=v1; executable=" + platform::ExecutablePath() + "; compiled=" + __DATE__ +
          " " + __TIME__ + "; source=" + BuildSourcePath(__FILE__) + "; log=" + Logger::Instance().Path());
#if defined(__clang__)
  LogInfo(std::string("[http-diag] compiler=clang ") + __clang_version__ + " ");
#else
  LogInfo(std::string("[http-diag] compiler=gcc ") + __VERSION__ + " ");
#endif
  LogInfo("[http-diag] NDEBUG=1");
  eventBus_.Publish("workspace.changed", {{"path", workspace}});

  const bool restricted = options_.noPlugins || !options_.plugins.empty();
  imguiIniPath_ = configFolder + "/imgui.ini";
  std::string colorError;
  instanceColor_ = ReserveInstanceColor(colorError);
  if (!colorError.empty()) LogWarn("Instance icon color is not reserved: " + colorError);
  windowTitle_ = WindowTitle(state.workspace->Folders());

  // The workspace's icon colour as its settings name it, the fonts' side of the start and the
  // Lua state come ready from a worker while the window and its context are created; the main
  // thread waits for them where it first needs them, and the settings are not touched here
  // before that. A workspace that names no colour yet gets the held one written only once the
  // window is open: a start that cannot open one leaves the workspace as it was.
  SetFallbackLocale(CurrentUiLanguage());
  const std::string programFolder = platform::ProgramFolder();
  const std::string resourceFolder = programFolder + "/resources";
  const std::string iconFolder = resourceFolder + "/file-icons";
  bool storedIconColor = false;
  StartupWork startupWork({programFolder, iconFolder + "/drelk.png", [this, &storedIconColor] {
                             storedIconColor = ApplyStoredWorkspaceIconColor(instanceColor_, settings_);
                           }});

  GraphicsStartupConfig graphicsConfig{options_.selftest, windowTitle_, restricted ? std::string() : imguiIniPath_};
  const int64_t startNs = MonotonicNowNs();
  state.graphicsStarted = StartGraphics(graphicsConfig, state.graphics);
  const int64_t graphicsNs = MonotonicNowNs();
  startupWork.WaitForSettings();
  if (!state.graphicsStarted) return 1;
  // The window's content scale: the fonts and the base style below are built at it, as the
  // layout and the panels are.
  uiScale_ = state.graphics.uiScale;
  if (std::string iconColorError;
      !storedIconColor && !ApplyWorkspaceIconColor(instanceColor_, settings_, iconColorError))
    LogWarn("Project icon color could not be restored/saved: " + iconColorError);
  // Reloading the settings for the colour reads the folder list again: the title follows it.
  if (std::string title = WindowTitle(state.workspace->Folders()); title != windowTitle_) {
    windowTitle_ = std::move(title);
    glfwSetWindowTitle(state.graphics.window, windowTitle_.c_str());
  }
  state.uiErrors = std::make_unique<UiErrorLog>();
  state.uiErrors->Install();

  bool subpixel = false;
  if (state.graphics.rendererInitialised && GetString(settings_, "ui.textAntialiasing", "subpixel") == "subpixel") {
    subpixel = ImGui_ImplOpenGL3_SetSubpixelText(true);
    if (subpixel)
      ImGui_ImplOpenGL3_SetSubpixelGamma(SystemSubpixelGamma());
    else
      LogWarn("Subpixel text is unavailable on this GPU driver; using grayscale text.");
  }
  fonts_.subpixel = subpixel;
  LogInfo(std::string("text antialiasing=") + (subpixel ? "subpixel" : "grayscale"));
  const int64_t waitFromNs = MonotonicNowNs();
  startupWork.Wait();
  const int64_t waitedNs = MonotonicNowNs();
  const float uiFontSize = ReadFontSize(&settings_, "ui.fontSize", 13, 13);
  const float editorFontSize = ReadFontSize(&settings_, "editor.fontSize", 14, uiFontSize);
  BuildFonts(fonts_, ImGui::GetIO(), uiScale_, uiFontSize, editorFontSize, resourceFolder,
             GetString(settings_, "ui.fontFamily", ""), GetString(settings_, "editor.fontFamily", ""),
             GetString(settings_, "terminal.fontFamily", ""));
  {
    auto ms = [](int64_t ns) { return std::to_string((ns + 500000) / 1000000); };
    LogDebug("start-up: settings " + ms(startNs - entryNs) + " ms, window and context " + ms(graphicsNs - startNs) +
             " ms, renderer set-up " + ms(waitFromNs - graphicsNs) + " ms, waiting for the worker " +
             ms(waitedNs - waitFromNs) + " ms, fonts " + ms(MonotonicNowNs() - waitedNs) + " ms");
  }
  iconFont_.Load(resourceFolder + "/codicon.tsv");
  state.textureCache = std::make_unique<TextureCache>();
  state.textureCache->SetFolder(iconFolder);
  DecodedImage& icon = state.windowIcon.decoded;
  if (std::optional<DecodedImage> decoded = startupWork.TakeIcon())
    icon = std::move(*decoded);
  else
    icon = DecodeImageFile(iconFolder + "/drelk.png", kImageMaxSide, kImageMaxPixels);
  if (!icon.error.empty()) {
    LogWarn("Instance icon: " + icon.error);
  } else {
    state.windowIcon.untinted = icon;
    TintIconPixels(icon.pixels, instanceColor_.color());
    GLFWimage image{icon.width, icon.height, icon.pixels.data()};
    glfwSetWindowIcon(state.graphics.window, 1, &image);
  }
  LogInfo("Instance icon color=" + std::to_string(instanceColor_.color()));
  ApplyWorkbenchStyle(uiScale_);  // over the dark colours the graphics start-up applied

  state.scheduler = std::make_unique<FrameScheduler>();
  g_scheduler = state.scheduler.get();
  state.scheduler->SetWakeCallback([] { glfwPostEmptyEvent(); });
  platform::SetTerminationWake([scheduler = state.scheduler.get()] { scheduler->RequestWake(); });
  state.processes = std::make_unique<ProcessService>();
  FrameScheduler* frameScheduler = state.scheduler.get();
  SetProcessWakeTarget(frameScheduler);
  state.processes->SetWakeCallback(&ProcessServiceWake);
  state.console = std::make_unique<ConsoleService>(platform::DataFolder().string());
  state.console->SetChangeCallback(&ConsoleServiceWake);
  RegisterApplicationLogStream(*state.console, Logger::Instance());
  state.terminals = std::make_unique<TerminalService>(*state.processes);
  state.notifications = std::make_unique<Notifications>(Notifications::Clock{});
  state.lua = startupWork.TakeLua();
  if (!state.lua) state.lua = std::make_unique<LuaState>(programFolder);  // module path: plugins, core, core/lib
  state.screens = std::make_unique<ScreenRegistry>();
  state.plugins = std::make_unique<PluginManager>(*state.lua);
  ScreenRegistry* screens = state.screens.get();
  auto noExclusiveScreen = [screens] { return !screens->AnyActive(); };
  state.commands = std::make_unique<CommandRegistry>(*state.lua, noExclusiveScreen);
  state.themes = std::make_unique<ThemeService>(&eventBus_);
  ThemeService* themes = state.themes.get();
  state.panels = std::make_unique<PanelRegistry>(uiScale_, &iconFont_);
  state.panels->frame_scheduler = state.scheduler.get();  // spinning status icons keep frames coming
  state.languages = std::make_unique<LanguageRegistry>();
  state.editor = std::make_unique<EditorService>();
  EditorService* editor = state.editor.get();
  editor->eventBus = &eventBus_;
  editor->notifications = state.notifications.get();
  editor->languages = state.languages.get();
  editor->themes = themes;
  editor->settings = &settings_;
  editor->baseFont = fonts_.editorRegular;
  editor->styleFonts = {fonts_.editorBold, fonts_.editorItalic, fonts_.editorBoldItalic};
  // A finished search or index pass is taken by the next turn of the loop, not the one after
  // its wait.
  editor->SetSearchFinishedCallback([scheduler = state.scheduler.get()] { scheduler->RequestWake(); });
  editor->workspaceIndex->SetPublishedCallback([scheduler = state.scheduler.get()] { scheduler->RequestWake(); });
  // Records of files outside the workspace are kept per user; "" leaves that store off.
  editor->workspaceIndex->SetStorageDirectory(ExternalIndexDirectory());
  editor->workspaceFolders = state.workspace->Folders();
  // Only a normal interactive run keeps unsaved buffers in the recovery file: capture,
  // self-test and chosen-plug-in runs must not restore or overwrite a user's drafts.
  if (NormalRun() && !editor->LoadRecovery(workspace + "/.drelk/editor-session.json")) {
    LogWarn("Editor recovery could not be loaded; existing cache preserved.");
    // The user must not count on drafts this window never keeps.
    Notification notice;
    notice.severity = "warning";
    notice.message = "Unsaved work in this window is not kept as drafts.";
    notice.detail = "The recovery file in " + workspace +
                    "/.drelk could not be loaded and is left as it is; unsaved text is not restored after a crash.";
    state.notifications->Show(std::move(notice), 0.0);
  }
  // A drafts file left unread while this window keeps its own elsewhere: what it holds is
  // the user's to look at.
  for (const std::string& unreadable : editor->recoveryUnreadable) {
    if (editor->recoveryPath.empty()) break;
    Notification notice;
    notice.severity = "warning";
    notice.message = "Drafts in " + unreadable + " could not be restored.";
    notice.detail = "The file could not be read and is left as it is; this window keeps its drafts in another file.";
    state.notifications->Show(std::move(notice), 0.0);
  }
  const FileResultNotifier notifyFileResult{
      state.notifications.get(), state.scheduler.get(),
      [editor](const std::string& path) {
        FileOpenOutcome outcome;
        outcome.opened = !editor->OpenDocument(path, false).empty();
        outcome.handedOver = editor->openHandled;
        outcome.error = editor->lastError;
        return outcome;
      }};
  state.panelCapture = std::make_unique<PanelCapture>(*state.panels);
  state.panelCapture->capture_listener = [notifyFileResult](const nlohmann::json& result) {
    notifyFileResult.OnPanelCaptured(result);
  };

  state.settingsSync = std::make_unique<SettingsSync>(SettingsSync::Targets{
      settings_, eventBus_, [themes](const std::string& id) { return themes->HasTheme(id); },
      [themes] { return themes->current(); },
      [themes](const std::string& id, float scale) { themes->ApplyTheme(id, scale); },
      [editor](const EditorAppearance& appearance) { editor->ApplyAppearance(appearance); },
      fonts_.editorRegular != nullptr, uiScale_, uiFontSize, editorFontSize,
      !options_.noPlugins});

  layout_.uiScale = uiScale_;
  layout_.BindServices(state.lua.get(), state.panels.get(), themes);
  PanelCapture* capture = state.panelCapture.get();
  layout_.captureMenuHook = [capture] { capture->RenderCaptureMenu(); };
  state.panels->capture_menu = [capture] { capture->RenderCaptureMenu(); };
  layout_.title = windowTitle_;
  layout_.textures = state.textureCache.get();
  layout_.settings = restricted ? nullptr : &settings_;  // a restricted run keeps no UI state

  state.editorControl = std::make_unique<EditorControl>(*editor);
  state.control = std::make_unique<ControlDispatcher>(workspace, *state.editorControl, eventBus_);
  state.control->SetWorkspaceUnlockedCheck(noExclusiveScreen);
  state.controlServer = std::make_unique<ControlServer>(*state.control);

  RegistrarServices services;
  services.lua = state.lua.get();
  services.settings = &settings_;
  services.events = &eventBus_;
  services.commands = state.commands.get();
  services.plugin_manager = state.plugins.get();
  services.theme = themes;
  services.open_workspace = [](const std::string& path, std::string& message) {
    return OpenWorkspaceWindow(path, message);
  };
  services.panels = state.panels.get();
  services.panel_capture = capture;
  services.content_scale = uiScale_;
  services.app_root = workspace;
  services.textures = state.textureCache.get();
  services.fonts = &fonts_;
  services.icon_font = &iconFont_;
  services.scheduler = state.scheduler.get();
  services.languages = state.languages.get();
  services.editor = editor;
  services.file_handlers = &editor->fileHandlers;
  services.processes = state.processes.get();
  services.terminals = state.terminals.get();
  services.console = state.console.get();
  services.workspace = state.workspace.get();
  services.notifications = state.notifications.get();
  services.screens = screens;
  services.control = state.control.get();
  services.layout_command = [this, scheduler = state.scheduler.get()](const std::string& edge) {
    layout_.ToggleRegion(edge);
    scheduler->RequestRedraw();
  };
  GLFWwindow* window = state.graphics.window;
  services.window = window;
  services.quit = [window] { glfwSetWindowShouldClose(window, GLFW_TRUE); };
  services.restart = [this, window] {
    restartRequested_ = true;
    glfwSetWindowShouldClose(window, GLFW_TRUE);
  };
  services.icon_color_text = [this] { return ProjectIconColor(instanceColor_); };
  services.set_icon_color = [this, &state, window](const std::string& color) {
    return ChangeProjectIconColor(
        IconColorTargets{state.windowIcon, instanceColor_, settings_, eventBus_, *state.scheduler, window,
                         [&state](const DecodedImage& icon) {
                           if (state.integration) state.integration->RefreshTrayIcon(icon);
                         },
                         state.editor.get()},
        color);
  };
  services.runtime_mode = options_.selftest ? "selftest"
                          : (!options_.shotPath.empty() || !options_.shotPlugin.empty()) ? "capture"
                                                                                         : "interactive";
#if DRELK_BROWSER_HELPER_BUILT
  // A program folder without the helper's folder is a build without the helper: the browser
  // family then reports the runtime as disabled instead of as broken.
  std::error_code helperError;
  services.browser_program = std::filesystem::is_directory(programFolder + "/browser", helperError)
                                 ? programFolder + "/" + kBrowserHelperFile
                                 : std::string();
  SweepAbandonedBrowserSessions();
#else
  services.browser_program.clear();  // built without the helper
#endif
  services.executable_path = platform::ExecutablePath();
  state.api = std::make_unique<ApiRegistrar>(std::move(services));
  state.controlServer->SetWakeHandler([scheduler = state.scheduler.get()] { scheduler->RequestWake(); });
  // RedrawOnProcessEvent: any output, exit or failure of a child is drawn by a frame soon, at
  // the pace of output that keeps coming.
  state.processRedraw = state.processes->Subscribe(
      [frameScheduler](const ProcessService::Event&) { frameScheduler->RequestOutputRedraw(); });
  TraceLuaNamespace(state.lua->raw(), "Application before api.Install");
  state.api->Install();
  TraceLuaNamespace(state.lua->raw(), "Application after api.Install");

  if (options_.apiPort >= 0) {
    std::string error;
    if (!state.controlServer->Start(options_.apiPort, std::move(tokens_), error)) {
      LogError("control API: " + error);
      OrderedShutdown(state);
      return 2;
    }
    const int port = state.controlServer->Port();
    LogInfo("control API: http://127.0.0.1:" + std::to_string(port));
    std::fprintf(stderr, "control API: http://127.0.0.1:%d\n", port);
  }
  tokens_ = {};

  if (!options_.noPlugins) {
    lua_State* L = state.lua->raw();
    const std::string builtinRoot = programFolder + "/plugins";
    TraceLuaNamespace(L, "Application before plugins.Scan dir=" + builtinRoot);
    if (!options_.selftest && options_.shotPlugin.empty() && options_.shotPath.empty()) {
      const std::string userRoot = configFolder + "/plugins";
      state.plugins->SetUserRoot(userRoot);
      state.lua->AddPackagePath(userRoot);
    }
    state.plugins->SetHooks(state.api.get());
    state.plugins->ScanPlugins(builtinRoot, options_.plugins);
    TraceLuaNamespace(L, "Application after plugins.Scan");
    // Edited plug-in sources reload the plug-ins; the files a plug-in reloads itself do not.
    PluginManager* plugins = state.plugins.get();
    state.pluginWatcher = std::make_unique<PluginChangeWatcher>(
        builtinRoot, [plugins](const std::string& relative) { return IsPluginLiveFile(*plugins, relative); });
    if (options_.selftest || !options_.shotPlugin.empty() || !options_.plugins.empty())
      state.plugins->ActivateAll();
    else
      state.plugins->ActivateStartup();
    for (const auto& [name, message] : state.plugins->SelectionFailures()) {
      LogError("--plugins " + name + ": " + message);
      std::fprintf(stderr, "--plugins %s: %s\n", name.c_str(), message.c_str());
      OrderedShutdown(state);
      return 2;
    }
    TraceLuaNamespace(L, "Application after plugin startup");
    const std::string theme = GetString(settings_, "theme", "nimbus-dark-2026");
    if (themes->HasTheme(theme)) themes->ApplyTheme(theme, uiScale_);
  }

  state.errorConsole = std::make_unique<ErrorConsole>(state.console.get(), state.panels.get(), state.lua.get(), &fonts_,
                                                      &settings_, &iconFont_);

  // The control API names files relative to the workspace folders, in the model's order.
  state.control->SetWorkspaceRoots(state.workspace->Folders());
  // The language services and the index follow the folder list; the first folder is the root.
  editor->SetWorkspaceFolders(state.workspace->Folders());
  state.foldersChanged = eventBus_.Subscribe(
      "workspace.folders_changed",
      [this, &state, editor, workspaceModel = state.workspace.get()](const nlohmann::json&) {
        // The title names the first folder, "drelk" once none is left.
        windowTitle_ = WindowTitle(workspaceModel->Folders());
        glfwSetWindowTitle(state.graphics.window, windowTitle_.c_str());
        layout_.title = windowTitle_;
        editor->SetWorkspaceFolders(workspaceModel->Folders());
        state.control->SetWorkspaceRoots(workspaceModel->Folders());
        if (state.scheduler) state.scheduler->RequestRedraw();
      });
  ApplyStartupRequests(options_, *editor, eventBus_);

  BindWindowSystem(state.graphics);
  platform::InstallImeHook(state.imeInstalled, state.graphics.window);
  platform::InstallKeySymbolHook(state.graphics.window);
  if (state.windowIcon.decoded.error.empty()) state.textureCache->Put("drelk", state.windowIcon.decoded);
  if (!options_.shotPlugin.empty()) return RunPluginCapture(state);
  // A modal popup or the exclusive screen leaves the tray's plug-in entries inert.
  const auto trayEvaluates = [screens] { return !ImGui::GetTopMostPopupModal() && !screens->FirstActive(); };
  if (!options_.selftest) {
    state.integration = std::make_unique<WindowIntegration>();
    state.integration->Install(state.graphics.window, state.windowIcon.decoded, *state.scheduler,
                               [notifyFileResult, workspace] { notifyFileResult.CaptureFullScreen(workspace); },
                               layout_.BuildTrayMenu(trayEvaluates()));
  }
  MainLoop::Config loopConfig{workspace, notifyFileResult,
                              [&state] { UploadAppIcon(state.windowIcon, *state.textureCache); },
                              state.uiErrors.get(), state.settingsSync.get(), state.commands.get(),
                              state.plugins.get(), state.panelCapture.get(), &layout_, state.controlServer.get(), state.processes.get(),
                              state.terminals.get(), state.console.get(), state.pluginWatcher.get()};
  loopConfig.index = editor->workspaceIndex.get();
  loopConfig.errorConsole = state.errorConsole.get();
  if (WindowIntegration* integration = state.integration.get()) {
    loopConfig.integrationTick = [this, integration, trayEvaluates] { return integration->Tick(layout_, trayEvaluates()); };
    loopConfig.duringFrame = [integration] { integration->DuringFrame(); };
  }

  loopConfig.screens = state.screens.get();
  loopConfig.lua = state.lua.get();
  loopConfig.guard = &state.panels->guard;
  loopConfig.editor = editor;
  loopConfig.recoveryEnabled = !editor->recoveryPath.empty();
  loopConfig.restartRequested = &restartRequested_;
  state.loop = std::make_unique<MainLoop>(state.graphics.window, options_, eventBus_, *state.scheduler,
                                          std::move(loopConfig));
  g_refreshTarget = state.loop.get();
  if (!options_.selftest) SetWindowCallbacks(state.graphics.window, true);
  state.settingsSync->RecordFileTimes();
  state.loop->Run();

  int result = state.loop->shotFailed() ? 1 : 0;
  if (options_.selftest) {
    const bool nodes = layout_.sidebarNode && layout_.centerNode && layout_.bottomNode;
    const char* verdict = nodes && state.uiErrors->ErrorCount() == 0 ? "OK" : "FAIL";
    std::fprintf(stderr, "selftest: layout nodes sidebar=%u center=%u bottom=%u -> %s\n", layout_.sidebarNode,
                 layout_.centerNode, layout_.bottomNode, verdict);
    if (result == 0 && verdict[0] == 'F') result = 1;
    std::fflush(nullptr);
  }
  OrderedShutdown(state);
  if (restartRequested_ && !options_.selftest && options_.shotPath.empty() && options_.shotPlugin.empty()) {
    if (!LaunchWorkspaceWindow(platform::ExecutablePath(), workspace)) {
      LogError("Application restart failed; launch drelk again manually.");
      return 1;
    }
  }
  return result;
}

int Application::RunPluginCapture(RunState& state) {
  if (const ScreenEntry* screen = state.screens->FirstActive(); screen && screen->owner != options_.shotPlugin) {
    LogError("Unlock drelk before capturing workspace plugins.");
    OrderedShutdown(state);
    return 1;
  }
  ShotConfig config;
  config.plugins = options_.shotPlugin;
  config.outputFolder = options_.shotOutputDir.empty() ? "." : options_.shotOutputDir;
  config.width = options_.shotWidth;
  config.height = options_.shotHeight;
  PanelCapture* capture = state.panelCapture.get();
  // The harness draws its own frames instead of the frame loop, so it drives the services the
  // loop's tick would: a plug-in's children, terminals and language servers answer meanwhile.
  auto tick = [this, &state, capture] {
    glfwPollEvents();
    state.controlServer->Pump();
    state.processes->Dispatch(DispatchBudget{});  // the frame loop's budget
    state.terminals->Poll();
    state.editor->TickLanguageServices();
    if (capture->HasQueuedRequests()) state.scheduler->RequestRedraw();
    eventBus_.Publish("drelk.tick", nullptr);
    state.settingsSync->ApplyAppearanceSettings();
    UploadAppIcon(state.windowIcon, *state.textureCache);
  };
  const bool passed = RunPluginShots(config, *state.lua, state.graphics.window, *state.uiErrors, tick);
  OrderedShutdown(state);
  return passed ? 0 : 1;
}

void Application::OrderedShutdown(RunState& state) {
  if (state.shutdownDone || !state.graphicsStarted) return;
  state.shutdownDone = true;
  // First cut every path by which callbacks and other threads reach the run's objects.
  if (state.graphics.window) glfwSetWindowRefreshCallback(state.graphics.window, nullptr);
  g_refreshTarget = nullptr;
  if (state.processes) state.processes->SetWakeCallback(nullptr);
  SetProcessWakeTarget(nullptr);
  platform::SetTerminationWake(nullptr);
  if (state.scheduler) state.scheduler->SetWakeCallback(nullptr);
  g_scheduler = nullptr;
  // Calls still waiting are answered before the plug-ins that would serve them go.
  if (state.controlServer) {
    state.controlServer->SetWakeHandler(nullptr);
    state.controlServer->StopControlServer();
  }
  // The resize frame, the tray icon and the hot key: their threads post wakes.
  if (state.integration) state.integration->Remove();
  if (state.editor && !state.editor->recoveryPath.empty() && NormalRun() && !state.editor->SaveRecovery())
    LogWarn("Editor recovery cache could not be written.");
  // Plug-ins deactivating empty their regions: that is not the layout the user left.
  layout_.runEnding = true;
  if (state.plugins) state.plugins->DeactivateAll();
  // Their browser tabs are closed; their session folders (profiles) go before the program does.
  WaitForBrowserSessionRemovals();
  // Plug-ins are gone, so nothing starts a child any more; end those still running.
  if (state.processes) state.processes->Shutdown();
  if (state.graphics.window) SetWindowCallbacks(state.graphics.window, false);
  if (state.graphics.backendsInitialised) {
    ShutdownCanvasMesh();
    if (state.textureCache) state.textureCache->Clear();
  }
  platform::RemoveImeHook(state.imeInstalled);
  StopGraphics(state.graphics);
  instanceColor_.Release();
}

}  // namespace drelk
