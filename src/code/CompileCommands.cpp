/*
 * Builds the ordered folder list used to look up includes. LoadCompileCommands reads two JSON
 * files first, then lets the extra, environment and toolchain steps append to the same
 * IncludeSearch. Each entry's command becomes a list of words, IncludeFolderTexts picks the folder
 * texts out of it, and AddIncludeDirectory resolves them against the entry's own directory. One
 * set of normalised paths is shared by the whole run, so a folder named again keeps its first
 * place.
 */
#include "code/CompileCommands.h"

#include <array>
#include <cctype>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "code/IndexStorage.h"
#include "code/PathForms.h"
#include "code/ToolchainIncludes.h"
#include "platform/Utf8.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;

// The cast matters because std::isspace is undefined for negative values, which a plain char above
// 127 can have.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

bool EqualIgnoringAsciiCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Device and inode together identify a folder. If stat fails for either path the answer is false,
// so two missing folders do not count as the same.
bool SameFolderOnDisk(const fs::path& a, const fs::path& b) {
  struct stat x{};
  struct stat y{};
  return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// Looks at the last path component alone, with its case as written: "/opt/bin/clang-cl" matches,
// "CL.exe" does not.
bool TakesSlashOptions(const std::string& compiler) {
  const std::string name = fs::path(compiler).filename().string();
  return name == "cl" || name == "cl.exe" || name == "clang-cl" || name == "clang-cl.exe";
}

void ReadCompileCommandsFile(const fs::path& root, const fs::path& file, IncludeSearch& search,
                             std::set<std::string>& seen) {
  std::string bytes;
  if (!ReadFileLimited(file, kCompileCommandsFileLimit, bytes)) return;
  // With exceptions switched off, malformed JSON comes back as a discarded value, which the next
  // line rejects.
  const nlohmann::json document = nlohmann::json::parse(bytes, nullptr, false);
  if (document.is_discarded() || !document.is_array() || document.size() > kCompileCommandsEntryLimit) return;
  for (const nlohmann::json& entry : document) {
    if (!entry.is_object()) continue;
    const auto directory = entry.find("directory");
    if (directory == entry.end() || !directory->is_string()) continue;
    const std::string& directory_text = directory->get_ref<const std::string&>();
    if (!platform::IsValidUtf8(directory_text)) continue;
    // An absolute directory replaces the root in this join; a relative one is taken below it.
    const fs::path folder = (root / directory_text).lexically_normal();
    const auto source = entry.find("file");
    if (source != entry.end() && source->is_string() &&
        search.compile_command_files.size() < kCompileCommandFilesLimit) {
      const fs::path path = (folder / source->get_ref<const std::string&>()).lexically_normal();
      const std::string relative = path.lexically_relative(root).string();
      if (!relative.empty() && platform::IsValidUtf8(relative) && IsSafeRelativePath(relative)) {
        search.compile_command_files.push_back(path);
      }
    }
    std::vector<std::string> words;
    const auto arguments = entry.find("arguments");
    const auto command = entry.find("command");
    // An arguments array wins over a command text even when it holds no strings.
    if (arguments != entry.end() && arguments->is_array()) {
      for (const nlohmann::json& word : *arguments) {
        if (word.is_string()) words.push_back(word.get<std::string>());
      }
    } else if (command != entry.end() && command->is_string()) {
      words = SplitCommandLine(command->get_ref<const std::string&>());
    }
    for (const std::string& text : IncludeFolderTexts(words)) AddIncludeDirectory(search.directories, seen, folder, text);
  }
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool has_next = i + 1 < text.size();
    if (c == '\\' && has_next && text[i + 1] == '"') {
      word.push_back('"');
      ++i;
    } else if (c == '\\' && has_next && quote == 0 && IsSpace(text[i + 1])) {
      word.push_back(text[i + 1]);
      ++i;
    } else if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        word.push_back(c);
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (IsSpace(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is cleared before the next word
      // starts.
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  // A quote left open makes the last word unreliable; it is dropped.
  if (!word.empty() && quote == 0) words.push_back(std::move(word));
  return words;
}

std::vector<std::string> IncludeFolderTexts(const std::vector<std::string>& words) {
  std::vector<std::string> folders;
  const bool slash_options = !words.empty() && TakesSlashOptions(words.front());
  const auto counts = [&](std::string_view option) { return option.front() != '/' || slash_options; };
  static constexpr std::array<std::string_view, 5> kWhole = {"-I", "/I", "-isystem", "-iquote", "/external:I"};
  static constexpr std::array<std::string_view, 5> kPrefixes = {"-isystem", "-iquote", "/external:I", "-I", "/I"};
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    bool whole = false;
    for (std::string_view option : kWhole) {
      if (word == option && counts(option)) whole = true;
    }
    if (whole) {
      // The following word is consumed whatever it looks like; an option at the very end names no
      // folder.
      if (i + 1 < words.size()) folders.push_back(words[++i]);
      continue;
    }
    for (std::string_view prefix : kPrefixes) {
      if (word.size() > prefix.size() && word.starts_with(prefix) && counts(prefix)) {
        folders.push_back(word.substr(prefix.size()));
        break;
      }
    }
  }
  return folders;
}

void AddIncludeDirectory(std::vector<fs::path>& result, std::set<std::string>& seen, const fs::path& base,
                         std::string_view text) {
  if (text.empty() || text.find('\0') != std::string_view::npos) return;
  if (!platform::IsValidUtf8(text)) return;
  // With base "/w/build", the text "../inc/" becomes "/w/inc/" here and "/w/inc" after the loop
  // below; an absolute text replaces the base.
  std::string normal = (base / fs::path(std::string(text))).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  const fs::path folder(normal);
  if (!folder.is_absolute() || result.size() >= kIncludeDirectoryLimit) return;
  // Comes after the limit test, so a folder refused by a full list is not recorded as seen.
  if (!seen.insert(normal).second) return;
  for (const fs::path& listed : result) {
    // The cheap text comparison goes first, so the disk is asked only about paths that differ in
    // letter case. On a case-sensitive disk "/w/Inc" and "/w/inc" are separate folders and both
    // stay.
    if (EqualIgnoringAsciiCase(listed.string(), normal) && SameFolderOnDisk(listed, folder)) return;
  }
  result.push_back(folder);
}

IncludeSearch LoadCompileCommands(const fs::path& root, const IncludeSettings& settings) {
  IncludeSearch search;
  std::set<std::string> seen;
  ReadCompileCommandsFile(root, root / "compile_commands.json", search, seen);
  ReadCompileCommandsFile(root, root / "build" / "compile_commands.json", search, seen);
  // The ends are running totals, not group sizes: 3 folders from the commands and 2 extra ones
  // give 3 and 5. With one environment folder after them, toolchain_start becomes 6.
  search.group_ends.push_back(search.directories.size());
  AddExtraIncludeDirectories(search, seen, root, settings.extra_directories, settings.extra_directories_from_workspace);
  search.group_ends.push_back(search.directories.size());
  if (!settings.automatic_discovery) {
    search.toolchain_start = search.directories.size();
    return search;
  }
  AddEnvironmentIncludeDirectories(search, seen, root);
  search.toolchain_start = search.directories.size();
  AddToolchainIncludeDirectories(search, seen, root);
  return search;
}

}  // namespace drelk
