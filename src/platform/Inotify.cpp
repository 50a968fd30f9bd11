#include "platform/Inotify.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace drelk::platform {
namespace {

// Names, sizes and write times of entries; IN_ATTRIB carries the write time set by touch.
// Unlinked files that stay open would only add noise after their removal was reported.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB |
                                IN_DELETE_SELF | IN_EXCL_UNLINK | IN_ONLYDIR;
constexpr std::size_t kBufferSize = 65536;

std::string ChildPath(const std::string& folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  return path.append(folder).append(1, '/').append(name);
}

bool StartsWithFolder(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// Out of watches or kernel memory: the folder's changes will go unseen. Anything else (the
// folder vanished, became a link, is not readable) leaves nothing there to watch.
bool IsWatchShortage(int err) { return err == ENOSPC || err == ENOMEM; }

}  // namespace

InotifyTree::~InotifyTree() { Close(); }

bool InotifyTree::Open(const std::string& root) {
  Close();
  if (root.empty()) return false;
  root_ = root;
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return false;
  // The root itself may be reached through a link, as when a workspace folder is one.
  rootWd_ = inotify_add_watch(fd_, root_.c_str(), kWatchMask);
  if (rootWd_ < 0) {
    Close();
    return false;
  }
  folders_[rootWd_] = "";
  std::vector<std::string> subfolders;
  ListFolder("", subfolders, nullptr);
  WatchSubtrees(std::move(subfolders), nullptr, incomplete_);
  buffer_.assign(kBufferSize, 0);
  return true;
}

void InotifyTree::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  rootWd_ = -1;
  root_.clear();
  incomplete_ = false;
  folders_.clear();
  buffer_.clear();
  buffer_.shrink_to_fit();
}

bool InotifyTree::TakeIncomplete() {
  bool was = incomplete_;
  incomplete_ = false;
  return was;
}

std::string InotifyTree::FullPath(const std::string& rel) const {
  if (rel.empty()) return root_;
  return root_ == "/" ? "/" + rel : root_ + "/" + rel;
}

bool InotifyTree::AddWatch(const std::string& rel, bool& lost) {
  int wd = inotify_add_watch(fd_, FullPath(rel).c_str(), kWatchMask | IN_DONT_FOLLOW);
  if (wd < 0) {
    if (IsWatchShortage(errno)) lost = true;
    return false;
  }
  folders_[wd] = rel;
  return true;
}

// Collects the folder's subfolders and, with a sink, reports each entry as found. False
// when the sink abandoned the listing.
bool InotifyTree::ListFolder(const std::string& rel, std::vector<std::string>& subfolders, const ChangeSink* sink) {
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | (rel.empty() ? 0 : O_NOFOLLOW);
  int dfd = open(FullPath(rel).c_str(), flags);
  if (dfd < 0) return true;
  DIR* dir = fdopendir(dfd);
  if (!dir) {
    close(dfd);
    return true;
  }
  bool keepGoing = true;
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    std::string child = ChildPath(rel, entry->d_name);
    bool isFolder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st{};
      isFolder = fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (sink && !(*sink)(child)) {
      keepGoing = false;
      break;
    }
    if (isFolder) subfolders.push_back(std::move(child));
  }
  closedir(dir);
  return keepGoing;
}

// Each folder is watched before it is listed, so an entry created meanwhile is either in
// the listing or reported by the new watch (possibly both).
bool InotifyTree::WatchSubtrees(std::vector<std::string> pending, const ChangeSink* sink, bool& lost) {
  while (!pending.empty()) {
    std::string rel = std::move(pending.back());
    pending.pop_back();
    if (!AddWatch(rel, lost)) continue;
    if (!ListFolder(rel, pending, sink)) return false;
  }
  return true;
}

void InotifyTree::ForgetSubtree(const std::string& rel) {
  for (auto it = folders_.begin(); it != folders_.end();) {
    if (it->first != rootWd_ && (it->second == rel || StartsWithFolder(it->second, rel))) {
      inotify_rm_watch(fd_, it->first);
      it = folders_.erase(it);
    } else {
      ++it;
    }
  }
}

// After the kernel dropped events the map may name folders that are gone or miss new ones:
// rebuild it from the tree. Adding a watch that exists returns its descriptor again, so a
// different descriptor for the root means the root itself was replaced or removed meanwhile.
bool InotifyTree::Resync(bool& lost) {
  int wd = inotify_add_watch(fd_, root_.c_str(), kWatchMask);
  if (wd != rootWd_) {
    if (wd >= 0) inotify_rm_watch(fd_, wd);
    return false;
  }
  auto old = std::move(folders_);
  folders_.clear();
  folders_[rootWd_] = "";
  std::vector<std::string> subfolders;
  ListFolder("", subfolders, nullptr);
  WatchSubtrees(std::move(subfolders), nullptr, lost);
  for (const auto& [oldWd, rel] : old)
    if (!folders_.count(oldWd)) inotify_rm_watch(fd_, oldWd);
  return true;
}

InotifyTree::ReadOutcome InotifyTree::Read(const ChangeSink& sink) {
  if (fd_ < 0) return ReadOutcome::kEnded;
  ssize_t got;
  do {
    got = read(fd_, buffer_.data(), buffer_.size());
  } while (got < 0 && errno == EINTR);
  if (got < 0) return errno == EAGAIN ? ReadOutcome::kContinue : ReadOutcome::kEnded;
  if (got == 0) return ReadOutcome::kEnded;

  // However many ways changes were lost in one batch, the owner hears it once.
  bool lostReported = false;
  auto reportLost = [&] {
    if (lostReported) return true;
    lostReported = true;
    return sink("");
  };

  std::size_t offset = 0;
  const auto size = static_cast<std::size_t>(got);
  while (offset + sizeof(inotify_event) <= size) {
    inotify_event event;
    std::memcpy(&event, buffer_.data() + offset, sizeof event);
    if (event.len > size - offset - sizeof(inotify_event)) return ReadOutcome::kEnded;
    const char* name = buffer_.data() + offset + sizeof(inotify_event);
    const std::string_view nameView(name, strnlen(name, event.len));
    offset += sizeof(inotify_event) + event.len;

    if (event.mask & IN_Q_OVERFLOW) {
      bool lost = false;
      // Watches first, then the word: the owner's rescan must not race ahead of them.
      if (!Resync(lost)) return ReadOutcome::kEnded;
      if (!reportLost()) return ReadOutcome::kAbandoned;
      continue;
    }
    if (event.wd == rootWd_ && (event.mask & (IN_DELETE_SELF | IN_UNMOUNT | IN_IGNORED))) return ReadOutcome::kEnded;
    auto it = folders_.find(event.wd);
    if (it == folders_.end()) continue;  // a folder already forgotten
    if (event.mask & IN_IGNORED) {
      folders_.erase(it);
      continue;
    }
    // A folder's events about itself are reported through its parent's watch.
    if (nameView.empty()) continue;
    std::string path = ChildPath(it->second, nameView);
    if (!sink(path)) return ReadOutcome::kAbandoned;
    if (!(event.mask & IN_ISDIR)) continue;
    if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
      // Entries made before the new watch existed would never be reported otherwise.
      bool lost = false;
      if (!WatchSubtrees({path}, &sink, lost)) return ReadOutcome::kAbandoned;
      if (lost && !reportLost()) return ReadOutcome::kAbandoned;
    } else if (event.mask & IN_MOVED_FROM) {
      // Its watches now follow a folder elsewhere; if it moved within the tree, the
      // matching IN_MOVED_TO watches it again under its new name.
      ForgetSubtree(path);
    }
  }
  return ReadOutcome::kContinue;
}

StopSignal::~StopSignal() { Close(); }

bool StopSignal::Open() {
  Close();
  fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd_ >= 0;
}

void StopSignal::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void StopSignal::Signal() {
  if (fd_ < 0) return;
  uint64_t one = 1;
  // Only fails when the counter is full, and then the signal is already readable.
  [[maybe_unused]] ssize_t ignored = write(fd_, &one, sizeof one);
}

bool StopSignal::IsSignalled() const {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

WaitOutcome WaitForChangesOrStop(const InotifyTree& tree, const StopSignal& stop) {
  pollfd fds[2] = {{stop.fd(), POLLIN, 0}, {tree.fd(), POLLIN, 0}};
  for (;;) {
    int n = poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return WaitOutcome::kFailed;
    if (fds[0].revents & POLLIN) return WaitOutcome::kStopped;
    if (fds[0].revents & (POLLERR | POLLNVAL)) return WaitOutcome::kFailed;
    if (fds[1].revents & POLLIN) return WaitOutcome::kChanges;
    if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) return WaitOutcome::kFailed;
  }
}

}  // namespace drelk::platform
