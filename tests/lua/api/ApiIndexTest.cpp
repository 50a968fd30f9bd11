// drelk.index over the editor service's real workspace index on a temporary workspace: the
// status before and during the first scan, the name and scope filter of symbols, its limit
// of 200 and a rescan asked for by refresh.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "editor/LanguageFixtures.h"
#include "lua/api/EditorFamilyFixture.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;

// Holds the index's pass until opened.
struct PassGate {
  // The mutex guards both flags, as Wait runs in the index's pass while the test thread calls
  // Reached and Open.
  std::mutex mutex;
  std::condition_variable changed;
  bool reached = false;
  bool open = false;
  // Reports arrival before blocking, so the test can tell a held pass from one that has not
  // started. The predicate covers spurious wakeups and a gate opened beforehand; open is never
  // reset, so later passes go straight through.
  void Wait() {
    std::unique_lock lock(mutex);
    reached = true;
    changed.wait(lock, [this] { return open; });
  }
  bool Reached() {
    std::lock_guard lock(mutex);
    return reached;
  }
  void Open() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

class ApiIndex : public test::EditorFamilyFixture {
 protected:
  // The languages are registered before a test sets the workspace folder, so the first scan
  // already knows both extensions.
  ApiIndex() {
    test::AddCppLanguage(languages, ".cpp");
    test::AddCppLanguage(languages, ".h");
    ws = dir / "ws";
    fs::create_directories(ws);
    host->lua.view()["WS"] = ws.string();
  }
  // A failed ASSERT leaves the test before it opens the gate. Opening it here, ahead of the base
  // fixture's teardown, keeps a held pass from staying blocked.
  ~ApiIndex() override { gate->Open(); }

  fs::path ws;
  // Shared, because the hook captures a copy and may still hold it when the fixture's own pointer
  // is gone.
  std::shared_ptr<PassGate> gate = std::make_shared<PassGate>();
};

TEST_F(ApiIndex, StatusAndSymbolsBeforeAndDuringTheFirstScanAreEmpty) {
  test::WriteFile(ws / "shapes.h", "struct Foo { int width; };\n");
  // The header is already on disk, but no folder has been set, so every counter is 0 and every
  // flag false.
  ASSERT_TRUE(Run(R"lua(
assert(drelk.index ~= drelk.editor.index and drelk.editor.index == nil, 'a sibling of drelk.editor')
local status = drelk.index.status()
for _, key in ipairs({ 'files', 'symbols', 'analyzed', 'reused', 'skipped', 'errors', 'revision', 'scans' }) do
  eq(status[key], 0, key)
end
for _, key in ipairs({ 'ready', 'scanning', 'limited', 'cache_error' }) do eq(status[key], false, key) end
local list, limited = drelk.index.symbols()
eq(#list, 0); eq(limited, false)
)lua"));
  // The hook has to be in place before the folder is set, since that is what starts the first
  // pass. Waiting for Reached then makes sure that the pass is under way when Lua reads the
  // status.
  service.workspaceIndex->SetPassHookForTesting([gate = gate](IndexPassWork&) { gate->Wait(); });
  service.SetWorkspaceFolders({ws.string()});
  ASSERT_TRUE(test::WaitFor([&] { return gate->Reached(); }));
  // refresh must not wait for the pass: the gate is opened by the C++ line after this chunk, so a
  // blocking call would never return.
  ASSERT_TRUE(Run(R"lua(
local status = drelk.index.status()
eq(status.ready, false); eq(status.scanning, true)
local list, limited = drelk.index.symbols('Foo')
eq(#list, 0); eq(limited, false)
drelk.index.refresh()  -- returns at once while the pass is held
)lua"));
  gate->Open();
  ASSERT_TRUE(test::WaitFor([&] { return service.workspaceIndex->Status().ready; }));
  // The two symbols are Foo, found by name, and its field width, found by scope. The scan count is
  // only a lower bound, because the refresh above may add a pass.
  ASSERT_TRUE(Run(R"lua(
local status = drelk.index.status()
eq(status.ready, true); eq(status.files, 1); assert(status.scans >= 1 and status.symbols >= 2)
eq(#drelk.index.symbols('Foo'), 2)
)lua"));
}

TEST_F(ApiIndex, SymbolsMatchNameOrScopeWithCaseAndStopAfter200) {
  test::WriteFile(ws / "shapes.h",
                  "struct Foo { int width; };\nstruct FooBar { int depth; };\nint foo;\nint other;\n");
  service.SetWorkspaceFolders({ws.string()});
  ASSERT_TRUE(test::WaitFor([&] { return service.workspaceIndex->Status().ready; }));
  // The range of Foo is zero-based with an exclusive end: "struct " fills 0 to 6, so the name
  // spans 7 to 10. The second part writes Many000 to Many200, 201 symbols and thus one above the
  // limit, and keeps the scan count in a global for the last chunk.
  ASSERT_TRUE(Run(R"lua(
local function names(list)
  local out = {}
  for _, symbol in ipairs(list) do out[#out + 1] = symbol.qualified_name end
  return table.concat(out, ',')
end
local list, limited = drelk.index.symbols('Foo')
eq(names(list), 'Foo,Foo::width,FooBar,FooBar::depth', 'Foo by name and by scope, not foo')
eq(limited, false)
local foo = list[1]
eq(foo.name, 'Foo'); eq(foo.kind, 'type'); eq(foo.file, 'shapes.h'); eq(foo.begin, 7); eq(foo['end'], 10)
eq(foo.container, '')
eq(list[2].name, 'width'); eq(list[2].container, 'Foo'); eq(list[2].kind, 'field')
eq(names(drelk.index.symbols('foo')), 'foo')
local all = names(drelk.index.symbols())
assert(all:find('other', 1, true), all)
eq(names(drelk.index.symbols('')), all, 'the empty query')
eq(names(drelk.index.symbols(nil)), all, 'nil')
eq(names(drelk.index.symbols(42)), all, 'a number is no filter')
scans = drelk.index.status().scans
local lines = {}
for i = 0, 200 do lines[#lines + 1] = string.format('int Many%03d;', i) end
local f = assert(io.open(WS .. '/many.h', 'w'))
f:write(table.concat(lines, '\n'), '\n')
f:close()
drelk.index.refresh()
)lua"));
  // The directory watcher may start a pass while the file is still being written; a later one
  // reads it whole.
  ASSERT_TRUE(test::WaitFor([&] {
    const auto snapshot = service.workspaceIndex->Snapshot();
    const auto found = snapshot->files.find("many.h");
    return found != snapshot->files.end() && found->second->symbols.size() == 201;
  }));
  // The list stops at Many199, and the second result tells that something was cut. Many1 matches
  // Many100 to Many199, exactly 100, so nothing is cut there. Without a filter many.h sorts before
  // shapes.h and fills all 200 places by itself.
  ASSERT_TRUE(Run(R"lua(
assert(drelk.index.status().scans > scans)
local list, limited = drelk.index.symbols('Many')
eq(#list, 200); eq(limited, true)
eq(list[1].name, 'Many000'); eq(list[200].name, 'Many199'); eq(list[1].file, 'many.h')
local hundred, more = drelk.index.symbols('Many1')
eq(#hundred, 100); eq(more, false)
local everything, cut = drelk.index.symbols()
eq(#everything, 200); eq(cut, true)
eq(everything[1].file, 'many.h', 'files in path order')
)lua"));
}

}  // namespace
}  // namespace drelk
