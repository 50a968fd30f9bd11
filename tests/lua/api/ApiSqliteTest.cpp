// drelk.database through real LuaJIT on real SQLite files, checked with the sqlite3 program.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "lua/PluginTestHost.h"
#include "script/Sol.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

// A new database file in its own directory, open in a Lua interpreter as the global db with one
// table t. Tests drive it from Lua and then look at the file from outside, through the sqlite3
// program or the process's descriptors, so that a result does not rest on the tested code alone.
struct SqliteHost {
  SqliteHost() {
    // The helpers come first because the test scripts call eq and fails as globals.
    host.Run(test::kLuaCheckHelpers);
    host.lua.view()["path"] = file.string();
    host.Run("db = assert(drelk.database.open(path)); assert(db.execute('CREATE TABLE t(a, b)'))");
  }
  // What the sqlite3 program prints for `sql` on the file.
  std::string Cli(const std::string& sql) const {
    // Runs as a separate process on the same file, so it sees committed rows and nothing of a
    // transaction still open in the test.
    const test::ProgramResult r = test::RunProgram({"/usr/bin/sqlite3", file.string(), sql});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  }
  test::TempDir dir;
  fs::path file = dir / "test.db";
  // Declared last and so destroyed first: the interpreter and its database handle go while the
  // directory still exists.
  test::LuaHost host;
};

// How many of this process's descriptors are open on `file`.
int OpenDescriptorsOf(const fs::path& file) {
  int count = 0;
  // Each entry in this directory is a link from an open descriptor to its file. A descriptor can
  // disappear between listing and reading, so a link that cannot be read is skipped, not treated
  // as an error.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec) == file && !ec) ++count;
  }
  return count;
}

TEST(ApiSqliteTest, OpenAndArguments) {
  SqliteHost t;
  // The functions take no self, so a colon call moves every argument along by one: db lands where
  // the SQL belongs and the SQL where the parameters belong. Parameters are read before the SQL,
  // which is why that error wins. The double-quoted "nosuch" must be taken as a column name, not
  // quietly as a string.
  t.host.Run(R"lua(
    fails('SQLite: expected a string', drelk.database.open, 5)
    fails('SQLite: invalid path', drelk.database.open, '')
    local v, e = db:query('SELECT 1')  -- the SQL text lands where the parameters go
    eq(e, 'SQLite: parameters must be a dense array', 'colon query')
    v, e = db:transaction(function() return true end)
    eq(e, 'SQLite: transaction requires a callback', 'colon transaction')
    fails('SQLite: expected a string', db.query, 5)
    fails('SQLite: parameters must be a dense array', db.query, 5, 'x')  -- parameters are read first
    eq(db.execute('INSERT INTO t VALUES (1, 2)'), 1, 'insert count')
    eq(select(2, db.execute('INSERT INTO t VALUES (3, 4)')), nil, 'no message')
    fails('SQLite: use query for statements returning rows', db.execute, 'SELECT 1')
    fails('SQLite: no such column: nosuch', db.query, 'SELECT "nosuch"')
    fails('SQLite: not authorized', db.query, "SELECT load_extension('x')")
    fails('SQLite: not authorized', db.execute, 'PRAGMA foreign_keys=OFF')
  )lua");
}

// Covers both directions of the conversion between Lua and SQLite values, with the limits on each
// side: 1000 parameters, and whole numbers up to 2^53 - 1.
TEST(ApiSqliteTest, ParametersAndRows) {
  SqliteHost t;
  // 500 rows of two values use exactly 1000 parameters, and 1 to 1000 add up to 500500, so the sum
  // shows that each was bound. NULL needs the marker {null=true} because nil would leave a hole in
  // the array. 2^53 is refused as a parameter but can be written in the SQL itself; it then comes
  // back as a string of digits, while 2^53 - 1 is still a number. A NULL column leaves no field in
  // its row.
  t.host.Run(R"lua(
    local ffi = require('ffi')
    local many, rows = {}, {}
    for i = 1, 1000 do many[i] = i end
    for i = 1, 500 do rows[i] = '(?, ?)' end
    eq(db.execute('INSERT INTO t VALUES ' .. table.concat(rows, ', '), many), 500, '1000 parameters')
    eq(db.query('SELECT sum(a) + sum(b) AS s FROM t')[1].s, 500500, 'all bound')
    assert(db.execute('DELETE FROM t'))
    many[1001] = 1
    local dense = 'SQLite: parameters must be a dense array'
    local badNull = 'SQLite: NULL parameter must be {null=true}'
    local cases = {
      {{[1] = 1, [3] = 3}, dense},
      {{1, name = 'x'}, dense},
      {many, 'SQLite: at most 1000 parameters'},
      {{{null = false}}, badNull},
      {{{}}, badNull},
      {{{null = true, x = 1}}, badNull},
      {{{[1] = true}}, badNull},
      {{print}, 'SQLite: unsupported parameter type'},
      {{ffi.new('int64_t', 1)}, 'SQLite: unsupported parameter type'},
      {{2 ^ 53}, "SQLite: numbers must be finite and within Lua's exact integer range"},
      {{1 / 0}, "SQLite: numbers must be finite and within Lua's exact integer range"},
    }
    for i, case in ipairs(cases) do
      local v, e = db.query('SELECT typeof(?) AS t', case[1])
      eq(v, nil, 'case ' .. i)
      eq(e, case[2], 'case ' .. i)
    end
    eq(#db.query('SELECT 1 AS one', {}), 1, 'an empty parameter table')
    local row = db.query('SELECT typeof(?) AS a, typeof(?) AS b, typeof(?) AS c, typeof(?) AS d, typeof(?) AS e',
                         {3, 0.5, {null = true}, true, 'text'})[1]
    eq(row.a, 'integer', '3'); eq(row.b, 'real', '0.5'); eq(row.c, 'null', 'null marker')
    eq(row.d, 'integer', 'boolean'); eq(row.e, 'text', 'string')
    assert(db.execute('INSERT INTO t VALUES (?, ?)', {{null = true}, 9007199254740991}))
    assert(db.execute('INSERT INTO t VALUES (?, 9007199254740992)', {'big'}))
    local rows = assert(db.query('SELECT a, b FROM t ORDER BY rowid'))
    eq(#rows, 2, 'rows')
    eq(rows[1].a, nil, 'a NULL column has no field')
    eq(rows[1].b, 9007199254740991, '2^53 - 1 stays a number')
    eq(rows[2].b, '9007199254740992', '2^53 comes back as digits')
    fails('SQLite: BLOB results require an explicit SQL conversion', db.query, "SELECT x'00' AS b")
    eq(db.query("SELECT hex(x'00') AS h")[1].h, '00', 'hex of a blob')
    eq(db.query('SELECT ? AS z', {'a\0b'})[1].z, 'a\0b', 'bytes kept')
  )lua");
}

TEST(ApiSqliteTest, TransactionOutcomes) {
  SqliteHost t;
  // Each callback inserts a row tagged with its outcome. Returning true commits; false, nil, no
  // value or an error rolls back. A second result replaces the standard message if it is a string,
  // so 'why not' is passed on and 5 is not. A refused nested transaction or a failed query does
  // not end the outer one, whose callback still decides.
  t.host.Run(R"lua(
    local function insert(tag) return function() assert(db.execute('INSERT INTO t VALUES (?, 0)', {tag})) end end
    fails('SQLite: transaction callback must return true', db.transaction, insert('nothing'))
    fails('SQLite: transaction requires a callback', db.transaction, 5)
    fails('why not', db.transaction, function() insert('false')(); return false, 'why not' end)
    fails('SQLite: transaction callback must return true', db.transaction,
          function() insert('nil')(); return nil, 5 end)
    local v, e = db.transaction(function() insert('error')(); error('boom') end)
    eq(v, nil, 'error')
    assert(e:find('boom', 1, true) and e:find('\nstack traceback:', 1, true), e)
    v, e = db.transaction(function() insert('table error')(); error({}) end)
    assert(e:find('^An unknown error has triggered the default error handler\nstack traceback:'), e)
    eq(db.transaction(function()
      insert('true')()
      fails('SQLite: nested transactions are not supported', db.transaction, function() return true end)
      fails('SQLite: no such table: nosuch', db.query, 'SELECT * FROM nosuch')  -- the callback decides
      return true
    end), true, 'true commits')
  )lua");
  // One row is left of all those inserted, so the rollbacks really reached the file.
  EXPECT_EQ(t.Cli("SELECT a FROM t"), "true\n");
}

TEST(ApiSqliteTest, DisposeInsideATransactionRollsBackAndClosesOnReturn) {
  SqliteHost t;
  // dispose takes effect at once for further calls, and the callback's true no longer commits. The
  // transaction itself reports the closed handle. A second dispose does nothing, and the closed
  // handle is noticed before the SQL is judged.
  t.host.Run(R"lua(
    fails('SQLite: handle is closed', db.transaction, function()
      assert(db.execute("INSERT INTO t VALUES ('disposed', 0)"))
      db.dispose()
      fails('SQLite: handle is closed', db.query, 'SELECT 1')
      return true
    end)
    db.dispose()
    fails('SQLite: handle is closed', db.execute, 'SELECT 1')
  )lua");
  // Shows that the file was closed when the transaction returned, without waiting for the garbage
  // collector.
  EXPECT_EQ(OpenDescriptorsOf(t.file), 0);
  EXPECT_EQ(t.Cli("SELECT count(*) FROM t"), "0\n");
}

TEST(ApiSqliteTest, ALockHeldElsewhereGivesDatabaseIsLocked) {
  SqliteHost t;
  // A second connection in the same process is locked out although the outer callback has written
  // nothing, so a transaction takes the write lock when it begins. The inner failure is an
  // ordinary result, and the outer one still commits.
  t.host.Run(R"lua(
    local other = assert(drelk.database.open(path))
    local inner, message
    eq(db.transaction(function()
      inner, message = other.transaction(function() return true end)
      return true
    end), true, 'outer')
    eq(inner, nil, 'inner')
    eq(message, 'SQLite: database is locked', 'locked')
    other.dispose()
  )lua");
  // A sqlite3 process holding the write lock.
  const std::string marker = t.file.string() + ".locked";
  // The marker file is created after BEGIN IMMEDIATE has run, so its appearance means that the
  // lock is held. The sleep of 120 seconds keeps the program, and with it the lock, alive far
  // longer than the test needs.
  const int pid = test::SpawnProgram(
      {"/usr/bin/sqlite3", t.file.string(), "BEGIN IMMEDIATE", ".shell touch '" + marker + "' && sleep 120"});
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(marker) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fs::exists(marker));
  const auto start = std::chrono::steady_clock::now();
  t.host.Run(R"lua(
    fails('SQLite: database is locked', db.transaction, function() return true end)
    fails('SQLite: database is locked', db.execute, "INSERT INTO t VALUES ('x', 1)")
  )lua");
  const auto waited = std::chrono::steady_clock::now() - start;
  test::StopProgram(pid);
  // The lower bound shows that the calls wait for the lock before giving up; the upper one shows
  // that they do give up and do not sit out the 120 seconds.
  EXPECT_GE(waited, std::chrono::milliseconds(160));
  EXPECT_LT(waited, std::chrono::seconds(10));
  // Once the other program has stopped, the same handle works again, so a refusal for a lock
  // leaves no half-open transaction behind.
  t.host.Run("eq(db.transaction(function() return true end), true, 'free again')");
}

TEST(ApiSqliteTest, HandlesOpenedInActivationCloseWithThePlugin) {
  test::PluginHost plugins;
  test::TempDir dir;
  // The path must be set before activation, because the plug-in's activate reads it as a global.
  plugins.host->lua.view()["path"] = (dir / "p.db").string();
  plugins.host->Run(test::kLuaCheckHelpers);
  plugins.Write(plugins.BuiltinRoot(), "owner",
                "return { manifest = {}, activate = function() owned = assert(drelk.database.open(path)) end }\n");
  plugins.Scan();
  plugins.manager->ActivateAll();
  // loose is opened by code that runs outside any activation, so no plug-in owns it and
  // deactivating one must leave it open.
  plugins.host->Run("eq(owned.query('SELECT 1 AS x')[1].x, 1, 'open'); loose = assert(drelk.database.open(path))");
  plugins.manager->DeactivatePlugin(plugins.Record("owner"));
  plugins.host->Run(R"lua(
    fails('SQLite: handle is closed', owned.query, 'SELECT 1 AS x')
    eq(loose.query('SELECT 2 AS x')[1].x, 2, 'a handle of no plug-in stays open')
  )lua");
}

}  // namespace
}  // namespace drelk
