#include "services/git/GitRepositoryCache.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include <git2.h>
#include <git2/sys/errors.h>

#include "services/git/GitCommandRunner.h"

namespace drelk {
namespace {

constexpr std::size_t kKeptRepositories = 4;

struct Stamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified {};

  bool operator==(const Stamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
  }
};

Stamp StampOf(const std::string& path) {
  Stamp stamp;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return stamp;
  stamp.device = info.st_dev;
  stamp.inode = info.st_ino;
  stamp.size = info.st_size;
  stamp.modified = info.st_mtim;
  return stamp;
}

struct Entry {
  std::string gitFolder;
  Stamp folder;
  std::vector<Stamp> config;
  git_repository* main = nullptr;
  std::vector<git_repository*> peers;

  ~Entry() {
    for (git_repository* peer : peers) git_repository_free(peer);
    git_repository_free(main);
  }
};

// Most recently used first. Never destroyed: libgit2's exit handler, registered before the
// first entry exists, frees the entries and must find the list still there.
std::vector<std::unique_ptr<Entry>>& Entries() {
  static auto* entries = new std::vector<std::unique_ptr<Entry>>();
  return *entries;
}

// The configuration files the repository read: its own, the user's and the XDG one.
std::vector<Stamp> ConfigStamps(git_repository* repository) {
  std::vector<Stamp> stamps{StampOf((std::filesystem::path(git_repository_commondir(repository)) / "config").string())};
  for (auto find : {git_config_find_global, git_config_find_xdg}) {
    git_buf path = GIT_BUF_INIT;
    if (find(&path) == 0 && path.ptr) {
      stamps.push_back(StampOf(std::string(path.ptr, path.size)));
    } else {
      git_error_clear();
      stamps.push_back(Stamp{});
    }
    git_buf_dispose(&path);
  }
  return stamps;
}

}  // namespace

WorkingRepository OpenCachedWorkingRepository(const std::string& workingDirectory) {
  ThrowIfGitCancelled();
  const std::string absolute = std::filesystem::absolute(std::filesystem::path(workingDirectory)).string();
  git_buf found = GIT_BUF_INIT;
  const int rc = git_repository_discover(&found, absolute.c_str(), 0, nullptr);
  const std::string gitFolder = rc == 0 && found.ptr ? std::string(found.ptr, found.size) : std::string();
  git_buf_dispose(&found);
  if (rc == GIT_ENOTFOUND) {
    git_error_clear();
    throw MissingRepository();
  }
  CheckGit(rc);

  // A kept repository whose git folder was removed or made anew (the folder by identity only:
  // every index or ref write changes its time), or whose configuration changed, is let go.
  auto& entries = Entries();
  std::erase_if(entries, [](const auto& e) {
    const Stamp folder = StampOf(e->gitFolder);
    return folder.device != e->folder.device || folder.inode != e->folder.inode || e->config != ConfigStamps(e->main);
  });
  auto at = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e->gitFolder == gitFolder; });
  if (at == entries.end()) {
    WorkingRepository opened = OpenWorkingRepository(workingDirectory);
    auto entry = std::make_unique<Entry>();
    entry->gitFolder = gitFolder;
    entry->main = opened.repository.release();
    entry->folder = StampOf(gitFolder);
    entry->config = ConfigStamps(entry->main);
    entries.insert(entries.begin(), std::move(entry));
    if (entries.size() > kKeptRepositories) entries.pop_back();
  } else {
    std::rotate(entries.begin(), at, at + 1);
  }
  WorkingRepository lent;
  lent.repository = GitRepositoryHandle(entries.front()->main, GitRepositoryDeleter{false});
  DescribeWorkingRepository(lent, workingDirectory);
  return lent;
}

std::vector<git_repository*> CachedRepositoryPeers(const WorkingRepository& repository, std::size_t count) {
  auto& entries = Entries();
  auto at = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e->main == repository.get(); });
  if (at == entries.end()) return {};
  Entry& entry = **at;
  while (entry.peers.size() < count) {
    git_repository* peer = nullptr;
    CheckGit(git_repository_open_ext(&peer, git_repository_workdir(entry.main), GIT_REPOSITORY_OPEN_NO_SEARCH,
                                     nullptr));
    entry.peers.push_back(peer);
  }
  return {entry.peers.begin(), entry.peers.begin() + static_cast<std::ptrdiff_t>(count)};
}

void ReleaseCachedRepositories() { Entries().clear(); }

}  // namespace drelk
