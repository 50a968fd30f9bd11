#pragma once
// Random edits of a code editor's text through its own operations, for the tests that compare
// what the widget keeps edit by edit with a computation from scratch.
#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ui/codeedit/CodeEditor.h"

namespace drelk::test {

// Pieces that open and close what the scans track, break lines, and split characters.
inline const std::vector<std::string> kEditPieces = {
    "a", "b", "int", "if", " ", "\t", "\n", "\r\n", "\"", "\\", "/*", "*/", "//", "#", "#define x", "{", "}", "[",
    "]", "'", "`", "--[[", "]]", "\xC3\xA9", "\xE2\x82\xAC", "\xC3", "\xA9", "ab", "x = \"s\";\n", "{\n  a;\n}\n",
    "/* c\n d */", "#if \\\n  b\n"};

// Makes one edit and says which, for the failure messages.
inline std::string RandomEdit(CodeEditor& editor, std::mt19937& random, bool typeAndTakeBack = false) {
  auto pick = [&random](int32_t n) { return static_cast<int32_t>(random() % static_cast<uint32_t>(std::max(n, 1))); };
  const int32_t line = pick(editor.LineCount());
  const TextPos at{line, pick(editor.LineColumnCount(line) + 1)};
  editor.SetCursor(at);
  editor.SetSelection(at, at);
  const std::string where = " at " + std::to_string(at.line) + ":" + std::to_string(at.column);
  if (typeAndTakeBack) {
    editor.TypeChar('z', false);
    editor.DeleteBackward();
    return "type and take back" + where;
  }
  switch (pick(12)) {
    case 10:
    case 11:
    case 0:
    case 1:
    case 2:
    {
      const std::string& piece = kEditPieces[static_cast<std::size_t>(pick(static_cast<int32_t>(kEditPieces.size())))];
      editor.InsertText(piece);
      return "insert " + piece + where;
    }
    case 3: {
      const char typed = "a\"/*\\#{}\n\t"[pick(10)];
      editor.TypeChar(static_cast<uint32_t>(typed), false);
      return std::string("type ") + typed + where;
    }
    case 4:
      editor.TypeChar(0x20AC, false);
      return "type euro" + where;
    case 5:
      editor.DeleteBackward();
      return "backspace" + where;
    case 6:
      editor.DeleteForward();
      return "delete" + where;
    case 7: {
      const int32_t last = std::min(editor.LineCount() - 1, line + pick(4));
      const TextPos end{last, pick(editor.LineColumnCount(last) + 1)};
      if (at < end) {
        editor.SetSelection(at, end);
        editor.SetCursor(end);
        editor.DeleteSelection();
      }
      return "delete selection" + where;
    }
    case 8:
      editor.Undo(1 + pick(2));
      return "undo";
    default:
      editor.Redo(1);
      return "redo";
  }
}

}  // namespace drelk::test
