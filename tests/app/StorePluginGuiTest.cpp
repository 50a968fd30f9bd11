// The built program with a user plug-in that writes through drelk.database and drelk.lmdb,
// checked afterwards with the sqlite3 program.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

// A workspace, a database with an empty table and the plug-in's source, all under one temporary
// root. Constructing it prepares everything, Run starts the program on it, and Log and Cli read
// back what the plug-in left behind.
struct StoreProbe {
  StoreProbe() {
    fs::create_directories(root / "ws");
    fs::create_directories(root / "data");
    const fs::path plugin = root / "config/drelk/plugins/storeprobe/plugin.lua";
    fs::create_directories(plugin.parent_path());
    test::WriteFile(plugin, R"lua(return {
  manifest = { display_name = "Store probe", version = "1.0.0" },
  activate = function()
    local db = assert(drelk.database.open(")lua" + database.string() + R"lua("))
    local ok, err = db.transaction(function()
      assert(db.execute("INSERT INTO t VALUES (?, ?)", { "probe", 67 }))
      return true
    end)
    drelk.log.info("storeprobe sqlite: " .. tostring(ok) .. " " .. tostring(err))
    local store = assert(drelk.lmdb.open(")lua" + (root / "data/kv").string() + R"lua("))
    local put, perr = store.put("probe-key", "probe-value")
    drelk.log.info("storeprobe lmdb: " .. tostring(put) .. " " .. tostring(perr) .. " " .. tostring(store.get("probe-key")))
    db.dispose()
    store.dispose()
    drelk.quit()
  end,
})lua");
    // The plug-in only inserts, so the table must exist before Run.
    Cli("CREATE TABLE t(name, n)");
  }

  std::string Cli(const std::string& sql) const {
    const test::ProgramResult r = test::RunProgram({"/usr/bin/sqlite3", database.string(), sql});
    // Not an ASSERT, which cannot be used in a function that returns a value.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  }
  test::ProgramResult Run() const {
    return test::RunProgram({DRELK_BINARY, (root / "ws").string()}, test::IsolatedEnv(root), root.str(), 120);
  }
  std::string Log() const { return test::ReadFile(root / "config/drelk/drelk.log"); }

  // Must stay declared before `database`, whose initialiser uses it; both are ready when the
  // constructor's body runs.
  test::TempDir root;
  fs::path database = root / "data/probe.db";
};

TEST(StorePluginGui, UserPluginWritesARowAndAKey) {
  StoreProbe probe;
  const test::ProgramResult r = probe.Run();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string log = probe.Log();
  // The two results of the transaction: true from its function, and no error.
  EXPECT_NE(log.find("storeprobe sqlite: true nil"), std::string::npos) << log;
  EXPECT_NE(log.find("storeprobe lmdb: true nil probe-value"), std::string::npos) << log;
  EXPECT_EQ(probe.Cli("select * from t"), "probe|67\n");
  EXPECT_TRUE(fs::exists(probe.root / "data/kv/data.mdb"));
}

// Another process holds the write lock for the plug-in's whole run: the insert must fail with a
// message, while the rest of the plug-in carries on.
TEST(StorePluginGui, AWriteLockHeldBySqlite3IsReportedAsLocked) {
  StoreProbe probe;
  const std::string marker = probe.database.string() + ".locked";
  // sqlite3 runs its arguments in order, so the marker file appears only once BEGIN IMMEDIATE has
  // taken the lock. The sleep then keeps the transaction open.
  const int pid = test::SpawnProgram(
      {"/usr/bin/sqlite3", probe.database.string(), "BEGIN IMMEDIATE", ".shell touch '" + marker + "' && sleep 300"});
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Starting the program before the marker exists could let the insert win the race for the lock.
  while (!fs::exists(marker) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fs::exists(marker));
  const test::ProgramResult r = probe.Run();
  // Stopped only after the program has ended, so the lock cannot lift midway.
  test::StopProgram(pid);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string log = probe.Log();
  EXPECT_NE(log.find("storeprobe sqlite: nil SQLite: database is locked"), std::string::npos) << log;
  // The failed transaction returned nil instead of raising an error, so the LMDB write after it
  // still ran.
  EXPECT_NE(log.find("storeprobe lmdb: true nil probe-value"), std::string::npos) << log;
  EXPECT_EQ(probe.Cli("select count(*) from t"), "0\n");
}

}  // namespace
}  // namespace drelk
