// drelk.editor's compiler client and analysis reports over a real editor service: the option
// checks with their exact messages, which client may configure or reset, a real clangd
// starting on a workspace with a compilation database, and the status, progress, syntax
// and diagnostics answers of the basic analysis.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "code/IndexFileTask.h"
#include "editor/LanguageFixtures.h"
#include "lua/api/EditorFamilyFixture.h"
#include "services/SettingsStore.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;

// Holds a background thread until opened.
class Gate {
 public:
  // Marks the arrival before blocking, so Reached turns true while the thread is held. The
  // predicate covers spurious wake-ups and also a gate that was opened before the thread came:
  // then the call returns at once.
  void Wait() {
    std::unique_lock lock(mutex_);
    waiting_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  // Meant for polling from the test thread. The flag is not reset, so it tells that some thread
  // has arrived at least once, not that one is held now.
  bool Reached() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }
  // Opening is final, since nothing sets open_ back to false. Later files and index passes that
  // run into the same gate go straight through.
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool waiting_ = false;
  bool open_ = false;
};

// Lets every held thread go and removes the read hook, however the test ends.
struct OpenOnExit {
  // The hooks keep their own shared pointers to the gates, so a gate stays valid for a background
  // thread even after the test body has let go of it.
  std::shared_ptr<Gate> first;
  std::shared_ptr<Gate> second;
  // A failed ASSERT leaves the test body early. Without this a thread would stay blocked in Wait,
  // and whatever joins it on the way out would hang. The read hook is set through a free function
  // and not on the fixture's service, so it has to be taken out by hand or it would reach into
  // later tests.
  ~OpenOnExit() {
    first->Open();
    second->Open();
    SetBeforeIndexReadForTesting(nullptr);
  }
};

class ApiEditorLanguage : public test::EditorFamilyFixture {
 protected:
  ApiEditorLanguage() {
    test::AddCppLanguage(languages);
    // The stored configuration as one line: backend|executable|database|arguments...
    host->lua.view()["stored"] = [this] {
      // Read through the service at each call, so a script sees the configuration of that moment
      // and can compare it before and after a step.
      const CompilerConfiguration& stored = service.compilerConfiguration;
      std::string line = std::string(stored.useClangd ? "clangd" : "basic") + "|" + stored.config.executable + "|" +
                         stored.config.compileCommandsDirectory;
      // Each argument brings its own bar. The arguments { '-j=1' } give
      // 'clangd|/usr/bin/clangd|/one|-j=1', no arguments end the line at the database, and a reset
      // configuration reads 'basic||'.
      for (const std::string& argument : stored.config.arguments) line += "|" + argument;
      return line;
    };
  }
  // Keeps the service updating while it waits, which background results need to become visible.
  // The result is false when the time runs out, so callers assert it.
  bool TickUntil(const std::function<bool()>& done, int seconds = 60) {
    return test::TickUntil(service, done, seconds);
  }
};

TEST_F(ApiEditorLanguage, ConfigureChecksTheOptionsInOrderAndStoresOnlyWhatPassed) {
  // A std::vector reaches Lua as a userdata container and not as a table, which gives the argument
  // check a second kind of list to accept.
  host->lua.view()["ARGV"] = std::vector<std::string>{"--log-level", "two"};
  // opts starts from a valid set of options and changes one thing, so a refusal has a single
  // cause; drop names a key to remove, because a nil in the changes table would not be seen by
  // pairs. Each case gets its own client and compares stored() around the call, so a refused set
  // must leave the configuration whole. Limits are tried on both sides: 32768 bytes pass and 32769
  // do not, 128 arguments pass and 129 do not. The words 'nil' and 'missing' stand in the last
  // list because ipairs stops at a real nil.
  ASSERT_TRUE(Run(R"lua(
local function args(n, size)
  local t = {}
  for i = 1, n do t[i] = string.rep('a', size or 3) end
  return t
end
local long = string.rep('x', 32768)
local function opts(changes)
  local t = { backend = 'clangd', executable = '/usr/bin/clangd', database = '/tmp/db', arguments = {} }
  for k, v in pairs(changes) do t[k] = v end
  if changes.drop then t[changes.drop] = nil; t.drop = nil end
  return t
end
local dense = 'Compiler arguments must be a dense array'
local cases = {
  { 'basic still wants an executable', { backend = 'basic', executable = 'clangd', database = '', arguments = {} }, '' },
  { 'clangd without database and arguments', { backend = 'clangd', executable = 'clangd' }, 'Invalid compiler options' },
  { 'the key check runs before the value checks', { backend = 'CLANGD', cwd = '/tmp' }, 'Unknown compiler option' },
  { 'a key that is no string', opts({ [1] = 'x' }), 'Unknown compiler option' },
  { 'a key with a NUL byte', opts({ ['backend\0x'] = 'basic' }), 'Unknown compiler option' },
  { 'backend in capitals', opts({ backend = 'CLANGD' }), 'Invalid compiler options' },
  { 'backend with a NUL byte', opts({ backend = 'basic\0' }), 'Invalid compiler options' },
  { 'no backend', opts({ drop = 'backend' }), 'Invalid compiler options' },
  { 'basic without executable', { backend = 'basic', database = '', arguments = {} }, 'Invalid compiler options' },
  { 'a number for the executable', opts({ executable = 7 }), 'Invalid compiler options' },
  { 'a number for the database', opts({ database = 7 }), 'Invalid compiler options' },
  { 'a string for the arguments', opts({ arguments = '--x' }), 'Invalid compiler options' },
  { 'executable of 32768 bytes', opts({ executable = long }), '' },
  { 'executable of 32769 bytes', opts({ executable = long .. 'x' }), 'Invalid compiler path' },
  { 'empty executable', opts({ executable = '' }), 'Invalid compiler path' },
  { 'executable with NUL', opts({ executable = 'clan\0gd' }), 'Invalid compiler path' },
  { 'database of 32768 bytes', opts({ database = long }), '' },
  { 'database of 32769 bytes', opts({ database = long .. 'x' }), 'Invalid compiler path' },
  { 'database with NUL', opts({ database = '/tmp\0db' }), 'Invalid compiler path' },
  { '128 arguments', opts({ arguments = args(128) }), '' },
  { '129 arguments', opts({ arguments = args(129) }), 'Too many compiler arguments' },
  { 'a hole behind __len', opts({ arguments = setmetatable({ 'a', nil, 'c' }, { __len = function() return 1 end }) }), dense },
  { '__len past 128', opts({ arguments = setmetatable({}, { __len = function() return 129 end }) }), 'Too many compiler arguments' },
  { '__len that raises', opts({ arguments = setmetatable({}, { __len = function() error('no length') end }) }), dense },
  { '__len that is no number', opts({ arguments = setmetatable({}, { __len = function() return 'one' end }) }), dense },
  { 'a string key', opts({ arguments = { 'a', name = 'b' } }), dense },
  { 'a fractional key', opts({ arguments = { [1] = 'a', [1.5] = 'b' } }), dense },
  { 'numbers are no arguments', opts({ arguments = { 1, 2 } }), 'Invalid compiler argument' },
  { 'an argument with NUL', opts({ arguments = { 'a\0b' } }), 'Invalid compiler argument' },
  { 'an argument of 32768 bytes', opts({ arguments = args(1, 32768) }), '' },
  { 'an argument of 32769 bytes', opts({ arguments = args(1, 32769) }), 'Invalid compiler argument' },
  { 'an empty argument', opts({ arguments = { '' } }), '' },
  { 'a container userdata', opts({ arguments = ARGV }), '' },
}
for _, case in ipairs(cases) do
  local label, options, expected = case[1], case[2], case[3]
  local client = drelk.editor.bind_compiler()
  local before = stored()
  local ok, message = client.configure(options)
  eq(message, expected, label)
  eq(ok, expected == '', label)
  if expected ~= '' then eq(stored(), before, label .. ' left the configuration') end
  client.dispose()
end

local client = drelk.editor.bind_compiler()
eq(select(2, client:configure()), 'Unknown compiler option', 'colon call')
for _, value in ipairs({ 'nil', 'missing', 42, 'text', true }) do
  local ok, message
  if value == 'missing' then ok, message = client.configure() else
    ok, message = client.configure(value ~= 'nil' and value or nil) end
  eq(ok, false, tostring(value))
  eq(message, 'Compiler client is closed or options are invalid', tostring(value))
end
assert(client.configure({ backend = 'clangd', executable = 'clangd', database = DIR, arguments = ARGV }))
)lua"));
  // The last client of the script was not disposed, so its configuration is still in force and can
  // be read here field by field.
  EXPECT_TRUE(service.compilerConfiguration.useClangd);
  EXPECT_EQ(service.compilerConfiguration.config.executable, "clangd");
  EXPECT_EQ(service.compilerConfiguration.config.compileCommandsDirectory, dir.str());
  // The userdata list has arrived as plain strings, in order.
  EXPECT_EQ(service.compilerConfiguration.config.arguments, (std::vector<std::string>{"--log-level", "two"}));
  // The options have no key for the workspace root, so configuring leaves it empty.
  EXPECT_EQ(service.compilerConfiguration.config.workspaceRoot, "");
}

TEST_F(ApiEditorLanguage, OnlyTheNewestClientConfiguresAndOnlyItsDisposalResets) {
  // Each bind_compiler call takes over from the client before it, yet changes nothing until it
  // configures. The trace: first stores '/one', second is bound and '/one' stays, first is
  // refused, second stores '/two', the disposal of first does nothing, the disposal of second
  // resets to 'basic||'. A later client then stores '/three', and disposing second once more must
  // not wipe it.
  ASSERT_TRUE(Run(R"lua(
local first = drelk.editor.bind_compiler()
assert(first.configure({ backend = 'clangd', executable = '/usr/bin/clangd', database = '/one', arguments = { '-j=1' } }))
local second = drelk.editor.bind_compiler()
eq(stored(), 'clangd|/usr/bin/clangd|/one|-j=1', 'binding alone')
local ok, message = first.configure({ backend = 'basic', executable = 'x', database = '', arguments = {} })
eq(ok, false)
eq(message, 'Compiler client is closed or options are invalid', 'superseded')
assert(second.configure({ backend = 'clangd', executable = 'clangd', database = '/two', arguments = {} }))
first.dispose()
eq(stored(), 'clangd|clangd|/two', 'the superseded disposal')
second.dispose()
eq(stored(), 'basic||', 'the newest disposal')
eq(select(2, second.configure({ backend = 'basic', executable = 'x', database = '', arguments = {} })),
   'Compiler client is closed or options are invalid', 'disposed')
assert(drelk.editor.bind_compiler().configure({ backend = 'basic', executable = 'x', database = '/three', arguments = {} }))
second.dispose()
eq(stored(), 'basic|x|/three', 'a second dispose')
)lua"));
}

TEST_F(ApiEditorLanguage, AClientBoundDuringActivationGoesWithThePlugin) {
  // kept is a global on purpose: the script further down can still reach the client after its
  // plug-in is gone and see that it refuses to configure.
  ASSERT_TRUE(Activate("chooser", R"lua(
kept = drelk.editor.bind_compiler()
assert(kept.configure({ backend = 'clangd', executable = 'clangd', database = '/db', arguments = {} }))
)lua"));
  // Disposing the plug-in also disposes the client bound while it was activating, which resets the
  // configuration just as a call to dispose would.
  host->registrar->DisposePlugin("chooser");
  EXPECT_FALSE(service.compilerConfiguration.useClangd);
  EXPECT_EQ(service.compilerConfiguration.config.executable, "");
  ASSERT_TRUE(Run(R"lua(
eq(select(2, kept.configure({ backend = 'basic', executable = 'x', database = '', arguments = {} })),
   'Compiler client is closed or options are invalid')
-- Outside activation nothing owns the client: a plug-in's deactivation leaves it.
free = drelk.editor.bind_compiler()
assert(free.configure({ backend = 'clangd', executable = 'clangd', database = '/db', arguments = {} }))
)lua"));
  // The same plug-in name is disposed again, this time with a client that was bound from a plain
  // script. That configuration has to survive.
  host->registrar->DisposePlugin("chooser");
  EXPECT_TRUE(service.compilerConfiguration.useClangd);
}

TEST_F(ApiEditorLanguage, RealClangdStartsThenIsReadyWhileProgressListsItsStart) {
  const fs::path ws = dir / "ws";
  fs::create_directories(ws);
  test::WriteFile(ws / "main.cpp", "int twice(int value) { return value * 2; }\nint main() { return twice(3); }\n");
  // Needed before clangd can start: with no compile_commands.json in the database folder the
  // session fails, as the next test shows.
  test::WriteCompileCommands(ws, {"main.cpp"});
  service.SetWorkspaceFolders({ws.string()});
  host->lua.view()["WS"] = ws.string();
  // watch is called on each poll. It appends a status to seen only when it differs from the last
  // one, so seen becomes the sequence of states and not one entry per tick. For the start item it
  // notes the status of the same moment, which ties the item to the starting phase.
  ASSERT_TRUE(Run(R"lua(
client = drelk.editor.bind_compiler()
assert(client.configure({ backend = 'clangd', executable = '/usr/bin/clangd', database = WS, arguments = {} }))
assert(drelk.editor.open(WS .. '/main.cpp'))
seen, startItems = {}, {}
function watch()
  local status = drelk.editor.analysis_status()
  if seen[#seen] ~= status then seen[#seen + 1] = status end
  for _, item in ipairs(drelk.editor.progress()) do
    if item.id == 'clangd-start' then
      startItems[#startItems + 1] = status .. ' / ' .. item.title .. ' / ' .. tostring(item.cancellable)
    end
  end
  return status
end
)lua"));
  // A Lua error becomes the text 'failed', which matches no awaited status, so the wait ends by
  // its time limit and the assertion reports it.
  const auto status = [&] {
    sol::protected_function watch = host->lua.view()["watch"];
    sol::protected_function_result result = watch();
    return result.valid() ? result.get<std::string>() : std::string("failed");
  };
  ASSERT_TRUE(TickUntil([&] { return status() == "clangd: ready"; })) << service.clangd.statusText;
  // starting keeps the first index of its text and ready the last one, so the comparison also
  // holds if other states come between them. The first recorded start item must have been seen
  // while the status still said starting.
  ASSERT_TRUE(Run(R"lua(
local order = table.concat(seen, ' > ')
local starting, ready
for i, text in ipairs(seen) do
  if text == 'clangd: starting' and not starting then starting = i end
  if text == 'clangd: ready' then ready = i end
end
assert(starting and ready and starting < ready, order)
assert(#startItems > 0, 'no clangd-start item in ' .. order)
eq(startItems[1], 'clangd: starting / Starting clangd / false', 'while starting')
local info = drelk.editor.syntax_info()
eq(info.backend, 'clangd')
eq(info.status, 'clangd: ready')
eq(info.language, 'C++')
-- The newest client's disposal turns clangd off on the next update.
client.dispose()
)lua"));
  // Disposing only resets the configuration; the running session ends in a later update, so the
  // test has to tick on before it looks for a null session.
  ASSERT_TRUE(TickUntil([&] { return status() == "Basic analysis"; })) << service.clangd.statusText;
  EXPECT_EQ(service.clangd.Session(), nullptr);
}

TEST_F(ApiEditorLanguage, AClangdThatCannotStartLeavesBasicAnalysisAndSaysWhenItRetries) {
  const fs::path ws = dir / "ws";
  fs::create_directories(ws);
  test::WriteFile(ws / "main.cpp", "int main() { return 0; }\n");
  service.SetWorkspaceFolders({ws.string()});
  host->lua.view()["WS"] = ws.string();
  // No compile_commands.json in the database folder: the session fails before clangd runs.
  ASSERT_TRUE(Run(R"lua(
assert(drelk.editor.bind_compiler().configure({ backend = 'clangd', executable = 'clangd', database = WS,
                                                arguments = {} }))
id = assert(drelk.editor.open(WS .. '/main.cpp'))
function status() return drelk.editor.analysis_status() end
)lua"));
  std::string status;
  // The last text is kept outside the lambda so that a timeout can print what the status was.
  ASSERT_TRUE(TickUntil([&] {
    sol::protected_function read = host->lua.view()["status"];
    status = read().get<std::string>();
    return status.find("retry in") != std::string::npos;
  })) << status;
  // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
  // line, with its retry time, may vary.
  EXPECT_EQ(status.rfind("clangd: failed compile_commands.json missing", 0), 0u) << status;
  EXPECT_NE(status.find("basic analysis"), std::string::npos) << status;
  // The document is served by the basic backend, while its status is the same line that tells of
  // the failed clangd.
  ASSERT_TRUE(Run(R"lua(
local info = drelk.editor.syntax_info(id)
eq(info.backend, 'basic')
eq(info.status, drelk.editor.analysis_status(), 'the clangd line backs the document')
)lua"));
}

TEST_F(ApiEditorLanguage, SyntaxInfoAndDiagnosticsFollowTheCurrentRevision) {
  test::TempDir config;
  SettingsStore settings;
  // Both files lie in a fresh folder, so the settings of whoever runs the test cannot change the
  // diagnostics.
  settings.Load((config / "user.json").string(), (config / "workspace.json").string());
  service.settings = &settings;
  const std::string path = Write("a.cpp", "int twice(int value) { return value * 2; }\n");
  host->lua.view()["PATH_A"] = path;
  // With no document open, and for an id that does not exist, the calls answer with empty values
  // and do not raise. A script can read the fields without checking for nil first.
  ASSERT_TRUE(Run(R"lua(
eq(drelk.editor.analysis_status(), '', 'no document')
for _, info in ipairs({ drelk.editor.syntax_info(), drelk.editor.syntax_info('buf:99') }) do
  eq(info.language, ''); eq(info.backend, ''); eq(info.status, ''); eq(info.revision, 0)
  eq(info.ready, false); eq(info.limited, false); eq(#info.symbols, 0)
end
eq(#drelk.editor.diagnostics(), 0)
eq(#drelk.editor.diagnostics('buf:99'), 0)
eq(#drelk.editor.progress(), 0)
id = assert(drelk.editor.open(PATH_A))
function isready() return drelk.editor.syntax_info(id).ready end
)lua"));
  // Asks through Lua and not through the service, so the wait ends on the same flag a plug-in
  // would see. A failing call counts as not ready.
  const auto ready = [&] {
    sol::protected_function check = host->lua.view()["isready"];
    sol::protected_function_result result = check();
    return result.valid() && result.get<bool>();
  };
  ASSERT_TRUE(TickUntil(ready));
  // Offsets count from 0 and the end is exclusive: in 'int twice' the name covers 4 to 9. The edit
  // and the checks after it run in one script with no update in between, so the old symbols and
  // diagnostics must vanish with the edit itself, before any new analysis has run.
  ASSERT_TRUE(Run(R"lua(
eq(drelk.editor.analysis_status(), 'Basic analysis')
local info = drelk.editor.syntax_info(42)  -- not a string: the active document
eq(info.language, 'C++'); eq(info.backend, 'basic'); eq(info.status, 'Basic analysis'); eq(info.ready, true)
eq(info.limited, false)
local twice
for _, symbol in ipairs(info.symbols) do if symbol.name == 'twice' then twice = symbol end end
assert(twice, 'twice is listed')
eq(twice.kind, 'function'); eq(twice.begin, 4); eq(twice['end'], 9); eq(twice.file, PATH_A)
eq(twice.qualified_name, 'twice')
assert(twice.scope_begin <= twice.begin and twice.scope_end >= twice['end'], 'the scope holds the name')
revision = info.revision
assert(drelk.editor.set_text(id, 'int twice(int value) { return value * 2; }\nint thrice;\nint broken = (1;\n'))
local stale = drelk.editor.syntax_info(id)
eq(stale.ready, false, 'after an edit'); eq(#stale.symbols, 0, 'no stale symbols')
assert(stale.revision > revision)
eq(#drelk.editor.diagnostics(id), 0, 'no stale diagnostics')
)lua"));
  // The script above has seen ready turn false, so this wait can end only with the analysis of the
  // new text, not with the result of the old one.
  ASSERT_TRUE(TickUntil(ready));
  // The open bracket in '(1;' has no partner. Its diagnostic covers that single character, so end
  // minus begin is 1. The count is kept for the settings check below.
  ASSERT_TRUE(Run(R"lua(
local names = {}
for _, symbol in ipairs(drelk.editor.syntax_info(id).symbols) do names[#names + 1] = symbol.name end
assert(table.concat(names, ','):find('thrice', 1, true), table.concat(names, ','))
local bracket
for _, d in ipairs(drelk.editor.diagnostics(id)) do
  if d.message:find('Unmatched bracket', 1, true) then bracket = d end
end
assert(bracket, 'the unmatched bracket is reported')
eq(bracket.severity, 'hint'); eq(bracket['end'] - bracket.begin, 1)
count = #drelk.editor.diagnostics(id)
)lua"));
  // No update runs between the change and the read, so the setting has to act when diagnostics are
  // asked for. Turned on again, the same number returns without a new analysis.
  ASSERT_TRUE(settings.SetUserValue("editor.diagnostics", "off"));
  ASSERT_TRUE(Run("eq(#drelk.editor.diagnostics(id), 0, 'off')"));
  ASSERT_TRUE(settings.SetUserValue("editor.diagnostics", "on"));
  ASSERT_TRUE(Run("eq(#drelk.editor.diagnostics(), count, 'on again')"));
}

TEST_F(ApiEditorLanguage, ProgressShowsTheIndexScanAndCancelsOnlySearches) {
  const fs::path ws = dir / "ws";
  fs::create_directories(ws);
  test::WriteFile(ws / "a.cpp", "int a;\n");
  auto reading = std::make_shared<Gate>();
  auto finishing = std::make_shared<Gate>();
  // Both hooks have to be in place before SetWorkspaceFolders starts the scan, or the index thread
  // could run past the points where the test wants to hold it.
  SetBeforeIndexReadForTesting([reading](const fs::path&) { reading->Wait(); });
  service.workspaceIndex->SetPassHookForTesting([finishing](IndexPassWork&) { finishing->Wait(); });
  // Declared after the gates and hooks, so it is destroyed first and frees the threads before
  // anything else goes away.
  const OpenOnExit release{reading, finishing};
  service.SetWorkspaceFolders({ws.string()});
  // From here the index thread stands still in front of its first read, so the progress answer
  // cannot change while the script looks at it.
  ASSERT_TRUE(test::WaitFor([&] { return reading->Reached(); }));
  // Before the walk has counted every file there is no total, so no percentage key at all.
  ASSERT_TRUE(Run(R"lua(
local items = drelk.editor.progress()
eq(#items, 1)
eq(items[1].id, 'workspace-index'); eq(items[1].title, 'Indexing workspace'); eq(items[1].cancellable, false)
assert(items[1].message:match('^%d+/%d+ files$'), items[1].message)
local keys = {}
for key in pairs(items[1]) do keys[#keys + 1] = key end
table.sort(keys)
eq(table.concat(keys, ','), 'cancellable,id,message,title')
eq(drelk.editor.cancel_progress('workspace-index'), false)
)lua"));
  // The file is now read, but the pass is held before it ends. That is the moment at which 1 of 1
  // files, and so 100 percent, can be seen.
  reading->Open();
  ASSERT_TRUE(test::WaitFor([&] { return finishing->Reached(); }));
  ASSERT_TRUE(Run(R"lua(
local item = drelk.editor.progress()[1]
eq(item.id, 'workspace-index')
eq(item.message, '1/1 files')
eq(item.percentage, 100)
eq(drelk.editor.cancel_progress('workspace-index'), false)
)lua"));
  finishing->Open();
  // The index item has to be gone from the scan's side before the searches start, so that they do
  // not compete with a running pass.
  ASSERT_TRUE(test::WaitFor([&] { return !service.workspaceIndex->Status().scanning; }));

  // The editor's own search is cancellable by its item id, once.
  for (int i = 0; i < 2000; ++i) test::WriteFile(ws / ("f" + std::to_string(i) + ".txt"), std::string(8000, 'a'));
  bool cancelled = false;
  // A search may be over before the script asks for progress, or between the listing and the
  // cancel. So there are up to 20 tries, each reading 2000 files of 8000 bytes in which 'zzz' does
  // not occur.
  for (int attempt = 0; attempt < 20 && !cancelled; ++attempt) {
    service.StartWorkspaceSearch("zzz", true);
    // caught is cleared on each try and set only when a cancel was accepted. The second cancel
    // with the same id must be refused, because the search is then no longer running.
    ASSERT_TRUE(Run(R"lua(
caught = nil
for _, item in ipairs(drelk.editor.progress()) do
  if item.id:match('^workspace%-search:%d+$') then
    eq(item.title, 'Searching workspace'); eq(item.cancellable, true)
    assert(item.message:match('^%d+ files$'), item.message)
    if drelk.editor.cancel_progress(item.id) then
      caught = item.id
      eq(drelk.editor.cancel_progress(item.id), false, 'a second cancel')
    end
  end
end
)lua"));
    // A nil here means this try came too late, and the loop starts a new search.
    cancelled = host->lua.view()["caught"].get_type() == sol::type::string;
  }
  EXPECT_TRUE(cancelled);
  // A cancelled search must not hand over a result afterwards.
  EXPECT_FALSE(service.PollWorkspaceSearch().has_value());
  // A number, a missing id, an item that cannot be cancelled and a search that does not exist all
  // answer false; none of them raises.
  ASSERT_TRUE(Run(R"lua(
eq(drelk.editor.cancel_progress(42), false)
eq(drelk.editor.cancel_progress(), false)
eq(drelk.editor.cancel_progress('clangd-start'), false)
eq(drelk.editor.cancel_progress('workspace-search:999'), false)
)lua"));
}

}  // namespace
}  // namespace drelk
