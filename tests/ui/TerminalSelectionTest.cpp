// The terminal selection over a real screen: highlight rules at the boundaries, the copied
// text (wide characters, trimmed blanks, a finish at column 0), the mouse position, the
// history shift and the clipboard actions.
#include "ui/terminal/TerminalSelection.h"

#include <gtest/gtest.h>

#include "imgui.h"
#include "services/TerminalScreen.h"
#include "support/ImGuiContext.h"

namespace drelk {
namespace {

TerminalSelection Range(int32_t ar, int32_t ac, int32_t er, int32_t ec) { return {ar, ac, er, ec}; }

TEST(TerminalSelection, HighlightFollowsReadingOrderAndHalfOpenBounds) {
  EXPECT_FALSE(TerminalSelection{}.Contains(0, 0, 1));
  const TerminalSelection empty = Range(5, 10, 5, 10);
  EXPECT_FALSE(empty.Contains(5, 10, 1));
  EXPECT_FALSE(empty.Contains(5, 9, 2));
  const TerminalSelection backwards = Range(7, 3, 5, 8);  // ends before it began
  struct Case { int32_t line, column, width; bool in; };
  for (const Case& c : {Case{5, 8, 1, true}, Case{5, 7, 1, false}, Case{5, 7, 2, true}, Case{6, 0, 1, true},
                        Case{7, 2, 1, true}, Case{7, 3, 1, false}, Case{4, 50, 1, false}, Case{8, 0, 1, false}})
    EXPECT_EQ(backwards.Contains(c.line, c.column, c.width), c.in) << c.line << "," << c.column << "/" << c.width;
}

TEST(TerminalSelection, TextOfTheScreen) {
  TerminalScreen screen(6, 12, 100);
  // Row 0: "ab" then a wide character in cells 4-5; row 1 blank; row 2 "last  " with blanks.
  ASSERT_TRUE(screen.Feed("ab  \xe4\xb8\xad" "x\r\n\r\nlast   \r\n"));
  const int32_t h = SelectableHistory(screen);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(Range(h + 0, 0, h + 3, 0).Text(screen), "ab  \xe4\xb8\xad" "x\n\nlast");  // finish at column 0
  EXPECT_EQ(Range(h + 0, 5, h + 0, 7).Text(screen), "\xe4\xb8\xad" "x");  // begins in the wide character's second half
  EXPECT_EQ(Range(h + 0, 4, h + 0, 6).Text(screen), "\xe4\xb8\xad");
  EXPECT_EQ(Range(h + 1, 3, h + 1, 3).Text(screen), "");
  EXPECT_EQ(TerminalSelection{}.Text(screen), "");
  EXPECT_EQ(Range(h + 2, 0, h + 40, 5).Text(screen), "last\n\n\n");  // lines past the screen stop the text
}

TEST(TerminalSelection, HistoryLinesComeBeforeTheScreen) {
  TerminalScreen screen(2, 8, 100);
  ASSERT_TRUE(screen.Feed("one\r\ntwo\r\nthree\r\nfour"));
  const int32_t h = SelectableHistory(screen);
  ASSERT_EQ(h, 2);
  EXPECT_EQ(Range(0, 0, h + 1, 4).Text(screen), "one\ntwo\nthree\nfour");
  ASSERT_TRUE(screen.Feed("\x1b[?1049h"));  // the alternate screen has no history
  EXPECT_EQ(SelectableHistory(screen), 0);
}

TEST(TerminalSelection, HistoryShiftMovesOrClears) {
  TerminalSelection low = Range(1, 0, 4, 2), high = Range(5, 1, 9, 0);
  low.ShiftHistory(3);
  high.ShiftHistory(3);
  EXPECT_FALSE(low.Active());
  EXPECT_EQ(high.anchor_row, 2);
  EXPECT_EQ(high.end_row, 6);
}

TEST(TerminalSelection, PositionIsTheRowUnderAndTheNearestBoundary) {
  const TerminalGeometry g{10, 20, 8, 16, 24, 80, 100, 3};
  struct Case { float x, y; int32_t line, column; };
  for (const Case& c : {Case{10, 20, 97, 0}, Case{10 + 8 * 4 + 3, 20 + 16 * 2 + 1, 99, 4},
                        Case{10 + 8 * 4 + 5, 20, 97, 5}, Case{-100, -100, 97, 0}, Case{5000, 5000, 120, 80}}) {
    const TerminalPosition p = TerminalPositionAt(c.x, c.y, g);
    EXPECT_EQ(p.line, c.line) << c.x << "," << c.y;
    EXPECT_EQ(p.column, c.column) << c.x << "," << c.y;
  }
}

TEST(TerminalSelection, CopyAndAnEmptyPaste) {
  ImGuiContext* context = test::CreateImGuiContext();
  TerminalScreen screen(3, 10, 100);
  ASSERT_TRUE(screen.Feed("hello"));
  ImGui::SetClipboardText("");
  CopyTerminalSelection(Range(0, 3, 0, 3), screen);  // empty: the clipboard stays as it was
  EXPECT_STREQ(ImGui::GetClipboardText(), "");
  CopyTerminalSelection(Range(0, 1, 0, 4), screen);
  EXPECT_STREQ(ImGui::GetClipboardText(), "ell");
  ImGui::SetClipboardText("");
  bool refocus = false, rejected = false;
  int32_t offset = 7;
  TerminalSelection selection = Range(0, 1, 0, 4);
  PasteIntoTerminal({&refocus, nullptr, "owner", 1, &rejected, &offset, &selection});
  EXPECT_TRUE(refocus);
  EXPECT_FALSE(rejected);
  EXPECT_EQ(offset, 0);
  EXPECT_FALSE(selection.Active());
  ImGui::DestroyContext(context);
}

}  // namespace
}  // namespace drelk
