#pragma once
// One SQLite connection for the scripting family drelk.database. Script SQL runs one
// statement per call with positional parameters, within a 250 ms budget and caps on
// parameters, rows and bytes; pragmas, transaction statements, ATTACH/DETACH and savepoints
// are refused, and only the host opens and ends the one level of transaction. Main thread
// only. Failures are runtime errors whose message reaches the script ("SQLite: ...").
#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

struct sqlite3;
struct sqlite3_stmt;

namespace drelk {

class SqliteDatabase {
 public:
  static constexpr std::size_t kMaxPathBytes = 32768;
  static constexpr std::size_t kMaxSqlBytes = 65536;
  static constexpr std::size_t kMaxParameters = 1000;
  static constexpr std::size_t kMaxParameterBytes = 8 * 1024 * 1024;
  static constexpr std::size_t kMaxRows = 10000;
  static constexpr std::size_t kMaxResultBytes = 8 * 1024 * 1024;
  static constexpr int kBusyTimeoutMs = 100;
  static constexpr int64_t kStatementBudgetNs = 250'000'000;

  // A new connection to `path`, which goes to SQLite unchanged (created when missing).
  static std::shared_ptr<SqliteDatabase> Open(const std::string& path);

  ~SqliteDatabase();
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  // A statement without result columns; returns the connection's change count after it.
  int Execute(const std::string& sql, const nlohmann::json& params);
  // A read-only statement; an array of row objects keyed by column name.
  nlohmann::json Query(const std::string& sql, const nlohmann::json& params);
  void Begin();
  void Commit();
  // Ends an open transaction; does nothing without one and never throws.
  void Rollback() noexcept;

 private:
  explicit SqliteDatabase(sqlite3* db) : db_(db) {}

  sqlite3_stmt* Prepare(const std::string& sql, const nlohmann::json& params);
  void Exec(const char* sql);
  void CheckResult(int code) const;
  void StartBudget();
  static int Authorize(void* data, int action, const char*, const char*, const char*, const char*);
  static int OnProgress(void* data);

  sqlite3* db_ = nullptr;
  int64_t deadline_ = 0;  // steady-clock nanoseconds
};

}  // namespace drelk
