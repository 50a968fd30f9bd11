/*
 * Walks the plug-in folder, condenses what it finds into one number and turns changes of that
 * number into a single reload request. Poll drives it: it limits the rate, asks
 * FingerprintPluginFolder for a fresh stamp and compares it with the stored one. The first valid
 * stamp only becomes the baseline, so plug-ins present at start cause no reload.
 */
#include "ui/workbench/PluginChangeWatcher.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/Logger.h"

namespace drelk {
namespace {

constexpr uint64_t kFnvStart = 0x14650FB0739D0383ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;

void Fold(uint64_t& h, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * kFnvPrime;
}

// Eight bytes, lowest first, whatever the machine's byte order.
void FoldWord(uint64_t& h, uint64_t value) {
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  Fold(h, bytes, sizeof bytes);
}

// Compared with the bare file name, so these are left out at every depth and editing one requests
// no reload.
bool IsSkippedName(const std::string& name) {
  return name == "interface.lua" || name == "tokens.lua" || name == "styles.lua";
}

}  // namespace

PluginChangeWatcher::PluginChangeWatcher(std::string root, Filter filter)
    : root_(std::move(root)), filter_(std::move(filter)) {}

FolderStamp FingerprintPluginFolder(const PluginChangeWatcher& watcher) {
  namespace fs = std::filesystem;
  struct stat rootStat{};
  // lstat: a linked root is not followed and gives the steady 0.
  if (::lstat(watcher.root().c_str(), &rootStat) != 0 || !S_ISDIR(rootStat.st_mode)) return {0, true};

  struct Entry {
    std::string path;
    uint64_t size, time;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  const fs::path root(watcher.root());
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  if (ec) return {};
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return {};
    const fs::path& path = it->path();
    if (path.extension() != ".lua") continue;
    struct stat st{};
    // The entry itself, never what a link names; only regular files count.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Paths keep their bytes: "\" is an ordinary character of a name here.
    if (watcher.filter() && watcher.filter()(path.lexically_relative(root).generic_string())) continue;
    if (IsSkippedName(path.filename().string())) continue;
    const uint64_t time = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000ull + static_cast<uint64_t>(st.st_mtim.tv_nsec);
    entries.push_back({path.generic_string(), static_cast<uint64_t>(st.st_size), time});
  }
  // A failed increment turns the iterator into the end one, so the loop exits normally; without
  // this check a partial list would look like deleted files.
  if (ec) return {};
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
  uint64_t h = kFnvStart;
  for (const Entry& e : entries) {
    Fold(h, e.path.data(), e.path.size());
    FoldWord(h, e.size);
    FoldWord(h, e.time);
  }
  return {h, true};
}

bool PluginChangeWatcher::Poll(int64_t now) {
  // Until a baseline exists the interval is ignored, so a failed first walk is retried on the next
  // call.
  if (primed_ && now - lastCheck_ <= 999'999'999) return false;
  lastCheck_ = now;
  const FolderStamp result = FingerprintPluginFolder(*this);
  // A failed walk leaves the stored stamp and any pending change untouched.
  if (!result.valid) return false;
  if (!primed_) {
    primed_ = true;
    stamp_ = result.value;
    return false;
  }
  // Each further change restarts the quiet time: with changes seen at 5 s and 6 s and an equal
  // stamp at 7 s, only the poll at 7 s returns true.
  if (result.value != stamp_) {
    stamp_ = result.value;
    changePending_ = true;
    changedAt_ = now;
    return false;
  }
  if (changePending_ && now - changedAt_ > 499'999'999) {
    changePending_ = false;
    LogInfo("plugins change detected on disk, reloading");
    return true;
  }
  return false;
}

}  // namespace drelk
