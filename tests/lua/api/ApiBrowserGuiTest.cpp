// tab:render from Lua inside a real ImGui frame: which arguments draw, the frame sizes the
// helper is asked for, and a call outside any frame.
#include <gtest/gtest.h>

#include "lua/LuaTestHost.h"
#include "script/Sol.h"
#include "services/ProcessService.h"
#include "ui/ImGuiTestWindow.h"
#include "ui/browser/BrowserTestSupport.h"

namespace drelk {
namespace {

using nlohmann::json;

TEST(browser_lua, RenderArgumentsAreFilteredAndOutsideAFrameNothingHappens) {
  test::ImGuiTestWindow window(1000, 600);
  ASSERT_TRUE(window);
  test::TempDir root;
  const std::string helper = test::InstallBrowserStub(root.path());
  ProcessService processes;
  test::LuaHost host([&](RegistrarServices& services) {
    services.processes = &processes;
    services.browser_program = helper;
  });
  ASSERT_TRUE(host.Run("tab = assert(drelk.browser.bind():create('about:blank'))"));
  auto frame = [&](const std::string& call) {
    window.Frame([&] {
      processes.Dispatch(DispatchBudget{});
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(1000, 600));
      ImGui::Begin("view", nullptr, ImGuiWindowFlags_NoDecoration);
      host.Run(call);
      ImGui::End();
    });
  };
  for (const char* call : {"tab:render(800, 300, 5000, -3)", "tab:render(800, 300, 1000.9)", "tab:render('800', 300)",
                           "tab:render(800, '300')", "tab:render(0, 100)", "tab:render(100, 16385)", "tab:render(100)",
                           "tab:render(1/0, 100)", "tab:render(100, 0/0)", "tab.render(800, 300)",
                           "tab:render(16384, 16384)", "tab:render(700, 200, 1/0, '5')"})
    frame(call);
  host.Run("tab:render(640, 480)");  // between frames
  frame("tab:render(640, 480)");
  ASSERT_TRUE(test::WaitFor([&] { return test::HostMessages(helper, "resize").size() >= 5; }));
  std::vector<json> sizes;
  for (const json& m : test::HostMessages(helper, "resize")) sizes.push_back({m["width"], m["height"]});
  EXPECT_EQ(sizes, (std::vector<json>{{4096, 300}, {1000, 300}, {4096, 4096}, {700, 200}, {640, 480}}));
  host.registrar->DisposeAll();
}

}  // namespace
}  // namespace drelk
