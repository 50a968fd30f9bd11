#pragma once
// The console's streams: named, append-only lists of log entries shown as tabs. Streams
// opened by a source (a script client, the intake receiver) write every entry to a log file
// of their own in a folder made fresh for the run, <base>/data/console/<a>-<b>/<id>.log; named
// outputs (the application log) are read through callbacks. At most 128 streams a run; a
// closed stream keeps its tab. One lock guards the registry; callbacks (the change callback,
// a named output's) run under it and must not call back into the service.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Logger.h"

namespace drelk {

struct ConsoleStreamInfo {
  uint64_t id = 0;
  std::string source;
  std::string name;
  std::string path;
  std::string error;
  std::vector<LogEntry> entries;  // only from the calls that ask for them
  bool closed = false;
  uint64_t total = 0;
};

struct ConsoleStream {
  ConsoleStreamInfo info;
  int log_fd = -1;  // append-only; other programs may read the file while it grows
  std::deque<LogEntry> recent;
  uint64_t recent_bytes = 0;
  std::function<std::vector<LogEntry>()> read_entries;
  std::function<void()> clear_entries;
  std::function<uint64_t()> count_entries;
};

class ConsoleService {
 public:
  static constexpr std::size_t kMaxStreams = 128;
  static constexpr std::size_t kMaxRecentEntries = 2000;
  static constexpr uint64_t kMaxRecentBytes = 1u << 20;
  static constexpr std::size_t kMaxMessageBytes = 65536;

  class Receiver;

  explicit ConsoleService(const std::string& base);
  ~ConsoleService();
  ConsoleService(const ConsoleService&) = delete;
  ConsoleService& operator=(const ConsoleService&) = delete;

  const std::string& log_directory() const { return logDirectory_; }

  uint64_t OpenStream(const std::string& source, const std::string& name, std::string& error);
  uint64_t RegisterNamedOutput(const std::string& source, const std::string& name, const std::string& path,
                               std::function<std::vector<LogEntry>()> readEntries,
                               std::function<void()> clearEntries, std::function<uint64_t()> countEntries,
                               std::string& error);
  bool AppendToStream(const std::string& source, uint64_t id, const std::string& message, int32_t level);
  bool CloseStream(const std::string& source, uint64_t id);
  void CloseStreamsOf(const std::string& source);

  std::vector<ConsoleStreamInfo> ListStreams(bool withEntries);
  ConsoleStreamInfo GetStream(uint64_t id);
  void ClearStream(uint64_t id);
  void FocusStream(uint64_t id);
  uint64_t TakeFocusRequest();
  bool TakeChanged();
  void SetChangeCallback(std::function<void()> callback);

  // The loopback intake: other programs send records to 127.0.0.1:port, one stream per
  // connection. One receiver at a time; StopReceiver returns once every handler has ended.
  bool StartReceiver(uint32_t port, std::string& error);
  void StopReceiver();
  int32_t ReceiverPort() const;

 private:
  struct ReceiverDeleter {
    void operator()(Receiver* receiver) const;
  };

  void Notify();                       // lock held
  void Freeze(ConsoleStream& stream);  // lock held: steps of closing
  ConsoleStreamInfo Copy(const ConsoleStream& stream, bool withEntries) const;  // lock held

  std::string logDirectory_;
  int logDirectoryLock_ = -1;  // the folder itself, locked while this run lives
  std::mutex mutex_;
  std::map<uint64_t, ConsoleStream> streams_;
  uint64_t nextId_ = 1;
  uint64_t focusRequest_ = 0;
  bool changed_ = false;
  std::function<void()> onChange_;
  std::unique_ptr<Receiver, ReceiverDeleter> receiver_;  // started and stopped on the main thread
  // Removes what runs killed outright left, off the constructing thread; joined on destruction.
  std::thread sweep_;
};

// The tab-name rule: 1..160 bytes, no CR, LF or NUL, not only blanks and tabs.
bool ValidConsoleTabName(const std::string& name);

}  // namespace drelk
