#include "services/storage/SqliteDatabase.h"

#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace drelk {
namespace {

constexpr double kMaxExactInteger = 9007199254740991.0;  // 2^53 - 1
// The same bound as an integer, so Query compares 64-bit values without rounding them to double
// first.
constexpr int64_t kMaxExactInt64 = 9007199254740991;

int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

[[noreturn]] void Fail(const std::string& message) { throw std::runtime_error("SQLite: " + message); }

// Finalizes on every path.
class Statement {
 public:
  explicit Statement(sqlite3_stmt* stmt = nullptr) : stmt_(stmt) {}
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return stmt_; }
  // For sqlite3_prepare_v2 to fill. It overwrites the pointer without finalizing, so use it only
  // on an empty Statement.
  sqlite3_stmt** out() { return &stmt_; }
  sqlite3_stmt* release() {
    sqlite3_stmt* stmt = stmt_;
    stmt_ = nullptr;
    return stmt;
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace

std::shared_ptr<SqliteDatabase> SqliteDatabase::Open(const std::string& path) {
  // An embedded NUL would cut the path short at c_str() and open a different file.
  if (path.empty() || path.size() > kMaxPathBytes || path.find('\0') != std::string::npos) Fail("invalid path");
  sqlite3* db = nullptr;
  // NOMUTEX drops SQLite's own locking of the connection, so two threads must not use it at the
  // same time.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    // A failed open usually still yields a handle that holds the message; it is copied before the
    // close frees it.
    const std::string text = db ? sqlite3_errmsg(db) : "cannot open file";
    sqlite3_close(db);
    Fail(text);
  }
  // Debian's library keeps double-quoted string literals and extension loading, which this
  // family's SQL must not have: "nosuch" stays an identifier, and load_extension() cannot
  // bring native code into the program. Both are switched off before any script SQL runs.
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_enable_load_extension(db, 0);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, 8 * 1024 * 1024);
  sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, static_cast<int>(kMaxSqlBytes));
  sqlite3_limit(db, SQLITE_LIMIT_COLUMN, 128);
  sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, static_cast<int>(kMaxParameters));
  sqlite3_limit(db, SQLITE_LIMIT_EXPR_DEPTH, 100);
  std::shared_ptr<SqliteDatabase> database(new SqliteDatabase(db));
  database->Exec("PRAGMA foreign_keys=ON");
  // Called about every 1000 virtual machine instructions. The raw pointer stays valid because the
  // connection is closed by the object's own destructor.
  sqlite3_progress_handler(db, 1000, &SqliteDatabase::OnProgress, database.get());
  return database;
}

// sqlite3_close refuses to close while a statement is unfinalized; Execute and Query finalize
// theirs before they return or throw.
SqliteDatabase::~SqliteDatabase() { sqlite3_close(db_); }

// SQLite asks this while compiling a statement, so a denied action already fails in Prepare and
// nothing of it runs.
int SqliteDatabase::Authorize(void*, int action, const char*, const char*, const char*, const char*) {
  switch (action) {
    case SQLITE_PRAGMA:
    case SQLITE_TRANSACTION:
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
    case SQLITE_SAVEPOINT:
      return SQLITE_DENY;
    default:
      return SQLITE_OK;
  }
}

// A nonzero return interrupts the running statement, which then fails its step. The steady clock
// keeps changes of the system time out of the budget.
int SqliteDatabase::OnProgress(void* data) {
  const auto* self = static_cast<const SqliteDatabase*>(data);
  return self->deadline_ < SteadyNowNs() ? 1 : 0;
}

void SqliteDatabase::StartBudget() { deadline_ = SteadyNowNs() + kStatementBudgetNs; }

void SqliteDatabase::CheckResult(int code) const {
  if (code != SQLITE_OK) Fail(sqlite3_errmsg(db_));
}

void SqliteDatabase::Exec(const char* sql) {
  // Without a fresh budget, a COMMIT issued long after the last statement would meet an expired
  // deadline and could be interrupted.
  StartBudget();
  sqlite3_set_authorizer(db_, nullptr, nullptr);
  const int code = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  // Restored before the result is checked, so a failing statement cannot leave the authorizer off.
  sqlite3_set_authorizer(db_, &SqliteDatabase::Authorize, nullptr);
  CheckResult(code);
}

sqlite3_stmt* SqliteDatabase::Prepare(const std::string& sql, const nlohmann::json& params) {
  if (sql.empty() || sql.size() > kMaxSqlBytes || sql.find('\0') != std::string::npos) Fail("invalid SQL");
  if (!params.is_array() || params.size() > kMaxParameters) Fail("parameters must be an array of at most 1000 values");
  // One budget covers compiling, binding and the later steps, since neither Execute nor Query
  // restarts it.
  StartBudget();
  Statement stmt;
  const char* tail = nullptr;
  CheckResult(sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), stmt.out(), &tail));
  // SQL made only of blanks or comments compiles successfully to a null statement.
  if (stmt.get() == nullptr) Fail("expected one statement");
  // What follows the statement may hold blanks, comments and semicolons only; each empty
  // statement it holds is skipped.
  while (tail != nullptr && *tail != '\0') {
    Statement extra;
    const char* next = nullptr;
    const int code = sqlite3_prepare_v2(db_, tail, -1, extra.out(), &next);
    // For "SELECT 1; ; SELECT 2" the second pass yields nothing and moves on, and the third yields
    // a statement and is refused. The next == tail test stops a pass that makes no progress from
    // looping forever.
    if (code != SQLITE_OK || extra.get() != nullptr || next == tail) Fail("execute one statement at a time");
    tail = next;
  }
  const int count = sqlite3_bind_parameter_count(stmt.get());
  if (static_cast<std::size_t>(count) != params.size()) Fail("parameter count does not match placeholders");
  std::size_t textBytes = 0;
  for (int i = 0; i < count; ++i) {
    const nlohmann::json& value = params[static_cast<std::size_t>(i)];
    const int index = i + 1;
    int code = SQLITE_OK;
    if (value.is_null()) {
      code = sqlite3_bind_null(stmt.get(), index);
    } else if (value.is_boolean()) {
      code = sqlite3_bind_int(stmt.get(), index, value.get<bool>() ? 1 : 0);
    } else if (value.is_number()) {
      const double number = value.get<double>();
      // Integers are checked after conversion to double: 9007199254740993 becomes
      // 9007199254740992, which is above the bound and refused.
      if (!std::isfinite(number) || std::fabs(number) > kMaxExactInteger) {
        Fail("numbers must be finite and within Lua's exact integer range");
      }
      // A whole number is bound as an integer even if it arrived as a float: 3.0 is stored as 3,
      // 2.5 as a double.
      code = std::floor(number) == number ? sqlite3_bind_int64(stmt.get(), index, static_cast<sqlite3_int64>(number))
                                          : sqlite3_bind_double(stmt.get(), index, number);
    } else if (value.is_string()) {
      const std::string& text = value.get_ref<const std::string&>();
      textBytes += text.size();
      if (textBytes > kMaxParameterBytes) Fail("parameters exceed 8 MiB");
      // SQLITE_TRANSIENT makes SQLite copy the text, so the statement does not depend on params
      // staying alive.
      code = sqlite3_bind_text64(stmt.get(), index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
      Fail("unsupported parameter type");
    }
    CheckResult(code);
  }
  // Ownership passes to the caller, which must finalize it; on the throwing paths above, the
  // wrapper does.
  return stmt.release();
}

int SqliteDatabase::Execute(const std::string& sql, const nlohmann::json& params) {
  Statement stmt(Prepare(sql, params));
  // Tested before the first step, so a refused statement, such as an INSERT with RETURNING, has
  // changed nothing.
  if (sqlite3_column_count(stmt.get()) > 0) Fail("use query for statements returning rows");
  const int code = sqlite3_step(stmt.get());
  if (code != SQLITE_DONE) CheckResult(code);
  return sqlite3_changes(db_);
}

nlohmann::json SqliteDatabase::Query(const std::string& sql, const nlohmann::json& params) {
  Statement stmt(Prepare(sql, params));
  if (!sqlite3_stmt_readonly(stmt.get())) Fail("query requires a read-only statement");
  const int columns = sqlite3_column_count(stmt.get());
  std::vector<std::string> names;
  for (int i = 0; i < columns; ++i) {
    const char* name = sqlite3_column_name(stmt.get(), i);
    if (name == nullptr) Fail("out of memory");
    for (const std::string& earlier : names) {
      // Rows are JSON objects keyed by column name, so a second column of the same name would
      // overwrite the first.
      if (earlier == name) Fail("duplicate result column; use distinct aliases");
    }
    names.emplace_back(name);
  }
  nlohmann::json rows = nlohmann::json::array();
  std::size_t textBytes = 0;
  int code = sqlite3_step(stmt.get());
  while (code == SQLITE_ROW) {
    if (rows.size() >= kMaxRows) Fail("query exceeds 10000 rows; use pagination");
    nlohmann::json row = nlohmann::json::object();
    for (int i = 0; i < columns; ++i) {
      nlohmann::json& member = row[names[static_cast<std::size_t>(i)]];
      switch (sqlite3_column_type(stmt.get(), i)) {
        case SQLITE_INTEGER: {
          const int64_t value = sqlite3_column_int64(stmt.get(), i);
          if (value >= -kMaxExactInt64 && value <= kMaxExactInt64) {
            member = value;
          } else {
            // Beyond the exact range the value is given as decimal text, so 9007199254740992
            // arrives as "9007199254740992" with its digits intact.
            member = std::to_string(value);
          }
          break;
        }
        case SQLITE_FLOAT:
          member = sqlite3_column_double(stmt.get(), i);
          break;
        case SQLITE_TEXT: {
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), i));
          const std::size_t bytes = static_cast<std::size_t>(sqlite3_column_bytes(stmt.get(), i));
          textBytes += bytes;
          // The sum runs over all rows, so many small texts reach the limit as one large text
          // would.
          if (textBytes > kMaxResultBytes) Fail("query exceeds 8 MiB; use pagination");
          member = std::string(text ? text : "", text ? bytes : 0);
          break;
        }
        case SQLITE_NULL:
          member = nullptr;
          break;
        default:
          Fail("BLOB results require an explicit SQL conversion");
      }
    }
    rows.push_back(std::move(row));
    code = sqlite3_step(stmt.get());
  }
  if (code != SQLITE_DONE) CheckResult(code);
  return rows;
}

void SqliteDatabase::Begin() {
  // Autocommit is off exactly while a transaction is open.
  if (!sqlite3_get_autocommit(db_)) Fail("nested transactions are not supported");
  // IMMEDIATE takes the write lock now, so contention shows up here, after the busy timeout, and
  // not at the first write inside the transaction.
  Exec("BEGIN IMMEDIATE");
}

void SqliteDatabase::Commit() { Exec("COMMIT"); }

void SqliteDatabase::Rollback() noexcept {
  // SQLite ends the transaction itself after some errors, such as a full disk; a ROLLBACK would
  // then fail, so there is nothing left to do.
  if (sqlite3_get_autocommit(db_)) return;
  try {
    Exec("ROLLBACK");
  } catch (...) {
  }
}

}  // namespace drelk
