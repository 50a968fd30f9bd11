// drelk.process on the real process service with real children: binding, the start checks,
// handles, cancel codes and the events delivered while the test pumps the service as the
// frame loop does.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "lua/LuaTestHost.h"
#include "script/Sol.h"
#include "services/ProcessService.h"

namespace drelk {
namespace {

using namespace std::chrono_literals;

// Joins a Lua interpreter to a real ProcessService, so scripts start real children. Code run
// through Activate belongs to a plug-in and may bind a client; code run through Run belongs to
// none. Events reach the Lua callbacks when a test calls Dispatch, directly or through PumpUntil,
// so a test decides when callbacks can run.
struct ProcessHost {
  ProcessHost() {
    // The service pointer has to be set while the host is being built, since drelk.process is not
    // installed when it is left unset. The pointer refers to a member, so this object must stay
    // where it is.
    host = std::make_unique<test::LuaHost>([this](RegistrarServices& services) { services.processes = &service; });
  }
  // Clients hold Lua callbacks in the service: they go, as at deactivation, before the
  // interpreter does.
  ~ProcessHost() {
    host->registrar->DisposeAll();
    host.reset();
  }

  void Activate(const std::string& plugin, const std::string& code) { host->RunAs(plugin, code); }
  void Run(const std::string& code) { host->Run(code); }
  // Stricter than Lua's own truth test: a number or string counts as false, and so does an
  // expression that raises. A condition may therefore index something that no event has filled in
  // yet.
  bool Truthy(const std::string& expression) {
    sol::protected_function_result r = host->lua.view().safe_script("return " + expression, sol::script_pass_on_error);
    return r.valid() && r.get<sol::object>().is<bool>() && r.get<bool>();
  }
  // Dispatches with the frame loop's budget until the Lua expression holds.
  bool PumpUntil(const std::string& expression, std::chrono::seconds patience = 30s) {
    // The expression is tested before the first dispatch, so a condition that already holds
    // delivers no events. On timeout the result is false, which the callers turn into a failed
    // assertion instead of a hang.
    const auto end = std::chrono::steady_clock::now() + patience;
    while (!Truthy(expression)) {
      if (std::chrono::steady_clock::now() > end) return false;
      // Sleeps just when a dispatch returned 0; while there is work the loop goes straight on to
      // the next round.
      if (service.Dispatch(DispatchBudget{262144, 256, 2000}) == 0) std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  // Declared before host, so it is constructed earlier and destroyed later than the interpreter
  // that holds a pointer to it.
  ProcessService service;
  std::unique_ptr<test::LuaHost> host;
};

TEST(ApiProcessTest, InstallsNothingWithoutTheService) {
  test::LuaHost host;
  host.Run("assert(drelk.process == nil)");
}

TEST(ApiProcessTest, BindOnlyDuringActivation) {
  ProcessHost h;
  // The function is created during activation but called after it. It is refused like a direct
  // call, so the moment of the call counts, not where the function came from.
  h.Activate("a", "later = function() return drelk.process.bind() end");
  h.Run(R"(
    local message = 'process.bind must run during plugin activation'
    local c, err = drelk.process.bind()
    assert(c == nil and err == message, tostring(err))
    c, err = later()
    assert(c == nil and err == message, tostring(err))
  )");
}

TEST(ApiProcessTest, StartChecksInOrderAndRefusalsUseNoId) {
  ProcessHost h;
  h.Activate("a", "client = assert(drelk.process.bind())");
  // The rows fix the order of the checks: { args = 'x' } has no executable either, yet the args
  // error is the one reported. The metatable rows claim a length of 2. With one entry that is not
  // a dense array; with entries 1 and 3 the number of entries agrees, and the hole at 2 gives
  // 'sparse args'. After all the refusals the first two real children still get ids 1 and 2.
  h.Run(R"(
    local cases = {
      { nil, 'process.start: expected table' },
      { 'cmd', 'process.start: expected table' },
      { { 'cmd' }, 'process.start: unknown field' },
      { { executable = 'sh', shell = true }, 'process.start: unknown field shell' },
      { { args = 'x' }, 'process.start: expected table for args' },
      { { executable = 'sh', env = 'x' }, 'process.start: expected table for env' },
      { { cwd = 5 }, 'process.start: cwd must be a string' },
      { { executable = 5 }, 'process.start: executable must be a string' },
      { {}, 'process.start: executable must be a string' },
      { { executable = '' }, 'missing executable' },
      { { executable = 'sh', args = { [0] = 'a' } }, 'process.start: args must be a dense array' },
      { { executable = 'sh', args = { x = 'a' } }, 'process.start: args must be a dense array' },
      { { executable = 'sh', args = { [1.5] = 'a' } }, 'process.start: args must be a dense array' },
      { { executable = 'sh', args = { 'a', 2 } }, 'process.start: args[2] is not a string' },
      { { executable = 'sh', args = setmetatable({ 'a' }, { __len = function() return 2 end }) },
        'process.start: args must be a dense array' },
      { { executable = 'sh', args = setmetatable({ [1] = 'a', [3] = 'c' }, { __len = function() return 2 end }) },
        'process.start: sparse args' },
      { { executable = 'sh', env = { PATH = 1 } }, "process.start: env['PATH'] is not a string" },
      { { executable = 'sh', env = { [1] = 'x' } }, 'process.start: env has a non-string key' },
      { { executable = 'sh', env = { ['A=B'] = 'x' } }, 'invalid environment entry' },
      { { executable = 'sh', args = { 'a\0b' } }, 'NUL in argument' },
      { { executable = 'sh\0', cwd = '/' }, 'NUL in executable or cwd' },
    }
    for i, case in ipairs(cases) do
      local handle, err = client.start(case[1])
      assert(handle == nil and err == case[2], i .. ': ' .. tostring(err))
    end
    local h1 = assert(client.start({ executable = 'sh', args = { '-c', 'exit 0' } }))
    local h2 = assert(client.start({ executable = 'sh', args = {}, cwd = '/', env = { X = '' } }))
    assert(h1.id == 1 and h1.generation == 1, h1.id)
    assert(h2.id == 2 and h2.generation == 2, h2.id)
    client.close_input(h2)
  )");
  // The second child is a shell without arguments, which reads commands from its input. It ends
  // because close_input gave it end of file; without that the list would not become empty.
  ASSERT_TRUE(h.PumpUntil("#client.list() == 0"));
  // A disposed client keeps its functions. They answer with nil and a message instead of raising,
  // so a late caller needs no pcall.
  h.Run(R"(
    client.dispose()
    local handle, err = client.start({ executable = 'sh' })
    assert(handle == nil and err == 'process client was disposed', tostring(err))
  )");
}

TEST(ApiProcessTest, HandlesResolveOnlyForTheOwningPlugin) {
  ProcessHost h;
  // Two clients for plug-in a and one for b, to tell ownership by plug-in from ownership by
  // client.
  h.Activate("a", "a1 = assert(drelk.process.bind()); a2 = assert(drelk.process.bind())");
  h.Activate("b", "b = assert(drelk.process.bind())");
  // A handle is plain data: a2 writes through a table rebuilt from id and generation, because it
  // belongs to the same plug-in, while a1 is refused b's genuine handle. Both fields must match
  // and be whole numbers, so 1.5, 2^53 and numbers given as strings resolve to nothing. The loop
  // counts to 11 because ipairs would stop at the leading nil.
  h.Run(R"(
    ha = assert(a1.start({ executable = 'cat' }))
    hb = assert(b.start({ executable = 'cat' }))
    local bad = { nil, 42, 'x', {}, { id = ha.id }, { id = ha.id, generation = ha.id + 1 },
                  { id = 0, generation = 0 }, { id = 1.5, generation = 1.5 }, { id = 2^53, generation = 2^53 },
                  { id = tostring(ha.id), generation = tostring(ha.id) }, hb }
    for i = 1, 11 do
      local handle = bad[i]
      assert(a1.write(handle, 'x') == false, 'write ' .. i)
      assert(a1.close_input(handle) == false, 'close_input ' .. i)
      assert(a1.cancel(handle, 1) == false, 'cancel ' .. i)
    end
    assert(a1.write(ha, 42) == false)
    assert(a1.write(ha, '') == true)
    assert(a2.write({ id = ha.id, generation = ha.generation }, 'shared\n') == true)
    local rows = a2.list()
    assert(#rows == 1 and rows[1].id == ha.id and rows[1].owner == 'a' and rows[1].state == 'running', #rows)
    assert(rows[1].generation == ha.id and rows[1].code == 0 and rows[1].signal == 0)
    events = {}
    a1.on_event(function(e) if e.event == 'data' then events[#events + 1] = e.data end end)
  )");
  // cat echoes its input, so the first data being exactly this line also shows that none of the
  // refused writes, nor the empty one, put bytes in the pipe.
  ASSERT_TRUE(h.PumpUntil("events[1] == 'shared\\n'"));
  // The two children end in different ways: cat for a sees end of file and exits by itself, while
  // the one for b is cancelled.
  h.Run(R"(
    assert(a2.close_input(ha) == true)
    assert(b.cancel(hb) == true)
  )");
  ASSERT_TRUE(h.PumpUntil("#a1.list() == 0 and #b.list() == 0"));
  // Once the child has gone, its real handle is refused just like a forged one. dispose may be
  // called twice, and a disposed client lists an empty table, not nil, so # still works on it.
  h.Run(R"(
    assert(a1.write(ha, 'x') == false and a1.cancel(ha) == false and a1.close_input(ha) == false)
    local none = a1.list()
    assert(type(none) == 'table' and #none == 0)
    a2.dispose()
    a2.dispose()
    assert(#a2.list() == 0 and a2.on_event(print) == false)
  )");
}

TEST(ApiProcessTest, CancelForcesTheGivenWholeCodeElseZero) {
  ProcessHost h;
  // Exits are stored by id because the children may end in another order than they were started
  // in.
  h.Activate("a", R"(
    client = assert(drelk.process.bind())
    exits = {}
    client.on_event(function(e) if e.event == 'exit' then exits[e.id] = { e.code, e.signal } end end)
  )");
  // Each child would sleep for 100 seconds, longer than the 30 seconds PumpUntil waits, so an exit
  // seen in time comes from the cancel. 'absent' stands for a call with no second argument.
  h.Run(R"(
    cases = { { 'absent', 0 }, { 0, 0 }, { -5, 0 }, { 1.5, 0 }, { 'text', 0 }, { 7, 7 } }
    handles = {}
    for i, case in ipairs(cases) do
      handles[i] = assert(client.start({ executable = 'sleep', args = { '100' } }))
      if case[1] == 'absent' then assert(client.cancel(handles[i])) else assert(client.cancel(handles[i], case[1])) end
    end
  )");
  // Truthy puts "return " before its text, so a loop has to be wrapped in a function that is
  // called on the spot.
  ASSERT_TRUE(h.PumpUntil("(function() for i = 1, #cases do if not exits[handles[i].id] then return false end end return true end)()"));
  // The code is the one the caller forced, 7 for 7 and 0 for -5, 1.5 or text, while the signal
  // still reports 15, which is SIGTERM.
  h.Run(R"(
    for i, case in ipairs(cases) do
      local exit = exits[handles[i].id]
      assert(exit[1] == case[2] and exit[2] == 15, i .. ': ' .. exit[1] .. ' ' .. exit[2])
    end
  )");
}

TEST(ApiProcessTest, EventsArriveInOrderForTheOwnerOnly) {
  ProcessHost h;
  test::LogCapture log;
  // Three callbacks on one client show three rules. A plain table is refused but one with __call
  // is accepted; callbacks run in the order they were added, so the second finds the event already
  // in seen; and a callback that raises stays registered. When exit is delivered, the child has
  // already left the list and takes no more input.
  h.Activate("a", R"(
    client = assert(drelk.process.bind())
    seen, second, raised = {}, 0, 0
    assert(client.on_event(nil) == false and client.on_event(42) == false and client.on_event({}) == false)
    assert(client.on_event(function(e)
      seen[#seen + 1] = e
      if e.event == 'exit' then
        exitListed = #client.list()
        exitWritable = client.write({ id = e.id, generation = e.id }, 'x')
      end
    end))
    assert(client.on_event(setmetatable({}, { __call = function(_, e) second = second + 1; order = #seen end })))
    client.on_event(function() raised = raised + 1; error('boom') end)
  )");
  h.Activate("b", R"(
    other = assert(drelk.process.bind())
    foreign = 0
    other.on_event(function() foreign = foreign + 1 end)
  )");
  // 10000 bytes cannot fit in one event of at most 4096, so at least three data events are needed,
  // for example 4096, 4096 and 1808.
  h.Run(R"(
    handle = assert(client.start({ executable = 'head', args = { '-c', '10000', '/dev/zero' } }))
  )");
  ASSERT_TRUE(h.PumpUntil("seen[#seen] ~= nil and seen[#seen].event == 'exit'"));
  // Checks the order that matters: no stdout data after the stdout eof, and exit last of all. The
  // two eofs may come in either order, so they are collected by stream name. An empty data event
  // would be an error.
  h.Run(R"(
    local bytes, eofs = 0, {}
    for i, e in ipairs(seen) do
      assert(e.id == handle.id and e.generation == handle.id and e.owner == 'a')
      if e.event == 'data' then
        assert(#e.data <= 4096 and #e.data > 0 and e.stream == 'stdout' and not eofs.stdout, i)
        assert(e.data == string.rep('\0', #e.data))
        bytes = bytes + #e.data
      elseif e.event == 'eof' then
        eofs[e.stream] = true
      else
        assert(e.event == 'exit' and i == #seen and e.code == 0 and e.signal == 0 and e.message == '' and e.data == '')
      end
    end
    assert(bytes == 10000, bytes)
    assert(eofs.stdout and eofs.stderr)
    assert(second == #seen and order == #seen, second)
    assert(raised == #seen, raised)
    assert(foreign == 0)
    assert(exitListed == 0 and exitWritable == false)
  )");
  int failures = 0;
  // Looks for boom inside the text instead of comparing it whole, because error() puts the script
  // position before its message.
  for (const LogEntry& entry : log.WithPrefix("lua callback failed [process:event]: "))
    if (entry.level == kLogError && entry.text.find("boom") != std::string::npos) ++failures;
  // One log entry for each event the third callback saw: an error is neither swallowed nor
  // reported twice.
  EXPECT_EQ(failures, static_cast<int>(h.host->lua.view()["raised"].get<double>()));
}

TEST(ApiProcessTest, DisposeInsideACallbackStopsTheRestOfThePoll) {
  ProcessHost h;
  // The child yields several events, but the first callback disposes its own client and so must
  // not run again. The watcher is a second client of the same plug-in; it still receives the exit,
  // which gives the test something to wait for.
  h.Activate("a", R"(
    client = assert(drelk.process.bind())
    calls = 0
    client.on_event(function() calls = calls + 1; client.dispose() end)
    watcher = assert(drelk.process.bind())
    done = false
    watcher.on_event(function(e) if e.event == 'exit' then done = true end end)
    assert(client.start({ executable = 'sh', args = { '-c', 'printf one; printf two >&2' } }))
  )");
  ASSERT_TRUE(h.PumpUntil("done"));
  h.Run("assert(calls == 1, calls)");
}

TEST(ApiProcessTest, TwoNoisyChildrenShareTheFrameBudget) {
  ProcessHost h;
  // yes writes without end, so neither child can run dry and leave the frames to the other. A
  // missing entry in bytes means that no data arrived for that id.
  h.Activate("a", R"(
    client = assert(drelk.process.bind())
    bytes = {}
    client.on_event(function(e) if e.event == 'data' then bytes[e.id] = (bytes[e.id] or 0) + #e.data end end)
    first = assert(client.start({ executable = 'yes', args = { 'first' } }))
    second = assert(client.start({ executable = 'yes', args = { 'second' } }))
  )");
  // Both have a backlog before the frames start.
  const auto end = std::chrono::steady_clock::now() + 30s;
  // Counts the children with at least 262144 bytes queued. Nothing is dispatched during the wait
  // below, so the output piles up in the service.
  auto backlog = [&] {
    int busy = 0;
    for (const ProcessInfo& info : h.service.List("a")) busy += info.queued_output_bytes >= 262144;
    return busy;
  };
  while (backlog() < 2 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
  // The wait also ends on its deadline, so the count is checked again before the frames rely on
  // it.
  ASSERT_EQ(backlog(), 2);
  // Frames are run by hand, and just four of them: if one child took everything for as long as it
  // had a backlog, the other would still be at zero afterwards.
  for (int frame = 0; frame < 4; ++frame) h.service.Dispatch(DispatchBudget{262144, 256, 2000});
  h.Run(R"(
    assert((bytes[first.id] or 0) > 0 and (bytes[second.id] or 0) > 0)
    assert(client.cancel(first) and client.cancel(second))
  )");
  // The children do not stop by themselves, so the test cancels them and pumps until both have
  // been removed from the list.
  ASSERT_TRUE(h.PumpUntil("#client.list() == 0"));
}

}  // namespace
}  // namespace drelk
