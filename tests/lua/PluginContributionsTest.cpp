// Services, tools and menus as real plug-ins contribute them: the fixture plug-ins of
// fixtures/contributions scanned, activated and deactivated by the plug-in manager.
#include <gtest/gtest.h>

#include <string>

#include "lua/PluginTestHost.h"
#include "script/Sol.h"
#include "ui/fonts/IconFont.h"
#include "ui/workbench/PanelRegistry.h"

namespace drelk {
namespace {

std::string ContributionsRoot() { return std::string(DRELK_TEST_FIXTURES) + "/lua/fixtures/contributions"; }

// Every test starts with the fixture plug-ins already activated against a real panel registry and
// icon font, so a test examines the outcome of activation or changes it from there.
class PluginContributionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The icon table has to be loaded before activation, because menu entries have their icon
    // names checked while the plug-in is being activated.
    test::WriteFile(dir_ / "codicon.tsv", "gear\tea01\n");
    ASSERT_TRUE(icons_.Load((dir_ / "codicon.tsv").string()));
    // The services receive plain pointers to members of this fixture, so panels_ and icons_ must
    // outlive the host.
    host_ = std::make_unique<test::PluginHost>([this](RegistrarServices& services) {
      services.panels = &panels_;
      services.icon_font = &icons_;
    });
    host_->manager->ScanPlugins(ContributionsRoot(), {});
    host_->manager->ActivateAll();
  }
  void TearDown() override {
    host_->manager->DeactivateAll();
    // The registry outlives the host, so its entries are removed first; none of them may remain
    // once the host they came from is gone.
    panels_.menu_items.clear();
    host_.reset();
  }
  bool Run(const std::string& code) { return host_->host->Run(code); }
  PluginRecord& Record(const std::string& name) { return host_->Record(name); }

  test::TempDir dir_;
  IconFont icons_;
  PanelRegistry panels_;
  // Declared last and therefore destroyed first, before the registry and icon font it points to.
  std::unique_ptr<test::PluginHost> host_;
};

TEST_F(PluginContributionsTest, ServiceAcrossTwoPlugins) {
  ASSERT_TRUE(Record("clock-provider").active) << Record("clock-provider").error;
  ASSERT_TRUE(Record("clock-watcher").active) << Record("clock-watcher").error;
  // Both proxies reach the same counter: the watcher's tick on delivery gave the 1 in 'proxy 1',
  // so the direct proxy's tick gives 2. The request for another version ends in a message naming
  // both versions.
  EXPECT_TRUE(Run(R"(
    assert(#watched.events == 1 and watched.events[1] == 'proxy 1', table.concat(watched.events, '|'))
    assert(watched.mismatch == 'Service fixture.clock is version 2, expected 1', watched.mismatch)
    assert(watched.direct.tick() == 2)
    local ok, version = drelk.services.available('fixture.clock')
    assert(ok and version == 2)
    assert(drelk.services.list()[1].owner == 'clock-provider'))"));

  // The provider goes: the watcher hears of it and both proxies stop working.
  host_->manager->DeactivatePlugin(Record("clock-provider"));
  // A proxy whose provider has gone returns nil and a message instead of raising an error, so a
  // consumer that kept one can go on running.
  EXPECT_TRUE(Run(R"(
    assert(#watched.events == 2 and watched.events[2] == 'Service unavailable: fixture.clock',
           table.concat(watched.events, '|'))
    for _, proxy in ipairs({ watched.proxy, watched.direct }) do
      local result, message = proxy.tick()
      assert(result == nil and message == 'Service unavailable: fixture.clock', tostring(message))
    end
    assert(drelk.services.available('fixture.clock') == false)
    assert(drelk.tools.get('clock_tick') == nil, 'the tool left with its plug-in'))"));
  EXPECT_TRUE(Record("clock-watcher").active);

  // Back again: the watcher gets a fresh proxy.
  host_->manager->ActivatePlugin(Record("clock-provider"));
  // The count starts at 1 again, so the reactivated provider has new state and the old proxy's
  // ticks are not carried over.
  EXPECT_TRUE(Run(R"(
    assert(watched.events[3] == 'proxy 1', tostring(watched.events[3]))
    assert(watched.proxy.tick() == 2))"));

  // The watcher goes first: no more deliveries to it.
  host_->manager->DeactivatePlugin(Record("clock-watcher"));
  host_->manager->DeactivatePlugin(Record("clock-provider"));
  // Had the watcher still been subscribed, the provider's departure would have added a fourth
  // event. The global table outlives its plug-in, so it can still be inspected.
  EXPECT_TRUE(Run("assert(#watched.events == 3, table.concat(watched.events, '|'))"));
}

TEST_F(PluginContributionsTest, ToolsBelongToTheirPlugin) {
  // The result is read straight after the call, so the callback must have run before it returned.
  // A refused consumer gets a message as the second return value.
  EXPECT_TRUE(Run(R"(
    local meta = assert(drelk.tools.get('clock_tick'))
    assert(meta.owner == 'clock-provider')
    local result
    assert(drelk.tools.call('clock_tick', {}, function(r) result = r end, nil, nil, { consumer = 'plugins' }))
    assert(result.ok and result.ticks == 1, 'the watcher ticked once: ' .. tostring(result.ticks))
    local _, message = drelk.tools.call('clock_tick', {}, function() end, nil, nil, { consumer = 'ai' })
    assert(message == 'Interface is not exported to this consumer.', message))"));
}

TEST_F(PluginContributionsTest, BadMenuEntryFailsThePluginWithItsIndex) {
  PluginRecord& bad = Record("bad-menus");
  EXPECT_FALSE(bad.active);
  // The index counts from 1 as in Lua, so this is the second entry of the list.
  EXPECT_EQ(bad.error, "menus[2]: unknown icon no-such-icon");
  EXPECT_TRUE(Run("assert(drelk.tools.get('bad_menus_tool') == nil, 'released with the failure')"));
  // Only the good plug-in's entry is listed.
  ASSERT_EQ(panels_.menu_items.size(), 1u);
  EXPECT_EQ(panels_.menu_items[0].plugin_id, "clock-provider");
  EXPECT_EQ(panels_.menu_items[0].plugin_name, "Clock Provider");
  EXPECT_EQ(panels_.CustomMenus(), (std::vector<std::pair<std::string, std::string>>{{"clock", "Clock"}}));
  host_->manager->DeactivatePlugin(Record("clock-provider"));
  // Deactivation alone must empty the list; the clearing in TearDown plays no part here.
  EXPECT_TRUE(panels_.menu_items.empty());
}

}  // namespace
}  // namespace drelk
