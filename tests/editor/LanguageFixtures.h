#pragma once
// A C++ language as a plug-in would register it, put straight into a registry, and a
// document opened in an editor service with a test clock; waiting on the language work and
// a compilation database for a real clangd.
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "code/Lexer.h"
#include "editor/EditorService.h"
#include "editor/LanguageRegistry.h"
#include "support/TestSupport.h"

namespace drelk::test {

inline void AddCppLanguage(LanguageRegistry& registry, const std::string& key = ".cpp") {
  LanguageRules rules;
  rules.lexer = kLexerCLike;
  rules.keywords = {"int", "void", "return", "struct", "if", "else", "const", "char"};
  rules.builtin_types = {"int", "char", "void", "bool", "long", "unsigned", "double", "float"};
  rules.type_declarations = {"class", "struct", "union", "enum"};
  rules.line_comment = "//";
  rules.block_comment_start = "/*";
  rules.block_comment_stop = "*/";
  LanguageDefinition definition;
  definition.name = "C++";
  definition.keywords = rules.keywords;
  definition.line_comment = "//";
  definition.block_comment_start = "/*";
  definition.block_comment_stop = "*/";
  registry.rules[key] = rules;
  registry.definitions[key] = definition;
  ++registry.revision;
}

// Every regular file below `folder` (links not followed) with its bytes, the program's own
// ".drelk" folder left out: what a refused rename must leave as it was.
inline std::map<std::string, std::string> FilesBelow(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".drelk") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file() && !it->is_symlink()) files[it->path().string()] = ReadFile(it->path());
  }
  return files;
}

// A clock the tests move by hand, in nanoseconds.
inline int64_t& FakeNow() {
  static int64_t now = 1000000000000;
  return now;
}
inline int64_t FakeClock() { return FakeNow(); }
inline void Advance(int64_t milliseconds) { FakeNow() += milliseconds * 1000000; }

// Types `text` at the end of the document as one undoable edit.
inline void TypeAtEnd(EditorService& service, DocumentRecord& record, const std::string& text) {
  CodeEditor& widget = *record.editor;
  widget.SetCursor({widget.LineCount() - 1, widget.LineColumnCount(widget.LineCount() - 1)});
  widget.InsertText(text);
  service.OnDocumentChanged(record);
}

// Runs the service's per-frame language work until `done` holds or `seconds` have passed.
inline bool TickUntil(EditorService& service, const std::function<bool()>& done, int seconds = 60) {
  return WaitFor(
      [&] {
        service.TickLanguageServices();
        return done();
      },
      seconds);
}

// True once clangd serves the document and its analysis is of the current text.
inline bool AnalysedByClangd(const DocumentRecord& record) {
  return record.language.clangdManaged &&
         record.language.completedRevision == static_cast<int64_t>(record.editor->text_revision);
}

// A compilation database in `folder` compiling each of `files` (names in that folder) as C++.
inline void WriteCompileCommands(const std::filesystem::path& folder, const std::vector<std::string>& files) {
  nlohmann::json commands = nlohmann::json::array();
  for (const std::string& file : files)
    commands.push_back({{"directory", folder.string()},
                        {"file", (folder / file).string()},
                        {"arguments", {"/usr/bin/clang++", "-xc++", "-c", file}}});
  WriteFile(folder / "compile_commands.json", commands.dump());
}

}  // namespace drelk::test
