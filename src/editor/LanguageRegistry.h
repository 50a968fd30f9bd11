#pragma once
// Every syntax language the editor knows, all registered by plug-ins, reached by literal file
// name or by extension. Main thread only; workers get copies of the rules, never the registry.
#include <cstdint>
#include <string>
#include <unordered_map>

#include "ui/codeedit/LanguageDefinition.h"
#include "script/LuaFwd.h"

namespace drelk {

class LanguageRegistry {
 public:
  // Parses the table and commits it under LanguageKeyOf(id), replacing that key whole; on
  // failure returns false with one message and changes nothing.
  bool RegisterLanguage(const std::string& id, const sol::table& table, std::string& error);

  // Pointers into the maps: valid until the key is registered again; copy to keep.
  const LanguageDefinition* FindDefinition(const std::string& text) const;
  const LanguageRules* FindRules(const std::string& text) const;
  bool IsRegisteredFileName(const std::string& path) const;
  std::string ResolveLanguageKey(const std::string& text) const;

  std::unordered_map<std::string, std::string> file_names;  // lowercased base name to key
  std::unordered_map<std::string, LanguageDefinition> definitions;
  std::unordered_map<std::string, LanguageRules> rules;
  uint64_t revision = 1;

 private:
  bool Commit(const std::string& id, ParsedLanguage parsed, std::string& error);
};

// The key of a path, file name, extension or id: from its last '.' when that follows the
// last '/', else the whole text (with "." put before a text without any dot), lowercased.
std::string LanguageKeyOf(const std::string& text);
// After the last '/', lowercased (ASCII).
std::string LowercaseBaseName(const std::string& text);

}  // namespace drelk
