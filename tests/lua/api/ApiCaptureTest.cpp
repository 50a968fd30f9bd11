// The capture client of drelk.panels.bind against a real panel registry and capture queue:
// binding only during activation, the answers given before `read` returns (a table of
// requests), the queue's limit, cancelling, and a disposed client that does nothing more.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lua/LuaTestHost.h"
#include "script/Sol.h"
#include "lua/api/WorkbenchFamilies.h"
#include "ui/capture/PanelCapture.h"
#include "ui/workbench/PanelRegistry.h"

namespace drelk {
namespace {

// Callbacks leave their result in `got` (the last one) and count themselves in `calls`.
constexpr const char* kPrelude = R"(
  got, calls = nil, 0
  function record(r) got = r; calls = calls + 1 end
)";

// Works on a real registry and queue but draws no frames, so accepted captures stay queued and can
// be counted, and each answer seen here was given without one.
class ApiCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = std::make_unique<test::LuaHost>([this](RegistrarServices& services) { services.panels = &panels_; });
    sol::state_view lua = host_->lua.view();
    sol::table drelk = lua["drelk"];
    sol::table panels = lua.create_table();
    drelk["panels"] = panels;
    InstallPanelCapture(lua, *host_->registrar, panels, &capture_);
    std::vector<LuaRef> results;
    ASSERT_TRUE(host_->lua.RunChunk("return function() end", "render", &results));
    // One Files panel and two named Twin, one in the sidebar and one on the right: the shared
    // title is ambiguous and only an ID can select one of them.
    files_ = panels_.AddSidebarPanel("Files", results[0], "explorer", false);
    panels_.AddSidebarPanel("Twin", results[0], "explorer", false);
    twin_ = panels_.AddRightPanel("Twin", results[0], "explorer", false);
    host_->Run(kPrelude);
  }
  // Queued requests and panels hold Lua functions, so both are emptied before the host and its Lua
  // state go. The registry and the queue are declared before host_ and would otherwise outlive it.
  void TearDown() override {
    capture_.capture_queue.clear();
    panels_.sidebar_panels.clear();
    panels_.right_panels.clear();
    host_.reset();
  }
  // The leading equals sign makes Lua use the name as it stands in its messages.
  void Run(const std::string& code) { host_->Run(code, "=plugin"); }
  // Binds `client` as the plug-in "shooter" during its (simulated) activation.
  void Bind() { host_->RunAs("shooter", "client = assert(drelk.panels.bind())"); }
  int Calls() { return host_->lua.view()["calls"]; }

  PanelRegistry panels_;
  PanelCapture capture_{panels_};
  std::unique_ptr<test::LuaHost> host_;
  std::string files_, twin_;
};

TEST_F(ApiCaptureTest, BindOnlyDuringActivation) {
  Run(R"(
    local client, message = drelk.panels.bind()
    assert(client == nil and message == 'capture.bind must run during plugin activation', tostring(message))
  )");
  // Each call gives a client of its own, even within one activation, and a successful bind returns
  // no second value.
  host_->RunAs("shooter", R"(
    local a, second = drelk.panels.bind()
    local b = drelk.panels.bind()
    assert(type(a.read) == 'function' and type(a.dispose) == 'function' and second == nil)
    assert(a ~= b)
  )");
}

TEST_F(ApiCaptureTest, ImmediateAnswers) {
  Bind();
  // Both members are pieces of Lua source pasted into one chunk: an argument list and a boolean
  // expression.
  struct Case {
    std::string call;  // read's arguments, callback last
    std::string check;  // about `got`, the one answer given before read returned
  };
  // Expected for a panel name that is too long, empty, contains a zero byte or is not a string,
  // and for a request that is not a table.
  const std::string invalid = "not got.ok and got.error.code == 'invalid_arguments' and "
                              "got.error.message == 'A panel ID or title is required.'";
  // The list holds five panels: the three registered in SetUp, then the activity bar and the
  // status bar of the host. An unknown operation such as the misspelt one is answered as
  // unavailable and does not raise. Twin fails by title but opens by its ID.
  const Case cases[] = {
      {"'panel_list', {}, record",
       "got.ok and #got.result.panels == 5 and got.result.panels[4].id == 'host:activitybar' and "
       "got.result.panels[4].title == 'Activity Bar' and got.result.panels[5].id == 'host:statusbar' and "
       "got.result.panels[5].region == 'chrome' and got.result.panels[5].open == true and "
       "got.result.panels[1].title == 'Files' and got.result.panels[1].region == 'sidebar'"},
      {"'panel_open', { panel = 'Files' }, record",
       "got.ok and got.result.id == '" + files_ + "' and got.result.open == true"},
      {"'panel_save', { panel = string.rep('a', 513) }, record", invalid},
      {"'panel_save', { panel = '' }, record", invalid},
      {"'panel_capture', { panel = 'Fi\\0les' }, record", invalid},
      {"'panel_capture', { panel = 5 }, record", invalid},
      {"'panel_open', 'Files', record", invalid},
      {"'panel_lsit', {}, record",
       "not got.ok and got.error.code == 'unavailable' and "
       "got.error.message == 'Panel capture client is unavailable.'"},
      {"'panel_save', { panel = 'Nowhere' }, record",
       "got.error.code == 'panel_not_found' and "
       "got.error.message == 'Panel is not registered. Use panel_list to select a current panel.'"},
      {"'panel_capture', { panel = 'Twin' }, record",
       "got.error.code == 'ambiguous_panel' and "
       "got.error.message == 'Use the panel ID from panel_list for duplicate titles.'"},
      {"'panel_open', { panel = '" + twin_ + "' }, record", "got.ok and got.result.region == 'right'"},
  };
  for (const Case& c : cases) {
    // The globals are reset for each case, and the count is checked in the same chunk as the call,
    // so an answer that came later would fail. Cancelling after the answer must do nothing.
    Run("got, calls = nil, 0\n"
        "local cancel = client.read(" + c.call + ")\n"
        "assert(calls == 1, 'answered before read returned')\n"
        "assert(type(cancel) == 'function' and cancel() == nil)\n"
        "assert(" + c.check + ")");
  }
  // The refused save and capture requests were turned away before they reached the queue.
  EXPECT_TRUE(capture_.capture_queue.empty());
  // Wrong Lua types of name and callback are the binding's argument errors.
  for (const char* call : {"client.read(5, {}, record)", "client.read('panel_list', {}, 7)"}) {
    // Here the call itself raises, while a wrong request value, as in the cases above, is answered
    // through the callback.
    std::string error;
    EXPECT_FALSE(host_->lua.RunChunk(call, "=plugin", &error)) << call;
    EXPECT_NE(error.find("bad argument"), std::string::npos) << error;
  }
  // A callable table is a callback; no callback drops the answer.
  Run(R"(
    local seen
    client.read('panel_list', nil, setmetatable({}, { __call = function(_, r) seen = r end }))
    assert(seen and seen.ok)
    client.read('panel_list')
  )");
}

TEST_F(ApiCaptureTest, QueueLimitCancelAndDispose) {
  Bind();
  // Eight requests fill the queue and stay unanswered. The ninth is refused at once, which makes
  // the single call counted here.
  Run(R"(
    cancels = {}
    for i = 1, 9 do cancels[i] = client.read('panel_save', { panel = 'Files' }, record) end
    assert(calls == 1 and got.error.code == 'busy' and got.error.message == 'Panel capture queue is full.')
  )");
  ASSERT_EQ(capture_.capture_queue.size(), 8u);
  EXPECT_FALSE(capture_.capture_queue[0].inline_image);
  // Kept because the positions shift: once the first request is removed, another one stands at
  // index 0.
  const int64_t first = capture_.capture_queue[0].id;
  // Three cancels remove one entry: the second call on the same request has no effect, and the
  // ninth was never queued. That leaves 8 - 1 = 7.
  Run("cancels[1](); cancels[1](); cancels[9]()");
  ASSERT_EQ(capture_.capture_queue.size(), 7u);
  EXPECT_NE(capture_.capture_queue[0].id, first);

  // Disposing cancels the rest; afterwards the client answers nothing and changes nothing.
  panels_.sidebar_visible = false;
  // The count is reset after the first dispose, so the check covers the reads that follow. With
  // the sidebar hidden beforehand, a panel_open that still worked would show. Each read still
  // returns a function to cancel, and a second dispose is harmless.
  Run(R"(
    client.dispose()
    calls = 0
    for _, name in ipairs({ 'panel_list', 'panel_open', 'panel_capture', 'panel_save', 'bogus' }) do
      local cancel = client.read(name, { panel = 'Files' }, record)
      assert(type(cancel) == 'function')
      cancel()
    end
    assert(calls == 0)
    client.dispose()
  )");
  EXPECT_TRUE(capture_.capture_queue.empty());
  EXPECT_FALSE(panels_.sidebar_visible) << "a disposed client never opens panels";
}

TEST_F(ApiCaptureTest, DeactivationCancelsAndRaisingCallbacksAreContained) {
  // A capture asks for the inline picture, unlike the save in the test before, and stays queued
  // because no frame runs.
  host_->RunAs("shooter", R"(
    client = assert(drelk.panels.bind())
    client.read('panel_capture', { panel = 'Files' }, record)
  )");
  ASSERT_EQ(capture_.capture_queue.size(), 1u);
  EXPECT_TRUE(capture_.capture_queue[0].inline_image);
  // Ending the plug-in cancels its requests although the script disposed nothing.
  host_->registrar->DisposePlugin("shooter");
  EXPECT_TRUE(capture_.capture_queue.empty());

  Bind();
  test::LogCapture log;
  // The error does not reach the calling chunk, and the same client answers the next request as
  // usual.
  Run(R"(
    client.read('panel_list', {}, function() error('boom') end)
    client.read('panel_list', {}, record)
    assert(calls == 1)
  )");
  const std::vector<LogEntry> failures = log.WithPrefix("lua callback failed [capture:read]: ");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].text.find("boom"), std::string::npos);
}

TEST(ApiCaptureWithoutQueue, CapturesAreUnavailableAndNothingWithoutARegistry) {
  // Declared before the host, whose services keep its address.
  PanelRegistry registry;
  test::LuaHost host([&](RegistrarServices& services) { services.panels = &registry; });
  sol::state_view lua = host.lua.view();
  sol::table panels = lua.create_table();
  lua["drelk"]["panels"] = panels;
  // Without a queue the client can still be bound. The request names a panel the registry lists,
  // so the refusal comes from the missing queue and not from the name.
  InstallPanelCapture(lua, *host.registrar, panels, nullptr);
  host.RunAs("shooter", R"(
    local got
    drelk.panels.bind().read('panel_save', { panel = 'Activity Bar' }, function(r) got = r end)
    assert(got.error.code == 'unavailable')
  )");

  test::LuaHost bare;
  sol::table empty = bare.lua.view().create_table();
  // With no registry in the services, the table is left without a bind function.
  InstallPanelCapture(bare.lua.view(), *bare.registrar, empty, nullptr);
  EXPECT_FALSE(empty["bind"].valid());
}

}  // namespace
}  // namespace drelk
