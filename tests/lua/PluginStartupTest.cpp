// Start-up activation, the deferred activation queue and reloads.
#include <gtest/gtest.h>

#include "lua/PluginTestHost.h"

namespace drelk {
namespace {

using test::LogCapture;
using test::PluginHost;

// Pumps frame after frame (as often per frame as the queue has work) until the queue is
// empty; returns the frame reached.
uint64_t PumpAll(PluginManager& manager, uint64_t frame = 1, uint64_t lastFrame = 100) {
  // The frame number goes up after the pumping, so the result is one past the last frame pumped: a
  // queue that empties in frame 2 gives 3. An empty queue returns the frame passed in, and a queue
  // that never empties stops the loop after lastFrame.
  for (; frame <= lastFrame && !manager.activation_queue().empty(); ++frame) {
    // A false result means nothing more can be done in this frame, usually because an announced
    // plug-in has to wait for the next one. The guard caps a frame at ten pumps, so a pump that
    // kept reporting work could not hang the test.
    for (int guard = 0; guard < 10 && manager.PumpActivationQueue(frame); ++guard) {
    }
  }
  return frame;
}

// Keeps the order of the log. A line that matches two prefixes would be listed twice, so callers
// pass prefixes that do not overlap.
std::vector<std::string> Lines(const LogCapture& log, const std::vector<std::string>& prefixes) {
  std::vector<std::string> lines;
  for (const LogEntry& entry : log.Records()) {
    for (const std::string& prefix : prefixes) {
      if (entry.text.rfind(prefix, 0) == 0) lines.push_back(entry.text);
    }
  }
  return lines;
}

TEST(PluginStartupTest, FixtureChainStartsEagerlyAndDeferredOnesFollowByPriority) {
  PluginHost plugins;
  LogCapture log;
  plugins.manager->ScanPlugins(test::FixturePluginRoot(), {});
  plugins.manager->ActivateStartup();
  // Dependencies come first: a needs b and b needs c, so c is activated before the other two.
  EXPECT_EQ(plugins.TakeTrace(), (std::vector<std::string>{"activate c", "activate b", "activate a 1.2.0"}));
  EXPECT_TRUE(log.Has(kLogInfo, "plugin startup: active=3 deferred=3"));
  for (const char* name : {"d", "e", "f"}) {
    EXPECT_TRUE(plugins.Record(name).deferred_registered) << name;
    EXPECT_TRUE(plugins.manager->IsQueued(name)) << name;
  }
  // The stub stands in for d's command until d is active.
  EXPECT_TRUE(plugins.host->commands.Contains("d.hello"));

  PluginManager& manager = *plugins.manager;
  // Frame 0 does no work straight after start-up; the first announcement comes in frame 1.
  EXPECT_FALSE(manager.PumpActivationQueue(0));
  EXPECT_TRUE(manager.PumpActivationQueue(1));  // d is first by priority; its dependency e goes before it
  EXPECT_EQ(manager.activating_name(), "e");
  // Announcing and activating take separate frames. A second pump in frame 1 reports no work, and
  // the empty trace shows that e has only been announced.
  EXPECT_FALSE(manager.PumpActivationQueue(1));
  EXPECT_TRUE(plugins.TakeTrace().empty());
  EXPECT_TRUE(manager.PumpActivationQueue(2));
  EXPECT_EQ(plugins.TakeTrace(), (std::vector<std::string>{"activate e"}));
  // Once e is active, the same frame still has room to announce d, but d itself has to wait for
  // frame 3.
  EXPECT_TRUE(manager.PumpActivationQueue(2));
  EXPECT_EQ(manager.activating_name(), "d");
  EXPECT_FALSE(manager.PumpActivationQueue(2));
  PumpAll(manager, 3);
  EXPECT_EQ(plugins.TakeTrace(), (std::vector<std::string>{"activate d", "activate f"}));
  EXPECT_EQ(Lines(log, {"plugin activating: "}),
            (std::vector<std::string>{"plugin activating: e", "plugin activating: d", "plugin activating: f"}));
  EXPECT_TRUE(manager.activation_queue().empty());
  // The flag covers only the waiting period and is cleared once the plug-in is active.
  EXPECT_FALSE(plugins.Record("d").deferred_registered);

  manager.DeactivateAll();
  // The exact reverse of the activation order c, b, a, e, d, f, so a plug-in is gone before the
  // ones it depends on.
  EXPECT_EQ(plugins.TakeTrace(), (std::vector<std::string>{"deactivate f", "deactivate d", "deactivate e",
                                                           "deactivate a", "deactivate b", "deactivate c"}));
}

TEST(PluginStartupTest, StubCommandActivatesThePluginAndRunsTheRealCommand) {
  PluginHost plugins;
  plugins.manager->ScanPlugins(test::FixturePluginRoot(), {});
  plugins.manager->ActivateStartup();
  plugins.TakeTrace();
  // Three plug-ins are queued but only d has a stub, and the list already shows d's owner and
  // title before any of d's activation code has run.
  const auto listed = plugins.host->commands.List();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].owner, "d");
  EXPECT_EQ(listed[0].title, "Hello from d");

  // Running the stub succeeds at once although the real command has not run yet; that happens when
  // d's queue entry completes.
  EXPECT_TRUE(plugins.host->commands.Run("d.hello"));
  EXPECT_EQ(plugins.manager->activation_queue().size(), 3u);  // merged into d's entry
  PumpAll(*plugins.manager);
  const std::vector<std::string> trace = plugins.TakeTrace();
  ASSERT_GE(trace.size(), 3u);
  EXPECT_EQ(trace[0], "activate e");
  EXPECT_EQ(trace[1], "activate d");
  // The command runs as soon as d is active, ahead of whatever the queue still holds for f.
  EXPECT_EQ(trace[2], "d.hello ran");
  EXPECT_TRUE(plugins.host->commands.Contains("d.hello"));  // now d's own command
}

TEST(PluginStartupTest, QueueMergesRequestsAndClampsPriorities) {
  PluginHost plugins;
  for (const char* name : {"p", "q", "r"}) plugins.WriteTracing(name);
  plugins.Scan();
  PluginManager& manager = *plugins.manager;
  std::string error;
  int runs = 0;
  ASSERT_TRUE(manager.RequestActivation("p", 10, [&] { ++runs; }, error));
  // A second request for p adds no entry. The one entry ends up with priority 40 and holds both
  // callbacks, which is why runs reaches 2 at the end.
  ASSERT_TRUE(manager.RequestActivation("p", 40, [&] { ++runs; }, error));
  ASSERT_EQ(manager.activation_queue().size(), 1u);
  EXPECT_EQ(manager.activation_queue()[0].priority, 40);
  EXPECT_EQ(manager.activation_queue()[0].callbacks.size(), 2u);
  ASSERT_TRUE(manager.RequestActivation("q", -3, nullptr, error));
  ASSERT_TRUE(manager.RequestActivation("r", 250, nullptr, error));
  // Entries stay in the order of the requests, so q and r are found at 1 and 2. Priority decides
  // only which one the pump takes next: r with 100, p with 40, then q with 0.
  EXPECT_EQ(manager.activation_queue()[1].priority, 0);
  EXPECT_EQ(manager.activation_queue()[2].priority, 100);
  // An unknown name is refused at the request itself, not later by the pump.
  EXPECT_FALSE(manager.RequestActivation("nosuch", 1, nullptr, error));
  EXPECT_EQ(error, "Plugin unavailable: nosuch");
  PumpAll(manager);
  EXPECT_EQ(plugins.TakeTrace(), (std::vector<std::string>{"activate r", "activate p", "activate q"}));
  EXPECT_EQ(runs, 2);
}

TEST(PluginStartupTest, EqualPrioritiesGoOldestFirst) {
  PluginHost plugins;
  for (const char* name : {"a", "b", "c"}) plugins.WriteTracing(name);
  plugins.Scan();
  std::string error;
  // b is requested before a so that the tie cannot be settled by name. c comes last but has the
  // higher priority and overtakes both.
  ASSERT_TRUE(plugins.manager->RequestActivation("b", 5, nullptr, error));
  ASSERT_TRUE(plugins.manager->RequestActivation("a", 5, nullptr, error));
  ASSERT_TRUE(plugins.manager->RequestActivation("c", 7, nullptr, error));
  PumpAll(*plugins.manager);
  EXPECT_EQ(plugins.TakeTrace(), (std::vector<std::string>{"activate c", "activate b", "activate a"}));
}

TEST(PluginStartupTest, QueueLimits) {
  PluginHost plugins;
  // One plug-in more than the 256 entries the queue takes, so p256 is a known plug-in and its
  // refusal can only come from the limit.
  for (int i = 0; i < 257; ++i) plugins.Write(plugins.BuiltinRoot(), "p" + std::to_string(i), "return { manifest = {} }");
  plugins.Scan();
  PluginManager& manager = *plugins.manager;
  std::string error;
  for (int i = 0; i < 128; ++i) ASSERT_TRUE(manager.RequestActivation("p0", 1, [] {}, error)) << i;
  // The queue holds a single entry here, but its 128 callbacks already use up the limit, and even
  // a request without a callback is refused.
  EXPECT_FALSE(manager.RequestActivation("p1", 1, nullptr, error));
  EXPECT_EQ(error, "Plugin activation queue is full");
  manager.DeactivatePlugin(plugins.Record("p0"));  // drops the entry and its callbacks
  EXPECT_TRUE(manager.activation_queue().empty());
  // Null callbacks do not count towards the 128, so all 256 entries fit.
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(manager.RequestActivation("p" + std::to_string(i), 1, nullptr, error));
  // The text of the earlier refusal is the same, so it is cleared to show that the next call sets
  // it again.
  error.clear();
  // p0 already has an entry to merge into, yet a full queue refuses this request too.
  EXPECT_FALSE(manager.RequestActivation("p0", 1, nullptr, error));
  EXPECT_EQ(error, "Plugin activation queue is full");
  EXPECT_FALSE(manager.RequestActivation("p256", 1, nullptr, error));
}

TEST(PluginStartupTest, ActivePluginCompletesWithoutAnnouncement) {
  PluginHost plugins;
  plugins.WriteTracing("p");
  plugins.Scan();
  plugins.manager->ActivateAll();
  plugins.TakeTrace();
  std::string error;
  int runs = 0;
  ASSERT_TRUE(plugins.manager->RequestActivation("p", 1, [&] { ++runs; }, error));
  LogCapture log;
  // With nothing to activate, one pump completes the entry and runs its callback, without the
  // extra frame an announcement costs.
  EXPECT_TRUE(plugins.manager->PumpActivationQueue(1));
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(log.WithPrefix("plugin activating:").empty());
  EXPECT_FALSE(plugins.manager->PumpActivationQueue(1));
}

TEST(PluginStartupTest, DependencyChainIsAnnouncedAndActivatedDeepestFirst) {
  PluginHost plugins;
  plugins.WriteTracing("q");
  plugins.WriteTracing("p", "dependencies = { 'q' }");
  plugins.Scan();
  std::string error;
  // The callback writes to the log so that its place among the activation lines can be compared.
  ASSERT_TRUE(plugins.manager->RequestActivation("p", 1, [] { LogInfo("callback ran"); }, error));
  LogCapture log;
  PumpAll(*plugins.manager);
  const std::vector<std::string> lines =
      Lines(log, {"plugin activating: ", "plugin activated: ", "callback ran"});
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "plugin activating: q");
  // The elapsed time differs from run to run, so only the text before it is compared. A manifest
  // without a version is logged as 0.0.0.
  EXPECT_EQ(lines[1].rfind("plugin activated: q 0.0.0 elapsed_ms=", 0), 0u);
  EXPECT_EQ(lines[2], "plugin activating: p");
  EXPECT_EQ(lines[3].rfind("plugin activated: p ", 0), 0u);
  EXPECT_EQ(lines[4], "callback ran");
}

TEST(PluginStartupTest, FailuresInTheQueueDropTheEntryAndItsCallbacks) {
  PluginHost plugins;
  plugins.Write(plugins.BuiltinRoot(), "bad", "return { manifest = {}, activate = function() error('no', 0) end }");
  plugins.WriteTracing("needs-bad", "dependencies = { 'bad' }");
  plugins.WriteTracing("lib");
  plugins.WriteTracing("needs-lib", "dependencies = { 'lib' }");
  plugins.Scan();
  PluginManager& manager = *plugins.manager;
  std::string error;
  int runs = 0;
  ASSERT_TRUE(manager.RequestActivation("needs-bad", 9, [&] { ++runs; }, error));
  ASSERT_TRUE(manager.RequestActivation("needs-lib", 1, [&] { ++runs; }, error));
  // lib is switched off after needs-lib was accepted into the queue, so the failure shows that
  // availability is checked again when the entry is pumped.
  ASSERT_TRUE(plugins.settings.PatchUser({{"plugins", {{"enabled", {{"lib", false}}}}}}));
  LogCapture log;
  PumpAll(manager);
  EXPECT_EQ(runs, 0);
  // The failure is recorded on both sides: bad keeps its own error, and the plug-in that needed it
  // names the dependency.
  EXPECT_EQ(plugins.Record("needs-bad").error, "Dependency activation failed: bad");
  EXPECT_EQ(plugins.Record("bad").error, "activate() failed (see log)");
  EXPECT_EQ(plugins.Record("needs-lib").error, "Plugin/dependency unavailable: lib");
  EXPECT_TRUE(log.Has(kLogWarn, "plugin activation: Plugin/dependency unavailable: lib"));
  EXPECT_TRUE(manager.activation_queue().empty());
  EXPECT_EQ(manager.activating_name(), "");
}

TEST(PluginStartupTest, PreparingDeferredPlugins) {
  PluginHost plugins;
  plugins.WriteTracing("plugin-manager", "activation = { mode = 'deferred' }");
  plugins.WriteTracing("later", "activation = { mode = 'deferred', priority = 3 }");
  plugins.WriteTracing("eager", "dependencies = { 'later' }");
  // The dependency is disabled, so orphan gets its error during start-up and never enters the
  // queue.
  plugins.WriteTracing("orphan", "activation = { mode = 'deferred' }, dependencies = { 'off' }");
  plugins.WriteTracing("off", "enablement = 'disabled'");
  plugins.WriteTracing("refused", "activation = { mode = 'deferred', commands = 5 }");
  LogCapture log;
  plugins.Scan();
  plugins.manager->ActivateStartup();
  // Only the presence of the three activations is checked, not their order.
  const std::vector<std::string> trace = plugins.TakeTrace();
  // A deferred plug-in an eager one needs starts with it; the protected one never waits.
  EXPECT_NE(std::find(trace.begin(), trace.end(), "activate plugin-manager"), trace.end());
  EXPECT_NE(std::find(trace.begin(), trace.end(), "activate later"), trace.end());
  EXPECT_NE(std::find(trace.begin(), trace.end(), "activate eager"), trace.end());
  EXPECT_EQ(plugins.Record("orphan").error, "Dependency unavailable: off");
  EXPECT_FALSE(plugins.manager->IsQueued("orphan"));
  // The module's error text, with the traceback the host's message handler adds.
  EXPECT_EQ(plugins.Record("refused").error.rfind("activation.commands must be an array", 0), 0u);
  EXPECT_EQ(log.WithPrefix("plugin refused: activation.commands must be an array").size(), 1u);
  EXPECT_FALSE(plugins.Record("refused").deferred_registered);
  EXPECT_TRUE(plugins.manager->activation_queue().empty());
}

TEST(PluginStartupTest, ReloadRepeatsTheStartupMode) {
  PluginHost plugins;
  plugins.manager->ScanPlugins(test::FixturePluginRoot(), {});
  plugins.manager->ActivateStartup();
  // All six plug-ins have to be active before the reload, or the count of nine trace lines below
  // would not hold.
  PumpAll(*plugins.manager);
  plugins.TakeTrace();
  LogCapture log;
  plugins.manager->Reload();
  EXPECT_EQ(Lines(log, {"plugins reloading from ", "plugin scan: ", "plugin startup: active="}),
            (std::vector<std::string>{"plugins reloading from " + test::FixturePluginRoot(),
                                      "plugin scan: 6 found in " + test::FixturePluginRoot() + " (6)",
                                      "plugin startup: active=3 deferred=3"}));
  const std::vector<std::string> trace = plugins.TakeTrace();
  EXPECT_EQ(trace.size(), 9u);  // six deactivated, three activated again
  EXPECT_TRUE(plugins.manager->IsQueued("d"));

  // Activating everything ends start-up mode, so the next reload brings all plug-ins up directly:
  // f is active without a single pump.
  plugins.manager->ActivateAll();
  plugins.TakeTrace();
  plugins.manager->Reload();
  EXPECT_FALSE(plugins.manager->startup_mode());
  EXPECT_TRUE(plugins.manager->activation_queue().empty());
  EXPECT_TRUE(plugins.Record("f").active);
}

}  // namespace
}  // namespace drelk
