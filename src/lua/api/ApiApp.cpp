// The registrar's own small members of `drelk`: the window colour, folders, the screens
// registry, the program's identity and clock, quitting, frame requests and the locale.
#include <cmath>
#include <filesystem>
#include <functional>
#include <tuple>

#include "base/FrameScheduler.h"
#include "base/UiLanguage.h"
#include "lua/ApiRegistrar.h"
#include "lua/ScreenRegistry.h"
#include "script/Sol.h"
#include "lua/api/ApiInstallers.h"
#include "platform/Paths.h"

namespace drelk {
namespace {

// Matching is exact and case-sensitive for the word but not for the digits: "#1a2B3c" passes,
// while "Random" and "#fff" (4 characters instead of 7) fail. The size test runs before the first
// character is read, so empty text is refused without indexing it.
bool IsIconColorText(const std::string& text) {
  if (text == "random") return true;
  if (text.size() != 7 || text[0] != '#') return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace

void InstallWindowFunctions(sol::state_view lua, ApiContext& context, sol::table& drelk) {
  sol::table window = lua.create_table();
  window["icon_color"] = [&context]() -> std::string {
    // The service is looked up on every call through the captured context, so the context must
    // outlive these Lua functions.
    const auto& text = context.services().icon_color_text;
    return text ? text() : std::string();
  };
  window["set_icon_color"] = [&context](sol::object value) -> std::tuple<bool, std::string> {
    // The type test has to come first: only a real Lua string may be converted to std::string.
    if (value.get_type() != sol::type::string || !IsIconColorText(value.as<std::string>())) {
      return {false, "Use #RRGGBB or random."};
    }
    const auto& setter = context.services().set_icon_color;
    if (!setter) return {false, "Window icon control is unavailable."};
    // The setter reports failure by text, so an empty message means success and Lua receives true
    // with an empty string.
    std::string message = setter(value.as<std::string>());
    return {message.empty(), message};
  };
  drelk["window"] = window;
  drelk["user_config_directory"] = []() { return platform::ConfigFolder().string(); };
}

void InstallScreens(sol::state_view lua, ApiContext& context, sol::table& drelk) {
  sol::table screens = lua.create_table();
  screens["register"] = [&context](sol::this_state state, sol::object callback) -> sol::object {
    ScreenRegistry* registry = context.services().screens;
    // Registration needs a plug-in to own the screen; with no current plug-in, no registry or a
    // nil callback the answer is nil, not an error.
    if (context.current_plugin().empty() || registry == nullptr || !callback.valid()) {
      return sol::make_object(state, sol::lua_nil);
    }
    const uint32_t id = registry->Add(context.current_plugin(), ToLuaRef(callback));
    FrameScheduler* scheduler = context.services().scheduler;
    // Both closures keep the numeric id, not a pointer to the entry, because the entry can be
    // erased while Lua still holds the handle.
    sol::table handle = context.MakeDisposable([registry, scheduler, id] {
      registry->Erase(id);
      if (scheduler) scheduler->RequestRedraw();
    });
    handle["set_active"] = [registry, scheduler, id](bool active) {
      ScreenEntry* entry = registry->Find(id);
      // An id that is no longer registered is ignored, and setting the state it already has asks
      // for no new frame.
      if (entry == nullptr || entry->active == active) return;
      entry->active = active;
      if (scheduler) scheduler->RequestRedraw();
    };
    return handle;
  };
  drelk["screens"] = screens;
}

void InstallAppFunctions(sol::state_view, ApiContext& context, sol::table& drelk) {
  const RegistrarServices& services = context.services();
  drelk["version"] = "0.1.0";
  drelk["platform"] = "linux";
  // The member exists only if the service is set at install time, whereas quit and restart are
  // always present and test their service when called.
  if (services.open_workspace) {
    drelk["open_workspace"] = [&context](const std::string& path) -> std::tuple<bool, std::string> {
      std::string message;
      bool ok = context.services().open_workspace(path, message);
      return {ok, message};
    };
  }
  drelk["runtime_mode"] = services.runtime_mode;
  drelk["workspace_storage"] = [&context]() { return context.services().app_root; };
  // Nanoseconds become fractional seconds, so 1500000000 reads as 1.5. The clock is monotonic,
  // which makes differences meaningful but not the value as a date.
  drelk["now"] = []() { return static_cast<double>(MonotonicNowNs()) / 1e9; };
  drelk["quit"] = [&context]() {
    if (context.services().quit) context.services().quit();
  };
  drelk["restart"] = [&context]() {
    if (context.services().restart) context.services().restart();
  };
  drelk["executable_path"] = [&context]() { return context.services().executable_path; };
  // Taken once at install, so a later change of the working directory does not alter what Lua
  // sees.
  const std::string startup = std::filesystem::current_path().string();
  drelk["startup_directory"] = std::function<std::string()>([startup]() { return startup; });
  drelk["request_frame"] = [&context]() {
    if (context.services().scheduler) context.services().scheduler->RequestRedraw();
  };
}

void InstallLocale(sol::state_view, ApiContext&, sol::table& drelk) {
  // Functions instead of plain fields, so each call asks for the language again.
  drelk["locale"] = []() { return CurrentUiLanguage(); };
  drelk["system_locale"] = []() { return SystemUiLanguage(); };
}

}  // namespace drelk
