#include "SessionFile.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "Error.h"
#include "Protocol.h"
#include "services/AtomicSave.h"

namespace parley {

namespace {

using nlohmann::json;

constexpr unsigned kNewSessionMode = 0600;  // the conversation may hold what the user pasted

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

json ReadJsonFile(const std::string& path) {
  const Error unreadable("Cannot read configuration/session file");
  // Non-blocking, so that a FIFO named here fails at once instead of waiting for a writer.
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st{};
  if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) throw unreadable;
  std::string text;
  char chunk[kJsonReadChunk];
  for (;;) {
    const ssize_t n = ::read(file.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw unreadable;
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
    if (text.size() > kJsonFileLimit) throw Error("Configuration/session size limit exceeded");
  }
  return json::parse(text);
}

json SessionMessages(const json& document) {
  if (document.value("version", 0) != kSessionVersion) throw Error("Unsupported agent session");
  const json& messages = document.at("messages");
  if (!messages.is_array()) throw Error("Unsupported agent session");
  return messages;
}

std::optional<json> ReadAgentSession(const std::string& state_file) {
  if (state_file.empty() || !std::filesystem::exists(std::filesystem::path(state_file))) return std::nullopt;
  return SessionMessages(ReadJsonFile(state_file));
}

void SaveAgentSession(const Options& options, const json& conversation) {
  if (options.state_file.empty()) return;
  const std::string text = WriteCompactJson({{"messages", conversation}, {"version", kSessionVersion}});
  if (text.size() > kSessionLimit) throw Error("Session size limit reached; start a new chat");
  drelk::SaveFailure failure;
  if (drelk::WriteFileViaTemp(options.state_file, text, true, kNewSessionMode, &failure)) return;
  switch (failure.step) {
    case drelk::SaveStep::kFolders:
      throw std::filesystem::filesystem_error("create_directories",
                                              std::filesystem::path(options.state_file).parent_path(),
                                              std::error_code(failure.error, std::generic_category()));
    case drelk::SaveStep::kReplace:
      throw Error("Cannot replace agent session");
    default:
      throw Error("Cannot save agent session");
  }
}

}  // namespace parley
