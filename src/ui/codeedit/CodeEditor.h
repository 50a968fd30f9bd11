#pragma once
// The code-editor widget: text as lines of one glyph record per UTF-8 byte, so every byte
// carries its own colour, analysis class, highlight and underline. Positions are (line,
// display column), a tab advancing to the next multiple of `tab_size`; overlays and colours
// use (line, byte index). Main thread only.
#include <array>
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ui/codeedit/LanguageDefinition.h"

struct ImFont;
struct ImDrawList;

namespace drelk {

constexpr int32_t kPaletteSize = 35;
constexpr int32_t kNoPaletteIndex = 35;

// Every palette field holds 0 to 35, so one byte each keeps a glyph at 8 bytes of memory per
// byte of text.
struct Glyph {
  uint8_t code_unit = 0;
  uint8_t colour_index = 0;
  uint8_t analysis_index = kNoPaletteIndex;
  uint8_t analysis_style = 255;
  uint8_t background_index = kNoPaletteIndex;
  uint8_t underline_index = kNoPaletteIndex;
  uint8_t saved_colour_index = kNoPaletteIndex;
  uint8_t flags = 0;  // bit 0 line comment, 1 block comment, 2 preprocessor, 3-5 saved copies

  explicit Glyph(uint8_t byte = 0, int32_t colour = 0) : code_unit(byte), colour_index(static_cast<uint8_t>(colour)) {}
};
static_assert(sizeof(Glyph) == 8, "a glyph is one byte of text and seven one-byte fields");

constexpr uint8_t kGlyphInLineComment = 1;
constexpr uint8_t kGlyphInBlockComment = 2;
constexpr uint8_t kGlyphInPreprocessor = 4;

struct TextPos {
  int32_t line = 0;
  int32_t column = 0;
  auto operator<=>(const TextPos&) const = default;
};

class CodeEditor;

// One undoable change: what was added and removed where, and the selection and cursor
// before and after it.
struct EditRecord {
  std::string added_text;
  TextPos added_start, added_end;
  std::string removed_text;
  TextPos removed_start, removed_end;
  TextPos before_selection_start, before_selection_end, before_cursor;
  TextPos after_selection_start, after_selection_end, after_cursor;

  // Undo and redo of this one record, independent of where the cursor went meanwhile.
  void Revert(CodeEditor& editor) const;
  void Reapply(CodeEditor& editor) const;
};

// (line, start, end, palette index, style): one analysis class over glyph indices [start, end).
struct AnalysisToken {
  int32_t line = 0;
  int32_t start = 0;
  int32_t end = 0;
  int32_t index = 0;
  uint8_t style = 0;
};

// (line, start, end, palette index) of an underline or background overlay; start and end are
// glyph indices, end exclusive.
struct OverlayRange {
  int32_t line = 0;
  int32_t start = 0;
  int32_t end = 0;
  int32_t index = 0;
};

// Lines longer than this keep index 0 under regular-expression rules: the library's matcher
// recurses per character and would overflow the stack on a long line.
constexpr std::size_t kMaxRuleLineBytes = 4096;

// One colour over the bytes [first_column, end_column) of a line, given by the caller instead of
// the language's rules; `attribute` 255 is the plain glyph.
struct LineSpan {
  int32_t line = 0;
  int32_t first_column = 0;
  int32_t end_column = 0;
  int32_t palette_index = 0;
  uint8_t attribute = 255;
};

// Which lines an edit touched: lines [first, old_end) of the earlier text became lines
// [first, new_end) of the later one; lines before `first` are unchanged and lines from
// `old_end` on moved by new_end - old_end. Empty when first is INT32_MAX.
struct LineDamage {
  int32_t first = INT32_MAX;
  int32_t old_end = 0;
  int32_t new_end = 0;

  bool empty() const { return first == INT32_MAX; }
  // Adds a later change that replaced the `removed` lines at `at` of the text this damage leads
  // to by `inserted` lines.
  void Merge(int32_t at, int32_t removed, int32_t inserted);
  void Merge(const LineDamage& later) {
    if (!later.empty()) Merge(later.first, later.old_end - later.first, later.new_end - later.first);
  }
  static LineDamage Whole(int32_t old_count, int32_t new_count) { return {0, old_count, new_count}; }
};

using Line = std::vector<Glyph>;
using Palette = std::array<uint32_t, kPaletteSize>;

class CodeEditor {
 public:
  CodeEditor();
  ~CodeEditor();
  CodeEditor(const CodeEditor&) = delete;
  CodeEditor& operator=(const CodeEditor&) = delete;

  static Palette DefaultPalette();
  void SetPaletteBase(const Palette& colours) { palette_base = colours; }

  // Positions.
  int32_t CharIndexOf(TextPos position) const;
  int32_t ColumnOfIndex(int32_t line, int32_t index) const;
  int32_t LineColumnCount(int32_t line) const;
  TextPos ClampPos(TextPos position) const;
  TextPos CursorPos() const { return ClampPos(cursor); }
  void StepForward(TextPos& position) const;
  int32_t LineCount() const { return static_cast<int32_t>(lines.size()); }

  // Words and ranges.
  TextPos WordStartAt(TextPos position) const;
  TextPos WordEndAt(TextPos position) const;
  TextPos NextWordStart(TextPos position) const;
  bool IsWordBoundaryAt(TextPos position) const;
  // (line, index) pairs, end exclusive.
  bool IdentifierRangeAt(TextPos position, std::pair<int32_t, int32_t>& start, std::pair<int32_t, int32_t>& end) const;
  std::string TextBetween(TextPos start, TextPos end) const;

  // Line structure; each runs the change bookkeeping.
  Line& InsertEmptyLine(int32_t index);
  void RemoveLines(int32_t first, int32_t end);
  void RemoveLineAt(int32_t index);

  // Whole text.
  void SetText(const std::string& text);
  std::string GetText() const;
  // The text of the current revision as documents keep it (GetText without its final line
  // feed), built once and shared, also with other threads: it never changes once built.
  std::shared_ptr<const std::string> SharedText() const;
  // Bytes of GetText without building it.
  std::size_t TextSize() const;
  // The lines changed since `revision` of this widget; false when that is too long ago (or
  // the whole text was replaced since), so the caller must treat every line as changed.
  bool ChangedLinesSince(uint64_t revision, LineDamage& damage) const;
  std::string SelectedText() const;
  // One undo step replacing everything; false when read-only or the text holds a NUL byte.
  bool ReplaceTextWithUndo(const std::string& text, const TextPos* new_selection_start = nullptr,
                           const TextPos* new_selection_end = nullptr);
  void InsertText(const std::string& text);
  void DeleteSelection();
  bool CanUndo() const { return !read_only && undo_index > 0; }
  bool CanRedo() const { return !read_only && undo_index < static_cast<int32_t>(undo_records.size()); }
  void SetReadOnly(bool flag) { read_only = flag; }
  // Expands folds hiding the caret line, then scrolls it into view (in the next frame when
  // called outside drawing).
  void ScrollToCursor();
  // Pixels from the line start to `position` in the current font; needs an ImGui frame.
  float PosToX(TextPos position) const;

  // Cursor and selection.
  void SetCursor(TextPos position);
  void SetSelection(TextPos start, TextPos end, int32_t mode = 0);
  // The caret at `caret` and the selection from `anchor` to it, placed by a command rather than
  // by keys or the mouse: the anchors follow, so Shift+arrows extend this selection.
  void PlaceSelection(TextPos anchor, TextPos caret);
  bool HasSelection() const { return selection_start < selection_end; }
  void SelectAll();

  // The frame entry: input, fold and colouring upkeep, then drawing, in a child window.
  void Draw(const char* title, float width = 0.0f, float height = 0.0f, bool border = false);
  // One frame of drawing inside the widget's window.
  void DrawContent();
  void DrawStyledRun(ImDrawList* draw_list, float x, float y, uint32_t colour, const std::string& text,
                     int32_t style) const;
  // True when both fonts advance every character of `text` equally: bold and italic must not
  // shift the character grid.
  static bool FontAdvancesMatch(ImFont* a, ImFont* b, float size, const std::string& text);

  // The fixed key chords and typed characters; inside the widget's focused window.
  void ProcessKeys();
  // One press: the first of the fixed chords that matches it runs.
  void RunKey(int key, bool ctrl, bool shift, bool alt);  // an ImGuiKey
  // Gutter, right, single, double and triple clicks and drags; inside the hovered window.
  void ProcessMouse();
  TextPos PosFromScreen(float x, float y) const;
  // Whole rows that fit in the widget's window.
  int32_t PageRows() const;

  // Cursor movement; `extend` (Shift) grows the selection from its anchors. Rows are display
  // rows: a collapsed region counts as one.
  void CursorUp(int32_t rows, bool extend);
  void CursorDown(int32_t rows, bool extend);
  void CursorLeft(int32_t count, bool extend, bool by_word);
  void CursorRight(int32_t count, bool extend, bool by_word);
  void CursorToTextStart(bool extend);
  void CursorToTextEnd(bool extend);
  void CursorToLineStart(bool extend);
  void CursorToLineEnd(bool extend);

  // Primitive changes: no undo record, no read-only check.
  void EraseRange(TextPos start, TextPos end);
  // Leaves `position` after the inserted text; returns the line feeds inserted.
  int32_t InsertTextAt(TextPos& position, const std::string& text);

  // Edit operations, one undo record each when they change anything.
  void TypeChar(uint32_t codepoint, bool shift);
  void DeleteForward();
  void DeleteBackward();
  void CopySelection();
  void CutSelection();
  void PasteClipboard();
  void PushEditRecord(EditRecord record);
  // An undo record starts with the selection and caret before the edit and is pushed with those
  // after it; a selection the edit replaces is moved into the record's removed text.
  EditRecord StartEditRecord() const;
  void FinishEditRecord(EditRecord record);
  void TakeSelectionInto(EditRecord& record);
  void Undo(int32_t count = 1);
  void Redo(int32_t count = 1);

  // Folding: rows are the document lines shown, collapsed regions hiding the lines after
  // their first.
  void RebuildVisibleLines();
  int32_t RowOfLine(int32_t line) const;
  int32_t LineOfRow(int32_t row) const;
  // `generation`, when not 0, is the caller's count of its region sets: the same one means the
  // same regions, which are then kept or taken back without comparing them.
  void SetFoldRegions(const std::map<int32_t, int32_t>& regions, uint64_t generation = 0);
  bool ToggleFoldAt(int32_t line);
  void FoldAll();
  void UnfoldAll();
  void RevealLine(int32_t line);
  // The lines that may hold highlighted glyphs, sorted; false when every line may.
  bool BackgroundLines(std::vector<int32_t>& out) const;
  // Maximal runs of glyphs whose background index is `index`, line by line.
  std::vector<OverlayRange> BackgroundRuns(int32_t index) const;
  int32_t BackgroundAt(int32_t line, int32_t glyph) const;

  // Colouring.
  void ApplyLanguage(const LanguageDefinition& definition);
  void RequestColouring(int32_t first_line, int32_t line_count);
  // One block of deferred colouring.
  void ColouringStep();
  // The frame's colouring: one block, and in a frame without an edit more blocks for up to a
  // few milliseconds, so a text whose analysis never finishes the colouring at once (one too
  // large to analyse) is not coloured at one block per frame.
  void ColouringFrame();
  bool ColouringPending() const {
    return comments_dirty || colour_range_min < colour_range_max || !colour_edits.empty();
  }
  // Colours the whole text from `spans` (every glyph back to index 0 first) and drops pending
  // rule colouring, which would repaint it; false, changing nothing, unless `line_count` is
  // the text's.
  bool SetColorSpans(int32_t line_count, const std::vector<LineSpan>& spans);
  bool ApplyAnalysis(uint64_t revision, const std::vector<AnalysisToken>& tokens);
  bool SetUnderlines(uint64_t revision, const std::vector<OverlayRange>& ranges);
  void ClearUnderlines();
  void SetBackgroundHighlights(const std::vector<OverlayRange>& ranges);
  void ClearBackgroundHighlights();
  int32_t AnalysisIndexAt(int32_t line, int32_t glyph) const;
  int32_t UnderlineAt(int32_t line, int32_t glyph) const;
  bool AnalysisApplies(const Glyph& glyph) const;
  uint32_t GlyphColour(const Glyph& glyph) const;
  int32_t GlyphStyle(const Glyph& glyph) const;
  int32_t EffectiveIndexAt(int32_t line, int32_t glyph) const;
  int32_t StyleAt(int32_t line, int32_t glyph) const;

  // After every text change: revision + 1, folds and visible rows reset. Without arguments
  // every line counts as changed; with them, `removed` lines at `first` became `inserted` lines.
  void NoteTextChanged();
  void NoteTextChanged(int32_t first, int32_t removed, int32_t inserted);
  // A further change belonging to the current revision (made right after its bump).
  void NoteLinesChanged(int32_t first, int32_t removed, int32_t inserted);

  std::map<int32_t, int32_t> fold_regions;
  // The regions the last edit dropped, taken back when the same ones are set again (typing
  // within a line leaves them as they were), so they are not copied on every keystroke.
  std::map<int32_t, int32_t> dropped_fold_regions;
  uint64_t fold_regions_generation = 0;
  uint64_t dropped_fold_generation = 0;
  std::unordered_set<int32_t> folded_starts;
  std::vector<int32_t> visible_lines;
  // Recent changes by revision, oldest first; revisions up to `line_changes_floor` are gone.
  struct LineChange {
    uint64_t revision = 0;
    LineDamage damage;
  };
  std::vector<LineChange> line_changes;
  uint64_t line_changes_floor = 0;
  bool ime_composing = false;
  bool text_input_wanted = false;
  std::string ime_preedit;
  float line_spacing = 1.0f;
  std::vector<Line> lines;
  TextPos selection_start, selection_end;
  TextPos cursor;
  std::vector<EditRecord> undo_records;
  int32_t undo_index = 0;
  int32_t tab_size = 4;
  bool overwrite = false;
  bool read_only = false;
  bool in_render = false;
  bool scroll_to_cursor_pending = false;
  bool scroll_to_top_pending = false;
  bool text_changed = false;
  uint64_t text_revision = 0;
  int64_t analysis_revision = -1;
  int64_t width_cache_revision = -1;
  ImFont* width_cache_font = nullptr;
  float width_cache_font_size = 0.0f;
  float max_line_width = 0.0f;
  int32_t width_cache_tab_size = 0;
  bool width_cache_line_endings = false;
  std::array<uint8_t, kPaletteSize> style_of_index{};
  std::array<ImFont*, 4> style_fonts{};
  std::vector<std::pair<int32_t, int32_t>> background_cells;
  int64_t background_revision = -1;
  std::vector<std::pair<int32_t, int32_t>> underline_cells;
  int64_t underline_revision = -1;
  uint64_t hover_revision = ~uint64_t{0};
  std::function<std::string(int32_t line, int32_t index)> hover_text_provider;
  // The owner's fold regions, lent for the call, and its generation of them (0: unknown).
  struct FoldRegionSource {
    const std::map<int32_t, int32_t>* regions = nullptr;
    uint64_t generation = 0;
  };
  std::function<FoldRegionSource()> fold_provider;
  int64_t fold_revision = -1;  // the text revision the fold regions were last asked for
  float hover_mouse[2] = {-1.0f, -1.0f};
  TextPos hover_pos;
  double hover_started = -1.0;
  std::string hover_text;
  bool colouring_enabled = true;
  float text_start = 20.0f;
  int32_t left_margin = 10;
  bool cursor_moved = false;
  int32_t colour_range_min = INT32_MAX;  // pending lines [min, max); (INT32_MAX, 0) is none
  int32_t colour_range_max = 0;
  // Lines [first, end) an edit asked for, sorted and apart, coloured whole at the next step
  // beside the pending range: typing while a large text's first colouring runs would otherwise
  // pull the range's start back to the caret on every keystroke, so that it never drains.
  struct LineInterval {
    int32_t first = 0;
    int32_t end = 0;
  };
  std::vector<LineInterval> colour_edits;
  // The frame in which a drawn editor still had colouring pending: the frame loop then draws the
  // next one at once instead of waiting for input.
  static inline int colouring_pending_frame = -1;
  // Lines and milliseconds of the last colouring of a whole text, from the request to its last
  // line, for the frame loop's statistics.
  static inline int32_t last_full_colouring_lines = 0;
  static inline double last_full_colouring_ms = 0.0;
  int64_t full_colouring_started_ns = -1;
  int32_t select_mode = 0;
  bool handle_keyboard = true;
  bool handle_mouse = true;
  bool context_menu_requested = false;
  bool no_child_window = false;
  int32_t no_scroll_past_end = 0;
  int32_t whitespace_mode = 1;
  bool show_line_endings = false;
  Palette palette_base{};
  Palette palette{};
  LanguageDefinition language;
  std::vector<std::pair<std::regex, int32_t>> compiled_rules;
  bool comments_dirty = true;
  // The comment scan's state at the start of each line (one more entry for the end), valid
  // for `comment_states_revision`; lets the scan resume at an edited line.
  std::vector<uint8_t> comment_states;
  int64_t comment_states_revision = -1;
  // Pixel width of each line for the width cache, valid for `width_cache_revision`, and how many
  // lines have each width: the widest is the last key, kept without a walk over every line.
  std::vector<float> line_widths;
  std::map<float, int32_t> line_width_counts;
  float char_advance[2] = {0.0f, 0.0f};
  TextPos anchor_start, anchor_end;
  std::string line_buffer;
  uint64_t blink_epoch_ms = 0;
  // Milliseconds of the system clock for the caret blink; tests replace it.
  std::function<uint64_t()> clock_ms;
  // The caret is hidden for this long from the start of its blink phase, then shown as long.
  static constexpr uint64_t kCaretHiddenMs = 400;
  // The blink phase of the caret drawn last, and the frame it was drawn in, for the frame loop.
  static inline uint64_t drawn_caret_epoch_ms = 0;
  static inline int drawn_caret_frame = -1;
  float last_click_time = -1.0f;

 private:
  void BumpRevision();
  void AlignUnfoldedRows();
  void ScanComments();
  // Scans lines from `first` on, starting in `state`, until at least `until` and then until
  // a line starts in the state recorded for it; returns the line it stopped before.
  int32_t ScanCommentLines(int32_t first, uint8_t state, int32_t until);
  // Moves the built text aside as the spare, whose buffer the next build may reuse.
  void RetireTextCache() const;
  mutable std::shared_ptr<std::string> text_cache;  // handed out only as const
  mutable std::shared_ptr<std::string> text_spare;  // an earlier revision's text, for its buffer
  mutable uint64_t text_cache_revision = 0;
  mutable std::size_t text_size = 0;
  mutable int64_t text_size_revision = -1;
  mutable std::vector<uint32_t> line_sizes;  // bytes of each line at `text_size_revision`
  // The band of the caret's row, drawn when nothing is selected.
  void DrawRowBand(ImDrawList* draw_list, int32_t row, float origin_x, float origin_y, float content_width);
  void DrawRow(ImDrawList* draw_list, int32_t row, int32_t line, float origin_x, float origin_y);
  void DrawGutter(ImDrawList* draw_list, int32_t row, int32_t line, float origin_x, float origin_y);
  std::vector<int32_t> drawn_row_lines;  // the line of each row drawn in this frame
  void HoverStep(float origin_x, float origin_y);
  void ScrollCaretIntoView();
  void RefreshWidthCache();
  float LineHeight() const { return char_advance[1]; }
  // The anchors after a move towards the text start (A) or the text end (B) from `old`.
  void AnchorsTowardsStart(TextPos old, bool extend);
  void AnchorsTowardsEnd(TextPos old, bool extend);
  void ColourLine(int32_t line);
  void ColourEditedLines();
  void AddColourEdit(int32_t first, int32_t end);
  int64_t EditLines() const;
  // Keeps the lines waiting for colour on the text after `removed` lines at `first` became
  // `inserted` ones.
  void ShiftPendingColouring(int32_t first, int32_t removed, int32_t inserted);
  // Keywords, known and preprocessor identifiers in one table, looked up by the token's bytes.
  struct WordHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view word) const noexcept { return std::hash<std::string_view>{}(word); }
  };
  std::unordered_map<std::string, uint8_t, WordHash, std::equal_to<>> word_classes;
  std::string folded_word;  // a token in upper case, for languages that ignore case
  bool Valid(int32_t line, int32_t glyph) const;
};

// Bytes a UTF-8 sequence announces by its lead byte (1 for ASCII, continuation bytes, 0xFE, 0xFF).
int32_t Utf8SeqLength(uint8_t lead);
bool IsSpaceByte(uint8_t byte);
bool IsWordByte(uint8_t byte);
bool IsContinuationByte(uint8_t byte);
bool IsAsciiBlank(uint8_t byte);

}  // namespace drelk
