// The status items of the panel registry: creation with bounded order and scales, the
// setters that answer whether anything changed, visibility, flyout requests, overlays, the
// shared identifier counter, the sorted copy the bar draws and the rows of an item's text.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../WorkbenchTestSupport.h"
#include "support/TestSupport.h"
#include "ui/fonts/IconFont.h"
#include "ui/statusbar/StatusBar.h"
#include "ui/statusbar/StatusItemRender.h"
#include "ui/workbench/PanelRegistry.h"

namespace drelk {
namespace {

using test::TestLua;

// NaN compares unequal even to itself, so the tables below name the value that must be stored
// instead of expecting the input back.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Compared as a whole string with each logged warning, so it has to match the registry's message
// byte for byte; otherwise the count stays at 0 and the warning rows fail.
constexpr const char* kOrderWarning = "statusbar.add_item.order: invalid number; using bounded ordering";

// Adds 0 or 1 for each warning text. It returns a count, not a yes or no, so a caller can take the
// difference around one call and see both a missing and a doubled warning.
std::size_t OrderWarnings() {
  std::size_t n = 0;
  for (const std::string& text : test::LogTexts(kLogWarn)) n += text == kOrderWarning;
  return n;
}

// GoogleTest builds a new fixture for each TEST_F, so the registry's counter starts over and a
// test can rely on its first item being "panel:1".
class StatusItemsTest : public ::testing::Test {
 protected:
  // With an empty body this is still a valid Lua function, which is enough where only the presence
  // of a callback is checked.
  LuaRef Fn(const std::string& body = "") { return lua_.Eval("return function() " + body + " end"); }
  // Items made here have no render function, scales of 0 and the fixed text "text". The update
  // test depends on that text and on the empty default title to show an unchanged update.
  std::string Add(const std::string& side = "left", double order = 0, const std::string& title = "") {
    return registry_.AddStatusItem(side, "", "text", title, LuaRef(), 0, 0, "inline", order);
  }
  // at() throws on a bad index instead of reading past the end. Fetch the item again after adding
  // or removing one, since indices and references may no longer fit.
  StatusItem& Item(std::size_t i) { return registry_.status_items.at(i); }

  // Declared before the registry, so it is destroyed after it: the items' LuaRefs are released
  // while the Lua state still exists.
  TestLua lua_;
  PanelRegistry registry_;
};

TEST_F(StatusItemsTest, AddStoresFieldsAndDefaults) {
  const std::string id =
      registry_.AddStatusItem("right", "sync~spin", "Ln 1\nCol 2", "Position", Fn(), 1.5, 2, "edge", 12.5);
  EXPECT_EQ(id, "panel:1");
  const StatusItem& item = Item(0);
  EXPECT_EQ(item.id, id);
  EXPECT_EQ(item.side, "right");
  EXPECT_EQ(item.icon, "sync~spin");
  EXPECT_EQ(item.text, "Ln 1\nCol 2");
  EXPECT_EQ(item.title, "Position");
  EXPECT_TRUE(item.render.valid());
  EXPECT_FLOAT_EQ(item.icon_scale, 1.5f);
  EXPECT_FLOAT_EQ(item.text_scale, 2.0f);
  EXPECT_EQ(item.placement, "edge");
  EXPECT_FLOAT_EQ(item.order, 12.5f);
  EXPECT_TRUE(item.visible);
  // The box and the flyout are not arguments of AddStatusItem; they stay unset until SetStatusBox
  // and SetStatusFlyout are called.
  EXPECT_FALSE(item.box);
  EXPECT_FALSE(item.flyout.valid());
  EXPECT_FALSE(item.flyout_requested);
  EXPECT_TRUE(item.segments.empty());
  EXPECT_EQ(item.icon_color, "");
}

// The side is compared exactly, without trimming or folding case. Whatever does not match falls
// back to "left" and the item is still added, so a misspelt side is not refused.
TEST_F(StatusItemsTest, OnlyExactlyRightIsARightItem) {
  const struct {
    const char* side;
    const char* stored;
  } cases[] = {{"right", "right"}, {"Right", "left"}, {" right", "left"}, {"right ", "left"},
               {"", "left"},       {"left", "left"},  {"middle", "left"}, {"RIGHT", "left"}};
  for (const auto& c : cases) {
    Add(c.side);
    EXPECT_EQ(registry_.status_items.back().side, c.stored) << "side \"" << c.side << "\"";
  }
}

// Finite values beyond the limits go to the nearer one, so 2500000 is stored as 1000000, while NaN
// and both infinities become 0. The limits themselves are allowed and must not warn.
TEST_F(StatusItemsTest, OrderIsBoundedWithOneWarning) {
  const struct {
    double order;
    float stored;
    bool warns;
  } cases[] = {{kNaN, 0.0f, true},          {kInf, 0.0f, true},          {-kInf, 0.0f, true},
               {2500000, 1000000.0f, true}, {-3000000, -1000000.0f, true}, {1000000, 1000000.0f, false},
               {-1000000, -1000000.0f, false}, {-7.25, -7.25f, false},   {0, 0.0f, false}};
  for (const auto& c : cases) {
    // Earlier rows leave their warnings in the log, so only the difference around this one Add
    // tells what it logged.
    const std::size_t before = OrderWarnings();
    Add("left", c.order);
    // Exact comparison works here because each expected value, 1000000 and -7.25 included, is
    // representable as a float.
    EXPECT_EQ(registry_.status_items.back().order, c.stored) << "order " << c.order;
    EXPECT_EQ(OrderWarnings() - before, c.warns ? 1u : 0u) << "order " << c.order;
  }
}

// Infinity becomes 0 and not 8: it counts as invalid, not as very large. 1e300 is finite but
// beyond the range of float, so it has to be clamped as a double; narrowed first, it could no
// longer be told from infinity.
TEST_F(StatusItemsTest, ScalesAreClampedToEightAndNonFiniteBecomesZero) {
  const struct {
    double given;
    float stored;
  } cases[] = {{kNaN, 0}, {kInf, 0}, {-kInf, 0}, {-1, 0}, {0, 0}, {0.5, 0.5f}, {8, 8}, {8.5, 8}, {1e300, 8}};
  for (const auto& c : cases) {
    registry_.AddStatusItem("left", "", "", "", LuaRef(), c.given, c.given, "inline", 0);
    EXPECT_EQ(registry_.status_items.back().icon_scale, c.stored) << c.given;
    EXPECT_EQ(registry_.status_items.back().text_scale, c.stored) << c.given;
  }
}

TEST_F(StatusItemsTest, DrawnSizesStayWithinImGuisLargestFont) {
  StatusItem item;
  EXPECT_FLOAT_EQ(StatusIconSize(item, 12), 14.0f);  // 7/6 of the font size
  EXPECT_FLOAT_EQ(StatusTextSize(item, 12), 12.0f);
  // A positive scale multiplies the font size directly and the 7/6 of the default icon no longer
  // applies: 8 × 20 = 160. At font size 100 the product would be 800, which the limit cuts.
  item.icon_scale = 8;
  item.text_scale = 8;
  EXPECT_FLOAT_EQ(StatusIconSize(item, 20), 160.0f);
  EXPECT_FLOAT_EQ(StatusIconSize(item, 100), IMGUI_FONT_SIZE_MAX);
  EXPECT_FLOAT_EQ(StatusTextSize(item, 100), IMGUI_FONT_SIZE_MAX);
  item.icon_scale = -2;  // not positive: the defaults
  item.text_scale = 0;
  // The default path is capped as well: 600 × 7/6 = 700 is above the limit although no scale is
  // set.
  EXPECT_FLOAT_EQ(StatusIconSize(item, 600), IMGUI_FONT_SIZE_MAX);
  EXPECT_FLOAT_EQ(StatusTextSize(item, 30), 30.0f);
}

// Status items, overlays and sidebar panels draw from one counter, so an identifier is unique
// across the kinds and RemovePanel needs no kind to go with it.
TEST_F(StatusItemsTest, IdentifiersComeFromTheRegistryCounter) {
  EXPECT_EQ(Add(), "panel:1");
  EXPECT_EQ(Add(), "panel:2");
  EXPECT_EQ(registry_.AddOverlay(Fn()), "panel:3");
  EXPECT_EQ(registry_.AddSidebarPanel("Files", Fn(), "files", false), "panel:4");
  EXPECT_EQ(Add(), "panel:5");
  // The newest identifier is the one removed. A number derived from the list size or from the
  // highest live identifier would hand out "panel:5" again.
  EXPECT_TRUE(registry_.RemovePanel("panel:5"));
  EXPECT_EQ(Add(), "panel:6") << "never reused";
  ASSERT_EQ(registry_.overlays.size(), 1u);
  EXPECT_EQ(registry_.overlays[0].id, "panel:3");
  EXPECT_TRUE(registry_.overlays[0].render.valid());
}

TEST_F(StatusItemsTest, RemovalErasesItemsAndOverlaysOnly) {
  const std::string a = Add();
  const std::string b = Add();
  const std::string overlay = registry_.AddOverlay(Fn());
  registry_.open_flyouts.insert(a);
  EXPECT_TRUE(registry_.RemovePanel(a));
  EXPECT_TRUE(registry_.RemovePanel(overlay));
  // The second removal finds nothing and answers false.
  EXPECT_FALSE(registry_.RemovePanel(overlay));
  ASSERT_EQ(registry_.status_items.size(), 1u);
  // The surviving item moves up to index 0, so positions are not stable across a removal;
  // identifiers are.
  EXPECT_EQ(Item(0).id, b);
  EXPECT_TRUE(registry_.overlays.empty());
  EXPECT_FALSE(registry_.UpdateStatusItem(a, "x", "y"));
}

// The answer is true only if the stored list differs afterwards. An unknown identifier gives false
// too, so false alone does not tell a missing item from an equal list.
TEST_F(StatusItemsTest, SegmentsChangeOnlyWhenDifferent) {
  const std::string id = Add();
  // The three strings are the text, its colour and its background colour.
  const std::vector<StatusSegment> two = {{"a", "#f00", ""}, {"b", "", "#00f"}};
  EXPECT_FALSE(registry_.SetStatusSegments("panel:99", two));
  EXPECT_TRUE(registry_.SetStatusSegments(id, two));
  EXPECT_FALSE(registry_.SetStatusSegments(id, two)) << "equal list";
  // "#00F" and "#00f" name the same colour, but the comparison is on the strings, so this counts
  // as a change.
  EXPECT_TRUE(registry_.SetStatusSegments(id, {{"a", "#f00", ""}, {"b", "", "#00F"}})) << "bytes differ";
  EXPECT_TRUE(registry_.SetStatusSegments(id, {{"a", "#f00", ""}})) << "shorter";
  EXPECT_TRUE(registry_.SetStatusSegments(id, {})) << "back to the text";
  EXPECT_TRUE(Item(0).segments.empty());
  EXPECT_FALSE(registry_.SetStatusSegments(id, {}));
}

// Pixel widths are kept within 0 to 2000 and em widths within 0 to 200; NaN and either infinity
// become 0. Unlike the segment setter, these two answer whether the item exists: the infinity row
// stores the same zeros as the NaN row before it and still gets true.
TEST_F(StatusItemsTest, BoxAndFlyoutWidthsAreBounded) {
  const std::string id = Add();
  const struct {
    double px, em;
    float stored_px, stored_em;
  } cases[] = {{-5, -5, 0, 0}, {1e9, 1e9, 2000, 200}, {kNaN, kNaN, 0, 0}, {kInf, -kInf, 0, 0},
               {120, 12.5, 120, 12.5f}, {2000, 200, 2000, 200}};
  for (const auto& c : cases) {
    EXPECT_TRUE(registry_.SetStatusBox(id, c.px, c.em));
    EXPECT_TRUE(Item(0).box);
    EXPECT_EQ(Item(0).box_width, c.stored_px) << c.px;
    EXPECT_EQ(Item(0).box_width_em, c.stored_em) << c.em;
    EXPECT_TRUE(registry_.SetStatusFlyout(id, Fn(), c.px, c.em));
    EXPECT_TRUE(Item(0).flyout.valid());
    EXPECT_EQ(Item(0).flyout_width, c.stored_px) << c.px;
    EXPECT_EQ(Item(0).flyout_width_em, c.stored_em) << c.em;
  }
  EXPECT_FALSE(registry_.SetStatusBox("panel:99", 1, 1));
  EXPECT_FALSE(registry_.SetStatusFlyout("panel:99", Fn(), 1, 1));
}

TEST_F(StatusItemsTest, IconAndTextChangeOnlyWhenDifferent) {
  const std::string id = Add();
  EXPECT_TRUE(registry_.SetStatusIcon(id, "bell", ""));
  EXPECT_FALSE(registry_.SetStatusIcon(id, "bell", ""));
  EXPECT_TRUE(registry_.SetStatusIcon(id, "bell", "#ff0")) << "only the colour differs";
  EXPECT_EQ(Item(0).icon_color, "#ff0");
  EXPECT_FALSE(registry_.SetStatusIcon("panel:99", "bell", ""));

  // Equal to what Add stored, the text "text" and an empty title, so nothing changes.
  EXPECT_FALSE(registry_.UpdateStatusItem(id, "text", "")) << "unchanged";
  EXPECT_TRUE(registry_.UpdateStatusItem(id, "text", "Tip"));
  EXPECT_TRUE(registry_.UpdateStatusItem(id, "new", "Tip"));
  EXPECT_EQ(Item(0).text, "new");
  EXPECT_EQ(Item(0).title, "Tip");
  EXPECT_FALSE(registry_.UpdateStatusItem("panel:99", "a", "b"));
}

TEST_F(StatusItemsTest, HidingAndShowingAnswerWhetherTheStateChanged) {
  const std::string id = Add();
  registry_.open_flyouts.insert(id);
  registry_.guard.Pause(id);
  // The guard keeps separate state for the item's own drawing and for its flyout, the latter under
  // the identifier with ":flyout" appended. Hiding has to drop both keys.
  registry_.guard.Pause(id + ":flyout");
  EXPECT_FALSE(registry_.SetStatusItemVisible(id, true)) << "already shown";
  // A call that changes nothing must leave the guard alone, so showing an item that is already
  // shown does not resume it.
  EXPECT_TRUE(registry_.guard.IsPaused(id));
  EXPECT_TRUE(registry_.SetStatusItemVisible(id, false));
  EXPECT_EQ(registry_.open_flyouts.count(id), 0u) << "hiding closes its flyout";
  EXPECT_FALSE(registry_.guard.IsPaused(id)) << "hiding drops the guard's state of the item";
  EXPECT_FALSE(registry_.guard.IsPaused(id + ":flyout"));
  EXPECT_FALSE(registry_.SetStatusItemVisible(id, false)) << "already hidden";
  EXPECT_TRUE(registry_.SetStatusItemVisible(id, true));
  EXPECT_FALSE(registry_.SetStatusItemVisible("panel:99", false));
}

TEST_F(StatusItemsTest, FlyoutRequestsNeedAFlyoutFunction) {
  const std::string plain = Add("left", 0, "Plain");
  const std::string with = Add("left", 0, "Clock");
  EXPECT_FALSE(registry_.OpenStatusFlyout(plain));
  // The title matches an item, but without a flyout function there is nothing to open and the
  // request is refused.
  EXPECT_FALSE(registry_.OpenStatusFlyoutByTitle("Clock"));
  ASSERT_TRUE(registry_.SetStatusFlyout(with, Fn(), 0, 0));
  EXPECT_TRUE(registry_.OpenStatusFlyoutByTitle("Clock"));
  // A request only sets a flag on the item.
  EXPECT_TRUE(Item(1).flyout_requested);
  EXPECT_FALSE(Item(0).flyout_requested);
  EXPECT_FALSE(registry_.OpenStatusFlyoutByTitle("Plain"));
  EXPECT_FALSE(registry_.OpenStatusFlyoutByTitle("Missing"));
  EXPECT_FALSE(registry_.OpenStatusFlyout("panel:99"));

  // Still closed after the accepted request: the open state is read from open_flyouts, which the
  // test fills by hand on the next line.
  EXPECT_FALSE(registry_.IsStatusFlyoutOpenByTitle("Clock"));
  registry_.open_flyouts.insert(with);
  EXPECT_TRUE(registry_.IsStatusFlyoutOpenByTitle("Clock"));
  EXPECT_FALSE(registry_.IsStatusFlyoutOpenByTitle("Plain"));
}

// The items with order 5 tie and keep their registration order, a before c, although they are on
// different sides. The hidden item has the lowest order, so it would come first if it were not
// filtered out.
TEST_F(StatusItemsTest, TheBarSortsAStableCopyOfTheVisibleItems) {
  const std::string a = Add("left", 5);
  const std::string b = Add("left", -1);
  const std::string c = Add("right", 5);
  const std::string d = Add("left", -100);
  registry_.SetStatusItemVisible(d, false);
  const std::vector<StatusItem> sorted = SortStatusItems(registry_.status_items);
  ASSERT_EQ(sorted.size(), 3u);
  EXPECT_EQ(sorted[0].id, b);
  EXPECT_EQ(sorted[1].id, a);
  EXPECT_EQ(sorted[2].id, c);
  EXPECT_EQ(registry_.status_items[0].id, a) << "the registry keeps registration order";
}

TEST(StatusOverflow, InnermostRightItemsGoFirst) {
  // Widths of the right items in bar order; gap 4, chevron 30: fitting n items with the
  // chevron needs sum + 8 × (n − 1) + 30 + 8.
  const struct {
    std::vector<float> widths;
    float available;
    std::size_t hidden;
  } cases[] = {
      {{50, 50, 50}, 166, 0},   // exactly fits without the chevron
      {{50, 50, 50}, 165, 1},   // two items + chevron need 146; three need 204
      {{50, 50, 50}, 145, 2},   // one item + chevron need 88
      {{50, 50, 50}, 88, 2},
      {{50, 50, 50}, 87, 3},    // nothing fits with the chevron: it stands alone
      {{50, 50, 50}, -20, 3},
      {{}, 10, 0},
      {{200}, 100, 1},
      {{10, 200, 10}, 80, 2},   // hidden strictly from the inner end
  };
  for (const auto& c : cases) {
    // For {10, 200, 10} in 80, hiding one item still leaves 200 + 10 + 8 + 38 = 256; hiding two
    // leaves 10 + 38 = 48. Dropping just the wide middle item would need 66 and fit, but items are
    // not picked by width.
    EXPECT_EQ(CountOverflowedItems(c.widths, c.available, 30, 4), c.hidden) << "available " << c.available;
  }
  // The second argument is the number of hidden items left out of the sum: 150 + 2 × 8 = 166 with
  // none hidden, 50 with two. An empty remainder has width 0 and no gap.
  EXPECT_FLOAT_EQ(StatusListWidth({50, 50, 50}, 0, 4), 166);
  EXPECT_FLOAT_EQ(StatusListWidth({50, 50, 50}, 2, 4), 50);
  EXPECT_FLOAT_EQ(StatusListWidth({50}, 1, 4), 0);
}

TEST(StatusRows, LineFeedsStartRowsAndEmptyPiecesAreDropped) {
  auto rows_of = [](const std::string& text) {
    StatusItem item;
    item.text = text;
    return BuildStatusRows(item);
  };
  // Empty text still gives one row, without pieces, so a caller may read the first row unchecked.
  EXPECT_EQ(rows_of("").size(), 1u);
  EXPECT_TRUE(rows_of("")[0].empty());
  EXPECT_EQ(rows_of("one").size(), 1u);
  auto two = rows_of("ab\ncd");
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0][0].text, "ab");
  EXPECT_EQ(two[1][0].text, "cd");
  auto trailing = rows_of("ab\n");
  ASSERT_EQ(trailing.size(), 2u);
  EXPECT_TRUE(trailing[1].empty());
  auto only = rows_of("\n");
  ASSERT_EQ(only.size(), 2u);
  EXPECT_TRUE(only[0].empty());
  EXPECT_TRUE(only[1].empty());

  StatusItem item;
  item.text = "ignored\nwhen segments exist";
  // Three line feeds make four rows. "b" starts row 1 and "c" joins it, because a segment boundary
  // alone starts no row; the two feeds before "d" leave row 2 empty and put "d" in row 3.
  item.segments = {{"a\nb", "#f00", ""}, {"c", "", "#00f"}, {"\n\nd", "#0f0", ""}};
  auto rows = BuildStatusRows(item);
  ASSERT_EQ(rows.size(), 4u);
  ASSERT_EQ(rows[0].size(), 1u);
  EXPECT_EQ(rows[0][0].text, "a");
  ASSERT_EQ(rows[1].size(), 2u);
  EXPECT_EQ(rows[1][0].text, "b");
  EXPECT_EQ(rows[1][0].color, "#f00") << "a piece keeps its segment's colours";
  EXPECT_EQ(rows[1][1].text, "c");
  EXPECT_EQ(rows[1][1].bg_color, "#00f");
  EXPECT_TRUE(rows[2].empty());
  ASSERT_EQ(rows[3].size(), 1u);
  EXPECT_EQ(rows[3][0].text, "d");
}

TEST(StatusIcons, SpinSuffixIsLookedUpWithoutIt) {
  test::TempDir dir;
  // Each line holds a name, a tab and the code point in hex. "~spin" is listed as a name of its
  // own, so stripping it to an empty name would show up as a missing glyph.
  test::WriteFile(dir / "codicon.tsv", "sync\tEA52\n~spin\tEA10\nbell\tEA3F\n");
  IconFont icons;
  ASSERT_TRUE(icons.Load((dir / "codicon.tsv").string()));
  // The font is passed as a pointer so that the last case can hand in none.
  auto glyph = [&](const std::string& name, const IconFont* font) {
    StatusItem item;
    item.icon = name;
    return ResolveStatusIcon(font, item);
  };
  EXPECT_EQ(glyph("sync", &icons), EncodeUtf8(0xEA52));
  // The suffix only marks the icon as spinning; the glyph is that of the plain name.
  EXPECT_EQ(glyph("sync~spin", &icons), EncodeUtf8(0xEA52));
  EXPECT_TRUE(IsSpinningIcon("sync~spin"));
  EXPECT_EQ(glyph("~spin", &icons), EncodeUtf8(0xEA10)) << "five bytes: looked up unchanged";
  EXPECT_FALSE(IsSpinningIcon("~spin"));
  EXPECT_EQ(glyph("unknown", &icons), "");
  EXPECT_EQ(glyph("", &icons), "");
  EXPECT_EQ(glyph("bell", nullptr), "") << "no icon font";
}

}  // namespace
}  // namespace drelk
