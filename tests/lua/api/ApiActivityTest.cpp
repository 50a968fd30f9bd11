// drelk.activity against a real panel registry: what add_item, set_badge and configure store,
// the bounding of numbers with one warning per option name, the wrapper's errors at the
// plug-in's line, and the handles' methods and disposal.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lua/LuaTestHost.h"
#include "script/Sol.h"
#include "lua/api/RegistryRecords.h"
#include "lua/api/WorkbenchFamilies.h"
#include "ui/workbench/PanelRegistry.h"

namespace drelk {
namespace {

struct ActivityHost {
  ActivityHost() {
    host = std::make_unique<test::LuaHost>([this](RegistrarServices& services) { services.panels = &panels; });
    sol::state_view lua = host->lua.view();
    sol::table drelk = lua["drelk"];
    ApiRegistrar* registrar = host->registrar.get();
    PanelRegistry* registry = &panels;
    // The panel handle as the panels installer makes it: removal owned by the activating plug-in.
    InstallActivity(lua, *registrar, drelk, [registrar, registry](const std::string& id) {
      sol::table handle = registrar->MakeDisposableFor(registrar->current_plugin(), [registry, id] {
        registry->RemovePanel(id);
      });
      handle["id"] = id;
      return handle;
    });
  }
  ~ActivityHost() {
    panels.activity_entries.clear();
    host.reset();
  }
  void Run(const std::string& code) { host->Run(code, "=plugin"); }
  std::string Fails(const std::string& code) { return test::FirstLine(host->Fails(code, "=plugin")); }
  const ActivityEntry* Entry(const std::string& id) const {
    for (const ActivityEntry& entry : panels.activity_entries) {
      if (entry.id == id) return &entry;
    }
    return nullptr;
  }
  std::string Global(const char* name) { return host->lua.view()[name].get<std::string>(); }

  PanelRegistry panels;
  std::unique_ptr<test::LuaHost> host;
};

TEST(ApiActivityTest, InstallsNothingWithoutAPanelRegistry) {
  test::LuaHost host;
  sol::table drelk = host.lua.view()["drelk"];
  InstallActivity(host.lua.view(), *host.registrar, drelk, {});
  host.Run("assert(drelk.activity == nil)");
}

// The warned names are held for the whole process: every bounding of this program's tests
// happens here, so each name's first warning is this test's.
TEST(ApiActivityTest, NumbersAreBoundedAndEachNameWarnedOnce) {
  ActivityHost h;
  test::LogCapture log;
  h.Run(R"(
    local f = function() end
    big = drelk.activity.add_item({ on_activate = f, order = 1e9, badge = 3.9 }).id
    again = drelk.activity.add_item({ on_activate = f, order = -1e9, badge = 1e9 }).id
    nan = drelk.activity.add_item({ on_activate = f, order = 0/0 }).id
    frac = drelk.activity.add_item({ on_activate = f, order = -2.7, badge = 'x', title = 'T', icon = 'bell',
                                     bottom = 1 }).id
    drelk.activity.set_badge(frac, -5)
    wide = drelk.activity.configure({ mode = 'collapsible', width_em = 2, min_content_em = 1e9 }).id
    drelk.activity.configure({ mode = 'icons', width_em = 1/0 })
  )");
  struct Expect {
    const char* global;
    int32_t order;
    int32_t badge;
  };
  for (const Expect& e : {Expect{"big", 100000, 3}, Expect{"again", -100000, 100000}, Expect{"nan", 1000, 0},
                          Expect{"frac", -2, 0}}) {
    const ActivityEntry* entry = h.Entry(h.Global(e.global));
    ASSERT_NE(entry, nullptr) << e.global;
    EXPECT_EQ(entry->order, e.order) << e.global;
    EXPECT_EQ(entry->badge, e.badge) << e.global;
  }
  const ActivityEntry* frac = h.Entry(h.Global("frac"));
  EXPECT_EQ(frac->title, "T");
  EXPECT_EQ(frac->icon, "bell");
  EXPECT_FALSE(frac->bottom) << "only the boolean true puts an item in the lower group";
  EXPECT_EQ(h.Entry(h.Global("big"))->icon, "?");

  ASSERT_EQ(h.panels.activity_presentations.size(), 2u);
  EXPECT_EQ(h.panels.activity_presentations[0].mode, "collapsible");
  EXPECT_EQ(h.panels.activity_presentations[0].width_em, 4.0f);
  EXPECT_EQ(h.panels.activity_presentations[0].min_content_em, 100.0f);
  EXPECT_EQ(h.panels.activity_presentations[1].width_em, 14.0f) << "a non-finite width takes the default";

  for (const char* name : {"drelk.activity.order", "drelk.activity.badge", "drelk.activity.width_em",
                           "drelk.activity.min_content_em"}) {
    EXPECT_EQ(log.WithPrefix(name).size(), 1u) << name;
    EXPECT_TRUE(log.Has(kLogWarn, std::string(name) + ": invalid numeric value clamped")) << name;
  }
  EXPECT_EQ(log.Records().size(), 4u) << "nothing else is logged";
}

TEST(ApiActivityTest, ItemsHandlesAndBadges) {
  ActivityHost h;
  h.Run(R"(
    assert(drelk.activity.add_item({ title = 'no callback' }) == nil)
    item = drelk.activity.add_item({ on_activate = function() end, title = 'Files', badge = 2 })
    id = item.id
  )");
  ASSERT_EQ(h.panels.activity_entries.size(), 1u) << "an item without on_activate is not added";
  const std::string id = h.Global("id");
  EXPECT_EQ(id.rfind("panel:", 0), 0u);
  EXPECT_EQ(h.Entry(id)->badge, 2);
  h.host->scheduler.ConsumeRedraw();

  h.Run("assert(item:select() == true); assert(item.select(42) == true)");
  EXPECT_EQ(h.panels.active_activity, id);
  EXPECT_TRUE(h.host->scheduler.ConsumeRedraw());
  h.Run("assert(item:set_title('Explorer') == true)");
  EXPECT_EQ(h.Entry(id)->title, "Explorer");
  EXPECT_EQ(h.Fails("item:set_title(5)"), "plugin:1: drelk.activity.item.set_title: expected a string");

  h.Run("drelk.activity.set_badge(item, 7); drelk.activity.set_badge(id, 8)");
  EXPECT_EQ(h.Entry(id)->badge, 8);
  h.host->scheduler.ConsumeRedraw();
  h.Run("drelk.activity.set_badge(42, 9); drelk.activity.set_badge({ id = 5 }, 9)");
  EXPECT_EQ(h.Entry(id)->badge, 8);
  EXPECT_FALSE(h.host->scheduler.ConsumeRedraw()) << "no id: nothing happens";
  h.Run("drelk.activity.set_badge('panel:999', 9)");
  EXPECT_TRUE(h.host->scheduler.ConsumeRedraw()) << "an unknown id still asks for a frame";
  EXPECT_FALSE(h.Fails("drelk.activity.set_badge(item, 'many')").empty());
  EXPECT_FALSE(h.Fails("drelk.activity.add_item('spec')").empty());

  h.Run("item.dispose(); item.dispose(); assert(item:select() == false); assert(item:set_title('x') == false)");
  EXPECT_TRUE(h.panels.activity_entries.empty());
}

TEST(ApiActivityTest, ItemsOfAPluginGoAtItsDeactivation) {
  ActivityHost h;
  h.host->RunAs("tree", "drelk.activity.add_item({ on_activate = function() end }); "
                        "drelk.activity.configure({ mode = 'icons' })");
  h.Run("kept = drelk.activity.add_item({ on_activate = function() end }).id");
  ASSERT_EQ(h.panels.activity_entries.size(), 2u);
  h.host->registrar->DisposePlugin("tree");
  ASSERT_EQ(h.panels.activity_entries.size(), 1u);
  EXPECT_EQ(h.panels.activity_entries[0].id, h.Global("kept")) << "made outside activation: stays until disposed";
  EXPECT_TRUE(h.panels.activity_presentations.empty());
}

TEST(ApiActivityTest, ConfigureChecksAndDisposalRestoresThePreviousConfiguration) {
  ActivityHost h;
  struct Case {
    const char* spec;
    const char* message;
  };
  for (const Case& c : {
           Case{"'icons'", "drelk.activity.configure: expected a table"},
           Case{"{ mode = 'icons', width = 10 }", "drelk.activity.configure.width: unknown property"},
           Case{"{ mode = 'icons', [1] = 10 }", "drelk.activity.configure.1: unknown property"},
           Case{"{ mode = 'icons', width_em = '10' }", "drelk.activity.configure.width_em: expected number"},
           Case{"{ width_em = 10 }", "drelk.activity.configure.mode: expected icons or collapsible"},
           Case{"{ mode = 'tabs' }", "drelk.activity.configure.mode: expected icons or collapsible"},
       }) {
    EXPECT_EQ(h.Fails(std::string("drelk.activity.configure(") + c.spec + ")"), std::string("plugin:1: ") + c.message)
        << c.spec;
  }
  EXPECT_TRUE(h.panels.activity_presentations.empty());

  h.Run(R"(
    first = drelk.activity.configure({ mode = 'icons', width_em = 10, min_content_em = 30 })
    second = drelk.activity.configure({ mode = 'collapsible' })
    assert(second.select == nil and second.set_title == nil)
  )");
  ASSERT_EQ(h.panels.activity_presentations.size(), 2u);
  EXPECT_EQ(h.panels.activity_presentations[1].width_em, 14.0f);
  EXPECT_EQ(h.panels.activity_presentations[1].min_content_em, 26.0f);
  h.Run("second.dispose()");
  ASSERT_EQ(h.panels.activity_presentations.size(), 1u);
  EXPECT_EQ(h.panels.activity_presentations.back().mode, "icons");
  EXPECT_EQ(h.panels.activity_presentations.back().width_em, 10.0f);
}

}  // namespace
}  // namespace drelk
