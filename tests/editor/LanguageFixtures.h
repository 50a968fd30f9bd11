#pragma once
// A C++ language as a plug-in would register it, put straight into a registry, and a
// document opened in an editor service with a test clock.
#include <string>

#include "code/Lexer.h"
#include "editor/EditorService.h"
#include "editor/LanguageRegistry.h"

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

}  // namespace drelk::test
