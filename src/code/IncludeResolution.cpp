/*
 * Turns the text of an include into the key of an indexed file, decides which files on disk an
 * include may reach, and hashes what a file's includes lead to. Key look-ups read the snapshot
 * alone: both ResolveInclude overloads end in one routine, and IncludeResolutionMemo keeps its
 * answers per includer folder and text. IncludeTargetCheck and OpenWithoutLinks do touch the disk,
 * and go down one path component at a time so that a link on the way is noticed. The check keeps
 * its listings and answers for its whole life, so roots have to be added before the first path is
 * asked about.
 */
#include "code/IncludeResolution.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <unordered_set>

#include "code/ContentHash.h"
#include "code/PathForms.h"
#include "platform/Utf8.h"

namespace drelk {

namespace fs = std::filesystem;

namespace {

std::string TextForm(const fs::path& path) { return path.lexically_normal().generic_string(); }

// With 2 configured folders and a group end of 5, folders 0-1, 2-4 and those from 5 on are
// separate groups, so this is true for 2 and 5.
bool IsGroupStart(const IndexSnapshot& snapshot, std::size_t i) {
  if (i == snapshot.configured_include_directory_count) return true;
  return std::find(snapshot.include_group_ends.begin(), snapshot.include_group_ends.end(), i) !=
         snapshot.include_group_ends.end();
}

// The length of what parent_path() gives for the usual key, found without building a path:
// one separator before the last name, none at the key's start or end. npos for another key.
std::size_t PlainParentLength(const std::string& key) {
  const std::size_t slash = key.rfind('/');
  if (slash == std::string::npos) return 0;
  // "a/b.h" gives 1, the length of "a". "/b.h", "a/" and "a//b.h" fail this test and take the
  // slower route through fs::path in ParentText.
  if (slash > 0 && slash + 1 < key.size() && key[slash - 1] != '/') return slash;
  return std::string::npos;
}

}  // namespace

std::string ParentText(const std::string& key) {
  const std::size_t length = PlainParentLength(key);
  if (length != std::string::npos) return key.substr(0, length);
  return fs::path(key).parent_path().generic_string();
}

bool InToolchainGroup(const IndexSnapshot& snapshot, std::size_t folder) {
  // Without any recorded group end, the folders after the configured ones are treated like the
  // others, and two holders among them stay ambiguous.
  return folder >= snapshot.configured_include_directory_count && !snapshot.include_group_ends.empty();
}

std::string IncludeTextForm(const std::string& text) {
  if (!platform::IsValidUtf8(text)) return "";
  std::string out = text;
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

namespace {

std::string LastComponent(const std::string& key) {
  const std::size_t slash = key.rfind('/');
  return slash == std::string::npos ? key : key.substr(slash + 1);
}

// `names` null: every key is a candidate of the suffix search.
std::string Resolve(const IndexSnapshot& snapshot, const KeysByFileName* names, const std::string& includer,
                    const std::string& text, const CancelPredicate& cancel) {
  const std::string spelling = IncludeTextForm(text);
  if (spelling.empty()) return "";
  const auto& files = snapshot.files;
  // The includer's own folder comes first: "../x.h" written in "src/a.cpp" becomes "x.h". An
  // absolute spelling replaces the folder in this join and is looked up as it stands.
  const std::string a = TextForm(fs::path(ParentText(includer)) / spelling);
  if (files.count(a) != 0) return a;
  const std::string b = TextForm(fs::path(spelling));
  const bool clean = IsSafeRelativePath(b);
  if (clean && files.count(b) != 0) return b;

  std::vector<std::string> found;
  const auto& folders = snapshot.include_directories;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    // A later group is looked at only while the earlier ones have given nothing, so holders in
    // different groups never make an include ambiguous.
    if (!found.empty() && IsGroupStart(snapshot, i)) break;
    const std::string key = RelativePathKey(snapshot.root, TextForm(fs::path(folders[i]) / spelling));
    if (files.count(key) == 0) continue;
    // Within the toolchain's folders the latest holder replaces the one before, so at most one is
    // left there.
    if (InToolchainGroup(snapshot, i)) found.clear();
    // Two folders may lead to the same key; counted twice, it would look ambiguous below.
    if (std::find(found.begin(), found.end(), key) == found.end()) found.push_back(key);
  }
  if (found.empty() && snapshot.automatic_discovery) {
    if (!clean) return "";
    // The leading slash makes the match start at a whole component: "util.h" matches "lib/util.h"
    // but not "lib/myutil.h".
    const std::string suffix = "/" + b;
    std::string match;
    auto consider = [&](const std::string& key) {
      if (key.size() > suffix.size() && key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0) {
        // False stops the search: a second match makes the answer ambiguous, whatever the
        // remaining keys are.
        if (!match.empty()) return false;
        match = key;
      }
      return true;
    };
    if (names) {
      // A key ending in "/" + b ends in b's last component, so only those keys can match.
      const auto listed = names->find(LastComponent(b));
      if (listed == names->end()) return "";
      for (const std::string& key : listed->second) {
        if (cancel && cancel()) return "";
        // The name index may have been built earlier, so a key counts only if the snapshot still
        // has it.
        if (files.count(key) != 0 && !consider(key)) return "";
      }
      return match;
    }
    for (const auto& [key, record] : files) {
      if (cancel && cancel()) return "";
      if (!consider(key)) return "";
    }
    return match;
  }
  return found.size() == 1 ? found.front() : "";
}

}  // namespace

KeysByFileName IndexKeysByFileName(const IndexSnapshot& snapshot) {
  KeysByFileName names;
  for (const auto& [key, record] : snapshot.files) names[LastComponent(key)].push_back(key);
  return names;
}

std::string ResolveInclude(const IndexSnapshot& snapshot, const std::string& includer, const std::string& text,
                           const CancelPredicate& cancel) {
  return Resolve(snapshot, nullptr, includer, text, cancel);
}

std::string ResolveInclude(const IndexSnapshot& snapshot, const KeysByFileName& names, const std::string& includer,
                           const std::string& text, const CancelPredicate& cancel) {
  return Resolve(snapshot, &names, includer, text, cancel);
}

void SpellIncludeSlot(std::string& slot, const std::string& includer, const std::string& text) {
  const std::size_t length = PlainParentLength(includer);
  if (length != std::string::npos) slot.assign(includer, 0, length);
  else slot = ParentText(includer);
  // Without a separator, folder "a" with text "bc.h" and folder "ab" with text "c.h" would share
  // one slot.
  slot += '\0';
  slot += text;
}

std::string IncludeResolutionMemo::Resolve(const std::string& includer, const std::string& text) {
  SpellIncludeSlot(slot_, includer, text);
  const auto known = results_.find(slot_);
  if (known != results_.end()) return known->second;
  if (known_) {
    // Only the results of the shared memo are read. Calling its Resolve would write to its buffer
    // and map, which other threads may be reading.
    const auto shared = known_->results_.find(slot_);
    if (shared != known_->results_.end()) return shared->second;
  }
  // The memo lives while records are replaced, not while keys come and go; should the count
  // of keys change all the same, the index by file name is made again.
  if (!names_ || names_count_ != snapshot_.files.size()) {
    names_ = IndexKeysByFileName(snapshot_);
    names_count_ = snapshot_.files.size();
  }
  std::string result = ResolveInclude(snapshot_, *names_, includer, text, cancel_);
  results_.emplace(slot_, result);
  return result;
}

void IncludeTargetCheck::AddRoot(const fs::path& folder) {
  if (folder.empty()) return;
  AddAllowedRoot(roots_, folder);
}

// Each folder is read once. One that cannot be opened is kept as an empty listing, so everything
// below it is refused. The returned reference survives later insertions, as an unordered_map does
// not move its elements.
const IncludeTargetCheck::Listing& IncludeTargetCheck::ListingOf(const std::string& folder) {
  const auto known = listings_.find(folder);
  if (known != listings_.end()) return known->second;
  Listing listing;
  // Folders below a root are entered only after their entry showed a folder, not a link; the
  // root itself may be reached through a link the user chose.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    // From here on the stream owns the descriptor and closedir releases it; only when fdopendir
    // fails is it closed by hand.
    if (DIR* dir = ::fdopendir(fd)) {
      while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // The entry itself is examined, not what it points to; otherwise a link would be listed as
        // the file or folder behind it.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        EntryKind kind = EntryKind::kOther;
        if (S_ISLNK(st.st_mode)) kind = EntryKind::kLink;
        else if (S_ISDIR(st.st_mode)) kind = EntryKind::kDirectory;
        else if (S_ISREG(st.st_mode)) kind = EntryKind::kFile;
        listing.emplace(name, kind);
      }
      ::closedir(dir);
    } else {
      ::close(fd);
    }
  }
  return listings_.emplace(folder, std::move(listing)).first->second;
}

bool IncludeTargetCheck::IsAllowed(const std::string& path) {
  const auto known = answers_.find(path);
  if (known != answers_.end()) return known->second;
  bool allowed = false;
  if (platform::IsValidUtf8(path)) {
    const std::string full = TextForm(root_ / path);
    for (const AllowedRoot& root : roots_) {
      // The size test also drops a path equal to the root itself, which leaves no name to look up.
      if (root.prefix.size() >= full.size() || full.compare(0, root.prefix.size(), root.prefix) != 0) continue;
      const std::string rest = full.substr(root.prefix.size());
      if (!IsSafeRelativePath(rest)) continue;
      std::string folder = root.prefix;
      bool ok = true;
      std::size_t start = 0;
      while (ok) {
        const std::size_t slash = rest.find('/', start);
        const std::string part = rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        const Listing& listing = ListingOf(folder);
        const auto entry = listing.find(part);
        if (entry == listing.end() || entry->second == EntryKind::kLink) {
          ok = false;
        } else if (slash == std::string::npos) {
          ok = entry->second == EntryKind::kFile;
          break;
        } else {
          // A plain file in the middle of a path needs no test here: it cannot be opened as a
          // folder, so its listing is empty and the next part is not found.
          folder += part + "/";
          start = slash + 1;
        }
      }
      if (ok) {
        allowed = true;
        break;
      }
    }
  }
  // Refusals are remembered too, so a file created after it was asked about stays refused by this
  // object.
  answers_.emplace(path, allowed);
  return allowed;
}

// Each component is opened relative to the descriptor of the folder before it, so renaming a
// parent meanwhile cannot redirect the walk. The caller owns the returned descriptor and must
// close it.
int OpenWithoutLinks(const std::string& base, const std::string& relative) {
  if (relative.empty()) return -1;
  const bool absolute = relative.front() == '/';
  const std::string& path = relative;
  int folder = ::open(absolute ? "/" : base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return -1;
  std::size_t start = absolute ? 1 : 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    const bool last = slash == std::string::npos;
    // Empty parts are refused as well, so "a//b.h" and "a/" fail instead of being normalised.
    if (part.empty() || part == "." || part == "..") {
      ::close(folder);
      return -1;
    }
    // O_NONBLOCK matters for a FIFO: opening one for reading would otherwise wait for a writer
    // before the fstat below could turn it down.
    const int flags = last ? (O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)
                           : (O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int next = ::openat(folder, part.c_str(), flags);
    ::close(folder);
    if (next < 0) return -1;
    if (last) {
      struct stat st {};
      if (::fstat(next, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(next);
        return -1;
      }
      return next;
    }
    folder = next;
    start = slash + 1;
  }
}

std::string NamespaceContextFingerprint(const IndexSnapshot& snapshot, const std::string& key,
                                        const std::vector<std::string>& includes, IncludeResolutionMemo& memo,
                                        const CancelPredicate& cancel) {
  constexpr std::size_t kMaxVisited = 10000;
  constexpr std::size_t kMaxQueue = 65536;
  // The file itself counts as visited, so an include cycle leading back to it does not put its own
  // hash into the result.
  std::unordered_set<std::string> visited{key};
  std::vector<std::string> queue;
  for (const std::string& text : includes) {
    std::string resolved = memo.Resolve(key, text);
    if (!resolved.empty()) queue.push_back(std::move(resolved));
  }
  nlohmann::json pairs = nlohmann::json::array();
  for (std::size_t i = 0; i < queue.size() && visited.size() <= kMaxVisited; ++i) {
    if (cancel && cancel()) return "";
    // A copy, because the push_back below may reallocate the queue while this key is still in use.
    const std::string current = queue[i];
    // The same key can be queued several times before its first visit; only that visit adds a
    // pair.
    if (!visited.insert(current).second) continue;
    const auto found = snapshot.files.find(current);
    if (found == snapshot.files.end()) throw std::out_of_range("invalid map<K, T> key");
    // Pairs are added in the order of the visits, so reordering includes can change the
    // fingerprint even when the same files are reached.
    pairs.push_back(nlohmann::json::array({current, found->second->hash}));
    for (const std::string& text : found->second->includes) {
      std::string resolved = memo.Resolve(current, text);
      if (!resolved.empty() && visited.count(resolved) == 0 && queue.size() < kMaxQueue) {
        queue.push_back(std::move(resolved));
      }
    }
  }
  return ContentHashHex(pairs.dump());
}

}  // namespace drelk
