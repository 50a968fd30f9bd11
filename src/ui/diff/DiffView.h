#pragma once
// A read-only listing of one unified diff: two line-number columns, a sign column, row
// colours for added and removed lines, line selection with copy, a context menu with
// "Copy patch", and an overview strip on the right that maps the whole diff onto its height
// and scrolls the listing when dragged or wheeled. The owner calls Update with the current
// text every frame (it reparses only on a change) and then Render inside the code font.
// UI thread only.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "imgui.h"
#include "ui/diff/DiffParse.h"

namespace drelk {

struct DiffViewOptions {
  float overview_width = 80.0f;  // wanted width of the overview strip, pixels
  float line_height = 1.0f;      // factor on the row height
  ImU32 added = 0;               // sign column and overview marks of added lines
  ImU32 removed = 0;
  ImU32 added_bg = 0;            // row backgrounds; 0 draws none
  ImU32 removed_bg = 0;
  ImU32 muted = 0;  // line numbers, unchanged signs, unnumbered text, overview box outline
  ImU32 selection = 0;  // selected rows and the overview's viewport box
};

class DiffView {
 public:
  // Rebuilds the lines when the text, the language key or its revision changed (the
  // tokenizer itself is not compared); a null `language` leaves the lines uncoloured.
  void Update(const std::string& text, const std::string& language_key, const DiffTokenizer* language,
              uint64_t language_revision);

  // Draws at the cursor and leaves it at the start x, start y + the used height. `palette`
  // is the editor palette (entry 0 default text, 12 background); `fonts` holds one font per
  // semantic class, null for the current font. The caller pushes the code font.
  void Render(ImVec2 size, const DiffViewOptions& options, std::span<const ImU32> palette,
              std::span<ImFont* const> fonts);

  const std::string& text() const { return text_; }
  const std::vector<DiffLine>& lines() const { return lines_; }
  int32_t selection_anchor() const { return selection_anchor_; }
  int32_t selection_end() const { return selection_end_; }
  uint64_t max_line_length() const { return max_line_length_; }
  float pending_scroll_y() const { return pending_scroll_y_; }

 private:
  void RenderRows(ImVec2 origin, float x0, float right, float gutter, float row_height, float char_width,
                  int digits, const DiffViewOptions& options, std::span<const ImU32> palette,
                  std::span<ImFont* const> fonts);
  void HandleMouseAndKeys(ImVec2 origin, float row_height);
  void RenderOverview(ImVec2 start, float code_width, float overview_width, float height, float row_height,
                      float visible_height, float scroll_y, const DiffViewOptions& options,
                      std::span<const ImU32> palette);
  bool RowSelected(int32_t row) const;
  std::string SelectedText() const;

  std::string text_;
  std::string language_key_;
  uint64_t language_revision_ = 0;
  std::vector<DiffLine> lines_;
  int32_t selection_anchor_ = -1;
  int32_t selection_end_ = -1;
  bool reset_scroll_ = false;
  uint64_t max_line_length_ = 1;
  float pending_scroll_y_ = -1.0f;
};

}  // namespace drelk
