// drelk.terminal on real terminal sessions (a pseudo terminal or pipes around /bin/sh): the
// create checks in their order, handle resolution across plug-ins, input, control, status,
// the session limit and disposal that leaves sessions running.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "imgui.h"
#include "lua/LuaTestHost.h"
#include "script/Sol.h"
#include "services/ProcessService.h"
#include "services/TerminalService.h"
#include "support/ImGuiContext.h"

namespace drelk {
namespace {

using namespace std::chrono_literals;

// Runs plug-in code against a real TerminalService on top of a real ProcessService. Nothing moves
// by itself: output, exits and status changes reach the sessions when a test calls Dispatch on the
// processes and then Poll on the terminals, as PumpUntil does in a loop.
struct TerminalHost {
  TerminalHost() {
    host = std::make_unique<test::LuaHost>([this](RegistrarServices& services) { services.terminals = &terminals; });
  }
  // Plug-ins are disposed while the Lua state still exists, and then the host goes. Disposal
  // leaves sessions running, so Shutdown comes last to end them.
  ~TerminalHost() {
    host->registrar->DisposeAll();
    host.reset();
    terminals.Shutdown();
  }
  // terminal.bind is accepted only between BeginActivation and EndActivation, so code that needs a
  // client has to run through here. Clients are kept in Lua globals for later Run calls.
  void Activate(const std::string& plugin, const std::string& code) {
    host->registrar->BeginActivation(plugin);
    host->RunAs(plugin, code);
    host->registrar->EndActivation();
  }
  void Run(const std::string& code) { host->Run(code); }
  // An error, a nil or any value that is not a boolean counts as false. PumpUntil can therefore
  // poll an expression such as status(d).state even if the status is nil for a while.
  bool Truthy(const std::string& expression) {
    sol::protected_function_result r = host->lua.view().safe_script("return " + expression, sol::script_pass_on_error);
    return r.valid() && r.get<sol::object>().is<bool>() && r.get<bool>();
  }
  // Drives the services as the frame loop does until the Lua expression holds.
  bool PumpUntil(const std::string& expression) {
    // An upper bound for slow machines. The loop ends as soon as the expression holds, and a
    // steady clock is not affected by changes to the system time.
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!Truthy(expression)) {
      if (std::chrono::steady_clock::now() > end) return false;
      processes.Dispatch(DispatchBudget{262144, 256, 2000});
      terminals.Poll();
      // Gives the child processes time to run between two rounds instead of spinning.
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  // Declared before terminals, which is built on it, and so destroyed after it.
  ProcessService processes;
  TerminalService terminals{processes};
  std::unique_ptr<test::LuaHost> host;
};

TEST(ApiTerminalTest, BindOnlyDuringActivationAndOneInstance) {
  TerminalHost h;
  // Two binds in one activation are both allowed and must report the same instance string.
  h.Activate("a", "c1 = assert(drelk.terminal.bind()); c2 = assert(drelk.terminal.bind())");
  h.Run(R"(
    local c, err = drelk.terminal.bind()
    assert(c == nil and err == 'terminal.bind must run during plugin activation', tostring(err))
    assert(type(c1.instance) == 'string' and c1.instance == c2.instance and #c1.instance > 20)
  )");
}

TEST(ApiTerminalTest, CreateChecksInOrder) {
  TerminalHost h;
  h.Activate("a", "client = assert(drelk.terminal.bind())");
  // The first failing check decides the message, and the cases fix that order. With transport =
  // 'tcp' and no executable, the transport is reported, and a cwd of 3 is also reported before the
  // missing executable. Errors come back as nil plus a message and are not raised. The empty list
  // at the end shows that no refused call left a session behind.
  h.Run(R"(
    local cases = {
      { nil, 'terminal.create: expected table' },
      { 'sh', 'terminal.create: expected table' },
      { { 'sh' }, 'terminal.create: unknown field' },
      { { executable = 'sh', shell = 'x' }, 'terminal.create: unknown field shell' },
      { { executable = 'cmd', transport = 'PTY' }, 'transport must be pty, bridge or ssh' },
      { { executable = 'cmd', transport = 1 }, 'transport must be pty, bridge or ssh' },
      { { transport = 'tcp' }, 'transport must be pty, bridge or ssh' },
      { { cwd = 3 }, 'cwd must be a string' },
      { { executable = 3 }, 'executable must be a string' },
      { {}, 'terminal.create: executable required' },
      { { executable = '' }, 'terminal.create: executable required' },
      { { executable = 'cmd', args = 'x' }, 'args must be an array' },
      { { executable = 'cmd', args = { 'a', nil, 'c' } }, 'args must be a dense array' },
      { { executable = 'cmd', args = { x = 'a' } }, 'args must be a dense array' },
      { { executable = 'cmd', args = { 'a', 2 } }, 'args must contain strings' },
      { { executable = 'cmd', env = 'x' }, 'env must be a table' },
      { { executable = 'cmd', env = { PATH = false } }, 'env must map strings to strings' },
      { { executable = 'sh', args = { 'a\0b' } }, 'NUL in argument' },
    }
    for i, case in ipairs(cases) do
      local handle, err = client.create(case[1])
      assert(handle == nil and err == case[2], i .. ': ' .. tostring(err))
    end
    assert(#client.list() == 0)
  )");
}

TEST(ApiTerminalTest, SessionsByHandleForTheirOwnPluginOnly) {
  TerminalHost h;
  h.Activate("a", "a = assert(drelk.terminal.bind())");
  h.Activate("b", "b = assert(drelk.terminal.bind())");
  // The first child stays alive in cat, while the second exits with code 3. A handle counts only
  // if id and generation both match and are whole numbers; a wrong one gives false or nil, not an
  // error. The same holds for a genuine handle used by another plug-in, so b can neither write to,
  // inspect nor close a session of a.
  h.Run(R"(
    t = assert(a.create({ executable = 'sh', args = { '-c', 'echo "term=$TERM"; cat' } }))
    d = assert(a.create({ executable = 'sh', args = { '-c', 'echo "term=$TERM"; exit 3' }, env = { TERM = 'dumb' } }))
    assert(t.id == t.generation and d.id > t.id)
    local listed = a.list()
    assert(#listed == 2 and listed[1].id == t.id and listed[2].id == d.id)
    for _, bad in ipairs({ { id = t.id, generation = t.id + 1 }, { id = 0, generation = 0 },
                           { id = 1.5, generation = 1.5 }, { id = tostring(t.id), generation = t.id }, 5 }) do
      assert(a.write(bad, 'x') == false and a.focus(bad) == false and a.status(bad) == nil)
    end
    assert(b.write(t, 'x') == false and b.status(t) == nil and b.close(t) == false and #b.list() == 0)
    assert(a.write(t, 65) == false)
    assert(a.write(t, '') == true)
    assert(a.focus(t) == true)
    assert(a.control(t, 'auth', 'x') == false)       -- not an ssh session
    assert(a.control(t, 'reboot', 'x') == false)
    local s = assert(a.status(t))
    assert(s.state == 'running' and s.rows == 24 and s.columns == 80 and s.ssh == nil, s.state)
    assert(type(s.diagnostics.output_read_bytes) == 'number' and s.diagnostics.focused == false)
  )");
  // The exit is noticed only through the services, so they must be pumped before the status can
  // change.
  ASSERT_TRUE(h.PumpUntil("a.status(d).state == 'exited'"));
  // An exited session keeps its status and exit code until it is closed, and a second close
  // returns false. Disposing the client cuts off its handles, but the session behind t goes on.
  h.Run(R"(
    assert(a.status(d).code == 3)
    assert(a.close(d) == true and a.status(d) == nil and a.close(d) == false)
    local ok, err = pcall(t._draw, t, 100)  -- a colon call passes the handle as the width
    assert(not ok and tostring(err):find('bad argument #1'), tostring(err))
    a.dispose()
    t._draw(100, 100)  -- a disposed client draws nothing (and needs no window)
    assert(#a.list() == 0 and a.write(t, 'x') == false and a.status(t) == nil)
    local c, err = a.create({ executable = 'sh' })
    assert(c == nil and err == 'terminal client was disposed', tostring(err))
  )");
  h.Activate("a", "again = assert(drelk.terminal.bind())");
  // A new client of the same plug-in finds the session that the disposed one left running. The old
  // handle t works with it again, since it is matched by id and generation and not by client.
  h.Run("assert(#again.list() == 1 and again.list()[1].id == t.id and again.status(t).state == 'running')");
  // Both children saw their TERM (the first child's line may come after the second's exit).
  auto firstLines = [&] {
    // Joins the first screen row of each session that plug-in a still has. A row ends at the first
    // empty cell or after 20 columns, which is enough for the 19 characters of
    // term=xterm-256color.
    std::string seen;
    for (const auto& s : h.terminals.List("a")) {
      TerminalSession* session = h.terminals.Find("a", s.id);
      TerminalCell cell;
      for (int col = 0; col < 20 && session->screen.CellAt(0, col, cell) && cell.chars[0]; ++col)
        seen += static_cast<char>(cell.chars[0]);
    }
    return seen;
  };
  const auto end = std::chrono::steady_clock::now() + 30s;
  // Waits for the text itself, as output may arrive late. On a timeout the check below fails and
  // shows what was read.
  while (firstLines() != "term=xterm-256color" && std::chrono::steady_clock::now() < end) {
    h.processes.Dispatch(DispatchBudget{262144, 256, 2000});
    h.terminals.Poll();
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(firstLines(), "term=xterm-256color");
}

// A handle drawn in activation, where an ImGui context exists but no frame runs: the frame
// error of the ui members, and the session goes on.
TEST(ApiTerminalTest, DrawOutsideAFrameRaisesTheFrameError) {
  ImGuiContext* context = test::CreateImGuiContext();
  {
    // The inner scope destroys the host and its sessions before the ImGui context goes.
    TerminalHost h;
    // pcall catches the error inside the activation, so the activation completes and the result
    // stays in globals for the next chunk.
    h.Activate("a", R"(
      client = assert(drelk.terminal.bind())
      t = assert(client.create({ executable = 'sh', args = { '-c', 'cat' } }))
      drawn, err = pcall(t._draw, 200, 100)
    )");
    // A size of 0 by 0 raises the same error, so an empty area is no way around the frame check.
    // The session still accepts input afterwards.
    h.Run(R"(
      assert(not drawn and err == 'ui functions can only be called while a view is drawn', tostring(err))
      local later, again = pcall(t._draw, 0, 0)
      assert(not later and again == err, tostring(again))
      assert(client.write(t, 'x') == true and client.status(t).state == 'running')
    )");
  }
  ImGui::DestroyContext(context);
}

// A bridge session wraps each write in a JSON object and ends it with a line break. The child,
// head -n 1, exits only after a complete line, so reaching the exit shows that the line break was
// sent.
TEST(ApiTerminalTest, BridgeWritesOneJsonLine) {
  TerminalHost h;
  h.Activate("a", "client = assert(drelk.terminal.bind())");
  h.Run(R"(
    t = assert(client.create({ executable = 'sh', args = { '-c', 'head -n 1' }, transport = 'bridge' }))
    assert(client.write(t, 'h\255'))
  )");
  ASSERT_TRUE(h.PumpUntil("client.status(t).state ~= 'running'"));
  // This service has had one session, so its id is 1.
  TerminalSession* session = h.terminals.Find("a", 1);
  ASSERT_NE(session, nullptr);
  std::string row;
  TerminalCell cell;
  for (int col = 0; col < 40 && session->screen.CellAt(0, col, cell) && cell.chars[0]; ++col) {
    // Characters beyond ASCII are written as their number in angle brackets, which keeps the
    // expected string readable.
    if (cell.chars[0] < 0x80) row += static_cast<char>(cell.chars[0]);
    else row += "<" + std::to_string(cell.chars[0]) + ">";
  }
  // The byte 255 is not valid UTF-8 and arrives as the replacement character U+FFFD, number 65533.
  EXPECT_EQ(row, "{\"data\":\"h<65533>\",\"type\":\"Input\"}");
}

// An "ssh" session takes input only once its child reports the phase "ready" on standard
// error; its status carries the child's record under `ssh`.
TEST(ApiTerminalTest, AnSshChildsReadyPhaseUnlocksWrite) {
  TerminalHost h;
  h.Activate("a", "client = assert(drelk.terminal.bind())");
  // The child waits for one line, reports its phase on standard error, echoes one more line and
  // then sleeps, so the session is still running while the screen is read. The backslashes pass
  // through two readers: Lua turns each pair into one, and the shell then reads the escaped quote
  // as a plain one.
  h.Run(R"(
    t = assert(client.create({ executable = 'sh', transport = 'ssh', args = { '-c',
      'read go; printf "{\\"phase\\":\\"ready\\",\\"host\\":\\"example\\"}\\n" >&2; head -n 1; sleep 30' } }))
    assert(client.status(t).ssh.phase == 'starting')
    assert(client.write(t, 'early\n') == false, 'written before the child was ready')
  )");
  // The refused write never reached the child: it is still waiting for its first line.
  for (int i = 0; i < 50; ++i) {
    h.processes.Dispatch(DispatchBudget{262144, 256, 2000});
    h.terminals.Poll();
    std::this_thread::sleep_for(2ms);
  }
  // The rounds above pumped for at least 50 * 2 = 100 ms. Had the early line reached the child,
  // its read would have returned and the phase would have moved on.
  EXPECT_TRUE(h.Truthy("client.status(t).ssh.phase == 'starting'"));
  TerminalSession* session = h.terminals.Find("a", 1);
  ASSERT_NE(session, nullptr);
  // The child's own "go" line comes through the process service, below the family's check.
  ASSERT_TRUE(h.processes.Write(session->info.id, "go\n"));
  ASSERT_TRUE(h.PumpUntil("client.status(t).ssh.phase == 'ready'"));
  EXPECT_TRUE(h.Truthy("client.status(t).ssh.host == 'example'"));
  h.Run("assert(client.write(t, 'late'))");
  std::string row;
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (row.find("late") == std::string::npos && std::chrono::steady_clock::now() < end) {
    h.processes.Dispatch(DispatchBudget{262144, 256, 2000});
    h.terminals.Poll();
    // The row is read from the start in every round, so the text of the round before must go
    // first.
    row.clear();
    TerminalCell cell;
    for (int col = 0; col < 60 && session->screen.CellAt(0, col, cell) && cell.chars[0]; ++col)
      row += static_cast<char>(cell.chars[0]);
    std::this_thread::sleep_for(2ms);
  }
  // Only the late write appears: the refused one was dropped, not queued until the child was
  // ready.
  EXPECT_EQ(row, "{\"data\":\"late\",\"type\":\"Input\"}");
}

TEST(ApiTerminalTest, TheSessionLimitCountsEveryPlugin) {
  TerminalHost h;
  h.Activate("a", "a = assert(drelk.terminal.bind())");
  h.Activate("b", "b = assert(drelk.terminal.bind())");
  // The limit is shared: with 16 sessions for each plug-in, a is refused a 33rd although it owns
  // only half of them. Closing one session frees its place at once, with no pumping in between.
  h.Run(R"(
    for i = 1, 32 do assert((i % 2 == 0 and a or b).create({ executable = 'cat' })) end
    local t, err = a.create({ executable = 'cat' })
    assert(t == nil and err == 'terminal session limit reached', tostring(err))
    assert(a.close(a.list()[1]))
    assert(a.create({ executable = 'cat' }))
  )");
}

}  // namespace
}  // namespace drelk
