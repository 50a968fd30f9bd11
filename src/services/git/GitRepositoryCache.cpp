#include "services/git/GitRepositoryCache.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>

#include <git2.h>
#include <git2/sys/errors.h>

#include "services/git/GitHandles.h"
#include "services/git/GitLooseObjects.h"
#include "services/git/GitRequestChecks.h"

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
  // The files the repository's configuration was read from, or would be on a change: its own,
  // the work tree's, every included file (found or not) and HEAD when an include depends on
  // the branch. The system, XDG and user files are looked up anew each time.
  std::vector<std::string> configFiles;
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

namespace fs = std::filesystem;

// An include's file as the configuration reader finds it: "~/" from the home folder, a
// relative path from the including file's folder.
std::string IncludedFile(const std::string& value, const char* includingFile) {
  if (value.rfind("~/", 0) == 0) {
    const char* home = std::getenv("HOME");
    return (fs::path(home ? home : "") / value.substr(2)).string();
  }
  const fs::path path(value);
  if (path.is_absolute() || !includingFile) return path.string();
  return (fs::path(includingFile).parent_path() / path).string();
}

struct ConfigFileList {
  git_repository* repository;
  std::vector<std::string> files;
};

int CollectConfigFile(const git_config_entry* entry, void* payload) {
  try {
    auto& list = *static_cast<ConfigFileList*>(payload);
    if (entry->origin_path && entry->backend_type && std::string_view(entry->backend_type) == "file")
      list.files.emplace_back(entry->origin_path);
    const std::string_view name = entry->name ? entry->name : "";
    const bool conditional = name.rfind("includeif.", 0) == 0 && name.ends_with(".path");
    if (entry->value && (name == "include.path" || conditional))
      list.files.push_back(IncludedFile(entry->value, entry->origin_path));
    if (name.rfind("includeif.onbranch:", 0) == 0)
      list.files.push_back((fs::path(git_repository_path(list.repository)) / "HEAD").string());
    return 0;
  } catch (...) {
    return GIT_EUSER;
  }
}

std::vector<std::string> ConfigFiles(git_repository* repository) {
  ConfigFileList list{repository, {}};
  const fs::path common(git_repository_commondir(repository));
  list.files = {(common / "config").string(), (common / "config.worktree").string(),
                (fs::path(git_repository_path(repository)) / "config.worktree").string()};
  git_config* raw = nullptr;
  CheckGit(git_repository_config_snapshot(&raw, repository));
  GitConfigPtr config(raw);
  CheckGit(git_config_foreach(config.get(), CollectConfigFile, &list));
  std::sort(list.files.begin(), list.files.end());
  list.files.erase(std::unique(list.files.begin(), list.files.end()), list.files.end());
  return list.files;
}

// The configuration files the repository reads, looked up at every level, then its own list.
std::vector<Stamp> ConfigStamps(const std::vector<std::string>& files) {
  std::vector<Stamp> stamps;
  for (auto find : {git_config_find_system, git_config_find_xdg, git_config_find_global, git_config_find_programdata}) {
    git_buf path = GIT_BUF_INIT;
    if (find(&path) == 0 && path.ptr) {
      stamps.push_back(StampOf(std::string(path.ptr, path.size)));
    } else {
      git_error_clear();
      stamps.push_back(Stamp{});
    }
    git_buf_dispose(&path);
  }
  for (const auto& file : files) stamps.push_back(StampOf(file));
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
    return folder.device != e->folder.device || folder.inode != e->folder.inode ||
           e->config != ConfigStamps(e->configFiles);
  });
  auto at = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e->gitFolder == gitFolder; });
  if (at == entries.end()) {
    WorkingRepository opened = OpenWorkingRepository(workingDirectory);
    auto entry = std::make_unique<Entry>();
    entry->gitFolder = gitFolder;
    entry->main = opened.repository.release();
    entry->folder = StampOf(gitFolder);
    entry->configFiles = ConfigFiles(entry->main);
    entry->config = ConfigStamps(entry->configFiles);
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
    git_repository* raw = nullptr;
    CheckGit(git_repository_open_ext(&raw, git_repository_workdir(entry.main), GIT_REPOSITORY_OPEN_NO_SEARCH,
                                     nullptr));
    GitRepositoryHandle peer(raw);
    // Kept only with its bounded reader: a peer that failed to get one is not lent later.
    GuardLooseObjectReads(peer.get());
    entry.peers.push_back(peer.release());
  }
  return {entry.peers.begin(), entry.peers.begin() + static_cast<std::ptrdiff_t>(count)};
}

void ReleaseCachedRepositories() { Entries().clear(); }

}  // namespace drelk
