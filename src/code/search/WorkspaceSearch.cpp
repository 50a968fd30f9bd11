#include "code/search/WorkspaceSearch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "code/ContentHash.h"
#include "code/search/SearchScan.h"
#include "services/TextEncoding.h"

namespace drelk {
namespace {

namespace stdfs = std::filesystem;

constexpr uint64_t kMaxEntries = 100000;
constexpr int kMaxDepth = 64;  // folders below a root; bounds the descriptors the walk holds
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

namespace {

// What one file or open document gave its reader; judged later, in walk order, against the
// run's counters, exactly as if it had been searched there.
struct FileScan {
  enum class Read { kUnsized, kUnopened, kIncomplete, kRead };
  Read read = Read::kRead;
  uint64_t size = 0;    // the file's size before reading
  uint64_t length = 0;  // bytes read, or the document's length
  bool text = false;    // decoded as text
  bool binary = false;  // a zero byte without a byte-order mark; `length` is what was read to see it
  std::vector<SearchMatch> matches;
};

// One step of the walk: a file to search, or what the walk itself met on the way.
struct WalkItem {
  // kCut: a folder left out at the depth bound (the result is limited, the run goes on).
  enum class Kind { kFile, kDocument, kSkipped, kCut, kLimited, kError, kFailed };
  Kind kind = Kind::kFile;
  std::string key;                         // the file's path with '/' separators
  const std::string* document = nullptr;  // the editor text of an open document
  std::string error;
  bool searched = false;  // a file or document, as the walk found it
  FileScan scan;
  std::atomic<bool> done{false};  // set by the reader once `scan` (and `kind`) are final
};

// Files searched ahead of the one being taken: enough that a slow file (a large one with
// matches to hash) does not leave the other readers idle. Their findings are held until
// taken; once they hold more than the match limit, the run ends before any later file
// counts, so only the reader of the next file to take goes on.
constexpr std::size_t kReadAhead = 4096;
constexpr unsigned kMaxReaders = 8;
constexpr std::size_t kWakeEvery = 16;  // items added or taken between wake-ups of waiting readers
constexpr std::size_t kWalkEnded = std::size_t{1} << (sizeof(std::size_t) * 8 - 1);

// One folder's entries, listed through a buffer the walk keeps for its depth: no DIR stream,
// so no allocation per folder and no check of a descriptor opened as a folder. Closes it.
class FolderListing {
 public:
  static constexpr std::size_t kSize = 32768;
  FolderListing(int fd, std::unique_ptr<char[]>& buffer) : fd_(fd) {
    if (!buffer) buffer = std::make_unique_for_overwrite<char[]>(kSize);
    buffer_ = buffer.get();
  }
  ~FolderListing() { ::close(fd_); }
  FolderListing(const FolderListing&) = delete;
  FolderListing& operator=(const FolderListing&) = delete;

  // The next entry, or nullptr at the end of the listing or when it failed.
  const dirent64* Next() {
    while (at_ >= end_) {
      if (ended_) return nullptr;
      const ssize_t n = ::getdents64(fd_, buffer_, kSize);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failed_ = n < 0;
        ended_ = true;
        return nullptr;
      }
      at_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    const auto* entry = reinterpret_cast<const dirent64*>(buffer_ + at_);
    at_ += entry->d_reclen;
    return entry;
  }
  bool Failed() const { return failed_; }

 private:
  int fd_;
  char* buffer_ = nullptr;
  std::size_t at_ = 0, end_ = 0;
  bool ended_ = false, failed_ = false;
};

// A reader's buffer for file bytes, kept from file to file: it grows to the largest file read
// and is never cleared, so a file costs no allocation and no zeroing.
class ReadBuffer {
 public:
  char* data() { return data_.get(); }
  // Room for `size` bytes, the first `kept` of them kept.
  void Reserve(std::size_t size, std::size_t kept) {
    if (size <= capacity_) return;
    const std::size_t grown = std::max(size, capacity_ * 2);
    std::unique_ptr<char[]> bigger = std::make_unique_for_overwrite<char[]>(grown);
    if (kept > 0) std::memcpy(bigger.get(), data_.get(), kept);
    data_ = std::move(bigger);
    capacity_ = grown;
  }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0;
};

// The walk's items in blocks that never move, with room for as many as a run can make: the
// walk appends while the readers read what it has published.
class WalkItems {
 public:
  static constexpr std::size_t kBlock = 256;
  void Reserve(std::size_t items) { blocks_.resize(items / kBlock + 1); }
  WalkItem& operator[](std::size_t i) { return blocks_[i / kBlock][i % kBlock]; }
  std::size_t size() const { return size_; }
  WalkItem& Append() {
    // Reserve makes room for every item a run can make, so the table itself never grows
    // while readers look at it.
    if (size_ / kBlock >= blocks_.size()) blocks_.resize(size_ / kBlock + 1);
    if (!blocks_[size_ / kBlock]) blocks_[size_ / kBlock] = std::make_unique<WalkItem[]>(kBlock);
    return (*this)[size_++];
  }

 private:
  std::vector<std::unique_ptr<WalkItem[]>> blocks_;
  std::size_t size_ = 0;
};

}  // namespace

// One search, on the worker thread, working on its own copy of the request.
class WorkspaceSearch::Run {
 public:
  Run(WorkspaceSearch& owner, SearchRequest request, uint64_t generation)
      : owner_(owner), request_(std::move(request)), generation_(generation) {
    result_.id = request_.id;
    needle_ = request_.case_sensitive ? request_.query : LowercaseAscii(request_.query);
    lineBreakInNeedle_ = needle_.find_first_of("\r\n") != std::string::npos;
    unsigned readers = owner_.readers_;
    // One a processor up to eight: past that the walk, on this thread alone, cannot keep more
    // of them busy.
    if (readers == 0) readers = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxReaders);
    readers_ = readers;
  }

  // The readers search the files while the walk goes on; this thread takes their findings in
  // walk order as they come, applying the limits.
  SearchResult Execute() {
    std::vector<std::string> roots = request_.folders;
    if (roots.empty() && !request_.root.empty()) roots.push_back(request_.root);
    // Each entry gives one item at most, each root its open documents and two more.
    items_.Reserve(kMaxEntries + roots.size() * (request_.open_documents.size() + 2) + 2);
    std::vector<std::thread> readers;
    for (unsigned i = 0; readers_ > 1 && !needle_.empty() && i < readers_; ++i) {
      try {
        readers.emplace_back([this] { Reader(); });
      } catch (const std::system_error&) {
        break;  // fewer readers; with none this thread searches every file itself
      }
    }
    inline_ = readers.empty();
    try {
      if (roots.empty()) throw std::runtime_error("No workspace is open.");
      for (const std::string& root : roots) {
        if (!Walking()) break;
        WalkRoot(stdfs::absolute(root).lexically_normal());
      }
    } catch (const std::exception& e) {
      Push(WalkItem::Kind::kFailed, {}, nullptr, e.what());
    }
    Publish(true);
    Take(true);
    halt_.store(true);
    taken_.notify_all();
    WakeReaders(true);
    for (std::thread& reader : readers) reader.join();
    return std::move(result_);
  }

  bool Current() const { return owner_.generation_.load() == generation_; }

 private:
  void WalkRoot(const stdfs::path& root) {
    if (needle_.empty()) return;
    for (const auto& [path, text] : request_.open_documents) {
      (void)text;
      const stdfs::path relative = stdfs::path(path).lexically_relative(root);
      if (relative.empty() || relative.is_absolute()) continue;
      // Every component decides, the file name too: a document named "build" is left to the
      // walk, which searches a file of that name in its editor text when it meets it.
      bool leftOut = false;
      for (const stdfs::path& part : relative) {
        if (part == ".." || IsSkippedDirectory(part.string())) leftOut = true;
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
        Push(WalkItem::Kind::kSkipped);
        continue;
      }
      if (!Visit((root / relative).string())) return;
    }
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      Push(WalkItem::Kind::kError, {}, nullptr,
           "Cannot read workspace: " + std::generic_category().message(errno));
      return;
    }
    std::string base = root.string();
    if (base.empty() || base.back() != '/') base += '/';
    WalkFolder(fd, base, 0);
  }

  // Lists one open folder (taking `fd`), depth first in the order the file system gives, a
  // folder's contents right after its own entry. A folder that cannot be opened or read is
  // counted as skipped and its siblings still come; folders deeper than kMaxDepth are not
  // entered (the result is limited), so the walk holds at most that many descriptors.
  // False when the run stops.
  bool WalkFolder(int fd, const std::string& prefix, int depth) {
    FolderListing folder(fd, listings_[static_cast<std::size_t>(depth)]);
    bool going = true;
    for (;;) {
      if (!Walking()) {
        going = false;
        break;
      }
      const dirent64* entry = folder.Next();
      if (entry == nullptr) {
        if (folder.Failed()) Push(WalkItem::Kind::kSkipped);
        break;
      }
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      if (++entries_ > kMaxEntries) {
        Stop();
        going = false;
        break;
      }
      std::string path;
      path.reserve(prefix.size() + name.size() + 1);
      path.append(prefix).append(name);
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          Push(WalkItem::Kind::kSkipped);
          continue;
        }
        type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
      }
      if (type == DT_LNK) continue;
      if (type != DT_DIR) {
        if (!Visit(std::move(path))) {
          going = false;
          break;
        }
        continue;
      }
      if (IsSkippedDirectory(path)) continue;
      if (depth + 1 > kMaxDepth) {
        Push(WalkItem::Kind::kCut);
        continue;
      }
      const int child = ::openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) {
        Push(WalkItem::Kind::kSkipped);
        continue;
      }
      path += '/';
      if (!WalkFolder(child, path, depth + 1)) {
        going = false;
        break;
      }
    }
    return going;
  }

  // A file reached by the walk: searched at most once per run, and at most kMaxFiles files.
  bool Visit(std::string key) {
    std::replace(key.begin(), key.end(), '\\', '/');
    if (!visited_.insert(key).second) return true;
    if (visited_.size() > kMaxFiles) {
      Stop();
      return false;
    }
    const auto open = request_.open_documents.find(key);
    if (open == request_.open_documents.end()) Push(WalkItem::Kind::kFile, std::move(key));
    else Push(WalkItem::Kind::kDocument, std::move(key), &open->second);
    return true;
  }

  void Stop() {
    stopped_ = true;
    Push(WalkItem::Kind::kLimited);
  }


  bool Walking() const { return !stopped_ && !halt_.load() && Current(); }

  void Push(WalkItem::Kind kind, std::string key = {}, const std::string* document = nullptr, std::string error = {}) {
    WalkItem& item = items_.Append();
    item.kind = kind;
    item.key = std::move(key);
    item.document = document;
    item.error = std::move(error);
    item.searched = kind == WalkItem::Kind::kFile || kind == WalkItem::Kind::kDocument;
    Publish(false);
    Take(false);
  }

  void Publish(bool ended) {
    const std::size_t count = items_.size();
    published_.store(count | (ended ? kWalkEnded : 0));
    if (ended) WakeReaders(true);
    else if (count % kWakeEvery == 0 && idle_.load() > 0) WakeReaders(false);
  }

  // The walk wakes one sleeping reader at a time, and each reader woken to a file wakes the
  // next: the cost of waking is spread over the readers instead of slowing the walk they all
  // wait for.
  void WakeReaders(bool all) {
    wakeups_.fetch_add(1);
    if (all) wakeups_.notify_all();
    else wakeups_.notify_one();
  }

  void Reader() {
    ReadBuffer buffer;
    for (;;) {
      const std::size_t i = claimed_.fetch_add(1);
      // Until the walk has published the item, or ended before it.
      bool slept = false;
      for (std::size_t p = published_.load(); (p & ~kWalkEnded) <= i; p = published_.load()) {
        if ((p & kWalkEnded) || halt_.load()) return;
        idle_.fetch_add(1);
        const uint32_t seen = wakeups_.load();
        p = published_.load();
        if ((p & ~kWalkEnded) <= i && !(p & kWalkEnded) && !halt_.load()) {
          wakeups_.wait(seen);
          slept = true;
        }
        idle_.fetch_sub(1);
      }
      if (slept && idle_.load() > 0) WakeReaders(false);
      // Never far ahead of the findings being taken, so few are held at a time; the next file
      // to take never waits, so the run always moves on.
      for (std::size_t taken = taken_.load();
           i >= taken + kReadAhead || (i > taken && held_.load() > kMaxMatches); taken = taken_.load()) {
        if (halt_.load()) return;
        ahead_.fetch_add(1);
        taken_.wait(taken);
        ahead_.fetch_sub(1);
      }
      if (halt_.load()) return;
      WalkItem& item = items_[i];
      if (!item.searched) continue;
      Search(item, buffer);
      held_.fetch_add(item.scan.matches.size());
      item.done.store(true);
      if (awaited_.load() == i) item.done.notify_one();
    }
  }

  // Takes the published items in walk order: those searched so far, or with `wait` all of
  // them, waiting for their readers (or, without readers, searching each here).
  void Take(bool wait) {
    while (!halt_.load() && next_ < items_.size()) {
      WalkItem& item = items_[next_];
      if (item.searched) {
        if (inline_) {
          Search(item, buffer_);
        } else if (!item.done.load(std::memory_order_acquire)) {
          if (!wait) return;
          awaited_.store(next_);
          item.done.wait(false);
        }
      }
      const bool go = Judge(item);
      if (!inline_) held_.fetch_sub(item.scan.matches.size());
      item.scan = {};
      // A run that ends here halts before its last finding counts as taken: a reader that sees
      // the final count then sees the halt too, instead of waiting for a count that never comes.
      if (!go) halt_.store(true);
      taken_.store(++next_);
      // Readers held back are told every few files, and whenever this thread stops taking.
      const bool stopping = !go || next_ >= items_.size() ||
                            (items_[next_].searched && !inline_ && !items_[next_].done.load());
      if ((stopping || next_ % kWakeEvery == 0) && ahead_.load() > 0) taken_.notify_all();
      if (!go) WakeReaders(true);
    }
  }

  // Applies one item to the result in walk order; false ends the run.
  bool Judge(WalkItem& item) {
    switch (item.kind) {
      case WalkItem::Kind::kSkipped:
        ++result_.skipped;
        return true;
      case WalkItem::Kind::kCut:
        result_.limited = true;
        return true;
      case WalkItem::Kind::kLimited:
        result_.limited = true;
        return false;
      case WalkItem::Kind::kError:
        result_.error = item.error;
        return true;
      case WalkItem::Kind::kFailed:
        result_.error = item.error;
        return false;
      case WalkItem::Kind::kFile:
      case WalkItem::Kind::kDocument:
        break;
    }
    if (!Current()) return false;
    FileScan& scan = item.scan;
    if (item.kind == WalkItem::Kind::kFile) {
      if (scan.read == FileScan::Read::kUnsized) {
        ++result_.skipped;
        return true;
      }
      // A binary file costs only what was read to tell: the budget bounds the text searched,
      // and a build's output must not push the sources out of the search.
      if (scan.binary) {
        if (total_ + scan.length > kMaxTotalBytes) {
          result_.limited = true;
          return false;
        }
        total_ += scan.length;
        ++result_.skipped;
        return true;
      }
      if (total_ + scan.size > kMaxTotalBytes) {
        result_.limited = true;
        return false;
      }
      if (scan.read != FileScan::Read::kRead) {
        ++result_.skipped;
        return true;
      }
    }
    if (total_ + scan.length > kMaxTotalBytes) {
      result_.limited = true;
      return false;
    }
    total_ += scan.length;
    if (scan.length > kMaxFileBytes || !scan.text) {
      ++result_.skipped;
      return true;
    }
    ++result_.files;
    {
      std::lock_guard<std::mutex> lock(owner_.mutex_);
      if (Current()) owner_.status_.files = result_.files;
    }
    for (SearchMatch& match : scan.matches) {
      if (result_.matches.size() >= kMaxMatches) {
        result_.limited = true;
        return false;
      }
      result_.matches.push_back(std::move(match));
    }
    taken_matches_.store(result_.matches.size());
    return true;
  }

  // Reads and searches one item; touches nothing but the item, so any reader may run it.
  void Search(WalkItem& item, ReadBuffer& buffer) {
    try {
      FileScan& scan = item.scan;
      if (item.kind == WalkItem::Kind::kDocument) {
        scan.length = item.document->size();
        if (scan.length > kMaxFileBytes) return;
        scan.text = true;
        std::string text = *item.document;
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        Match(item.key, text, scan);
        return;
      }
      if (!ReadFile(item.key, buffer, scan)) return;
      const std::string_view bytes(buffer.data(), static_cast<std::size_t>(scan.length));
      const bool marked = HasUnicodeBom(bytes);
      if (!marked && IsStrictUtf8Fast(bytes)) {
        scan.text = true;
        // Decoding plain UTF-8 only turns line ends into line feeds, which a query without
        // one can never match across: bytes without the query hold no match.
        if (!lineBreakInNeedle_ && FindLiteral(bytes, needle_, request_.case_sensitive) == std::string::npos) return;
        if (std::memchr(bytes.data(), '\r', bytes.size())) Match(item.key, NormalizeLineEndings(bytes), scan);
        else Match(item.key, bytes, scan);
        return;
      }
      std::string text;
      if (!DecodeSearchText(std::string(bytes), text)) return;
      scan.text = true;
      text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
      Match(item.key, text, scan);
    } catch (const std::exception& e) {
      item.kind = WalkItem::Kind::kFailed;
      item.error = e.what();
    }
  }

  bool ReadFile(const std::string& path, ReadBuffer& bytes, FileScan& scan) {
    // Non-blocking, and only a regular file: a FIFO in the tree must not stall the search.
    // The size comes from the open file; a file that cannot be opened is sized by its path,
    // so that it meets the limits in the same order as one that can.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    const bool sized = fd >= 0 ? ::fstat(fd, &st) == 0 : ::stat(path.c_str(), &st) == 0;
    if (!sized || static_cast<uint64_t>(st.st_size) > kMaxFileBytes) {
      if (fd >= 0) ::close(fd);
      scan.read = FileScan::Read::kUnsized;
      return false;
    }
    scan.size = static_cast<uint64_t>(st.st_size);
    if (fd < 0 || !S_ISREG(st.st_mode)) {
      if (fd >= 0) ::close(fd);
      scan.read = FileScan::Read::kUnopened;
      return false;
    }
    // The first block, then the rest in one read when the size holds, and one more to see the
    // end. Reading stops at the first zero byte outside a byte-order-marked file: the file is
    // binary, and what was read so far is all it costs.
    constexpr std::size_t kBlock = 8192;
    const std::size_t whole = static_cast<std::size_t>(scan.size) + 1;
    bool ended = false, marked = false;
    std::size_t length = 0;
    std::size_t want = std::min(whole, kBlock);
    while (length <= kMaxFileBytes && Current()) {
      bytes.Reserve(length + want, length);
      const ssize_t n = ::read(fd, bytes.data() + length, want);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ended = n == 0;
        break;
      }
      if (length == 0) marked = HasUnicodeBom(std::string_view(bytes.data(), static_cast<std::size_t>(n)));
      const bool zero = !marked && std::memchr(bytes.data() + length, 0, static_cast<std::size_t>(n)) != nullptr;
      length += static_cast<std::size_t>(n);
      if (zero) {
        scan.binary = true;
        break;
      }
      want = length < whole ? whole - length : kBlock;
    }
    ::close(fd);
    scan.length = length;
    if (scan.binary) return false;
    if (!ended) {
      scan.read = FileScan::Read::kIncomplete;
      return false;
    }
    return length <= kMaxFileBytes;
  }

  // Every occurrence in the searched text, as many as the run can still take.
  void Match(const std::string& key, std::string_view text, FileScan& scan) {
    std::size_t pos = FindLiteral(text, needle_, request_.case_sensitive);
    if (pos == std::string::npos) return;
    const std::string hash = ContentHashHex(text);
    // One more than the run can still take tells that the limit was reached.
    const std::size_t room = kMaxMatches + 1 - std::min(kMaxMatches, taken_matches_.load());
    uint64_t line = 0;
    std::size_t counted = 0;
    // The line of the last match: a match before its end is on it too, so a long line with
    // many matches is looked over once, not once a match.
    std::size_t lineStart = 0, lineEnd = 0, preview = 0;
    for (; pos != std::string::npos && Current() && scan.matches.size() < room;
         pos = FindLiteral(text, needle_, request_.case_sensitive, pos + needle_.size())) {
      line += static_cast<uint64_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(counted),
                                               text.begin() + static_cast<std::ptrdiff_t>(pos), '\n'));
      if (pos >= lineEnd) {
        const std::size_t feed = pos == 0 ? std::string::npos : text.rfind('\n', pos - 1);
        lineStart = feed == std::string::npos ? 0 : feed + 1;
        const std::size_t after = text.find('\n', pos);
        lineEnd = after == std::string::npos ? text.size() : after;
        preview = std::min(lineEnd - lineStart, kMaxPreview);
        while (preview > 0 && lineStart + preview < text.size() && IsContinuation(text[lineStart + preview])) --preview;
      }
      counted = pos;
      scan.matches.push_back({key, std::string(text.substr(lineStart, preview)), hash, pos, pos + needle_.size(), line});
    }
  }

  WorkspaceSearch& owner_;
  SearchRequest request_;
  const uint64_t generation_;
  unsigned readers_ = 1;
  SearchResult result_;
  std::string needle_;
  bool lineBreakInNeedle_ = false;
  std::unordered_set<std::string> visited_;
  uint64_t entries_ = 0;
  std::unique_ptr<char[]> listings_[kMaxDepth + 1];  // a listing buffer for each depth in use
  uint64_t total_ = 0;
  bool stopped_ = false;  // the walk reached a limit of its own

  // Shared with the readers: items below the published count are theirs to read.
  WalkItems items_;
  std::size_t next_ = 0;  // the next item to take
  bool inline_ = true;
  ReadBuffer buffer_;  // this thread's, when it searches the files itself
  std::atomic<std::size_t> published_{0};  // items published, with kWalkEnded once the walk is over
  std::atomic<std::size_t> claimed_{0};
  std::atomic<std::size_t> taken_{0};
  std::atomic<bool> halt_{false};
  std::atomic<std::size_t> taken_matches_{0};
  std::atomic<std::size_t> held_{0};  // matches found by the readers and not yet taken
  // Who sleeps, so that nobody is woken for nothing: readers waiting for the walk (`idle_`) and
  // for the findings to be taken (`ahead_`), and the item this thread waits for. Each is
  // written before its sleeper looks at what it waits for, and read after that is changed.
  std::atomic<std::size_t> idle_{0};
  std::atomic<uint32_t> wakeups_{0};  // a count the sleeping readers wait on
  std::atomic<std::size_t> ahead_{0};
  std::atomic<std::size_t> awaited_{~std::size_t{0}};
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
    if (generation_.load() != generation) continue;
    status_.running = false;
    result_ = std::move(result);
    const std::function<void()> finished = finished_;
    lock.unlock();
    if (finished) finished();
  }
}

void WorkspaceSearch::SetFinishedCallback(std::function<void()> callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  finished_ = std::move(callback);
}

}  // namespace drelk
