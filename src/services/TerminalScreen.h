#pragma once
// The terminal emulator of one terminal session, over libvterm: parses the child's output into
// a grid of cells with a bounded scroll-back, and encodes keys, characters, wheel steps and
// pastes into the bytes the child must receive. Those bytes (and the emulator's replies to
// terminal queries) collect in the pending input, which the terminal service writes to the
// child. A failure is permanent: afterwards every input and Feed is refused while the grid,
// the cursor and the history stay readable. One thread only.
#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace drelk {

// 1..500 rows and columns, at most 65,536 cells.
bool ValidDimensions(int rows, int cols);

enum class TerminalKey : int {
  Enter = 0, Tab, Backspace, Escape, Up, Down, Left, Right, Insert, Delete, Home, End, PageUp, PageDown,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, KeypadEnter
};
constexpr int kTerminalKeyCount = static_cast<int>(TerminalKey::KeypadEnter) + 1;

struct TerminalCell {
  std::array<uint32_t, 6> chars{};  // base character, then combining ones; ends at the first 0
  int32_t width = 1;                // 2: first half of a wide character, 0: its second half
  std::array<uint8_t, 3> fg{};
  bool fg_default = true;
  std::array<uint8_t, 3> bg{};
  bool bg_default = true;
  bool bold = false;
  bool italic = false;
  bool reverse = false;
  bool conceal = false;
  bool strike = false;
  bool blink = false;
  int32_t underline = 0;  // 0 none, 1 single, 2 double, 3 curly
};

struct TerminalCursor {
  int32_t row = 0;
  int32_t col = 0;
  bool visible = true;
};

class TerminalScreen {
 public:
  static constexpr uint64_t kMaxHistoryLines = 10000;
  static constexpr uint64_t kMaxHistoryBytes = 8u << 20;
  static constexpr std::size_t kMaxPendingInput = 65536;
  static constexpr uint64_t kCellBytes = 40;  // what a stored history cell is charged

  // Throws std::invalid_argument("invalid terminal dimensions") or std::bad_alloc.
  TerminalScreen(int rows, int cols, uint64_t maxHistoryLines = kMaxHistoryLines,
                 uint64_t maxHistoryBytes = kMaxHistoryBytes);
  ~TerminalScreen();
  TerminalScreen(const TerminalScreen&) = delete;
  TerminalScreen& operator=(const TerminalScreen&) = delete;

  bool Feed(const std::string& bytes);
  bool Resize(int rows, int cols);
  int Rows() const;
  int Columns() const;

  // Modifiers: Shift 1, Alt 2, Ctrl 4. Keys and characters go out as a terminal sends them
  // without any extended keyboard protocol: Ctrl folds a character into its C0 control, Alt
  // puts ESC in front.
  bool SendKey(TerminalKey key, int mods);
  bool SendKey(int key, int mods);
  bool SendChar(uint32_t codePoint, int mods);
  bool SendWheel(int row, int col, int steps, int mods);
  bool Paste(const std::string& text);

  bool MouseReporting() const { return mouseReporting_; }
  bool AltScreen() const { return altScreen_; }
  TerminalCursor Cursor() const;

  bool CellAt(int row, int col, TerminalCell& out) const;
  std::size_t HistoryLines() const { return history_.size(); }
  uint64_t DiscardedLines() const { return discardedLines_; }
  bool HistoryCellAt(std::size_t line, int col, TerminalCell& out) const;

  const std::string& PendingInput() const { return pendingInput_; }
  void ConsumeInput(std::size_t count);
  void ClearInput() { pendingInput_.clear(); }
  const std::string& Error() const { return error_; }

  struct Hooks;  // the libvterm callbacks (TerminalScreen.cpp)
  friend struct Hooks;

  // libvterm's screen cell, stored as handed over (kCellBytes each).
  struct StoredCell {
    unsigned char bytes[40];
  };

 private:
  void Fail(const std::string& message) {
    if (error_.empty()) error_ = message;
  }
  bool InputRoom(std::size_t needed) const { return pendingInput_.size() + needed <= kMaxPendingInput; }
  void Convert(const void* vtermCell, TerminalCell& out) const;
  void Emit(const std::string& bytes);

  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  uint64_t maxHistoryLines_;
  uint64_t maxHistoryBytes_;
  std::deque<std::vector<StoredCell>> history_;
  uint64_t historyBytes_ = 0;
  uint64_t discardedLines_ = 0;
  std::string pendingInput_;
  std::string error_;
  bool cursorVisible_ = true;
  bool altScreen_ = false;
  bool mouseReporting_ = false;
};

}  // namespace drelk
