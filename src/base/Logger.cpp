/*
 * Turns a message into one timestamped line and, under one mutex, sends it to the in-memory queue,
 * to the log file once Open has succeeded, and to standard error. The free Log functions reach the
 * single instance through Instance. A running count of records, kept apart from the queue's
 * length, lets a reader take WrittenCount first and later ask RecentSince for what came after.
 */
#include "base/Logger.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include "platform/Paths.h"

namespace drelk {
namespace {

std::string TimeOfDay() {
  auto now = std::chrono::system_clock::now();
  std::time_t secs = std::chrono::system_clock::to_time_t(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  // The remainder takes the sign of the count, so a clock before 1970 gives a negative value:
  // -1500 becomes -500, then 500.
  if (ms < 0) ms += 1000;
  std::tm local{};
  localtime_r(&secs, &local);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(ms));
  return buf;
}

void WriteAll(int fd, const std::string& s) {
  const char* p = s.data();
  std::size_t left = s.size();
  while (left > 0) {
    // write may take only part of the data, so the loop goes on from the first byte not yet
    // written.
    ssize_t n = ::write(fd, p, left);
    if (n <= 0) return;  // a failed log write is not reported
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

const char* LogLevelName(LogLevel level) {
  switch (level) {
    case kLogTrace: return "trace";
    case kLogDebug: return "debug";
    case kLogInfo: return "info";
    case kLogWarn: return "warn";
    case kLogError: return "error";
    default: return "?";
  }
}

Logger& Logger::Instance() {
  static Logger* instance = new Logger();  // lives until exit; other statics may log late
  return *instance;
}

Logger::~Logger() {
  if (fd_ >= 0) ::close(fd_);
}

void Logger::Open(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) return;
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) platform::CreateFolders(parent, 0700);
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::fprintf(stderr, "[log] cannot open log file: %s\n", path.c_str());
    return;
  }
  // Set only on success: after a failure Path stays empty and a later Open tries again.
  fd_ = fd;
  path_ = path;
}

void Logger::Write(LogLevel level, std::string text, std::string file) {
  LogEntry entry{level, TimeOfDay(), std::move(text), std::move(file)};
  std::lock_guard lock(mutex_);
  ++written_;
  // Built before the entry is moved into the queue, since its text can no longer be relied on
  // after that.
  std::string line = entry.time + " [" + LogLevelName(level) + "] " + entry.text + "\n";
  recent_.push_back(std::move(entry));
  if (recent_.size() > kMaxRecent) recent_.pop_front();
  if (fd_ >= 0) WriteAll(fd_, line);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::vector<LogEntry> Logger::Recent() const {
  std::lock_guard lock(mutex_);
  return {recent_.begin(), recent_.end()};
}

std::vector<LogEntry> Logger::RecentSince(uint64_t writtenBefore) const {
  std::lock_guard lock(mutex_);
  // With 2500 written and 2000 held, writtenBefore 2400 gives the last 100, while 100 asks for
  // 2400 and gets the 2000 held.
  const uint64_t newer = written_ > writtenBefore ? written_ - writtenBefore : 0;
  const std::size_t take = static_cast<std::size_t>(std::min<uint64_t>(newer, recent_.size()));
  return {recent_.end() - static_cast<std::ptrdiff_t>(take), recent_.end()};
}

void Logger::Clear() {
  std::lock_guard lock(mutex_);
  // written_ is kept, so counts taken before a Clear still work with RecentSince.
  recent_.clear();
}

uint64_t Logger::WrittenCount() const {
  std::lock_guard lock(mutex_);
  return written_;
}

std::string Logger::Path() const {
  std::lock_guard lock(mutex_);
  return path_;
}

void LogDebug(std::string text) { Logger::Instance().Write(kLogDebug, std::move(text)); }
void LogInfo(std::string text) { Logger::Instance().Write(kLogInfo, std::move(text)); }
void LogWarn(std::string text) { Logger::Instance().Write(kLogWarn, std::move(text)); }
void LogError(std::string text) { Logger::Instance().Write(kLogError, std::move(text)); }
void LogInfoWithFile(std::string text, std::string file) {
  Logger::Instance().Write(kLogInfo, std::move(text), std::move(file));
}

std::string EscapeLogText(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // As a signed char, a UTF-8 byte such as 0xC3 would be negative and pass for a control byte
    // below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\r') {
      out += "\\r";
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte < 0x20 || byte == 0x7F) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace drelk
