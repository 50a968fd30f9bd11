// The helper's start, its input loop and the messages that steer the page.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "Helper.h"

namespace drelk::browser {
namespace {

using nlohmann::json;

// 1 << 20 is 1,048,576 bytes. OnInput holds the unfinished rest of its buffer against this limit
// after the complete lines are handled, so a longer line whose end has already arrived is still
// parsed.
constexpr std::size_t kMaxInputLine = 1 << 20;

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Returns false when either path ends up empty. A switch given twice keeps its last value.
bool ParseArguments(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // The number given to substr is the length of the prefix: "--drelk-frame=" has 14 characters,
    // so "--drelk-frame=/tmp/f" leaves "/tmp/f". A renamed switch needs a new number.
    if (StartsWith(arg, "--drelk-frame=")) options.frame_path = arg.substr(14);
    else if (StartsWith(arg, "--drelk-profile=")) options.profile_path = arg.substr(16);
    else if (arg == "--no-proxy-server") options.no_proxy = true;
    else if (StartsWith(arg, "--proxy-server=")) options.proxy_server = arg.substr(15);
    else if (StartsWith(arg, "--proxy-bypass-list=")) options.proxy_bypass = arg.substr(20);
    else std::cerr << "browser: ignoring unknown argument " << arg << "\n";
  }
  if (options.frame_path.empty() || options.profile_path.empty()) {
    std::cerr << "browser: usage: browser --drelk-frame=PATH --drelk-profile=PATH [proxy switches]\n";
    return false;
  }
  return true;
}

// mkdir makes a single level, so the parent has to exist first; a folder left by an earlier run
// counts as success.
bool MakePrivateFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    std::cerr << "browser: cannot create " << path << ": " << std::strerror(errno) << "\n";
    return false;
  }
  // The umask can narrow mkdir's mode, and an existing folder keeps its old one, so the mode is
  // set again here.
  chmod(path.c_str(), 0700);
  return true;
}

// The bypass list separates hosts with commas or semicolons; the engine wants a list.
std::vector<std::string> SplitHosts(const std::string& list) {
  std::vector<std::string> hosts;
  std::string current;
  // The added comma closes the last piece, so no extra step follows the loop: "one, two;;three"
  // gives "one", "two" and "three".
  for (char c : list + ",") {
    if (c == ',' || c == ';') {
      // Stays npos for an empty or all-blank piece, which is then left out.
      const std::size_t begin = current.find_first_not_of(' ');
      if (begin != std::string::npos) hosts.push_back(current.substr(begin, current.find_last_not_of(' ') - begin + 1));
      current.clear();
    } else {
      current += c;
    }
  }
  return hosts;
}

// --no-proxy-server wins over a proxy server given as well; with neither, the data manager keeps
// its default proxy mode.
void ApplyProxy(Helper& helper) {
  const Options& o = helper.options;
  if (o.no_proxy) {
    webkit_website_data_manager_set_network_proxy_settings(helper.data, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
  } else if (!o.proxy_server.empty()) {
    std::vector<std::string> hosts = SplitHosts(o.proxy_bypass);
    // These pointers borrow from hosts, so that vector must be complete before they are taken and
    // must outlive the settings call. The null pointer marks the end of the array.
    std::vector<const char*> ignore;
    for (const std::string& host : hosts) ignore.push_back(host.c_str());
    ignore.push_back(nullptr);
    WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(o.proxy_server.c_str(), ignore.data());
    webkit_website_data_manager_set_network_proxy_settings(helper.data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
    webkit_network_proxy_settings_free(settings);
  }
}

void Navigate(Helper& helper, const std::string& url) {
  helper.load_failed = false;
  helper.error_page = ErrorPage::None;
  // The view takes the new URL at once, before the load starts; a move within the document
  // (another fragment) loads nothing.
  const char* current = webkit_web_view_get_uri(helper.view);
  // Cuts the fragment: "page#a" and "page#b" both become "page"; without a '#', npos keeps the
  // whole string.
  auto document = [](const std::string& u) { return u.substr(0, u.find('#')); };
  if (!current || document(current) != document(url)) helper.provisional = true;
  webkit_web_view_load_uri(helper.view, url.c_str());
}

void Resize(Helper& helper, int width, int height) {
  helper.width = width;
  helper.height = height;
  // GTK does not shrink a window below its content's size request, so the request changes before
  // the window does.
  gtk_widget_set_size_request(GTK_WIDGET(helper.view), width, height);
  gtk_window_resize(GTK_WINDOW(helper.window), width, height);
  FramesWanted(helper);
}

int IntOf(const json& message, const char* key, int fallback = 0) {
  const auto it = message.find(key);
  return it != message.end() && it->is_number() ? it->get<int>() : fallback;
}

void HandleMessage(Helper& helper, const json& message) {
  const std::string op = message.value("op", "");
  if (op == "navigate") {
    if (message.contains("url") && message["url"].is_string()) Navigate(helper, message["url"].get<std::string>());
  } else if (op == "back") {
    // OnLoadChanged swallows events while an error page loads; clearing the state lets the coming
    // load be reported as a page of its own.
    helper.error_page = ErrorPage::None;
    webkit_web_view_go_back(helper.view);
  } else if (op == "forward") {
    helper.error_page = ErrorPage::None;
    webkit_web_view_go_forward(helper.view);
  } else if (op == "reload") {
    helper.error_page = ErrorPage::None;
    webkit_web_view_reload(helper.view);
  } else if (op == "stop") {
    // The stopped load comes back through OnLoadFailed, which reports it as "cancelled".
    webkit_web_view_stop_loading(helper.view);
  } else if (op == "devtools") {
    // The developer tools open in a window of their own: the page's window is offscreen.
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(helper.view);
    webkit_web_inspector_show(inspector);
    if (webkit_web_inspector_is_attached(inspector)) webkit_web_inspector_detach(inspector);
    EmitState({{"devtools", true}});
  } else if (op == "zoom") {
    // Each level is one step of 20 %, as browsers count them.
    if (message.contains("level") && message["level"].is_number())
      webkit_web_view_set_zoom_level(helper.view, std::pow(1.2, message["level"].get<double>()));
    FramesWanted(helper);
  } else if (op == "resize") {
    // A missing side becomes 0 and fails the range check, so the whole message is dropped; 4096 is
    // accepted, 4097 is not.
    const int w = IntOf(message, "width"), h = IntOf(message, "height");
    if (w >= 1 && w <= 4096 && h >= 1 && h <= 4096) Resize(helper, w, h);
  } else if (op == "visibility") {
    helper.visible = message.value("value", true);
    if (helper.visible) FramesWanted(helper);
  } else if (op == "focus") {
    HandleFocus(helper, message.value("value", false));
  } else if (op == "mouse") {
    HandleMouse(helper, message);
  } else if (op == "click") {
    HandleClick(helper, message);
  } else if (op == "wheel") {
    HandleWheel(helper, message);
  } else if (op == "key") {
    HandleKey(helper, message);
  } else if (op == "text") {
    HandleText(helper, message);
  } else if (op == "download") {
    HandleDownloadCommand(helper, message);
  } else if (op == "automation") {
    HandleAutomation(helper, message);
  }
}

void HandleLine(Helper& helper, const std::string& line) {
  // With exceptions off, bad input yields a discarded value instead of a throw, so a broken line
  // costs one diagnostic and the input loop goes on.
  const json message = json::parse(line, nullptr, false);
  if (message.is_discarded() || !message.is_object()) {
    std::cerr << "browser: ignoring a line that is no JSON object\n";
    return;
  }
  HandleMessage(helper, message);
}

gboolean OnInput(GIOChannel*, GIOCondition, gpointer) {
  Helper& helper = TheHelper();
  char buffer[65536];
  // One read per wake-up: input beyond 65,536 bytes stays in the pipe and wakes the watch again.
  const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return G_SOURCE_CONTINUE;
  if (n <= 0) {
    g_main_loop_quit(helper.loop);  // the host closed our input: we are done
    return G_SOURCE_REMOVE;
  }
  helper.input.append(buffer, static_cast<std::size_t>(n));
  std::size_t start = 0;
  for (std::size_t end; (end = helper.input.find('\n', start)) != std::string::npos; start = end + 1)
    HandleLine(helper, helper.input.substr(start, end - start));
  // Keeps the unfinished tail for the next read. With "A\nB\nC" the loop handles A and B and
  // leaves start at 4, so "C" remains.
  helper.input.erase(0, start);
  if (helper.input.size() > kMaxInputLine) {
    std::cerr << "browser: input line too long, dropped\n";
    helper.input.clear();
  }
  return G_SOURCE_CONTINUE;
}

WebKitSettings* PageSettings() {
  // File pages reach neither other files nor other origins; the page renders in software so
  // snapshots work on any display, an X server without GPU included.
  return webkit_settings_new_with_settings(
      "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls", FALSE,
      "allow-top-navigation-to-data-urls", FALSE, "enable-developer-extras", TRUE,
      "javascript-can-open-windows-automatically", FALSE, "hardware-acceleration-policy",
      WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
}

// Builds from the bottom up: data manager, context, view, window. Proxy, cookies, sandbox and
// signals are set before the view exists, so the first load already runs under them.
void BuildPage(Helper& helper) {
  const std::string& profile = helper.options.profile_path;
  const std::string dataDir = profile + "/data", cacheDir = profile + "/cache";
  MakePrivateFolder(dataDir);
  MakePrivateFolder(cacheDir);
  helper.data = webkit_website_data_manager_new("base-data-directory", dataDir.c_str(), "base-cache-directory",
                                                cacheDir.c_str(), nullptr);
  webkit_website_data_manager_set_tls_errors_policy(helper.data, WEBKIT_TLS_ERRORS_POLICY_FAIL);
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(helper.data),
                                               (dataDir + "/cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  ApplyProxy(helper);
  helper.context = webkit_web_context_new_with_website_data_manager(helper.data);
  // The page's own process runs confined; it may write only the profile.
  webkit_web_context_set_sandbox_enabled(helper.context, TRUE);
  // FALSE means not read-only. WebKit wants sandbox paths added before the first web process
  // starts, hence before the view is made.
  webkit_web_context_add_path_to_sandbox(helper.context, profile.c_str(), FALSE);
  webkit_web_context_set_cache_model(helper.context, WEBKIT_CACHE_MODEL_WEB_BROWSER);
  RegisterInternalPages(helper);
  ConnectContextSignals(helper);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Injected at document start so the console wrappers are in place before the page's own scripts
  // log; frames inside the page do not get them.
  WebKitUserScript* script = webkit_user_script_new(kConsoleScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  WebKitSettings* settings = PageSettings();
  // The context and content manager can be given to a view only at construction, so they are
  // passed as properties here.
  helper.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", helper.context,
                                             "user-content-manager", content, "settings", settings, nullptr));
  // The view holds its own references, so ours are dropped here and below.
  g_object_unref(settings);
  ConnectViewSignals(helper);  // registers the console channel on the view's content manager
  g_object_unref(content);

  helper.window = gtk_offscreen_window_new();
  gtk_container_add(GTK_CONTAINER(helper.window), GTK_WIDGET(helper.view));
  Resize(helper, helper.width, helper.height);
  gtk_widget_show_all(helper.window);
}

}  // namespace
}  // namespace drelk::browser

// Returns 2 for bad arguments, 1 when the display, the frame transport or the profile folder
// fails, and 0 once the main loop has ended.
extern "C" __attribute__((visibility("default"))) int drelk_browser_main(int argc, char** argv) {
  using namespace drelk::browser;
  Helper& helper = TheHelper();
  if (!ParseArguments(argc, argv, helper.options)) return 2;
  if (!gtk_init_check(nullptr, nullptr)) {
    std::cerr << "browser: cannot open the X display (DISPLAY=" << (getenv("DISPLAY") ? getenv("DISPLAY") : "")
              << ")\n";
    return 1;
  }
  try {
    helper.frames = std::make_unique<drelk::platform::FrameTransport>(helper.options.frame_path, false);
  } catch (const std::exception& error) {
    std::cerr << "browser: " << error.what() << ": " << helper.options.frame_path << "\n";
    return 1;
  }
  // Must come before BuildPage, whose data and cache folders are made inside this one.
  if (!MakePrivateFolder(helper.options.profile_path)) return 1;
  helper.loop = g_main_loop_new(nullptr, FALSE);
  BuildPage(helper);
  // The flag keeps "ready" from being sent twice if it has already gone out by the time the view
  // is found realized.
  if (gtk_widget_get_realized(GTK_WIDGET(helper.view)) && !helper.ready_sent) {
    helper.ready_sent = true;
    Emit({{"event", "ready"}});
  }
  StartFrames(helper);
  // Adds O_NONBLOCK to the flags already set, so a read without data returns EAGAIN to OnInput
  // instead of stalling the main loop.
  fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
  GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), OnInput, nullptr);
  // The watch keeps its own reference to the channel.
  g_io_channel_unref(input);
  g_main_loop_run(helper.loop);

  // Held web resources and downloads go first, while the view and context still exist; the window
  // then takes the view down before the context and data manager are released.
  ReleaseResources(helper);
  gtk_widget_destroy(helper.window);
  g_object_unref(helper.context);
  g_object_unref(helper.data);
  helper.frames.reset();
  return 0;
}
