#pragma once
// Fold regions of a text: blocks of deeper indentation and bracket pairs spanning lines. The
// index keeps what each line contributes, so an edit costs the lines it touched; the regions
// themselves are put together again only when an edit changed what a line contributes.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ui/codeedit/CodeEditor.h"

namespace drelk {

// First line to last line of every fold region of `text` (lines separated by line feeds).
std::map<int32_t, int32_t> ComputeFoldRegions(const std::string& text, const std::string& languageName);

class FoldRegionIndex {
 public:
  // Brings the index to the widget's revision and, when what the lines contribute changed,
  // `regions` with it; true then.
  bool Update(const CodeEditor& editor, std::map<int32_t, int32_t>& regions);
  void Clear() { valid_ = false; }

  // What one line contributes, from its bytes and the scanner state it starts in.
  struct LineSummary {
    int32_t indent = -1;  // -1: empty or only blanks and tabs
    uint8_t exit = 0;     // scanner state at the start of the next line
    std::string brackets;  // opening and closing brackets in order
  };
  static LineSummary Summarize(const uint8_t* bytes, std::size_t size, bool lua, uint8_t entry);
  static std::map<int32_t, int32_t> Combine(const std::vector<int32_t>& indents, const std::vector<uint32_t>& bracketStarts,
                                            const std::string& brackets);

 private:
  void Rebuild(const CodeEditor& editor);
  std::map<int32_t, int32_t> Regions() const { return Combine(indents_, bracketStarts_, brackets_); }
  LineSummary SummarizeLine(const CodeEditor& editor, int32_t line, uint8_t entry);

  bool valid_ = false;
  bool lua_ = false;
  uint64_t revision_ = 0;
  std::vector<int32_t> indents_;
  std::vector<uint8_t> entries_;           // state at each line's start, one more for the end
  std::vector<uint32_t> bracketStarts_;    // offset of each line's brackets, one more for the end
  std::string brackets_;
  std::vector<uint8_t> scratch_;
};

}  // namespace drelk
