// drelk.theme over a real theme service (on a headless ImGui context, where themes apply):
// registering with the service's refusals logged, the sorted list, switching, colours by
// name, and the answers without a service.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "imgui.h"
#include "lua/LuaTestHost.h"
#include "script/Sol.h"
#include "lua/api/WorkbenchFamilies.h"
#include "support/ImGuiContext.h"
#include "ui/themes/ThemeService.h"

namespace drelk {
namespace {

class ApiThemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = test::CreateImGuiContext();
    host_ = std::make_unique<test::LuaHost>([this](RegistrarServices& services) {
      services.theme = &themes_;
      services.content_scale = 2.0f;
    });
    subscription_ = bus_.Subscribe("theme.changed", [this](const nlohmann::json& p) { changed_.push_back(p); });
    sol::table drelk = host_->lua.view()["drelk"];
    InstallTheme(host_->lua.view(), *host_->registrar, drelk);
  }
  void TearDown() override {
    themes_.ReleaseLuaReferences();
    subscription_ = {};
    host_.reset();
    ImGui::DestroyContext(context_);
  }
  // The chunk name "=plugin" makes Lua report the source as plugin in its messages, because a
  // leading equals sign is taken as a literal name.
  void Run(const std::string& code) { host_->Run(code, "=plugin"); }

  ImGuiContext* context_ = nullptr;
  EventBus bus_;
  ThemeService themes_{&bus_};
  std::unique_ptr<test::LuaHost> host_;
  EventBus::Subscription subscription_;
  std::vector<nlohmann::json> changed_;
};

// One pass covers registration, listing, switching and colour lookup. The list comes back as Zed,
// dusk, sea because upper-case Z (90) sorts before lower-case d (100), so the order is by
// character code and not alphabetical. For '#3366ff80' the channels are 51/255 = 0.2, 102/255 =
// 0.4, 255/255 = 1 and an alpha of 128/255.
TEST_F(ApiThemeTest, RegisterListSwitchAndReadColours) {
  test::LogCapture log;
  Run(R"(
    assert(drelk.theme.current() == '')
    assert(drelk.theme.color('accent') == nil, 'no current theme')
    assert(drelk.theme.register({ meta = { name = 'sea' }, semantic = { accent = '#3366ff80' },
                                  style = { FrameRounding = 3 } }) == true)
    assert(drelk.theme.register({ meta = { name = 'Zed' } }) == true)
    assert(drelk.theme.register({ meta = { name = 'dusk' }, imgui = { WindowBg = '#202020' } }) == true)
    local list = drelk.theme.list()
    assert(#list == 3 and list[1] == 'Zed' and list[2] == 'dusk' and list[3] == 'sea', table.concat(list, ','))
    assert(drelk.theme.set_current('sea') == true)
    assert(drelk.theme.current() == 'sea')
    local c = drelk.theme.color('accent')
    local near = function(a, b) return math.abs(a - b) < 1e-6 end
    assert(#c == 4 and near(c[1], 0.2) and near(c[2], 0.4) and c[3] == 1 and near(c[4], 128 / 255))
    assert(drelk.theme.color('missing') == nil)
    assert(drelk.theme.set_current('nowhere') == false)
    assert(drelk.theme.current() == 'sea')
  )");
  EXPECT_TRUE(log.Has(kLogInfo, "theme registered: sea"));
  EXPECT_TRUE(log.Has(kLogInfo, "theme applied: sea"));
  EXPECT_TRUE(log.Has(kLogWarn, "unknown theme: nowhere"));
  // The theme asks for a rounding of 3 and SetUp gives a content scale of 2, so the applied style
  // holds 6.
  EXPECT_EQ(ImGui::GetStyle().FrameRounding, 6.0f) << "style sizes are scaled by the display scale";
  // Three registrations and the refused switch to 'nowhere' publish nothing; the one event comes
  // from switching to 'sea'.
  ASSERT_EQ(changed_.size(), 1u);
  EXPECT_EQ(changed_[0]["name"], "sea");
}

// Two kinds of failure are kept apart: a table whose contents are refused gives false and an error
// record, while an argument of the wrong type raises a Lua error.
TEST_F(ApiThemeTest, RefusedThemesAreLoggedAndAnsweredWithFalse) {
  struct Case {
    const char* spec;
    const char* reason;
  };
  for (const Case& c : {
           Case{"{}", "theme: missing meta table"},
           Case{"{ meta = {} }", "theme: meta.name is empty"},
           Case{"{ meta = { name = 'x' }, imgui = { Nope = '#fff' } }", "theme imgui: unknown color 'Nope'"},
           Case{"{ meta = { name = 'x' }, semantic = { accent = 'blue' } }",
                "theme semantic: bad color value for 'accent'"},
       }) {
    // A fresh capture for each case keeps a record from an earlier refusal from satisfying a later
    // check.
    test::LogCapture log;
    Run(std::string("assert(drelk.theme.register(") + c.spec + ") == false)");
    EXPECT_TRUE(log.Has(kLogError, std::string("drelk.theme.register rejected: ") + c.reason)) << c.spec;
  }
  // A refused theme must leave no entry behind, even when its name was valid and only a colour was
  // wrong.
  Run("assert(#drelk.theme.list() == 0)");
  for (const char* call : {"drelk.theme.register('sea')", "drelk.theme.set_current(5)", "drelk.theme.color({})"}) {
    std::string error;
    // RunChunk is called directly because these calls are expected to fail, and the error text is
    // needed for the check that follows.
    EXPECT_FALSE(host_->lua.RunChunk(call, "=plugin", &error)) << call;
    EXPECT_NE(error.find("bad argument"), std::string::npos) << call << ": " << error;
  }
}

// The host is built without a theme service, so each function has to answer by itself: false, an
// empty table, an empty string or nil.
TEST(ApiThemeWithoutService, EveryFunctionGivesItsEmptyAnswer) {
  test::LuaHost host;
  sol::table drelk = host.lua.view()["drelk"];
  InstallTheme(host.lua.view(), *host.registrar, drelk);
  // The capture starts after the functions are installed, so the check for no records covers only
  // the calls below.
  test::LogCapture log;
  host.Run(R"(
    assert(drelk.theme.register({ meta = { name = 'sea' } }) == false)
    assert(drelk.theme.set_current('sea') == false)
    assert(type(drelk.theme.list()) == 'table' and next(drelk.theme.list()) == nil)
    assert(drelk.theme.current() == '')
    assert(drelk.theme.color('accent') == nil)
  )");
  EXPECT_TRUE(log.Records().empty());
}

}  // namespace
}  // namespace drelk
