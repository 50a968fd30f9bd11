#pragma once
// The root ".gitignore" in the small dialect the index applies: one rule a line, '!' to keep,
// a leading or inner '/' to match leading parts of the key instead of single components,
// '*' and '?' as the only wildcards, and the last matching rule decides.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace drelk {

struct IgnoreRule {
  std::string pattern;  // bytes as written, never empty
  bool negated = false;
  bool anchored = false;
};

class IgnoreRules {
 public:
  inline static constexpr uint64_t kFileLimit = 65536;

  // Reads root/.gitignore; a missing, unreadable or longer file ignores nothing.
  static IgnoreRules Load(const std::filesystem::path& root);
  static IgnoreRules Parse(std::string_view content);

  // Whether the file with this key ('/' between the components below the root) is left out.
  bool IsIgnored(std::string_view key) const;
  const std::vector<IgnoreRule>& rules() const { return rules_; }

 private:
  std::vector<IgnoreRule> rules_;
};

}  // namespace drelk
