/*
 * Collects include directories from settings entries, environment variables and installed
 * toolchains, and hands each candidate to AddIncludeDirectory. The three Add functions at the end
 * are the entry points; they share one IncludeSearch and one `seen` set, which the caller passes
 * through all of them. Folder names are turned into number lists so that the newest installed
 * version can be picked. What was found or missed is left in the search as toolchain notes and
 * issue codes instead of being thrown.
 */
#include "code/ToolchainIncludes.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <mutex>
#include <sys/stat.h>

#include "code/CompileCommands.h"
#include "platform/Utf8.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;

// The first four limits bound one settings list and the expansion of each entry; the last three
// bound how much of the file system a search reads.
constexpr size_t kExtraDirectoryLimit = 256;
constexpr size_t kExtraDirectoryBytes = 4096;
constexpr size_t kVariableNameBytes = 256;
constexpr size_t kExpandedBytes = 32768;
constexpr size_t kSubfolderLimit = 128;
constexpr uint64_t kSearchBudget = 4096;
constexpr size_t kSdkCandidateLimit = 128;

// Guards g_sysroot, which SetToolchainSysrootForTesting may replace while another thread reads it.
std::mutex g_sysroot_mutex;
fs::path g_sysroot = "/";

// Returns a copy, so the caller's path stays unchanged when the sysroot is replaced after the lock
// is released.
fs::path Sysroot() {
  std::lock_guard lock(g_sysroot_mutex);
  return g_sysroot;
}

// stat follows links, so a link to a folder counts as a folder. A path that is missing or cannot
// be examined gives false.
bool IsFolder(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat looks at the link itself, which is why this can be true together with IsFolder for the
// same path.
bool IsLink(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The cast matters: isalnum is undefined for negative values, which a plain char holding a UTF-8
// byte can have.
bool IsNameByte(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// Names a workspace settings file may expand: folder-like variables and the home folder.
bool IsFolderVariable(std::string_view name) {
  if (name == "HOME") return true;
  for (std::string_view suffix : {"_DIR", "_ROOT", "_PATH", "_PREFIX"}) {
    // The strict size test refuses a bare suffix: "QT_DIR" passes, "_DIR" does not.
    if (name.size() > suffix.size() && name.ends_with(suffix)) return true;
  }
  return false;
}

// Compares number by number, so {9, 4} is below {12}, where comparing the text would put "9.4"
// last. When one list begins the other, the shorter is less: {12} is below {12, 2}.
bool VersionLess(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

void SplitInto(IncludeSearch& search, std::set<std::string>& seen, const fs::path& root, const std::string& value,
               char separator) {
  size_t start = 0;
  // With <= the piece after the last separator is passed on even when empty: "a:b:" yields "a",
  // "b" and "", and an empty value yields one empty piece.
  while (start <= value.size()) {
    size_t end = value.find(separator, start);
    if (end == std::string::npos) end = value.size();
    AddIncludeDirectory(search.directories, seen, root, std::string_view(value).substr(start, end - start));
    start = end + 1;
  }
}

// Entries of `folder` (not links) that are folders and pass `accept`, in listing order.
std::vector<std::string> FolderNames(const fs::path& folder, size_t limit, bool (*accept)(std::string_view)) {
  std::vector<std::string> names;
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return names;
  // The limit counts accepted names, not entries read, so files and refused names do not use it
  // up.
  while (names.size() < limit) {
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) break;
    const std::string_view name(entry->d_name);
    if (name == "." || name == ".." || !accept(name)) continue;
    if (IsFolder(folder / entry->d_name)) names.emplace_back(name);
  }
  ::closedir(listing);
  return names;
}

// The GCC layout below the sysroot: the newest C++ library version with its target and
// compiler folders, then the system folders.
void AddGccIncludeDirectories(IncludeSearch& search, std::set<std::string>& seen, const fs::path& root) {
  const fs::path sysroot = Sysroot();
  const fs::path library = sysroot / "usr/include/c++";
  std::string newest;
  std::vector<uint32_t> newest_version;
  // Only names starting with a digit are taken as versions, which leaves out other folders kept
  // beside them.
  for (const std::string& name : FolderNames(library, kSdkCandidateLimit, [](std::string_view n) {
         return !n.empty() && std::isdigit(static_cast<unsigned char>(n.front())) != 0;
       })) {
    const std::vector<uint32_t> version = ParseVersionNumbers(name);
    // Strictly less, so of two names with equal versions the one listed first stays.
    if (newest.empty() || VersionLess(newest_version, version)) {
      newest = name;
      newest_version = version;
    }
  }
  std::vector<fs::path> candidates;
  if (!newest.empty()) {
    // These four paths all depend on the chosen version, so they are tried only when one was
    // found; the system folders below are tried either way.
    candidates = {library / newest, library / newest / "backward", sysroot / "usr/include/x86_64-linux-gnu/c++" / newest,
                  sysroot / "usr/lib/gcc/x86_64-linux-gnu" / newest / "include"};
  }
  for (const char* system : {"usr/local/include", "usr/include/x86_64-linux-gnu", "usr/include"}) {
    candidates.push_back(sysroot / system);
  }
  bool found = false;
  for (const fs::path& candidate : candidates) {
    // Not every installation has all of these folders, so the missing ones are dropped here
    // without a note.
    if (!IsFolder(candidate)) continue;
    found = true;
    AddIncludeDirectory(search.directories, seen, root, candidate.lexically_normal().string());
  }
  if (!newest.empty()) search.toolchain_notes.push_back((library / newest).lexically_normal().string());
  // Reported only when none of the candidates exists; a missing C++ library alone gives no note.
  if (!found) search.toolchain_notes.push_back("SDK not found: " + (sysroot / "usr/include").lexically_normal().string());
}

// Does not use the sysroot: the SDK is looked for only where the environment variables point.
void AddWindowsSdkDirectories(IncludeSearch& search, std::set<std::string>& seen, const fs::path& root) {
  std::vector<fs::path> roots;
  // A set WindowsSdkDir replaces the guesses below instead of adding to them.
  if (const std::string sdk = GetEnvironmentPath("WindowsSdkDir"); !sdk.empty()) {
    roots.emplace_back(sdk);
  } else {
    for (const char* variable : {"ProgramFiles(x86)", "ProgramFiles"}) {
      if (const std::string value = GetEnvironmentPath(variable); !value.empty()) {
        roots.push_back(fs::path(value) / "Windows Kits/10");
      }
    }
  }
  const std::string preferred = GetEnvironmentPath("WindowsSDKVersion");
  for (const fs::path& sdk : roots) {
    const fs::path include = (sdk / "Include").lexically_normal();
    const std::vector<std::string> names = FolderNames(include, kSdkCandidateLimit, [](std::string_view n) {
      return n.size() >= 3 && n.starts_with("10.");
    });
    fs::path chosen;
    // The version named by the environment wins even over a newer one, but only if its folder
    // exists; otherwise the newest listed is used.
    if (!preferred.empty() && IsFolder(include / preferred)) {
      chosen = include / preferred;
    } else if (!names.empty()) {
      {
        size_t best = 0;
        for (size_t i = 1; i < names.size(); ++i) {
          // "10.0.19041.0" loses to "10.0.22621.0" at the third number, 19041 against 22621.
          if (VersionLess(ParseVersionNumbers(names[best]), ParseVersionNumbers(names[i]))) best = i;
        }
        chosen = include / names[best];
      }
    }
    if (chosen.empty()) {
      search.toolchain_notes.push_back("SDK not found: " + include.string());
      // Each root is handled on its own, so a program folder without an SDK leaves a note and the
      // next one is still searched.
      continue;
    }
    search.toolchain_notes.push_back(chosen.string());
    for (const char* part : {"um", "shared", "ucrt", "winrt", "cppwinrt"}) {
      AddIncludeDirectory(search.directories, seen, root, (chosen / part).string());
    }
  }
}

void AddVisualStudioDirectory(IncludeSearch& search, std::set<std::string>& seen, const fs::path& root) {
  std::vector<fs::path> installs;
  for (const char* variable : {"ProgramFiles", "ProgramFiles(x86)"}) {
    if (const std::string value = GetEnvironmentPath(variable); !value.empty()) {
      installs.push_back(fs::path(value) / "Microsoft Visual Studio");
    }
  }
  // Without program folders there is nothing to search, and nothing worth a note.
  if (installs.empty()) return;
  // One budget for all the nested listings below, so both program folders together examine at most
  // kSearchBudget entries. When it runs out, the best toolset found so far is used.
  uint64_t budget = 0;
  fs::path best;
  std::vector<uint32_t> best_version;
  for (const fs::path& install : installs) {
    for (const fs::path& year : ListSubdirectories(budget, install)) {
      for (const fs::path& edition : ListSubdirectories(budget, year)) {
        for (const fs::path& toolset : ListSubdirectories(budget, edition / "VC/Tools/MSVC")) {
          if (!IsFolder(toolset / "include")) continue;
          // The version is read from the toolset folder, not from `best`: ParseVersionNumbers
          // looks at the last path element, which for `best` is "include" and would give {0}.
          const std::vector<uint32_t> version = ParseVersionNumbers(toolset.string());
          if (best.empty() || VersionLess(best_version, version)) {
            best = toolset / "include";
            best_version = version;
          }
        }
      }
    }
  }
  if (best.empty()) {
    search.toolchain_notes.push_back("MSVC include directory not found in standard Visual Studio installations");
    return;
  }
  const std::string text = best.lexically_normal().string();
  AddIncludeDirectory(search.directories, seen, root, text);
  search.toolchain_notes.push_back(text);
}

}  // namespace

// Unset, empty and invalid values all come back as "", so callers need a single empty test. The
// result is a copy and does not depend on the environment staying unchanged.
std::string GetEnvironmentPath(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr || !platform::IsValidUtf8(value)) return {};
  return value;
}

// Copies plain characters and replaces references in one pass from left to right. There is no
// escape: a lone "$", "${}", "%%" or an unclosed "%" makes the whole entry invalid.
std::optional<std::string> ExpandExtraIncludeDirectory(std::string_view text, bool from_workspace) {
  if (text.empty() || text.size() > kExtraDirectoryBytes || text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    std::string_view name;
    if (c == '$' && i + 1 < text.size() && text[i + 1] == '{') {
      const size_t close = text.find('}', i + 2);
      if (close == std::string_view::npos) return std::nullopt;
      name = text.substr(i + 2, close - i - 2);
      i = close + 1;
    } else if (c == '$') {
      // Takes the longest run of name bytes: in "$QT_DIR/inc" the name is "QT_DIR" and copying
      // goes on at the slash.
      size_t end = i + 1;
      while (end < text.size() && IsNameByte(text[end])) ++end;
      name = text.substr(i + 1, end - i - 1);
      i = end;
    } else if (c == '%') {
      const size_t close = text.find('%', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      name = text.substr(i + 1, close - i - 1);
      i = close + 1;
    } else {
      out.push_back(c);
      ++i;
      if (out.size() > kExpandedBytes) return std::nullopt;
      continue;
    }
    if (name.empty() || name.size() > kVariableNameBytes) return std::nullopt;
    // Tested before the variable is read, so a refused name never brings its value into the
    // result.
    if (from_workspace && !IsFolderVariable(name)) return std::nullopt;
    const std::string value = GetEnvironmentPath(std::string(name));
    // An unset variable rejects the entry, since dropping the reference would turn
    // "$QT_DIR/include" into the unrelated "/include".
    if (value.empty()) return std::nullopt;
    // The value is appended as it is and not scanned again, so a "$" or "%" inside it stays
    // literal and cannot name a further variable.
    out += value;
    if (out.size() > kExpandedBytes) return std::nullopt;
  }
  return out;
}

std::vector<fs::path> ListSubdirectories(uint64_t& budget, const fs::path& folder) {
  std::vector<fs::path> result;
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return result;
  for (;;) {
    if (result.size() >= kSubfolderLimit) break;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) break;
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    // Files and links are charged too, since reading them is the cost being bounded. A spent
    // budget makes later calls stop at their first entry other than "." and "..".
    if (budget++ >= kSearchBudget) break;
    const fs::path path = folder / entry->d_name;
    // IsFolder alone would accept a link to a folder, so links are ruled out separately.
    if (IsFolder(path) && !IsLink(path)) result.push_back(path);
  }
  ::closedir(listing);
  return result;
}

// Splits the last path element at its dots: "/x/14.38.33130" gives {14, 38, 33130}, and "1..2"
// gives {1, 0, 2}. An empty element, as after a trailing slash, gives an empty list.
std::vector<uint32_t> ParseVersionNumbers(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::vector<uint32_t> version;
  size_t start = 0;
  while (start < name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string_view::npos) dot = name.size();
    const std::string piece(name.substr(start, dot - start));
    // strtoull sets errno on overflow but does not clear it on success, so an older ERANGE would
    // otherwise turn a good number into 0.
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(piece.c_str(), &end, 10);
    // strtoull accepts a minus sign and wraps the result into the unsigned range, so the range
    // test alone does not catch every negative number. A hyphen after the digits counts as well.
    const bool negative = piece.find('-') != std::string::npos && end != piece.c_str();
    version.push_back(end == piece.c_str() || errno == ERANGE || negative || value > UINT32_MAX
                          ? 0
                          : static_cast<uint32_t>(value));
    start = dot + 1;
  }
  return version;
}

void AddExtraIncludeDirectories(IncludeSearch& search, std::set<std::string>& seen, const fs::path& root,
                                const std::vector<std::string>& entries, bool from_workspace) {
  // Too many entries add this code once, and the first 256 are still used.
  if (entries.size() > kExtraDirectoryLimit) search.issue_codes.push_back("extra_include_directory_limit");
  const size_t count = std::min(entries.size(), kExtraDirectoryLimit);
  for (size_t i = 0; i < count; ++i) {
    const std::optional<std::string> expanded = ExpandExtraIncludeDirectory(entries[i], from_workspace);
    if (!expanded) {
      // Added once for each failing entry, and the remaining entries are still processed.
      search.issue_codes.push_back("invalid_or_unset_extra_include_directory");
      continue;
    }
    AddIncludeDirectory(search.directories, seen, root, *expanded);
  }
}

void AddEnvironmentIncludeDirectories(IncludeSearch& search, std::set<std::string>& seen, const fs::path& root) {
  // INCLUDE separates its folders with semicolons, the variables below with colons.
  SplitInto(search, seen, root, GetEnvironmentPath("INCLUDE"), ';');
  for (const char* variable : {"CPATH", "C_INCLUDE_PATH", "CPLUS_INCLUDE_PATH"}) {
    SplitInto(search, seen, root, GetEnvironmentPath(variable), ':');
  }
  if (const std::string tools = GetEnvironmentPath("VCToolsInstallDir"); !tools.empty()) {
    AddIncludeDirectory(search.directories, seen, root, (fs::path(tools) / "include").string());
  }
}

void AddToolchainIncludeDirectories(IncludeSearch& search, std::set<std::string>& seen, const fs::path& root) {
  AddGccIncludeDirectories(search, seen, root);
  AddWindowsSdkDirectories(search, seen, root);
  // A set VCToolsInstallDir was already used by AddEnvironmentIncludeDirectories, so the search
  // for an installed toolset runs only without it.
  if (GetEnvironmentPath("VCToolsInstallDir").empty()) AddVisualStudioDirectory(search, seen, root);
}

void SetToolchainSysrootForTesting(fs::path sysroot) {
  std::lock_guard lock(g_sysroot_mutex);
  // An empty path restores "/". Only the GCC layout is looked up below this folder, and a search
  // already running keeps the copy it took.
  g_sysroot = sysroot.empty() ? fs::path("/") : std::move(sysroot);
}

}  // namespace drelk
