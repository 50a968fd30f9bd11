// The workspace folder functions and drelk.animator.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "lua/PluginTestHost.h"
#include "services/Workspace.h"

namespace drelk {
namespace {

using test::PluginHost;

// Runs Lua chunks inside a test host and checks the results from both sides: asserts within Lua,
// then event payloads or scheduler state in C++. For the folder tests this struct puts a real
// workspace model over a temporary root and records what the bus announces. The model is built in
// the callback that runs while the plug-in host is being constructed, so the member order matters.
// The animator tests use a plain host and ask its scheduler about present and future times.
struct WorkspaceHost {
  WorkspaceHost()
      : plugins([this](RegistrarServices& services) {
          std::filesystem::create_directories(root);
          workspace = std::make_unique<Workspace>(*services.settings, *services.events, root.string());
          // A borrowed pointer: the fixture keeps ownership, and the model outlives the host
          // because it is declared before it.
          services.workspace = workspace.get();
        }) {
    // Subscribing needs the finished host's bus, so changes made during construction are not
    // recorded.
    subscription = plugins.host->bus.Subscribe("workspace.folders_changed", [this](const nlohmann::json& payload) {
      announced.push_back(payload);
    });
  }
  ~WorkspaceHost() { subscription.Reset(); }

  test::TempDir folders;
  std::filesystem::path root = folders / "root";
  // Must stay above `plugins`, whose constructor runs the callback that assigns it.
  std::unique_ptr<Workspace> workspace;
  PluginHost plugins;
  std::vector<nlohmann::json> announced;
  EventBus::Subscription subscription;
};

// The folder calls report a missing service as false plus a message, while an argument of the
// wrong type still raises an error.
TEST(ApiWorkspaceTest, WithoutAModelTheRootStandsIn) {
  test::LuaHost host;
  host.Run(R"lua(
    assert(drelk.workspace() == '/work/space')
    local folders = drelk.workspace_folders()
    assert(#folders == 1 and folders[1] == '/work/space')
    for _, call in ipairs({
      function() return drelk.add_workspace_folder('/tmp') end,
      function() return drelk.remove_workspace_folder('/tmp') end,
      function() return drelk.close_workspace() end,
    }) do
      local ok, message = call()
      assert(ok == false and message == 'Workspace service unavailable')
    end
    assert(not pcall(drelk.add_workspace_folder, 5))
  )lua");
}

// The list goes from [root] to [root, extra], [extra] and []. The current workspace follows the
// first folder and falls back to the host's root once the list is empty.
TEST(ApiWorkspaceTest, FolderChangesGoThroughTheModelAndAreAnnounced) {
  WorkspaceHost w;
  const std::string root = w.root.string();
  const std::string extra = (w.folders / "extra").string();
  std::filesystem::create_directories(extra);
  sol::state_view lua = w.plugins.host->lua.view();
  lua["root"] = root;
  lua["extra"] = extra;
  lua["missing"] = (w.folders / "missing").string();
  w.plugins.host->Run(R"lua(
    assert(drelk.workspace() == root)
    local ok, message = drelk.add_workspace_folder(extra)
    assert(ok == true and message == '', message)
    local folders = drelk.workspace_folders()
    assert(#folders == 2 and folders[1] == root and folders[2] == extra)
    ok, message = drelk.add_workspace_folder(missing)
    assert(ok == false and message == 'Folder does not exist', message)
    ok, message = drelk.remove_workspace_folder(root)
    assert(ok == true and message == '')
    assert(drelk.workspace() == extra)
    ok, message = drelk.close_workspace()
    assert(ok == true and message == '')
    assert(#drelk.workspace_folders() == 0)
    assert(drelk.workspace() == '/work/space')
  )lua");
  // Three successful changes, three events: the refused add of the missing folder announces
  // nothing.
  ASSERT_EQ(w.announced.size(), 3u);
  EXPECT_EQ(w.announced[0]["folders"], (nlohmann::json{root, extra}));
  // Braces around one string make a one-element array, not a plain string.
  EXPECT_EQ(w.announced[1]["folders"], (nlohmann::json{extra}));
  EXPECT_EQ(w.announced[2]["folders"], nlohmann::json::array());
}

// The root takes one place, so 31 adds reach 32. Folder f32 exists on disk, so its refusal comes
// from the limit.
TEST(ApiWorkspaceTest, TheThirtyThirdFolderIsRefused) {
  WorkspaceHost w;
  sol::state_view lua = w.plugins.host->lua.view();
  lua["base"] = w.folders.str();
  for (int i = 1; i <= 32; ++i) std::filesystem::create_directories(w.folders / ("f" + std::to_string(i)));
  w.plugins.host->Run(R"lua(
    for i = 1, 31 do assert(drelk.add_workspace_folder(base .. '/f' .. i)) end
    assert(#drelk.workspace_folders() == 32)
    local ok, message = drelk.add_workspace_folder(base .. '/f32')
    assert(ok == false and message == 'Workspace supports up to 32 folders', message)
  )lua");
}

TEST(ApiWorkspaceTest, AnimationKeepsFramesComingOnlyWhileAsked) {
  PluginHost plugins;
  FrameScheduler& scheduler = plugins.host->scheduler;
  // Clears any redraw left from setup, so the first check starts idle.
  scheduler.ConsumeRedraw();
  // Asks about a later moment instead of sleeping; 300 ms becomes 300,000,000 ns added to the
  // current time.
  auto animating = [&](int64_t aheadMs = 0) { return scheduler.HasAnimations(MonotonicNowNs() + aheadMs * 1'000'000); };
  auto rendering = [&] { return scheduler.ShouldRender(MonotonicNowNs(), false, kNoDeadline); };

  EXPECT_FALSE(rendering());
  plugins.host->RunAs("spinner", "anim = drelk.animator(); anim:set('spin', true)");
  EXPECT_TRUE(rendering());
  EXPECT_TRUE(animating(3'600'000));  // no deadline
  plugins.host->Run("anim:set('spin', false)");
  EXPECT_FALSE(rendering());

  plugins.host->Run("anim:hold('fade')");  // 250 ms by default
  EXPECT_TRUE(animating());
  EXPECT_FALSE(animating(300));
  plugins.host->Run("anim:hold('fade', 0)");
  EXPECT_FALSE(animating());
  // The hold replaces the open-ended set with a deadline, so the key has lapsed at 1100 ms.
  plugins.host->Run("anim:set('fade', true); anim:hold('fade', 1000)");
  EXPECT_TRUE(animating(900));
  EXPECT_FALSE(animating(1100));
  // A duration that is not a number falls back to 250 ms and also shortens the running 1000 ms
  // hold.
  plugins.host->Run("anim:hold('fade', 'soon')");
  EXPECT_TRUE(animating(200));
  EXPECT_FALSE(animating(300));
  plugins.host->Run("anim:clear('fade')");
  EXPECT_FALSE(rendering());
  EXPECT_FALSE(plugins.host->lua.RunChunk("anim:set(5, true)", "bad key"));
}

// Animators made by the same plug-in share one set of keys, so one_b can clear what one_a set.
TEST(ApiWorkspaceTest, KeysBelongToTheirPlugin) {
  PluginHost plugins;
  FrameScheduler& scheduler = plugins.host->scheduler;
  auto live = [&] { return scheduler.HasAnimations(MonotonicNowNs()); };
  plugins.host->RunAs("one", "one_a = drelk.animator(); one_b = drelk.animator(); one_a:set('k', true)");
  plugins.host->RunAs("two", "two = drelk.animator(); two:set('k', true)");
  plugins.host->Run("free = drelk.animator(); free:set('k', true)");
  // These clears run outside RunAs, yet still reach the right keys: the owner is fixed when the
  // animator is created.
  plugins.host->Run("one_b:clear('k'); two:clear('k'); free:clear('k')");
  EXPECT_FALSE(live());

  plugins.host->Run("one_a:set('x', true); one_b:set('y', true); two:set('x', true)");
  plugins.host->Run("one_b.dispose(); two:clear('x')");  // every key of plug-in one goes
  EXPECT_FALSE(live());

  plugins.host->Run("two:set('z', true); free:set('z', true)");
  // Drops two's 'z' but not the 'z' set through `free`, which keeps the scheduler live until it is
  // cleared.
  plugins.host->registrar->DisposePlugin("two");  // what deactivation does
  EXPECT_TRUE(live());
  plugins.host->Run("free:clear('z')");
  EXPECT_FALSE(live());
}

// Without a scheduler the call returns nil rather than raising, so scripts can test for it.
TEST(ApiWorkspaceTest, NoSchedulerNoAnimator) {
  test::LuaHost host([](RegistrarServices& services) { services.scheduler = nullptr; });
  host.Run("assert(drelk.animator() == nil)");
}

}  // namespace
}  // namespace drelk
