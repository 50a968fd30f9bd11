// drelk.browser on the real scripting host with the stub helper under the real process
// service: availability and its log, the tab limit, closed tabs and clients, call forms,
// disposal with the binding plug-in.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <memory>

#include "lua/LuaTestHost.h"
#include "script/Sol.h"
#include "services/ProcessService.h"
#include "ui/browser/BrowserTestSupport.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;

struct BrowserHost {
  explicit BrowserHost(bool withProcesses = true, const std::string& script = "")
      : helper(test::InstallBrowserStub(root.path(), script)) {
    host = std::make_unique<test::LuaHost>([&](RegistrarServices& services) {
      services.processes = withProcesses ? &processes : nullptr;
      services.browser_program = helper;
    });
    host->Run(test::kLuaCheckHelpers);
  }
  ~BrowserHost() {
    host->registrar->DisposeAll();
    host.reset();
    WaitForBrowserSessionRemovals();
  }
  void Activate(const std::string& plugin, const std::string& code) {
    host->registrar->BeginActivation(plugin);
    host->RunAs(plugin, code);
    host->registrar->EndActivation();
  }
  bool Run(const std::string& code) { return host->Run(code); }
  int Helpers() {
    int running = 0;
    for (const ProcessInfo& info : processes.List())
      if (info.state != Exited) ++running;
    return running;
  }

  test::TempDir root;
  std::string helper;
  ProcessService processes;
  std::unique_ptr<test::LuaHost> host;
};

TEST(browser_lua, EightTabsAClientAndSlotsFreedByDisposeOrCollection) {
  BrowserHost h;
  h.Activate("p", "client = drelk.browser.bind()");
  h.Run(R"(
    tabs = {}
    for i = 1, 7 do tabs[i] = assert(client:create('about:blank')) end
    fails('Enter an http://, https:// or file:// URL.', client.create, client, 'ftp://x')
    tabs[8] = assert(client:create('https://example.test/', { proxy = { mode = 'direct' } }))
    fails('Close a browser tab before opening another (maximum 8).', client.create, client, 'about:blank')
    local keys = {}
    for k, v in pairs(tabs[1]) do keys[#keys + 1] = k .. ':' .. type(v) end
    table.sort(keys)
    eq(table.concat(keys, ','), 'command:function,dispose:function,poll:function,render:function,snapshot:function')
    tabs[1].dispose()
    tabs[1].dispose()
    tabs[1] = assert(client:create('about:blank'))
    fails('Close a browser tab before opening another (maximum 8).', client.create, client, 'about:blank')
  )");
  EXPECT_TRUE(test::WaitFor([&] { return h.Helpers() == 8; })) << "the disposed tab's helper ends";
  // A tab whose helper ended still counts: end the one started with the proxy argument.
  int pid = 0;
  test::WaitFor([&] {
    for (const nlohmann::json& line : test::StubLog(h.helper))
      if (line.contains("argv") && line["argv"].back() == "--no-proxy-server") pid = line["pid"];
    return pid != 0;
  });
  ASSERT_GT(pid, 0);
  kill(pid, SIGKILL);
  ASSERT_TRUE(test::WaitFor([&] {
    h.processes.Dispatch(DispatchBudget{});
    return h.host->lua.view().safe_script("return tabs[8]:snapshot().running == false and tabs[8]:snapshot().error ~= ''",
                                          sol::script_pass_on_error).get<bool>();
  }));
  h.Run(R"(
    eq(tabs[8]:command({ op = 'reload' }), 'Browser is not running. Open a URL to restart it.')
    fails('Close a browser tab before opening another (maximum 8).', client.create, client, 'about:blank')
  )");
  // Once every function of a tab is gone, collecting it frees its slot.
  h.Run(R"(
    tabs[3] = nil
    collectgarbage()
    collectgarbage()
    tabs[3] = assert(client:create('about:blank'))
    fails('Close a browser tab before opening another (maximum 8).', client.create, client, 'about:blank')
  )");
}

TEST(browser_lua, CallFormsClosedTabsAndDisposedClients) {
  BrowserHost h;
  h.Run(R"(
    client = drelk.browser.bind()
    assert(type(client.dispose) == 'function')
    fails('Browser URL must be a string.', client.create, 'about:blank')
    fails('Browser URL must be a string.', client.create, client, 5)
    fails('Browser options must be an object.', client.create, client, 'about:blank', 'proxy')
    fails('Unknown browser option: zoom', client.create, client, 'about:blank', { zoom = 1 })
    tab = assert(client:create('about:blank'))
    eq(tab.command({ op = 'reload' }), 'Browser command must be a table.')
    eq(tab:command('reload'), 'Browser command must be a table.')
    eq(tab:command({ op = 'fly' }), 'Unknown browser command.')
    eq(tab:command({ op = 'navigate', url = 'https://x', extra = { 1, 2 } }), '')
    eq(tab:command({ op = 'navigate', url = 'https://x/\xff' }):sub(1, 10), '[json.exce')
    local a, b = tab.snapshot(), tab:snapshot()
    eq(a.url, b.url)
    eq(a.available, true)
    eq(a.title, 'Browser')
    assert(a.context == nil)
    local p = tab.poll()
    eq(#p.events, 0)
    eq(p.dropped, 0)
    tab:render(800, 300)  -- outside any frame: nothing drawn, nothing sent
  )");
  EXPECT_TRUE(test::WaitFor([&] { return test::HostMessages(h.helper, "navigate").size() >= 2; }));
  EXPECT_EQ(test::HostMessages(h.helper).size(), 2u) << "the start and the accepted navigate, no resize";
  h.Run(R"(
    tab.dispose()
    local s = tab.snapshot()
    local n = 0
    for _ in pairs(s) do n = n + 1 end
    eq(n, 2)
    eq(s.running, false)
    eq(s.error, 'Browser tab is closed.')
    p = tab:poll()
    eq(next(p.events), nil)
    eq(next(p.results), nil)
    eq(p.dropped, 0)
    eq(tab:command('anything'), 'Browser tab is closed.')
    tab:render(800, 300)
    second = assert(client:create('about:blank'))
    client.dispose()
    client.dispose()
    fails('Browser provider is disposed or unavailable.', client.create, client, 'about:blank')
    eq(second:snapshot().error, 'Browser tab is closed.')
  )");
  EXPECT_TRUE(test::WaitFor([&] { return h.Helpers() == 0; }));
  for (const nlohmann::json& m : test::HostMessages(h.helper)) EXPECT_NE(m["op"], "resize") << m;

  BrowserHost without(false);
  without.Run(R"(
    fails('Browser provider is disposed or unavailable.', drelk.browser.bind().create, nil, 'about:blank')
  )");
}

TEST(browser_lua, ANullTitleIsAbsentAndTheQueuesArriveAsSequences) {
  BrowserHost h(true, "emit {\"event\":\"network\",\"n\":[1,2]}\n"
                      "emit {\"event\":\"state\",\"title\":null,\"http_status\":200}\n");
  h.Run("tab = assert(drelk.browser.bind():create('about:blank'))");
  ASSERT_TRUE(test::WaitFor([&] {
    h.processes.Dispatch(DispatchBudget{});
    return h.host->lua.view().safe_script("return tab:snapshot().http_status == 200", sol::script_pass_on_error).get<bool>();
  }));
  h.Run(R"(
    local s = tab:snapshot()
    assert(s.title == nil)
    eq(s.url, 'about:blank')
    local p = tab:poll()
    eq(#p.events, 1)
    eq(p.events[1].event, 'network')
    eq(p.events[1].n[2], 2)
    eq(#tab:poll().events, 0)
  )");
}

TEST(browser_lua, DeactivationDisposesOnlyClientsBoundDuringActivation) {
  BrowserHost h;
  h.Activate("p", "bound = drelk.browser.bind(); inside = assert(bound:create('about:blank'))");
  h.Run("free = drelk.browser.bind(); outside = assert(free:create('about:blank'))");
  EXPECT_EQ(h.Helpers(), 2);
  h.host->registrar->DisposePlugin("p");
  h.Run(R"(
    eq(inside:snapshot().error, 'Browser tab is closed.')
    fails('Browser provider is disposed or unavailable.', bound.create, bound, 'about:blank')
    eq(outside:snapshot().available, true)
  )");
  h.host->registrar->DisposeAll();
  h.Run("eq(outside:snapshot().available, true)");
  EXPECT_TRUE(test::WaitFor([&] { return h.Helpers() == 1; }));
}

TEST(browser_lua, AvailabilityIsLoggedOncePerChange) {
  test::LogCapture log;
  BrowserHost h;
  const std::string library = (fs::path(h.helper).parent_path() / kBrowserRuntimeLibrary).string();
  const std::string ready = "[browser] runtime ready; helper=" + h.helper;
  h.Run("for i = 1, 3 do assert(drelk.browser.available(1, 2) == true) end");
  EXPECT_EQ(log.WithPrefix("[browser] ").size(), 1u) << "the line of the installation only";
  EXPECT_TRUE(log.Has(kLogInfo, ready));
  fs::remove(library);
  h.Run("for i = 1, 3 do assert(drelk.browser.available() == false) end");
  const std::string missing = "[browser] Browser runtime unavailable: " + library + " (" +
                              std::system_category().message(ENOENT) + ")";
  EXPECT_TRUE(log.Has(kLogError, missing));
  test::WriteFile(library, "");
  h.Run("assert(drelk.browser.available() == false); assert(drelk.browser.available() == false)");
  EXPECT_TRUE(log.Has(kLogError, "[browser] Browser runtime unavailable: " + library + " (empty file)"));
  test::WriteFile(library, "lib");
  h.Run("assert(drelk.browser.available() == true)");
  EXPECT_EQ(log.WithPrefix("[browser] ").size(), 4u);
  EXPECT_EQ(log.WithPrefix(ready).size(), 2u);

  // No helper configured: an information line, not an error.
  test::LogCapture quiet;
  test::LuaHost none([](RegistrarServices& services) { services.browser_program = ""; });
  none.Run("assert(drelk.browser.available() == false)");
  EXPECT_TRUE(quiet.Has(kLogInfo,
                        "[browser] Browser runtime is disabled or no helper is configured (DRELK_BROWSER_HELPER=OFF)."));
  EXPECT_EQ(quiet.WithPrefix("[browser] ").size(), 1u);
}

}  // namespace
}  // namespace drelk
