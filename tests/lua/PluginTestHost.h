#pragma once
// A scripting host with a plug-in manager wired to the registrar and a settings store on
// files of its own, for the tests of the plug-in manager and its Lua families.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lua/LuaTestHost.h"
#include "lua/PluginManager.h"
#include "script/Sol.h"
#include "services/SettingsStore.h"

namespace drelk::test {

// The fixture plug-ins a -> b -> c and the deferred d (-> e), e and f.
inline std::string FixturePluginRoot() { return std::string(DRELK_TEST_FIXTURES) + "/lua/fixtures/plugins"; }

struct PluginHost {
  explicit PluginHost(const std::function<void(RegistrarServices&)>& adjust = {}) {
    std::filesystem::create_directories(dir / "config");
    settings.Load(UserSettingsFile(), WorkspaceSettingsFile());
    host = std::make_unique<LuaHost>([&](RegistrarServices& services) {
      manager = std::make_unique<PluginManager>(*services.lua);
      services.plugin_manager = manager.get();
      services.settings = &settings;
      if (adjust) adjust(services);
    });
    manager->SetHooks(host->registrar.get());
    host->Run("trace = {}");
  }
  // The manager's Lua references go before the interpreter does.
  ~PluginHost() {
    manager.reset();
    host.reset();
  }

  std::string BuiltinRoot() const { return (dir / "builtin").string(); }
  std::string UserRoot() const { return (dir / "user-plugins").string(); }
  std::string UserSettingsFile() const { return (dir / "config/settings.json").string(); }
  std::string WorkspaceSettingsFile() const { return (dir / "ws/.drelk/settings.json").string(); }

  // Writes <root>/<folder>/plugin.lua.
  void Write(const std::string& root, const std::string& folder, const std::string& code) const {
    std::filesystem::create_directories(std::filesystem::path(root) / folder);
    WriteFile(std::filesystem::path(root) / folder / "plugin.lua", code);
  }
  // A plug-in that records its activation and deactivation in `trace`.
  void WriteTracing(const std::string& folder, const std::string& manifestFields = "") const {
    Write(BuiltinRoot(), folder,
          "return { manifest = { " + manifestFields +
              " },\n"
              "  activate = function(c) table.insert(trace, 'activate ' .. c.name) end,\n"
              "  deactivate = function() table.insert(trace, 'deactivate " +
              folder + "') end }\n");
  }

  void Scan(const std::vector<std::string>& selected = {}) { manager->ScanPlugins(BuiltinRoot(), selected); }

  PluginRecord& Record(const std::string& name) {
    PluginRecord* record = manager->FindPlugin(name);
    if (record == nullptr) throw std::runtime_error("no record " + name);
    return *record;
  }

  // The global `trace`, emptied.
  std::vector<std::string> TakeTrace() {
    sol::table trace = host->lua.view()["trace"];
    std::vector<std::string> lines;
    for (std::size_t i = 1; i <= trace.size(); ++i) lines.push_back(trace[i]);
    host->Run("trace = {}");
    return lines;
  }

  TempDir dir;
  SettingsStore settings;
  std::unique_ptr<PluginManager> manager;
  std::unique_ptr<LuaHost> host;
};

}  // namespace drelk::test
