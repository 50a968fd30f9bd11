/*
 * Turns the root .gitignore into an ordered rule list and tests keys against it. Parse strips the
 * markers of each line into flags and keeps the rest as the pattern. IsIgnored goes through the
 * rules in file order, so a later match overrides an earlier one.
 */
#include "code/IgnoreRules.h"

#include "code/IndexStorage.h"
#include "code/WorkspaceIndex.h"

namespace drelk {

IgnoreRules IgnoreRules::Load(const std::filesystem::path& root) {
  std::string content;
  if (!ReadFileLimited(root / ".gitignore", kFileLimit, content)) return {};
  return Parse(content);
}

IgnoreRules IgnoreRules::Parse(std::string_view content) {
  IgnoreRules result;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // No escapes and no trimming: a byte-order mark or a trailing space is part of the rule.
    if (line.empty() || line.front() == '#') continue;
    IgnoreRule rule;
    if (line.front() == '!') {
      rule.negated = true;
      line.remove_prefix(1);
    }
    if (!line.empty() && line.front() == '/') {
      rule.anchored = true;
      line.remove_prefix(1);
    }
    if (!line.empty() && line.back() == '/') line.remove_suffix(1);
    // The outer slashes are already gone, so this finds inner ones: "build/" stays unanchored,
    // "src/gen" becomes anchored.
    if (line.find('/') != std::string_view::npos) rule.anchored = true;
    if (line.empty()) continue;
    rule.pattern = std::string(line);
    result.rules_.push_back(std::move(rule));
  }
  return result;
}

bool IgnoreRules::IsIgnored(std::string_view key) const {
  bool ignored = false;
  for (const IgnoreRule& rule : rules_) {
    bool matched = false;
    size_t begin = 0;
    // For "a/b/c.h" an unanchored rule is tried on "a", "b" and "c.h", an anchored one on "a",
    // "a/b" and "a/b/c.h"; a rule matching a folder thus covers everything below it.
    while (!matched && begin <= key.size()) {
      size_t slash = key.find('/', begin);
      if (slash == std::string_view::npos) slash = key.size();
      // Unanchored rules see one component at a time, anchored ones every leading part.
      const std::string_view window =
          rule.anchored ? key.substr(0, slash) : key.substr(begin, slash - begin);
      matched = MatchWildcard(rule.pattern, window);
      begin = slash + 1;
    }
    if (matched) ignored = !rule.negated;
  }
  return ignored;
}

}  // namespace drelk
