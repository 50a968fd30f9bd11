/*
 * Wraps a libvterm terminal: program output goes in through Feed, which updates the grid, while
 * keys, wheel steps and pastes become bytes for the program to read. Those bytes and the
 * terminal's own replies share one queue, pendingInput_, which ConsumeInput shortens from the
 * front. Hooks receives libvterm's callbacks, tracks modes and keeps lines that scroll off in a
 * history bounded by lines and bytes. Once error_ is set, Feed, Resize and the sending methods
 * refuse, while the grid and history can still be read.
 */
#include "services/TerminalScreen.h"

#include <vterm.h>

#include "platform/Utf8.h"

#include <cstring>
#include <new>
#include <stdexcept>

namespace drelk {

// PushLine, PopLine and Convert copy cells between the two types with memcpy, so the sizes must
// agree.
static_assert(sizeof(VTermScreenCell) == sizeof(TerminalScreen::StoredCell), "a history cell is libvterm's cell");

bool ValidDimensions(int rows, int cols) {
  // The side limits are tested first, so the product cannot overflow. 256 x 256 is exactly 65536
  // and passes; 500 x 132 is 66000 and fails.
  return rows >= 1 && rows <= 500 && cols >= 1 && cols <= 500 && rows * cols <= 65536;
}

struct TerminalScreen::Hooks {
  static TerminalScreen& Of(void* user) { return *static_cast<TerminalScreen*>(user); }

  static int Property(VTermProp prop, VTermValue* value, void* user) {
    TerminalScreen& self = Of(user);
    switch (prop) {
      case VTERM_PROP_MOUSE: self.mouseReporting_ = value->number != VTERM_PROP_MOUSE_NONE; break;
      case VTERM_PROP_ALTSCREEN: self.altScreen_ = value->boolean != 0; break;
      case VTERM_PROP_CURSORVISIBLE: self.cursorVisible_ = value->boolean != 0; break;
      default: break;  // title, icon name, cursor shape, blink, reverse: nothing to keep
    }
    return 1;
  }

  static int PushLine(int cols, const VTermScreenCell* cells, void* user) {
    TerminalScreen& self = Of(user);
    if (self.maxHistoryLines_ == 0 || cols <= 0) return 1;
    const uint64_t cost = static_cast<uint64_t>(cols) * kCellBytes;
    // Tested before the loop below: a line that costs more than the whole byte limit would
    // otherwise empty the history and still not fit.
    if (cost > self.maxHistoryBytes_) return 1;
    // A full history hands its oldest line's storage to the new one: a flood pushes every
    // line it prints.
    std::vector<StoredCell> line;
    // Drops the oldest lines until both limits leave room. With a limit of 3 lines and 3 held, one
    // is dropped and counted, and the new line makes 3 again.
    while (!self.history_.empty() && (self.history_.size() >= self.maxHistoryLines_ ||
                                      self.maxHistoryBytes_ - self.historyBytes_ < cost)) {
      self.historyBytes_ -= self.history_.front().size() * kCellBytes;
      line = std::move(self.history_.front());
      self.history_.pop_front();
      ++self.discardedLines_;
    }
    line.resize(static_cast<std::size_t>(cols));
    std::memcpy(line.data(), cells, line.size() * sizeof(StoredCell));
    self.history_.push_back(std::move(line));
    self.historyBytes_ += cost;
    return 1;
  }

  // Hands the newest history line back to the screen; returning 0 tells libvterm there is none. A
  // line keeps the width it was pushed with, so a shorter one is padded with blanks in the default
  // colours and a longer one is cut at the right.
  static int PopLine(int cols, VTermScreenCell* cells, void* user) {
    TerminalScreen& self = Of(user);
    if (self.history_.empty() || cols <= 0) return 0;
    const std::vector<StoredCell>& line = self.history_.back();
    VTermScreenCell blank{};
    blank.width = 1;
    vterm_state_get_default_colors(vterm_obtain_state(self.vt_), &blank.fg, &blank.bg);
    for (int i = 0; i < cols; ++i) {
      if (static_cast<std::size_t>(i) < line.size())
        std::memcpy(&cells[i], &line[static_cast<std::size_t>(i)], sizeof(VTermScreenCell));
      else
        cells[i] = blank;
    }
    if (cells[cols - 1].width == 2) cells[cols - 1] = blank;  // half a wide character cannot end the line
    // The reference points at the element removed next, so its size must be subtracted before the
    // pop.
    self.historyBytes_ -= line.size() * kCellBytes;
    self.history_.pop_back();
    return 1;
  }

  static int ClearHistory(void* user) {
    TerminalScreen& self = Of(user);
    // Cleared lines count as discarded, just like evicted ones; lines taken back by PopLine do
    // not.
    self.discardedLines_ += self.history_.size();
    self.history_.clear();
    self.historyBytes_ = 0;
    return 1;
  }

  static void Output(const char* bytes, size_t length, void* user) {
    TerminalScreen& self = Of(user);
    if (!self.error_.empty()) return;
    // The queue never grows past kMaxPendingInput, so this subtraction cannot wrap, whereas adding
    // a huge length could. A piece that does not fit is refused whole, never cut.
    if (kMaxPendingInput - self.pendingInput_.size() < length) {
      self.Fail("terminal output queue exceeded 64 KiB");
      return;
    }
    self.pendingInput_.append(bytes, length);
  }
};

namespace {

// libvterm keeps a pointer to this table and matches the entries by position, so it has to outlive
// the terminals and keep this order.
const VTermScreenCallbacks kCallbacks = {
    nullptr,  // damage: readers take the whole grid each frame
    nullptr,  // moverect
    nullptr,  // movecursor
    &TerminalScreen::Hooks::Property,
    nullptr,  // bell
    nullptr,  // resize
    &TerminalScreen::Hooks::PushLine,
    &TerminalScreen::Hooks::PopLine,
    &TerminalScreen::Hooks::ClearHistory,
};

// The bits are libvterm's: 1 Shift, 2 Alt, 4 Ctrl, so 7 is all three.
bool ValidMods(int mods) { return mods >= 0 && mods <= 7; }

}  // namespace

TerminalScreen::TerminalScreen(int rows, int cols, uint64_t maxHistoryLines, uint64_t maxHistoryBytes)
    : maxHistoryLines_(maxHistoryLines < kMaxHistoryLines ? maxHistoryLines : kMaxHistoryLines),
      maxHistoryBytes_(maxHistoryBytes < kMaxHistoryBytes ? maxHistoryBytes : kMaxHistoryBytes) {
  if (!ValidDimensions(rows, cols)) throw std::invalid_argument("invalid terminal dimensions");
  vt_ = vterm_new(rows, cols);
  if (!vt_) throw std::bad_alloc();
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, &Hooks::Output, this);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_enable_reflow(screen_, true);
  // Installed before the reset, so that the modes the reset establishes reach Property.
  vterm_screen_set_callbacks(screen_, &kCallbacks, this);
  vterm_screen_reset(screen_, 1);
}

TerminalScreen::~TerminalScreen() {
  if (vt_) vterm_free(vt_);
}

bool TerminalScreen::Feed(const std::string& bytes) {
  if (!error_.empty()) return false;
  // Replies to the program are produced during this call and go through Output, which can set
  // error_ as well; the return value covers both failures.
  if (!bytes.empty() && vterm_input_write(vt_, bytes.data(), bytes.size()) < bytes.size())
    Fail("terminal parser did not consume the complete stream");
  vterm_screen_flush_damage(screen_);
  return error_.empty();
}

bool TerminalScreen::Resize(int rows, int cols) {
  if (!ValidDimensions(rows, cols) || !error_.empty()) return false;
  // A new size can run PushLine or PopLine before this returns, so history indexes taken earlier
  // may no longer fit.
  if (rows != Rows() || cols != Columns()) vterm_set_size(vt_, rows, cols);
  vterm_screen_flush_damage(screen_);
  return error_.empty();
}

int TerminalScreen::Rows() const {
  int rows = 0;
  int cols = 0;
  vterm_get_size(vt_, &rows, &cols);
  return rows;
}

int TerminalScreen::Columns() const {
  int rows = 0;
  int cols = 0;
  vterm_get_size(vt_, &rows, &cols);
  return cols;
}

bool TerminalScreen::SendKey(TerminalKey key, int mods) { return SendKey(static_cast<int>(key), mods); }

bool TerminalScreen::SendKey(int key, int mods) {
  // Everything is tested before the first byte is emitted, so a refused key leaves nothing in the
  // queue.
  if (key < 0 || key >= kTerminalKeyCount || !ValidMods(mods) || !error_.empty() || !InputRoom(64)) return false;
  // Alt is sent as an ESC in front of the key's own bytes: Alt+Backspace gives 1b 7f, and with
  // Ctrl as well 1b 08.
  const std::string meta = (mods & 2) != 0 ? "\x1b" : "";
  switch (static_cast<TerminalKey>(key)) {
    case TerminalKey::Enter:
    case TerminalKey::KeypadEnter:
      // Modified Enter is still a carriage return (or CR LF in newline mode).
      Emit(meta);
      vterm_keyboard_key(vt_, VTERM_KEY_ENTER, VTERM_MOD_NONE);
      break;
    case TerminalKey::Backspace: Emit(meta + ((mods & 4) != 0 ? "\x08" : "\x7f")); break;
    case TerminalKey::Escape: Emit(meta + "\x1b"); break;
    case TerminalKey::Tab:
      if ((mods & 1) != 0) {
        vterm_keyboard_key(vt_, VTERM_KEY_TAB, static_cast<VTermModifier>(mods));  // back-tab
      } else {
        Emit(meta + "\t");
      }
      break;
    default:
      if (key >= static_cast<int>(TerminalKey::F1) && key <= static_cast<int>(TerminalKey::F12)) {
        // Function keys count from 1 in libvterm: F5 lies 4 after F1, and 4 + 1 selects function
        // key 5.
        vterm_keyboard_key(vt_, static_cast<VTermKey>(VTERM_KEY_FUNCTION(key - static_cast<int>(TerminalKey::F1) + 1)),
                           static_cast<VTermModifier>(mods));
      } else {
        // Relies on the remaining TerminalKey values following libvterm's key order one lower,
        // because VTERM_KEY_NONE takes 0 there. Reordering either side would send the wrong keys.
        vterm_keyboard_key(vt_, static_cast<VTermKey>(key + 1), static_cast<VTermModifier>(mods));
      }
      break;
  }
  return error_.empty();
}

namespace {

// The C0 control that Ctrl makes of a character, or -1 when Ctrl leaves it as it is.
int ControlOf(uint32_t c) {
  // Letters give the same control in either case: 'c' and 'C' both become 3.
  if (c >= 'a' && c <= 'z') return static_cast<int>(c - 'a' + 1);
  if (c >= 'A' && c <= 'Z') return static_cast<int>(c - 'A' + 1);
  switch (c) {
    case ' ': case '@': case '2': return 0x00;
    case '[': case '3': return 0x1b;
    case '\\': case '4': return 0x1c;
    case ']': case '5': return 0x1d;
    case '^': case '6': return 0x1e;
    case '_': case '/': case '7': return 0x1f;
    case '8': case '?': return 0x7f;
    default: return -1;
  }
}

}  // namespace

bool TerminalScreen::SendChar(uint32_t codePoint, int mods) {
  if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF) || !ValidMods(mods) ||
      !error_.empty() || !InputRoom(64))
    return false;
  std::string bytes = (mods & 2) != 0 ? "\x1b" : "";
  const int control = (mods & 4) != 0 ? ControlOf(codePoint) : -1;
  // Zero is a real result (Ctrl+Space sends a NUL), so only -1 means no control. Ctrl+1 has none
  // and goes out as a plain '1'; Ctrl+Alt+C gives 1b 03.
  if (control >= 0) {
    bytes += static_cast<char>(control);
  } else {
    platform::AppendUtf8(bytes, codePoint);
  }
  Emit(bytes);
  return error_.empty();
}

void TerminalScreen::Emit(const std::string& bytes) {
  // Uses the same path as libvterm's own output, so both obey one size limit and stay in the order
  // they were produced.
  if (!bytes.empty()) Hooks::Output(bytes.data(), bytes.size(), this);
}

bool TerminalScreen::SendWheel(int row, int col, int steps, int mods) {
  if (!mouseReporting_ || row < 0 || row >= Rows() || col < 0 || col >= Columns() || !ValidMods(mods) ||
      steps < -64 || steps > 64 || !error_.empty())
    return false;
  const std::size_t count = static_cast<std::size_t>(steps < 0 ? -steps : steps);
  // Reserves 128 bytes per step and 128 for the move: 3 steps ask for 512.
  if (!InputRoom(count * 128 + 128)) return false;
  const auto mod = static_cast<VTermModifier>(mods);
  // Button reports carry the last position libvterm was told, so the move has to come first.
  // Positive steps press button 4, negative ones button 5, and zero steps only move.
  vterm_mouse_move(vt_, row, col, mod);
  for (std::size_t i = 0; i < count; ++i) vterm_mouse_button(vt_, steps > 0 ? 4 : 5, true, mod);
  return error_.empty();
}

bool TerminalScreen::Paste(const std::string& text) {
  // The 12 bytes held back are for the bracketed-paste markers, 6 before and 6 after. The loop
  // appends to the queue directly, without Output's limit; this test covers it, since the text
  // never gets longer.
  if (!error_.empty() || pendingInput_.size() + text.size() > kMaxPendingInput - 12) return false;
  vterm_keyboard_start_paste(vt_);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\t') {
      pendingInput_ += '\t';
    } else if (c == '\n') {
      pendingInput_ += '\r';
    } else if (c == '\r') {
      pendingInput_ += '\r';
      // A CR LF pair becomes one carriage return: "a\r\nb\n" is queued as "a\rb\r".
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c < 0x20 || c == 0x7F) {
      continue;  // control bytes could drive the program receiving the paste
    } else {
      pendingInput_ += static_cast<char>(c);
    }
  }
  vterm_keyboard_end_paste(vt_);
  return error_.empty();
}

TerminalCursor TerminalScreen::Cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return {pos.row, pos.col, cursorVisible_};
}

void TerminalScreen::Convert(const void* vtermCell, TerminalCell& out) const {
  VTermScreenCell cell;
  std::memcpy(&cell, vtermCell, sizeof cell);
  out = TerminalCell{};
  if (cell.chars[0] == 0xFFFFFFFFu) {
    out.width = 0;  // the second half of a wide character
  } else {
    for (std::size_t i = 0; i < out.chars.size() && cell.chars[i] != 0; ++i) out.chars[i] = cell.chars[i];
    out.width = cell.width;
  }
  // Has to be read before the conversion to RGB, which clears the default-colour marks.
  out.fg_default = VTERM_COLOR_IS_DEFAULT_FG(&cell.fg);
  out.bg_default = VTERM_COLOR_IS_DEFAULT_BG(&cell.bg);
  vterm_screen_convert_color_to_rgb(screen_, &cell.fg);
  vterm_screen_convert_color_to_rgb(screen_, &cell.bg);
  out.fg = {cell.fg.rgb.red, cell.fg.rgb.green, cell.fg.rgb.blue};
  out.bg = {cell.bg.rgb.red, cell.bg.rgb.green, cell.bg.rgb.blue};
  out.bold = cell.attrs.bold;
  out.italic = cell.attrs.italic;
  out.reverse = cell.attrs.reverse;
  out.conceal = cell.attrs.conceal;
  out.strike = cell.attrs.strike;
  out.blink = cell.attrs.blink;
  out.underline = static_cast<int32_t>(cell.attrs.underline);
}

bool TerminalScreen::CellAt(int row, int col, TerminalCell& out) const {
  if (row < 0 || col < 0 || row >= Rows() || col >= Columns()) return false;
  VTermScreenCell cell{};
  if (!vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell)) return false;
  Convert(&cell, out);
  return true;
}

bool TerminalScreen::HistoryCellAt(std::size_t line, int col, TerminalCell& out) const {
  if (line >= history_.size() || col < 0 || static_cast<std::size_t>(col) >= history_[line].size()) return false;
  Convert(&history_[line][static_cast<std::size_t>(col)], out);
  return true;
}

void TerminalScreen::ConsumeInput(std::size_t count) {
  // A count beyond the queue's length empties it.
  pendingInput_.erase(0, count < pendingInput_.size() ? count : pendingInput_.size());
}

}  // namespace drelk
