// The data table's pure readings: counts, the row window, identities and cell texts.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "ui/widgets/DataTable.h"

namespace drelk {
namespace {

// Checks the table's value conversions directly, with no ImGui context. A count must be a whole
// number from 0 to INT_MAX, and a window value is cut to a whole number and clamped to 0..count.
TEST(DataTableSource, CountsAndWindowValues) {
  EXPECT_TRUE(DataTableCountValid(0));
  EXPECT_TRUE(DataTableCountValid(-0.0));
  EXPECT_TRUE(DataTableCountValid(INT_MAX));
  for (double bad : {2.5, -1.0, 2147483648.0, double(NAN), double(INFINITY)}) EXPECT_FALSE(DataTableCountValid(bad)) << bad;
  EXPECT_EQ(DataTableWindowValue(10, 4), 4);
  EXPECT_EQ(DataTableWindowValue(1.9, 4), 1);
  EXPECT_EQ(DataTableWindowValue(-3, 4), 0);
}

TEST(DataTableSource, IdentitiesKeepStringsAndNumbersApart) {
  // The number is the bit pattern of the double 5.0 read as an integer, so distinct values never
  // merge through rounding.
  EXPECT_EQ(DataTableRowIdentity(DataTableKey(5.0)), "n:4617315517961601024");
  EXPECT_EQ(DataTableRowIdentity(DataTableKey(std::string("5"))), "s:5");
  // The two zeros differ in their sign bit, so they must be made equal before the bits are read.
  EXPECT_EQ(DataTableRowIdentity(DataTableKey(-0.0)), DataTableRowIdentity(DataTableKey(0.0)));
}

TEST(DataTableSource, CellTextsStayOnOneLine) {
  // The explicit length keeps the text after the embedded NUL.
  EXPECT_EQ(DataTableDisplayText(std::string("a\nb\tc\rd\0e", 9)), "a\\nb\\tc\\rd\\0e");
  EXPECT_EQ(DataTableDisplayText("caf\xc3\xa9"), "caf\xc3\xa9");
  // The literal is split because "\x01c" would be read as one hex escape.
  EXPECT_EQ(DataTableSegmentText("a\tb\x01" "c\xc3\xa9"), "a b c\xc3\xa9");
}

TEST(DataTableSource, ColumnsReadTheirWords) {
  // Words match case-sensitively, so "Stretch" does not stretch.
  DataTableColumn c = MakeDataTableColumn(3, std::nullopt, "Stretch", "center", 1e9);
  EXPECT_EQ(c.label, "3");
  EXPECT_FALSE(c.stretch);
  EXPECT_FLOAT_EQ(c.align, 0.5f);
  EXPECT_FLOAT_EQ(c.initial_width, 32768.0f);
  c = MakeDataTableColumn(1, "Name", "stretch", "right", -5);
  EXPECT_TRUE(c.stretch);
  EXPECT_FLOAT_EQ(c.align, 1.0f);
  EXPECT_FLOAT_EQ(c.initial_width, 0.0f);
  EXPECT_FLOAT_EQ(MakeDataTableColumn(1, "x", std::nullopt, "middle", NAN).align, 0.0f);
  // An empty label counts as given; only an absent one falls back to the column number.
  EXPECT_EQ(PlainDataTableColumn(2, std::string(""), 10).label, "");
  EXPECT_FLOAT_EQ(PlainDataTableColumn(2, std::nullopt, 10).initial_width, 120.0f);
}

}  // namespace
}  // namespace drelk
