// SqliteDatabase on real files, checked with the sqlite3 program: statement shapes, the
// authorizer, the time budget, values and caps, transactions and locks.
#include "services/storage/SqliteDatabase.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <thread>

#include "support/TestSupport.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace drelk {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// Folds both outcomes into one string: the exception's text, or an empty string when the call
// returns normally, so a single EXPECT_EQ can check either. Something thrown that isn't a
// std::exception passes through and fails the test.
std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& ex) {
    return ex.what();
  }
  return {};
}

// What the sqlite3 program prints for `sql` on `file`.
std::string Cli(const fs::path& file, const std::string& sql) {
  // A separate process reads the file, so it sees what was committed and nothing of an open
  // transaction. The output keeps its final line feed, which is why callers compare with "1\n" and
  // not "1".
  const test::ProgramResult r = test::RunProgram({"/usr/bin/sqlite3", file.string(), sql});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

// A sqlite3 process that holds BEGIN IMMEDIATE on a file until it goes.
class CliWriteLock {
 public:
  // The constructor doesn't throw when the lock can't be had. It returns after the marker file
  // appears or the wait runs out, so a test must check held() before relying on the lock.
  explicit CliWriteLock(const fs::path& file) : marker_(file.string() + ".locked") {
    // The arguments run in order, so the marker is touched only after BEGIN IMMEDIATE. The sleep
    // in the same shell command then keeps the process, and with it the lock, alive for up to 120
    // seconds.
    pid_ = test::SpawnProgram(
        {"/usr/bin/sqlite3", file.string(), "BEGIN IMMEDIATE", ".shell touch '" + marker_.string() + "' && sleep 120"});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(marker_) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The loop above also ends on its 20-second deadline, so the file is looked up once more to
    // tell the two apart.
    held_ = fs::exists(marker_);
  }
  // The write lock lives as long as the process, so leaving the scope is what frees the database
  // for others.
  ~CliWriteLock() { test::StopProgram(pid_); }
  bool held() const { return held_; }

 private:
  fs::path marker_;
  int pid_ = -1;
  bool held_ = false;
};

struct SqliteFixture : ::testing::Test {
  void SetUp() override {
    db = SqliteDatabase::Open(file.string());
    // The columns have no declared type and so no affinity: a value is stored in the class it was
    // bound with.
    db->Execute("CREATE TABLE t(a, b)", json::array());
  }
  // The order of these members matters. file is built from dir, and members are destroyed in
  // reverse, so the connection is let go before the directory object.
  test::TempDir dir;
  fs::path file = dir / "test.db";
  std::shared_ptr<SqliteDatabase> db;
};

TEST_F(SqliteFixture, StatementShapes) {
  // An empty expected error means that the call must succeed.
  struct Case {
    const char* sql;
    std::string queryError;
    std::string executeError;
  };
  const std::string one = "SQLite: execute one statement at a time";
  // Extra semicolons, blanks and comments after a statement are accepted, but other text counts as
  // a second statement even when it could not be parsed. The double-quoted "nosuch" must be
  // reported as a missing column, where SQLite could otherwise fall back to reading it as a
  // string.
  const std::vector<Case> cases = {
      {"-- a comment only", "SQLite: expected one statement", "SQLite: expected one statement"},
      {"SELECT 1;", "", "SQLite: use query for statements returning rows"},
      {"SELECT 1; -- and a comment", "", "SQLite: use query for statements returning rows"},
      {"SELECT 1;;  ;", "", "SQLite: use query for statements returning rows"},
      {"SELECT 1; SELECT 2", one, one},
      {"SELECT 1; )( garbage", one, one},
      {"INSERT INTO t(a) VALUES (1) RETURNING a", "SQLite: query requires a read-only statement",
       "SQLite: use query for statements returning rows"},
      {"INSERT INTO t(a) VALUES (1)", "SQLite: query requires a read-only statement", ""},
      {"", "SQLite: invalid SQL", "SQLite: invalid SQL"},
      {"SELECT \"nosuch\"", "SQLite: no such column: nosuch", "SQLite: no such column: nosuch"},
  };
  // Each text goes to both methods on the same table. Query takes read-only statements and Execute
  // takes those that return no rows, so the INSERT with RETURNING is refused by both.
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf([&] { db->Query(c.sql, json::array()); }), c.queryError) << c.sql;
    EXPECT_EQ(ErrorOf([&] { db->Execute(c.sql, json::array()); }), c.executeError) << c.sql;
  }
  // The explicit length of 9 keeps the NUL after the eight characters of SELECT 1. Built from the
  // literal alone, the string would end before it and be a valid query.
  EXPECT_EQ(ErrorOf([&] { db->Query(std::string("SELECT 1\0", 9), json::array()); }), "SQLite: invalid SQL");
  EXPECT_EQ(Cli(file, "SELECT count(*) FROM t"), "1\n");  // only the plain INSERT ran
}

TEST_F(SqliteFixture, TheAuthorizerRefusesHostStatementsAndExtensionsStayOff) {
  const std::vector<std::string> refused = {
      "PRAGMA user_version",  "PRAGMA foreign_keys=OFF", "BEGIN",     "COMMIT",       "END",
      "ROLLBACK",             "ATTACH 'x.db' AS x",      "DETACH x",  "SAVEPOINT s",  "RELEASE s",
      "SELECT load_extension('x')", "SELECT load_extension('/lib/x86_64-linux-gnu/libm.so.6')"};
  for (const std::string& sql : refused) {
    const std::string error = ErrorOf([&] {
      // The SELECT texts need Query, because Execute would turn down a statement that returns rows
      // with a different message.
      if (sql.rfind("SELECT", 0) == 0)
        db->Query(sql, json::array());
      else
        db->Execute(sql, json::array());
    });
    EXPECT_EQ(error, "SQLite: not authorized") << sql;
  }
  EXPECT_FALSE(fs::exists(dir / "x.db"));

  db->Execute("CREATE TABLE parent(id INTEGER PRIMARY KEY)", json::array());
  db->Execute("CREATE TABLE child(p REFERENCES parent(id))", json::array());
  EXPECT_EQ(ErrorOf([&] { db->Execute("INSERT INTO child VALUES (7)", json::array()); }),
            "SQLite: FOREIGN KEY constraint failed");
  db->Execute("INSERT INTO parent VALUES (7)", json::array());
  EXPECT_EQ(db->Execute("INSERT INTO child VALUES (?)", json::array({7})), 1);
  // The JSON functions are in the library.
  EXPECT_EQ(db->Query("SELECT json_extract('{\"a\":3}', '$.a') AS v", json::array())[0]["v"], 3);
}

TEST_F(SqliteFixture, AnEndlessQueryIsInterruptedAndTheConnectionGoesOn) {
  const auto start = std::chrono::steady_clock::now();
  // The recursion has no end condition and count(*) would give its one row only at the end, so a
  // cap on rows could never stop this query. Only the time budget can.
  EXPECT_EQ(ErrorOf([&] {
              db->Query("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c",
                        json::array());
            }),
            "SQLite: interrupted");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the query was given time to run and not refused at once. The upper
  // one is wide so that a slow machine still passes.
  EXPECT_GE(elapsed, std::chrono::milliseconds(240));
  EXPECT_LT(elapsed, std::chrono::seconds(10));
  // The interruption must end with the statement it hit; a later query on the same connection runs
  // normally.
  EXPECT_EQ(db->Query("SELECT 5 AS n", json::array())[0]["n"], 5);
}

TEST_F(SqliteFixture, ResultValues) {
  // 9007199254740991 is 2^53 - 1, the last integer before doubles start to skip values. Integers
  // up to it come back as numbers; one further, in either direction, they come back as decimal
  // text so that no digit is lost.
  const json row = db->Query(
      "SELECT 9007199254740991 AS max, 9007199254740992 AS over, -9007199254740992 AS under, 2.5 AS real, "
      "'t' || char(0) || 'u' AS text, NULL AS nada, hex(x'00ff') AS hexed",
      json::array())[0];
  EXPECT_EQ(row["max"], json(9007199254740991LL));
  EXPECT_EQ(row["over"], "9007199254740992");
  EXPECT_EQ(row["under"], "-9007199254740992");
  EXPECT_EQ(row["real"], 2.5);
  // The text is taken by its byte length: three bytes with a NUL in the middle, not just the "t"
  // before it.
  EXPECT_EQ(row["text"], std::string("t\0u", 3));
  EXPECT_TRUE(row["nada"].is_null());
  EXPECT_EQ(row["hexed"], "00FF");
  EXPECT_EQ(ErrorOf([&] { db->Query("SELECT x'00ff' AS b", json::array()); }),
            "SQLite: BLOB results require an explicit SQL conversion");
  // A row is a JSON object, which holds one value per key, so a repeated column name is an error
  // and not a silent loss. Names differing only in case are separate keys, as the next check
  // shows.
  EXPECT_EQ(ErrorOf([&] { db->Query("SELECT 1 AS a, 2 AS a", json::array()); }),
            "SQLite: duplicate result column; use distinct aliases");
  EXPECT_EQ(db->Query("SELECT 1 AS a, 2 AS A", json::array())[0].size(), 2u);
}

TEST_F(SqliteFixture, RowAndByteCaps) {
  // The bound value sets the row count, since x grows while it is below it: 10000 gives exactly
  // 10,000 rows, which is still allowed, and 10001 gives one too many.
  const std::string rows = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < ?) SELECT x FROM c";
  EXPECT_EQ(db->Query(rows, json::array({10000})).size(), 10000u);
  EXPECT_EQ(ErrorOf([&] { db->Query(rows, json::array({10001})); }), "SQLite: query exceeds 10000 rows; use pagination");

  // Exactly 8 MiB is accepted, both as a parameter and as a result; one byte more is refused.
  const std::string eight(8 * kMiB, 'x');
  EXPECT_EQ(db->Query("SELECT length(?) AS n", json::array({eight}))[0]["n"], 8 * kMiB);
  EXPECT_EQ(ErrorOf([&] { db->Query("SELECT length(?) AS n", json::array({eight + "y"})); }),
            "SQLite: parameters exceed 8 MiB");
  EXPECT_EQ(db->Query("SELECT ? AS t", json::array({eight}))[0]["t"].get_ref<const std::string&>().size(), 8 * kMiB);
  const std::string half(4 * kMiB, 'h');
  // The two halves add up to 8 MiB and pass the check on parameters. The added 'z' makes the
  // result 8 MiB plus one byte, so here it is the cap on results that refuses.
  EXPECT_EQ(ErrorOf([&] { db->Query("SELECT ? AS a, ? || 'z' AS b", json::array({half, half})); }),
            "SQLite: query exceeds 8 MiB; use pagination");
}

TEST_F(SqliteFixture, Parameters) {
  // An empty error means success, and only then is type compared.
  struct Case {
    const char* sql;
    json params;
    std::string error;
    std::string type;  // typeof() of the one bound value
  };
  const std::string range = "SQLite: numbers must be finite and within Lua's exact integer range";
  // ?2 alone makes SQLite count two placeholders, so one value is too few and two fit. A double
  // without a fraction is bound as an integer, 2.0 for instance, while 2.5 stays real.
  // 9007199254740992.0 is 2^53 and already outside the range. A JSON object is refused even when
  // it is empty.
  const std::vector<Case> cases = {
      {"SELECT typeof(?) AS t", json::array(), "SQLite: parameter count does not match placeholders", ""},
      {"SELECT typeof(?2) AS t", json::array({1}), "SQLite: parameter count does not match placeholders", ""},
      {"SELECT typeof(?2) AS t", json::array({1, 2}), "", "integer"},
      {"SELECT typeof(?) AS t", json::array({2.0}), "", "integer"},
      {"SELECT typeof(?) AS t", json::array({2.5}), "", "real"},
      {"SELECT typeof(?) AS t", json::array({9007199254740991.0}), "", "integer"},
      {"SELECT typeof(?) AS t", json::array({9007199254740992.0}), range, ""},
      {"SELECT typeof(?) AS t", json::array({1e16}), range, ""},
      {"SELECT typeof(?) AS t", json::array({std::numeric_limits<double>::infinity()}), range, ""},
      {"SELECT typeof(?) AS t", json::array({std::nan("")}), range, ""},
      {"SELECT typeof(?) AS t", json::array({true}), "", "integer"},
      {"SELECT typeof(?) AS t", json::array({nullptr}), "", "null"},
      {"SELECT typeof(?) AS t", json::array({"s"}), "", "text"},
      {"SELECT typeof(:name) AS t", json::array({"s"}), "", "text"},
      {"SELECT typeof(?) AS t", json::array({json::array()}), "SQLite: unsupported parameter type", ""},
      {"SELECT typeof(?) AS t", json::object(), "SQLite: parameters must be an array of at most 1000 values", ""},
  };
  for (const Case& c : cases) {
    json result;
    EXPECT_EQ(ErrorOf([&] { result = db->Query(c.sql, c.params); }), c.error) << c.sql << " " << c.params.dump();
    // After a failure result was never assigned and has no row to look at.
    if (c.error.empty()) {
      EXPECT_EQ(result[0]["t"], c.type) << c.params.dump();
    }
  }
  EXPECT_EQ(db->Query("SELECT ? AS v", json::array({2.0}))[0]["v"], 2);
}

TEST_F(SqliteFixture, ChangeCountsAndOpenFailures) {
  EXPECT_EQ(db->Execute("INSERT INTO t VALUES (1, 2), (3, 4)", json::array()), 2);
  EXPECT_EQ(db->Execute("CREATE TABLE u(x)", json::array()), 2);  // the last INSERT's count
  // Only the row with a = 3 matches, so the count is back to this statement's own and no longer
  // the 2 of the INSERT.
  EXPECT_EQ(db->Execute("UPDATE t SET b = 0 WHERE a = ?", json::array({3})), 1);
  EXPECT_EQ(Cli(file, "SELECT a, b FROM t ORDER BY a"), "1|2\n3|0\n");

  EXPECT_EQ(ErrorOf([] { SqliteDatabase::Open(""); }), "SQLite: invalid path");
  EXPECT_EQ(ErrorOf([] { SqliteDatabase::Open(std::string(32769, 'a')); }), "SQLite: invalid path");
  // The length of 3 keeps the NUL inside the path. As a C string the name would end after "a" and
  // point to another file.
  EXPECT_EQ(ErrorOf([] { SqliteDatabase::Open(std::string("a\0b", 3)); }), "SQLite: invalid path");
  // SQLite creates a database file that doesn't exist, but not the directory it should lie in.
  EXPECT_EQ(ErrorOf([&] { SqliteDatabase::Open((dir / "missing/x.db").string()); }),
            "SQLite: unable to open database file");
}

TEST_F(SqliteFixture, HostTransactions) {
  db->Rollback();  // nothing open: nothing happens
  db->Begin();
  // The refused call leaves the first transaction open: the INSERT and the Commit that follow
  // still belong to it.
  EXPECT_EQ(ErrorOf([&] { db->Begin(); }), "SQLite: nested transactions are not supported");
  db->Execute("INSERT INTO t VALUES ('kept', 1)", json::array());
  db->Commit();
  db->Begin();
  db->Execute("INSERT INTO t VALUES ('dropped', 2)", json::array());
  db->Rollback();
  EXPECT_EQ(Cli(file, "SELECT a FROM t"), "kept\n");
}

TEST_F(SqliteFixture, AWriterElsewhereGivesDatabaseIsLockedAfterTheBusyWait) {
  // Expects Begin to fail on the lock and returns how long it took to do so, for the bounds
  // checked by the callers.
  auto measureBegin = [&](SqliteDatabase& database) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ErrorOf([&] { database.Begin(); }), "SQLite: database is locked");
    return std::chrono::steady_clock::now() - start;
  };
  {
    // First a second connection in this same process, then a lock held by another process; both
    // must give the same error after a wait.
    auto other = SqliteDatabase::Open(file.string());
    other->Begin();
    const auto waited = measureBegin(*db);
    // A Begin that failed without waiting would fall below 80 ms; one that went on waiting for the
    // holder would pass the upper bound.
    EXPECT_GE(waited, std::chrono::milliseconds(80));
    EXPECT_LT(waited, std::chrono::seconds(5));
    other->Rollback();
  }
  {
    // The inner scope matters: its end stops the sqlite3 process, which the Begin after it needs.
    CliWriteLock lock(file);
    ASSERT_TRUE(lock.held());
    const auto waited = measureBegin(*db);
    EXPECT_GE(waited, std::chrono::milliseconds(80));
    EXPECT_LT(waited, std::chrono::seconds(5));
  }
  // This also shows that the failed attempts left no transaction behind on db, as Begin would then
  // report a nested one.
  db->Begin();  // free again once the other process is gone
  db->Commit();
}

}  // namespace
}  // namespace drelk
