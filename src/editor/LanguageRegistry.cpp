/*
 * Reduces a path, file name, extension or id to one lowercased key and keeps a language's
 * definition and rules in two maps under that key. A lookup tries the registered base names first
 * and then the extension, so a file name can override its extension. Registering parses the Lua
 * table completely before Commit touches the maps, and Commit raises the revision by which
 * EditorService notices that open documents need resolving again.
 */
#include "editor/LanguageRegistry.h"

#include <cctype>
#include <utility>

#include "editor/ScriptLanguages.h"

namespace drelk {
namespace {

std::string Lowercase(std::string text) {
  // Through unsigned char, because tolower is undefined for negative values other than EOF.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// Only '/' separates here: '\' is an ordinary file-name byte.
std::string LowercaseBaseName(const std::string& text) {
  const std::size_t slash = text.rfind('/');
  return Lowercase(slash == std::string::npos ? text : text.substr(slash + 1));
}

// "cpp" and "src/Main.CPP" both give ".cpp", while "a.b/Makefile" gives "a.b/makefile", its dot
// belonging to the folder.
std::string LanguageKeyOf(const std::string& text) {
  const std::size_t dot = text.rfind('.');
  const std::size_t slash = text.rfind('/');
  if (dot == std::string::npos) return Lowercase("." + text);
  if (slash == std::string::npos || dot > slash) return Lowercase(text.substr(dot));
  return Lowercase(text);
}

std::string LanguageRegistry::ResolveLanguageKey(const std::string& text) const {
  if (const auto found = file_names.find(LowercaseBaseName(text)); found != file_names.end()) return found->second;
  return LanguageKeyOf(text);
}

const LanguageDefinition* LanguageRegistry::FindDefinition(const std::string& text) const {
  const auto found = definitions.find(ResolveLanguageKey(text));
  return found == definitions.end() ? nullptr : &found->second;
}

const LanguageRules* LanguageRegistry::FindRules(const std::string& text) const {
  const auto found = rules.find(ResolveLanguageKey(text));
  return found == rules.end() ? nullptr : &found->second;
}

bool LanguageRegistry::IsRegisteredFileName(const std::string& path) const {
  return file_names.count(LowercaseBaseName(path)) != 0;
}

bool LanguageRegistry::RegisterLanguage(const std::string& id, const sol::table& table, std::string& error) {
  std::optional<ParsedLanguage> parsed = ParseLanguageTable(table, error);
  if (!parsed) return false;
  return Commit(id, std::move(*parsed), error);
}

bool LanguageRegistry::Commit(const std::string& id, ParsedLanguage parsed, std::string& error) {
  const std::string key = LanguageKeyOf(id);
  // All names are checked before anything changes, so a conflict leaves the registry as it was.
  // Names already owned by this key are no conflict.
  for (const std::string& name : parsed.file_names) {
    const auto owner = file_names.find(name);
    if (owner != file_names.end() && owner->second != key) {
      error = "filename is already registered: " + name;
      return false;
    }
  }
  if (parsed.definition.name.empty()) parsed.definition.name = key;
  // Names from the key's previous registration go first; otherwise one dropped from the table
  // would keep resolving here.
  std::erase_if(file_names, [&key](const auto& entry) { return entry.second == key; });
  for (const std::string& name : parsed.file_names) file_names[name] = key;
  // Replaced in place, so pointers handed out earlier keep their address.
  definitions[key] = std::move(parsed.definition);
  rules[key] = std::move(parsed.rules);
  ++revision;
  return true;
}

}  // namespace drelk
