#include "services/ConsoleService.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/FileLock.h"

namespace drelk {
namespace {

const char* const kBadName = "Tab name must be 1..160 bytes, not blank, without line breaks or NUL";

uint32_t RandomNumber() {
  uint32_t value = 0;
  std::size_t got = 0;
  while (got < sizeof value) {
    const ssize_t n = ::getrandom(reinterpret_cast<char*>(&value) + got, sizeof value - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return value;
}

std::string LocalTimeText() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&secs, &local);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(ms));
  return text;
}

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// "a-b", two decimal numbers: the name of one run's folder.
bool IsRunFolderName(std::string_view name) {
  const std::size_t dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (i != dash && (name[i] < '0' || name[i] > '9')) return false;
  return true;
}

}  // namespace

bool ValidConsoleTabName(const std::string& name) {
  if (name.empty() || name.size() > 160) return false;
  if (name.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return false;
  return name.find_first_not_of(" \t") != std::string::npos;
}

ConsoleService::ConsoleService(const std::string& base) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(base) / "data" / "console";
  std::error_code ec;
  fs::create_directories(root, ec);
  for (int attempt = 0; attempt < 32; ++attempt) {
    const fs::path candidate = root / (std::to_string(RandomNumber()) + "-" + std::to_string(RandomNumber()));
    // Only a folder this call made is ours: the logs of another run never mix in.
    if (::mkdir(candidate.c_str(), 0700) != 0) continue;
    // Held while the run lives, so that the sweep of another start leaves it alone.
    logDirectoryLock_ = platform::HoldFolder(candidate.string());
    if (logDirectoryLock_ < 0) continue;
    logDirectory_ = candidate.string();
    break;
  }
  // A run killed outright could not remove its empty folder: what its own end would have
  // removed goes now. Folders that hold logs stay, as those of runs that ended. Each folder
  // costs a lock try, and the folders of runs that logged are kept: the start does not wait.
  auto sweep = [folder = root.string()] {
    platform::SweepAbandonedFolders(folder, IsRunFolderName,
                                    [](int parent, const char* name) { ::unlinkat(parent, name, AT_REMOVEDIR); });
  };
  try {
    sweep_ = std::thread(sweep);
  } catch (const std::system_error&) {
    sweep();
  }
}

ConsoleService::~ConsoleService() {
  if (sweep_.joinable()) sweep_.join();
  StopReceiver();
  for (auto& [id, stream] : streams_)
    if (stream.log_fd >= 0) ::close(stream.log_fd);
  // A run that logged nothing leaves nothing behind; rmdir keeps a folder that holds logs.
  if (!logDirectory_.empty()) ::rmdir(logDirectory_.c_str());
  if (logDirectoryLock_ >= 0) ::close(logDirectoryLock_);
}

void ConsoleService::Notify() {
  changed_ = true;
  if (onChange_) onChange_();
}

uint64_t ConsoleService::OpenStream(const std::string& source, const std::string& name, std::string& error) {
  std::lock_guard lock(mutex_);
  if (source.empty() || !ValidConsoleTabName(name)) {
    error = kBadName;
    return 0;
  }
  if (logDirectory_.empty()) {
    error = "Console log directory unavailable";
    return 0;
  }
  if (streams_.size() >= kMaxStreams) {
    error = "Console stream limit (128) reached";
    return 0;
  }
  const uint64_t id = nextId_++;
  std::error_code ec;
  std::filesystem::create_directories(logDirectory_, ec);
  if (ec) {
    error = "Cannot create Console log directory: " + ec.message();
    return 0;
  }
  const std::string path = logDirectory_ + "/" + std::to_string(id) + ".log";
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "Cannot open Console log file";
    return 0;
  }
  ConsoleStream& stream = streams_[id];
  stream.info.id = id;
  stream.info.source = source;
  stream.info.name = name;
  stream.info.path = path;  // already with forward slashes here
  stream.log_fd = fd;
  focusRequest_ = id;
  Notify();
  return id;
}

uint64_t ConsoleService::RegisterNamedOutput(const std::string& source, const std::string& name,
                                             const std::string& path,
                                             std::function<std::vector<LogEntry>()> readEntries,
                                             std::function<void()> clearEntries,
                                             std::function<uint64_t()> countEntries, std::string& error) {
  std::lock_guard lock(mutex_);
  if (source.empty() || !ValidConsoleTabName(name) || !readEntries || !clearEntries) {
    error = "Named output and read/clear callbacks required";
    return 0;
  }
  if (streams_.size() >= kMaxStreams) {
    error = "Console stream limit (128) reached";
    return 0;
  }
  const uint64_t id = nextId_++;
  ConsoleStream& stream = streams_[id];
  stream.info.id = id;
  stream.info.source = source;
  stream.info.name = name;
  stream.info.path = path;
  stream.read_entries = std::move(readEntries);
  stream.clear_entries = std::move(clearEntries);
  stream.count_entries = std::move(countEntries);
  focusRequest_ = id;
  Notify();
  return id;
}

bool ConsoleService::AppendToStream(const std::string& source, uint64_t id, const std::string& message,
                                    int32_t level) {
  std::lock_guard lock(mutex_);
  auto it = streams_.find(id);
  if (it == streams_.end()) return false;
  ConsoleStream& stream = it->second;
  if (stream.info.source != source || stream.info.closed || stream.read_entries || stream.log_fd < 0 ||
      message.size() > kMaxMessageBytes || message.find('\0') != std::string::npos)
    return false;
  LogEntry entry;
  entry.level = level;
  entry.time = LocalTimeText();
  entry.text = message;
  // One write a line, each reaching the file at once: the file keeps every entry.
  if (!WriteAll(stream.log_fd, entry.time + " [" + LogLevelName(level) + "] " + message + "\n")) {
    stream.info.error = "Log file write failed";
    stream.info.closed = true;
    ::close(stream.log_fd);
    stream.log_fd = -1;
    Notify();
    return false;
  }
  ++stream.info.total;
  stream.recent_bytes += message.size();
  stream.recent.push_back(std::move(entry));
  while (stream.recent.size() > kMaxRecentEntries || stream.recent_bytes > kMaxRecentBytes) {
    stream.recent_bytes -= stream.recent.front().text.size();
    stream.recent.pop_front();
  }
  Notify();
  return true;
}

void ConsoleService::Freeze(ConsoleStream& stream) {
  if (stream.read_entries) {
    std::vector<LogEntry> all = stream.read_entries();
    stream.info.total = stream.count_entries ? stream.count_entries() : all.size();
    stream.recent.assign(all.begin(), all.end());
    stream.recent_bytes = 0;
    for (const LogEntry& e : stream.recent) stream.recent_bytes += e.text.size();
    stream.read_entries = nullptr;
    stream.clear_entries = nullptr;
    stream.count_entries = nullptr;
  }
  stream.info.closed = true;
  if (stream.log_fd >= 0) ::close(stream.log_fd);
  stream.log_fd = -1;
}

bool ConsoleService::CloseStream(const std::string& source, uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = streams_.find(id);
  if (it == streams_.end() || it->second.info.source != source) return false;
  Freeze(it->second);
  Notify();
  return true;
}

void ConsoleService::CloseStreamsOf(const std::string& source) {
  std::lock_guard lock(mutex_);
  for (auto& [id, stream] : streams_)
    if (stream.info.source == source) Freeze(stream);
  Notify();
}

ConsoleStreamInfo ConsoleService::Copy(const ConsoleStream& stream, bool withEntries) const {
  ConsoleStreamInfo info = stream.info;
  if (stream.read_entries) {
    std::vector<LogEntry> all;
    if (withEntries || !stream.count_entries) all = stream.read_entries();
    info.total = stream.count_entries ? stream.count_entries() : all.size();
    if (withEntries) info.entries = std::move(all);
  } else if (withEntries) {
    info.entries.assign(stream.recent.begin(), stream.recent.end());
  }
  return info;
}

std::vector<ConsoleStreamInfo> ConsoleService::ListStreams(bool withEntries) {
  std::lock_guard lock(mutex_);
  std::vector<ConsoleStreamInfo> list;
  list.reserve(streams_.size());
  for (const auto& [id, stream] : streams_) list.push_back(Copy(stream, withEntries));
  return list;
}

ConsoleStreamInfo ConsoleService::GetStream(uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = streams_.find(id);
  if (it == streams_.end()) return {};
  return Copy(it->second, true);
}

void ConsoleService::ClearStream(uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = streams_.find(id);
  if (it == streams_.end()) return;
  if (it->second.clear_entries) it->second.clear_entries();
  it->second.recent.clear();
  it->second.recent_bytes = 0;
  Notify();
}

void ConsoleService::FocusStream(uint64_t id) {
  std::lock_guard lock(mutex_);
  if (streams_.count(id) == 0) return;
  focusRequest_ = id;
  Notify();
}

uint64_t ConsoleService::TakeFocusRequest() {
  std::lock_guard lock(mutex_);
  const uint64_t id = focusRequest_;
  focusRequest_ = 0;
  return id;
}

bool ConsoleService::TakeChanged() {
  std::lock_guard lock(mutex_);
  const bool changed = changed_;
  changed_ = false;
  return changed;
}

void ConsoleService::SetChangeCallback(std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  onChange_ = std::move(callback);
}

}  // namespace drelk
