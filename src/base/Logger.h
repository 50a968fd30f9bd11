#pragma once
// The one process-wide sink for log records: the log file, standard error and an
// in-memory queue of the latest records for the interface.
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace drelk {

using LogLevel = int32_t;
constexpr LogLevel kLogTrace = 0;
constexpr LogLevel kLogDebug = 1;
constexpr LogLevel kLogInfo = 2;
constexpr LogLevel kLogWarn = 3;
constexpr LogLevel kLogError = 4;

struct LogEntry {
  LogLevel level = kLogInfo;
  std::string time;  // "HH:MM:SS.mmm", local time of day
  std::string text;
  std::string file;  // a file the record refers to; never written to the log
};

const char* LogLevelName(LogLevel level);

class Logger {
 public:
  static constexpr std::size_t kMaxRecent = 2000;

  static Logger& Instance();

  // Opens the log file for appending once; later calls are ignored. Missing folders are
  // created 0700 and a new file 0600.
  void Open(const std::string& path);
  void Write(LogLevel level, std::string text, std::string file = {});
  std::vector<LogEntry> Recent() const;
  // The records still held that were written after the first `writtenBefore` records of the
  // run (a WrittenCount() taken earlier), oldest first. Counting by sequence rather than by
  // position keeps working once the in-memory list is full.
  std::vector<LogEntry> RecentSince(uint64_t writtenBefore) const;
  void Clear();
  uint64_t WrittenCount() const;
  std::string Path() const;

  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

 private:
  Logger() = default;
  ~Logger();

  mutable std::mutex mutex_;
  int fd_ = -1;
  std::string path_;
  std::deque<LogEntry> recent_;
  uint64_t written_ = 0;
};

void LogDebug(std::string text);
void LogInfo(std::string text);
void LogWarn(std::string text);
void LogError(std::string text);
void LogInfoWithFile(std::string text, std::string file);

// Text from outside (a plug-in's error text, a callback's message) made safe to be part of
// one record: CR and LF become "\r" and "\n", every other control byte (and DEL) "\xNN",
// so a line feed inside it cannot start a forged record. Other bytes pass unchanged.
std::string EscapeLogText(std::string_view text);

}  // namespace drelk
