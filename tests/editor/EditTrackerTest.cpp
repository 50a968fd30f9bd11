// Held analysis styles with a clock moved by hand: new colours at once, changed font styles
// only once the text has been still for 300 ms; and span conversion.
#include <gtest/gtest.h>

#include "editor/EditorDocuments.h"
#include "editor/EditorService.h"

namespace drelk {
namespace {

constexpr int64_t kMs = 1000000;

struct Tracked {
  CodeEditor widget;
  EditTracker tracker;
  Tracked() {
    widget.SetText("int word = 1;\n");
    widget.style_of_index[21] = 1;  // types are bold
    tracker.TrackEdit(static_cast<int64_t>(widget.text_revision), 0);
  }
  void Type(const std::string& text, int64_t at) {
    widget.SetCursor({0, widget.LineColumnCount(0)});
    widget.InsertText(text);
    tracker.TrackEdit(static_cast<int64_t>(widget.text_revision), at);
  }
  std::string Text() const { return DocumentText(widget); }
  // "word" (bytes 4 to 8) as a type: new colour 21, bold.
  bool ApplyWordAsType(int64_t at) {
    return tracker.ApplyAnalysisHeld(widget, widget.text_revision, Text(), ConvertSpans(Text(), {{4, 8, kTokenType}}), at);
  }
};

TEST(EditTracker, ABoldResultRightAfterAKeystrokeStaysRegularUntilTheHoldEnds) {
  Tracked t;
  t.Type(" ", 1000 * kMs);
  ASSERT_TRUE(t.ApplyWordAsType(1100 * kMs));  // 100 ms after the keystroke
  EXPECT_EQ(t.widget.EffectiveIndexAt(0, 4), 21);  // the new colour shows at once
  EXPECT_EQ(t.widget.StyleAt(0, 4), 0);            // but the weight is held
  EXPECT_TRUE(t.tracker.hasPending);
  EXPECT_FALSE(t.tracker.ReleaseHeld(t.widget, true, 1299 * kMs));
  EXPECT_EQ(t.widget.StyleAt(0, 4), 0);
  EXPECT_TRUE(t.tracker.ReleaseHeld(t.widget, true, 1300 * kMs));
  EXPECT_EQ(t.widget.StyleAt(0, 4), 1);
  EXPECT_FALSE(t.tracker.hasPending);
}

TEST(EditTracker, AKeystrokeBeforeTheReleaseDropsTheHeldTokens) {
  Tracked t;
  t.Type(" ", 1000 * kMs);
  ASSERT_TRUE(t.ApplyWordAsType(1100 * kMs));
  t.Type("x", 1250 * kMs);
  EXPECT_FALSE(t.tracker.hasPending);
  EXPECT_FALSE(t.tracker.ReleaseHeld(t.widget, true, 2000 * kMs));
  EXPECT_EQ(t.widget.StyleAt(0, 4), 0);
}

TEST(EditTracker, FirstResultAppliesAtOnceAndStaleOnesChangeNothing) {
  Tracked t;
  ASSERT_TRUE(t.ApplyWordAsType(10 * kMs));  // never edited: nothing is held
  EXPECT_EQ(t.widget.StyleAt(0, 4), 1);
  EXPECT_FALSE(t.tracker.hasPending);

  const uint64_t old = t.widget.text_revision;
  t.Type(" ", 1000 * kMs);
  EXPECT_FALSE(t.tracker.ApplyAnalysisHeld(t.widget, old, t.Text(), ConvertSpans(t.Text(), {{0, 3, kTokenKeyword}}),
                                           2000 * kMs));
  // A held result that is no longer current is dropped.
  ASSERT_TRUE(t.ApplyWordAsType(1050 * kMs));
  EXPECT_FALSE(t.tracker.ReleaseHeld(t.widget, false, 2000 * kMs));
  EXPECT_FALSE(t.tracker.hasPending);
}

TEST(EditTracker, ConvertSpansCutsAtLineFeeds) {
  const std::string text = "ab\ncdef\ngh\nij";
  struct Case {
    TokenSpan span;
    std::vector<std::tuple<int32_t, int32_t, int32_t>> pieces;
  } cases[] = {
      {{1, 9, kTokenString}, {{0, 1, 2}, {1, 0, 4}, {2, 0, 1}}},  // middle of line 0 to the middle of line 2
      {{3, 7, kTokenString}, {{1, 0, 4}}},
      {{2, 3, kTokenString}, {}},  // the line feed alone
      {{11, 40, kTokenString}, {{3, 0, 2}}},
      {{40, 50, kTokenString}, {}},
  };
  for (const Case& c : cases) {
    const std::vector<AnalysisToken> tokens = ConvertSpans(text, {c.span});
    ASSERT_EQ(tokens.size(), c.pieces.size()) << c.span.begin;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      EXPECT_EQ(std::make_tuple(tokens[i].line, tokens[i].start, tokens[i].end), c.pieces[i]) << c.span.begin;
      EXPECT_EQ(tokens[i].index, 3);
      EXPECT_EQ(tokens[i].style, 255);
    }
  }
}

}  // namespace
}  // namespace drelk
