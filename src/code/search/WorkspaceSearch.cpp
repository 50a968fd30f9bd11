#include "code/search/WorkspaceSearch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "code/ContentHash.h"
#include "services/TextEncoding.h"

namespace drelk {
namespace {

namespace stdfs = std::filesystem;

constexpr uint64_t kMaxEntries = 100000;
constexpr std::size_t kMaxFiles = 10000;
constexpr uint64_t kMaxFileBytes = 1048576;
constexpr uint64_t kMaxTotalBytes = 67108864;
constexpr std::size_t kMaxMatches = 2000;
constexpr std::size_t kMaxPreview = 512;

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string LowercaseAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool IsSkippedDirectory(const std::string& path) {
  const std::size_t cut = path.find_last_of("/\\");
  const std::string name = LowercaseAscii(cut == std::string::npos ? path : path.substr(cut + 1));
  static const char* const kNames[] = {"bin", ".git", "dist", "build", ".drelk", "node_modules", "target", "__pycache__"};
  for (const char* skipped : kNames) {
    if (name == skipped) return true;
  }
  return name.rfind("build-", 0) == 0 || name.rfind("cmake-build-", 0) == 0;
}

bool DecodeSearchText(const std::string& bytes, std::string& out) {
  if (!bytes.empty() && bytes.find('\0') != std::string::npos && !HasUnicodeBom(bytes)) return false;
  DecodedText decoded = DecodeText(bytes);
  if (!decoded.error.empty()) return false;
  out = std::move(decoded.text);
  return true;
}

// One search, on the worker thread, working on its own copy of the request.
class WorkspaceSearch::Run {
 public:
  Run(WorkspaceSearch& owner, SearchRequest request, uint64_t generation)
      : owner_(owner), request_(std::move(request)), generation_(generation) {
    result_.id = request_.id;
    needle_ = request_.case_sensitive ? request_.query : LowercaseAscii(request_.query);
  }

  SearchResult Execute() {
    try {
      std::vector<std::string> roots = request_.folders;
      if (roots.empty() && !request_.root.empty()) roots.push_back(request_.root);
      if (roots.empty()) throw std::runtime_error("No workspace is open.");
      for (const std::string& root : roots) {
        if (!Current() || result_.limited) break;
        SearchRoot(stdfs::absolute(root).lexically_normal());
      }
    } catch (const std::exception& e) {
      result_.error = e.what();
    }
    return std::move(result_);
  }

  bool Current() const { return owner_.generation_.load() == generation_; }

 private:
  void SearchRoot(const stdfs::path& root) {
    if (needle_.empty()) return;
    for (const auto& [path, text] : request_.open_documents) {
      (void)text;
      const stdfs::path relative = stdfs::path(path).lexically_relative(root);
      if (relative.empty() || relative.is_absolute()) continue;
      // Only folder components decide: a document whose own name is "build" is searched.
      bool leftOut = false;
      std::size_t count = std::distance(relative.begin(), relative.end());
      std::size_t index = 0;
      for (const stdfs::path& part : relative) {
        ++index;
        if (part == ".." || (index < count && IsSkippedDirectory(part.string()))) leftOut = true;
      }
      if (leftOut) continue;
      stdfs::path prefix = root;
      bool linked = false;
      for (const stdfs::path& part : relative) {
        prefix /= part;
        struct stat st {};
        if (::lstat(prefix.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) linked = true;
      }
      if (linked) {
        ++result_.skipped;
        continue;
      }
      ScanFile((root / relative).string());
    }
    std::error_code ec;
    stdfs::recursive_directory_iterator walk(root, stdfs::directory_options::none, ec);
    if (ec) {
      result_.error = "Cannot read workspace: " + ec.message();
      return;
    }
    for (const stdfs::recursive_directory_iterator end; walk != end;) {
      if (!Current() || result_.limited) return;
      if (++entries_ > kMaxEntries) {
        result_.limited = true;
        return;
      }
      std::error_code statusError;
      const stdfs::file_status status = walk->symlink_status(statusError);
      if (statusError) {
        ++result_.skipped;
        walk.disable_recursion_pending();
      } else if (stdfs::is_symlink(status)) {
        walk.disable_recursion_pending();
      } else if (stdfs::is_directory(status)) {
        if (IsSkippedDirectory(walk->path().string())) walk.disable_recursion_pending();
      } else {
        ScanFile(walk->path().string());
      }
      std::error_code next;
      walk.increment(next);
      if (next) {
        ++result_.skipped;
        return;
      }
    }
  }

  bool ReadFile(const std::string& path, std::string& bytes) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_size) > kMaxFileBytes) {
      ++result_.skipped;
      return false;
    }
    if (total_ + static_cast<uint64_t>(st.st_size) > kMaxTotalBytes) {
      result_.limited = true;
      return false;
    }
    // Non-blocking, and only a regular file: a FIFO in the tree must not stall the worker.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat opened {};
    if (fd < 0 || ::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
      if (fd >= 0) ::close(fd);
      ++result_.skipped;
      return false;
    }
    bool ended = false;
    char block[8192];
    while (bytes.size() <= kMaxFileBytes && Current()) {
      const ssize_t n = ::read(fd, block, sizeof block);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ended = n == 0;
        break;
      }
      bytes.append(block, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!ended) {
      ++result_.skipped;
      return false;
    }
    return true;
  }

  void ScanFile(const std::string& path) {
    if (!Current() || result_.limited || needle_.empty()) return;
    std::string key = path;
    std::replace(key.begin(), key.end(), '\\', '/');
    if (!visited_.insert(key).second) return;
    if (visited_.size() > kMaxFiles) {
      result_.limited = true;
      return;
    }
    std::string text;
    const auto open = request_.open_documents.find(key);
    const bool fromFile = open == request_.open_documents.end();
    if (fromFile) {
      if (!ReadFile(path, text)) return;
    } else {
      text = open->second;
    }
    if (total_ + text.size() > kMaxTotalBytes) {
      result_.limited = true;
      return;
    }
    total_ += text.size();
    if (text.size() > kMaxFileBytes) {
      ++result_.skipped;
      return;
    }
    if (fromFile) {
      std::string decoded;
      if (!DecodeSearchText(text, decoded)) {
        ++result_.skipped;
        return;
      }
      text = std::move(decoded);
    }
    ++result_.files;
    {
      std::lock_guard<std::mutex> lock(owner_.mutex_);
      if (Current()) owner_.status_.files = result_.files;
    }
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    const std::string haystack = request_.case_sensitive ? text : LowercaseAscii(text);
    const std::string hash = ContentHashHex(text);
    uint64_t line = 0;
    std::size_t counted = 0;
    for (std::size_t pos = haystack.find(needle_); pos != std::string::npos && Current();
         pos = haystack.find(needle_, pos + needle_.size())) {
      if (result_.matches.size() >= kMaxMatches) {
        result_.limited = true;
        return;
      }
      line += static_cast<uint64_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(counted),
                                               text.begin() + static_cast<std::ptrdiff_t>(pos), '\n'));
      counted = pos;
      const std::size_t feed = pos == 0 ? std::string::npos : text.rfind('\n', pos - 1);
      const std::size_t lineStart = feed == std::string::npos ? 0 : feed + 1;
      const std::size_t after = text.find('\n', pos);
      const std::size_t lineEnd = after == std::string::npos ? text.size() : after;
      std::size_t preview = std::min(lineEnd - lineStart, kMaxPreview);
      while (preview > 0 && lineStart + preview < text.size() && IsContinuation(text[lineStart + preview])) --preview;
      result_.matches.push_back({key, text.substr(lineStart, preview), hash, pos, pos + needle_.size(), line});
    }
  }

  WorkspaceSearch& owner_;
  SearchRequest request_;
  const uint64_t generation_;
  SearchResult result_;
  std::string needle_;
  std::set<std::string> visited_;
  uint64_t entries_ = 0;
  uint64_t total_ = 0;
};

WorkspaceSearch::~WorkspaceSearch() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    ++generation_;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void WorkspaceSearch::Start(SearchRequest request) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++generation_;
  const uint64_t id = request.id;
  pending_ = std::move(request);
  result_.reset();
  status_ = {id, 0, true, false};
  if (!thread_.joinable()) thread_ = std::thread([this] { Worker(); });
  wake_.notify_all();
}

void WorkspaceSearch::Cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++generation_;
  pending_.reset();
  result_.reset();
  status_ = {};
}

bool WorkspaceSearch::CancelIfRunning(uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (id != status_.id || !status_.running) return false;
  ++generation_;
  pending_.reset();
  result_.reset();
  status_.running = false;
  status_.cancelled = true;
  return true;
}

SearchStatus WorkspaceSearch::Status() {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_;
}

std::optional<SearchResult> WorkspaceSearch::TakeResult() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(result_, std::nullopt);
}

void WorkspaceSearch::Worker() {
  for (;;) {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [this] { return stop_ || pending_.has_value(); });
    if (stop_) return;
    SearchRequest request = std::move(*pending_);
    pending_.reset();
    const uint64_t generation = generation_.load();
    lock.unlock();
    Run run(*this, std::move(request), generation);
    SearchResult result = run.Execute();
    lock.lock();
    if (generation_.load() == generation) {
      status_.running = false;
      result_ = std::move(result);
    }
  }
}

}  // namespace drelk
