// The built program with a user plug-in that indexes a folder through libseeker.so.
#include <gtest/gtest.h>

#include "SeekerFixture.h"
#include "support/LibraryPaths.h"
#include "support/TestSupport.h"
#include "support/UserPluginRun.h"

namespace fs = std::filesystem;

namespace seeker::test {
namespace {

// Runs the program with a Lua plug-in that indexes a small tree and queries it through the
// library's C exports, then judges the run by exit code, log and cache file. The plug-in polls the
// build until its status leaves 1 and the query until its status leaves 0, both under one
// 60-second deadline. Its two log lines carry the results back, so their format and the
// expectations must change together.
TEST(SeekerPluginGui, PluginIndexesAndSearchesThroughTheBridge) {
  drelk::test::TempDir root;
  MakeTree(root / "tree", {"Alpha.txt", "beta.md", "sub/gamma.txt"});
  // The quit on a tick is registered before any assert can stop activate. Both paths go into Lua
  // string literals as they are, so they must hold no quote or backslash.
  const auto run = drelk::test::RunWithUserPlugin(root, "seekerprobe", R"lua(
local u32 = function(name) return { name = name, type = 'uint32' } end
return {
  manifest = { display_name = "Seeker probe", version = "1.0.0" },
  activate = function()
    drelk.events.once("drelk.tick", function() drelk.quit() end)
    local lib = assert(drelk.native.load(")lua" + std::string(::drelk::test::SeekerLibraryPath()) + R"lua(", {
      structs = {
        IndexStatus = { u32('status'), u32('entries'), u32('skipped'), u32('truncated'), u32('fromCache') },
        QueryState = { u32('status'), u32('matches'), u32('results'), u32('examined'), u32('partial') },
      },
      functions = {
        create = { symbol = 'ss_create', returns = 'pointer', args = {} },
        destroy = { symbol = 'ss_destroy', returns = 'void', args = { 'pointer' } },
        start = { symbol = 'ss_start', returns = 'int32', args = { 'pointer', 'string', 'string', 'int32' } },
        status = { symbol = 'ss_status', returns = 'void', args = { 'pointer', 'IndexStatus*' } },
        error = { symbol = 'ss_error', returns = 'string', args = { 'pointer' } },
        query = { symbol = 'ss_query', returns = 'pointer', args = { 'pointer', 'string', 'uint32', 'uint32', 'uint32' } },
        qpoll = { symbol = 'ss_query_poll', returns = 'void', args = { 'pointer', 'QueryState*' } },
        path = { symbol = 'ss_query_path', returns = 'string', args = { 'pointer', 'uint32' } },
        drop = { symbol = 'ss_query_destroy', returns = 'void', args = { 'pointer' } },
      } }))
    local ctx = assert(lib.create())
    assert(lib.start(ctx, ")lua" + (root / "tree").string() + R"lua(", ")lua" + (root / "idx.bin").string() + R"lua(", 0) == 1)
    local st = assert(lib.struct('IndexStatus'))
    local deadline = os.time() + 60
    repeat lib.status(ctx, st) until st:get('status') ~= 1 or os.time() > deadline
    drelk.log.info(string.format("seekerprobe build: %d %d [%s]", st:get('status'), st:get('entries'), lib.error(ctx)))
    local q = assert(lib.query(ctx, '*.TXT', 0, 1, 10))
    local qs = assert(lib.struct('QueryState'))
    repeat lib.qpoll(q, qs) until qs:get('status') ~= 0 or os.time() > deadline
    local found = {}
    for i = 0, qs:get('results') - 1 do found[#found + 1] = lib.path(q, i) end
    drelk.log.info("seekerprobe found: " .. table.concat(found, ","))
    lib.drop(q)
    lib.destroy(ctx)
  end,
})lua");
  const drelk::test::ProgramResult& r = run.result;
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string& log = run.log;
  // Status 2, then four entries: three files plus the folder sub, the root not counted. The empty
  // brackets are an empty error text.
  EXPECT_NE(log.find("seekerprobe build: 2 4 []"), std::string::npos) << log;
  const std::string t = (root / "tree").string();
  // The pattern is *.TXT, so these hits show that case is ignored. The paths are compared as one
  // joined string, so their order counts too.
  EXPECT_NE(log.find("seekerprobe found: " + t + "/Alpha.txt," + t + "/sub/gamma.txt"), std::string::npos) << log;
  // The cache lies beside the tree, not in it, and so adds no entry.
  EXPECT_TRUE(fs::is_regular_file(root / "idx.bin"));
}

}  // namespace
}  // namespace seeker::test
