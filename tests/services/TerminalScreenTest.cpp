// The terminal screen fed with real escape sequences, its scroll-back limits and the bounds
// of the input it queues for the child.
#include "services/TerminalScreen.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace drelk {
namespace {

// Gives a row as plain text for comparing: blank cells become spaces and those at the end are cut
// off. The second half of a wide character has width 0 and adds nothing, and characters outside
// printable ASCII are left out.
std::string RowText(const TerminalScreen& screen, int row) {
  std::string text;
  for (int col = 0; col < screen.Columns(); ++col) {
    TerminalCell cell;
    if (!screen.CellAt(row, col, cell)) break;
    if (cell.chars[0] >= 0x20 && cell.chars[0] < 0x7F) text += static_cast<char>(cell.chars[0]);
    else if (cell.chars[0] == 0 && cell.width != 0) text += ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

TEST(TerminalScreen, DimensionsAreCheckedAtConstruction) {
  struct Case { int rows, cols; bool valid; };
  // Each side may be 1 to 500, with at most 65536 cells in all: 500 x 131 is 65,500 and fits, 500
  // x 132 is 66,000 and doesn't, and 256 x 256 hits the limit exactly.
  for (const Case& c : {Case{500, 131, true}, Case{500, 132, false}, Case{256, 256, true}, Case{0, 80, false},
                        Case{24, 501, false}, Case{501, 1, false}, Case{1, 1, true}}) {
    EXPECT_EQ(ValidDimensions(c.rows, c.cols), c.valid) << c.rows << "x" << c.cols;
  }
  EXPECT_THROW(TerminalScreen(0, 80), std::invalid_argument);
}

TEST(TerminalScreen, TextWideCharactersColoursAndReplies) {
  TerminalScreen screen(24, 80);
  ASSERT_TRUE(screen.Feed("hello\r\nworld"));
  EXPECT_EQ(RowText(screen, 0), "hello");
  EXPECT_EQ(RowText(screen, 1), "world");
  // Rows and columns count from 0 here: five letters on the second row leave the cursor at row 1,
  // column 5.
  EXPECT_EQ(screen.Cursor().row, 1);
  EXPECT_EQ(screen.Cursor().col, 5);

  ASSERT_TRUE(screen.Feed("\r\n\xE6\xBC\xA2x"));  // a wide character
  TerminalCell wide, rest, after;
  ASSERT_TRUE(screen.CellAt(2, 0, wide));
  ASSERT_TRUE(screen.CellAt(2, 1, rest));
  ASSERT_TRUE(screen.CellAt(2, 2, after));
  // The three bytes decode to U+6F22, which fills columns 0 and 1. The second cell is there but
  // empty, with width 0, so the x lands in column 2.
  EXPECT_EQ(wide.chars[0], 0x6F22u);
  EXPECT_EQ(wide.width, 2);
  EXPECT_EQ(rest.width, 0);
  EXPECT_EQ(rest.chars[0], 0u);
  EXPECT_EQ(after.chars[0], static_cast<uint32_t>('x'));

  // 38;2 sets a direct RGB colour, 1 is bold and 4 underline. The 0 before the D resets them all,
  // so the D must be back to default colours.
  ASSERT_TRUE(screen.Feed("\r\n\x1b[38;2;10;20;30m\x1b[1;4mC\x1b[0mD"));
  TerminalCell coloured, plain;
  ASSERT_TRUE(screen.CellAt(3, 0, coloured));
  ASSERT_TRUE(screen.CellAt(3, 1, plain));
  EXPECT_FALSE(coloured.fg_default);
  EXPECT_EQ(coloured.fg, (std::array<uint8_t, 3>{10, 20, 30}));
  EXPECT_TRUE(coloured.bold);
  EXPECT_EQ(coloured.underline, 1);
  EXPECT_TRUE(plain.fg_default);
  EXPECT_TRUE(plain.bg_default);
  // Positions outside the grid are refused, not clamped: the last row of 24 is 23.
  EXPECT_FALSE(screen.CellAt(24, 0, plain));
  EXPECT_FALSE(screen.CellAt(0, -1, plain));

  ASSERT_TRUE(screen.Feed("\x1b[6n"));  // where is the cursor: the reply waits for the child
  // The reply counts from 1. The cursor stands behind "CD" at row 3, column 2, which is reported
  // as 4;3.
  EXPECT_EQ(screen.PendingInput(), "\x1b[4;3R");
  // Asking for more than the six bytes that are waiting simply empties the queue.
  screen.ConsumeInput(100);
  EXPECT_EQ(screen.PendingInput(), "");
}

TEST(TerminalScreen, KeysFollowTheApplicationsModes) {
  TerminalScreen screen(24, 80);
  ASSERT_TRUE(screen.SendKey(TerminalKey::Up, 0));
  EXPECT_EQ(screen.PendingInput(), "\x1b[A");
  screen.ConsumeInput(64);
  // The mode is set by the program's output, yet it changes what the key sends: ESC [ A becomes
  // ESC O A.
  ASSERT_TRUE(screen.Feed("\x1b[?1h"));  // cursor keys in application mode
  ASSERT_TRUE(screen.SendKey(TerminalKey::Up, 0));
  EXPECT_EQ(screen.PendingInput(), "\x1bOA");
  screen.ConsumeInput(64);
  // 4 is the Ctrl bit. Ctrl keeps the low five bits of the letter, so c (0x63) goes out as 0x03.
  ASSERT_TRUE(screen.SendChar('c', 4));
  EXPECT_EQ(screen.PendingInput(), "\x03");
  screen.ConsumeInput(64);
  // The key count is itself one past the last valid key. The refusals below cover a modifier
  // outside the three known bits, a surrogate, and a value beyond the last code point 0x10FFFF.
  EXPECT_FALSE(screen.SendKey(kTerminalKeyCount, 0));
  EXPECT_FALSE(screen.SendKey(-1, 0));
  EXPECT_FALSE(screen.SendKey(TerminalKey::Enter, 8));
  EXPECT_FALSE(screen.SendChar(0xD800, 0));
  EXPECT_FALSE(screen.SendChar(0x110000, 0));
}

// What xterm sends for each chord when the program asked for no other keyboard protocol.
TEST(TerminalScreen, ChordsGoOutAsXtermSendsThem) {
  // The modifiers are bits that can be combined: Ctrl+Shift is 4 | 1 = 5.
  constexpr int S = 1, A = 2, C = 4;
  // A key of -1 marks a row that is sent as a character through SendChar; the others go through
  // SendKey and leave ch at 0.
  struct Row { const char* name; int key; uint32_t ch; int mods; std::string bytes; };
  const auto key = [](TerminalKey k) { return static_cast<int>(k); };
  // In the function key sequences the modifier is sent as 1 plus its bits: Shift gives 2, Alt 3,
  // Ctrl 5 and Ctrl+Shift 6, hence ESC [ 24;6~ for Ctrl+Shift+F12. Alt on a character puts an ESC
  // in front. The NUL rows use std::string(1, '\0') because a literal would give an empty string.
  const std::vector<Row> rows = {
      {"Ctrl+[", -1, '[', C, "\x1b"},
      {"Ctrl+J", -1, 'j', C, "\n"},
      {"Ctrl+M", -1, 'm', C, "\r"},
      {"Ctrl+I", -1, 'i', C, "\t"},
      {"Ctrl+Shift+A", -1, 'A', C | S, "\x01"},
      {"Ctrl+@", -1, '@', C | S, std::string(1, '\0')},
      {"Ctrl+Space", -1, ' ', C, std::string(1, '\0')},
      {"Ctrl+2", -1, '2', C, std::string(1, '\0')},
      {"Ctrl+\\", -1, '\\', C, "\x1c"},
      {"Ctrl+]", -1, ']', C, "\x1d"},
      {"Ctrl+^", -1, '^', C | S, "\x1e"},
      {"Ctrl+6", -1, '6', C, "\x1e"},
      {"Ctrl+_", -1, '_', C | S, "\x1f"},
      {"Ctrl+/", -1, '/', C, "\x1f"},
      {"Ctrl+3", -1, '3', C, "\x1b"},
      {"Ctrl+4", -1, '4', C, "\x1c"},
      {"Ctrl+5", -1, '5', C, "\x1d"},
      {"Ctrl+7", -1, '7', C, "\x1f"},
      {"Ctrl+8", -1, '8', C, "\x7f"},
      {"Ctrl+?", -1, '?', C | S, "\x7f"},
      {"Ctrl+Alt+3", -1, '3', C | A, "\x1b\x1b"},
      {"Ctrl+1", -1, '1', C, "1"},
      {"Shift+Space", -1, ' ', S, " "},
      {"Alt+b", -1, 'b', A, "\x1b" "b"},
      {"Alt+f", -1, 'f', A, "\x1b" "f"},
      {"Alt+.", -1, '.', A, "\x1b."},
      {"Alt+d", -1, 'd', A, "\x1b" "d"},
      {"Alt+Shift+B", -1, 'B', A | S, "\x1b" "B"},
      {"Alt+3", -1, '3', A, "\x1b" "3"},
      {"Ctrl+Alt+a", -1, 'a', C | A, "\x1b\x01"},
      {"Alt+e acute", -1, 0xE9, A, "\x1b\xc3\xa9"},
      {"Enter", key(TerminalKey::Enter), 0, 0, "\r"},
      {"Shift+Enter", key(TerminalKey::Enter), 0, S, "\r"},
      {"Ctrl+Enter", key(TerminalKey::Enter), 0, C, "\r"},
      {"Alt+Enter", key(TerminalKey::Enter), 0, A, "\x1b\r"},
      {"keypad Enter", key(TerminalKey::KeypadEnter), 0, 0, "\r"},
      {"Backspace", key(TerminalKey::Backspace), 0, 0, "\x7f"},
      {"Shift+Backspace", key(TerminalKey::Backspace), 0, S, "\x7f"},
      {"Ctrl+Backspace", key(TerminalKey::Backspace), 0, C, "\x08"},
      {"Alt+Backspace", key(TerminalKey::Backspace), 0, A, "\x1b\x7f"},
      {"Shift+Escape", key(TerminalKey::Escape), 0, S, "\x1b"},
      {"Ctrl+Escape", key(TerminalKey::Escape), 0, C, "\x1b"},
      {"Tab", key(TerminalKey::Tab), 0, 0, "\t"},
      {"Ctrl+Tab", key(TerminalKey::Tab), 0, C, "\t"},
      {"Shift+Tab", key(TerminalKey::Tab), 0, S, "\x1b[Z"},
      {"F1", key(TerminalKey::F1), 0, 0, "\x1bOP"},
      {"F2", key(TerminalKey::F2), 0, 0, "\x1bOQ"},
      {"F3", key(TerminalKey::F3), 0, 0, "\x1bOR"},
      {"F4", key(TerminalKey::F4), 0, 0, "\x1bOS"},
      {"F5", key(TerminalKey::F5), 0, 0, "\x1b[15~"},
      {"F6", key(TerminalKey::F6), 0, 0, "\x1b[17~"},
      {"F7", key(TerminalKey::F7), 0, 0, "\x1b[18~"},
      {"F8", key(TerminalKey::F8), 0, 0, "\x1b[19~"},
      {"F9", key(TerminalKey::F9), 0, 0, "\x1b[20~"},
      {"F10", key(TerminalKey::F10), 0, 0, "\x1b[21~"},
      {"F11", key(TerminalKey::F11), 0, 0, "\x1b[23~"},
      {"F12", key(TerminalKey::F12), 0, 0, "\x1b[24~"},
      {"Shift+F1", key(TerminalKey::F1), 0, S, "\x1b[1;2P"},
      {"Ctrl+F4", key(TerminalKey::F4), 0, C, "\x1b[1;5S"},
      {"Shift+F5", key(TerminalKey::F5), 0, S, "\x1b[15;2~"},
      {"Alt+F10", key(TerminalKey::F10), 0, A, "\x1b[21;3~"},
      {"Ctrl+Shift+F12", key(TerminalKey::F12), 0, C | S, "\x1b[24;6~"},
      {"Ctrl+Up", key(TerminalKey::Up), 0, C, "\x1b[1;5A"},
  };
  for (const Row& r : rows) {
    // A new screen for each row, so that no bytes or modes are carried over from the one before.
    TerminalScreen screen(24, 80);
    ASSERT_TRUE(r.key >= 0 ? screen.SendKey(r.key, r.mods) : screen.SendChar(r.ch, r.mods)) << r.name;
    EXPECT_EQ(screen.PendingInput(), r.bytes) << r.name;
  }
  // In newline mode Enter is CR LF, modified or not.
  TerminalScreen newline(24, 80);
  ASSERT_TRUE(newline.Feed("\x1b[20h"));
  ASSERT_TRUE(newline.SendKey(TerminalKey::Enter, S));
  EXPECT_EQ(newline.PendingInput(), "\r\n");
}

TEST(TerminalScreen, PendingInputBoundaries) {
  // Fills the pending input with `count` bytes through a paste of plain letters.
  auto filled = [](std::size_t count, bool mouse) {
    auto screen = std::make_unique<TerminalScreen>(24, 80);
    // Mouse reporting has to be on before the wheel calls, as without it they are refused whatever
    // room there is.
    if (mouse) screen->Feed("\x1b[?1000h");
    while (screen->PendingInput().size() < count) {
      // A single paste is limited too, so larger fills take several: 65473 is reached with 60000
      // and then 5473 bytes.
      const std::size_t chunk = std::min<std::size_t>(60000, count - screen->PendingInput().size());
      EXPECT_TRUE(screen->Paste(std::string(chunk, 'p')));
    }
    EXPECT_EQ(screen->PendingInput().size(), count);
    return screen;
  };
  struct Case { const char* name; std::size_t pending; bool mouse; std::function<bool(TerminalScreen&)> call; bool accepted; };
  // The pairs sit one byte to each side of a limit. At 65473 there are still 63 bytes left below
  // 64 KiB, yet a one-byte Enter is refused, so the check works with a fixed reserve and not with
  // the size of the key. 64 wheel steps are taken or refused as one batch.
  const std::vector<Case> cases = {
      {"key at 65472", 65472, false, [](TerminalScreen& s) { return s.SendKey(TerminalKey::Enter, 0); }, true},
      {"key at 65473", 65473, false, [](TerminalScreen& s) { return s.SendKey(TerminalKey::Enter, 0); }, false},
      {"char at 65473", 65473, false, [](TerminalScreen& s) { return s.SendChar('a', 0); }, false},
      {"64 wheel steps at 57216", 57216, true, [](TerminalScreen& s) { return s.SendWheel(0, 0, 64, 0); }, true},
      {"64 wheel steps at 57217", 57217, true, [](TerminalScreen& s) { return s.SendWheel(0, 0, 64, 0); }, false},
      {"65 wheel steps", 0, true, [](TerminalScreen& s) { return s.SendWheel(0, 0, 65, 0); }, false},
      {"-65 wheel steps", 0, true, [](TerminalScreen& s) { return s.SendWheel(0, 0, -65, 0); }, false},
      {"wheel without mouse reporting", 0, false, [](TerminalScreen& s) { return s.SendWheel(0, 0, 1, 0); }, false},
      {"paste of 65524", 0, false, [](TerminalScreen& s) { return s.Paste(std::string(65524, 'a')); }, true},
      {"paste of 65525", 0, false, [](TerminalScreen& s) { return s.Paste(std::string(65525, 'a')); }, false},
  };
  for (const Case& c : cases) {
    auto screen = filled(c.pending, c.mouse);
    const std::size_t before = screen->PendingInput().size();
    EXPECT_EQ(c.call(*screen), c.accepted) << c.name;
    // A refused call must leave the queue as it was; half a paste or some of the wheel steps would
    // reach the child as broken input.
    if (!c.accepted) {
      EXPECT_EQ(screen->PendingInput().size(), before) << c.name;
    }
    // Refusing input does not fail the screen, unlike the overflow caused by replies, which is
    // final.
    EXPECT_EQ(screen->Error(), "") << c.name;
  }
}

TEST(TerminalScreen, PasteFilterWithAndWithoutBrackets) {
  // CR LF and a lone LF both turn into one CR, the control byte 0x01 is dropped and the tab stays.
  // The text is joined from two literals because d is a hex digit and would extend the escape.
  const std::string text = std::string("a\r\nb\nc\x01") + "d\te";
  TerminalScreen plain(24, 80);
  ASSERT_TRUE(plain.Paste(text));
  EXPECT_EQ(plain.PendingInput(), "a\rb\rcd\te");
  TerminalScreen bracketed(24, 80);
  // The program asks for bracketed paste; the filtered text is the same, only framed by the two
  // marks.
  ASSERT_TRUE(bracketed.Feed("\x1b[?2004h"));
  ASSERT_TRUE(bracketed.Paste(text));
  EXPECT_EQ(bracketed.PendingInput(), "\x1b[200~a\rb\rcd\te\x1b[201~");
}

TEST(TerminalScreen, OutputOverflowFailsTheScreenForGood) {
  TerminalScreen screen(24, 80);
  ASSERT_TRUE(screen.Feed("kept"));
  std::string queries;
  // 12,000 replies of about 6 bytes come to some 72,000, well over the 65,536 that fit, and
  // nothing consumes them in between.
  for (int i = 0; i < 12000; ++i) queries += "\x1b[6n";  // about 6 reply bytes each
  EXPECT_FALSE(screen.Feed(queries));
  EXPECT_EQ(screen.Error(), "terminal output queue exceeded 64 KiB");
  // From here on output, keys and resizing are all refused, but the cells can still be read.
  EXPECT_FALSE(screen.Feed("more"));
  EXPECT_FALSE(screen.SendKey(TerminalKey::Enter, 0));
  EXPECT_FALSE(screen.Resize(30, 90));
  EXPECT_EQ(RowText(screen, 0), "kept");
}

// Every line ends with CR LF, which leaves the cursor on an empty row below the last one. On a
// screen of r rows, count lines therefore push count + 1 - r lines into the history.
std::string Lines(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += "line " + std::to_string(i) + "\r\n";
  return out;
}

TEST(TerminalScreen, HistoryKeepsItsLimits) {
  TerminalScreen narrow(10, 20);
  // 10,010 lines and the empty row make 10,011 rows; ten stay on the screen, and the history keeps
  // 10,000 of the rest.
  ASSERT_TRUE(narrow.Feed(Lines(10001 + 9)));  // 10,001 lines scroll off the top
  EXPECT_EQ(narrow.HistoryLines(), 10000u);
  EXPECT_EQ(narrow.DiscardedLines(), 1u);
  TerminalCell cell;
  ASSERT_TRUE(narrow.HistoryCellAt(0, 5, cell));
  EXPECT_EQ(cell.chars[0], static_cast<uint32_t>('1'));  // "line 1": line 0 was dropped
  EXPECT_FALSE(narrow.HistoryCellAt(10000, 0, cell));
  EXPECT_FALSE(narrow.HistoryCellAt(0, 20, cell));

  TerminalScreen wide(10, 80);
  ASSERT_TRUE(wide.Feed(Lines(4000)));
  // 8,388,608 / 3,200 is 2621.4, rounded down to whole lines. For a wide screen this limit is
  // reached long before the one of 10,000 lines.
  EXPECT_EQ(wide.HistoryLines(), 2621u);  // 8 MiB at 3,200 bytes a line

  TerminalScreen grow(10, 40);
  ASSERT_TRUE(grow.Feed(Lines(30)));
  // 30 lines on 10 rows leave 21 in the history. Five more rows bring the newest five back onto
  // the screen, leaving 16, and lines that return are not counted as discarded.
  const std::size_t held = grow.HistoryLines();
  const uint64_t discarded = grow.DiscardedLines();
  ASSERT_TRUE(grow.Resize(15, 40));
  EXPECT_EQ(grow.HistoryLines(), held - 5);
  EXPECT_EQ(grow.DiscardedLines(), discarded);
  // Clearing the scroll-back does count: the 16 lines still held are added to the discarded ones.
  ASSERT_TRUE(grow.Feed("\x1b[3J"));
  EXPECT_EQ(grow.HistoryLines(), 0u);
  EXPECT_EQ(grow.DiscardedLines(), discarded + held - 5);
}

// Empty cells show as '_' and nothing is trimmed, so the length of the result is the width of the
// stored line. The loop ends at the first column the line doesn't have.
std::string HistoryText(const TerminalScreen& screen, std::size_t line) {
  std::string text;
  TerminalCell cell;
  for (int col = 0; screen.HistoryCellAt(line, col, cell); ++col) text += cell.chars[0] ? static_cast<char>(cell.chars[0]) : '_';
  return text;
}

// A full history reuses its oldest line for the newest: that line holds the new text at the
// screen's width of the moment, whether the screen was wider or narrower before.
TEST(TerminalScreen, AFullHistoryKeepsEachNewLineAsPrinted) {
  TerminalScreen screen(3, 12, 4);
  ASSERT_TRUE(screen.Feed(Lines(20)));
  ASSERT_EQ(screen.HistoryLines(), 4u);
  EXPECT_EQ(HistoryText(screen, 3), "line 17_____");
  for (const int width : {6, 20}) {
    ASSERT_TRUE(screen.Resize(3, width));
    // Clearing the screen and going to the top makes the count start afresh: of 8 lines, 0 to 5
    // scroll off and 6 and 7 stay.
    ASSERT_TRUE(screen.Feed("\x1b[2J\x1b[H" + Lines(8)));
    ASSERT_EQ(screen.HistoryLines(), 4u) << width;
    // At width 6 the text fills the line exactly; at 20 it is followed by 14 empty cells. A width
    // below 6 in the loop would make the padding count negative.
    EXPECT_EQ(HistoryText(screen, 3), ("line 5" + std::string(width - 6, '_')).substr(0, width)) << width;
    EXPECT_EQ(HistoryText(screen, 2), ("line 4" + std::string(width - 6, '_')).substr(0, width)) << width;
  }
}

TEST(TerminalScreen, ReflowKeepsAWrappedLineWhole) {
  TerminalScreen screen(5, 10);
  // 15 letters on 10 columns take two rows, 10 and 5. After widening they must be joined again as
  // one line, not left as two.
  ASSERT_TRUE(screen.Feed("abcdefghijklmno"));  // wraps onto a second row
  EXPECT_EQ(RowText(screen, 0), "abcdefghij");
  ASSERT_TRUE(screen.Resize(5, 20));
  EXPECT_EQ(RowText(screen, 0), "abcdefghijklmno");
}

}  // namespace
}  // namespace drelk
