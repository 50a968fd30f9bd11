// The border bands of the undecorated window: corners, edges, a window narrower than two
// bands and the inside.
#include <gtest/gtest.h>

#include "platform/x11/NativeResize.h"

namespace drelk::platform {
namespace {

// Feeds points to HitTestResizeBorder and compares the zone it returns, then checks how
// ResizeBorderWidth turns a content scale into a band width.
TEST(ResizeBand, PointsAndTheirBands) {
  struct Case {
    const char* what;
    int right, bottom, x, y;
    ResizeHit hit;
  };
  // Window [0, right) x [0, bottom), band 8.
  const Case cases[] = {
      {"3 px inside the top-left corner", 800, 600, 3, 3, ResizeHit::TopLeft},
      {"top-right corner", 800, 600, 795, 2, ResizeHit::TopRight},
      {"bottom-left corner", 800, 600, 0, 599, ResizeHit::BottomLeft},
      {"bottom-right corner", 800, 600, 799, 599, ResizeHit::BottomRight},
      {"top edge", 800, 600, 400, 7, ResizeHit::Top},
      {"just below the top band", 800, 600, 400, 8, ResizeHit::Inside},
      {"bottom edge", 800, 600, 400, 592, ResizeHit::Bottom},
      {"left edge", 800, 600, 7, 300, ResizeHit::Left},
      {"right edge", 800, 600, 792, 300, ResizeHit::Right},
      {"just inside the right band", 800, 600, 791, 300, ResizeHit::Inside},
      {"the centre", 800, 600, 400, 300, ResizeHit::Inside},
      {"narrower than two bands: left wins", 10, 600, 5, 300, ResizeHit::Left},
      {"narrower than two bands at the bottom", 10, 600, 5, 599, ResizeHit::BottomLeft},
      {"lower than two bands at the left", 800, 10, 2, 5, ResizeHit::TopLeft},
  };
  // Right and bottom are exclusive: with 800 and band 8 the right band is x 792 to 799, so 791 is
  // inside. On a window 10 wide, x 5 lies in both bands (5 < 8 and 5 >= 2) and left is expected;
  // top wins over bottom likewise.
  for (const Case& c : cases)
    EXPECT_EQ(HitTestResizeBorder(0, 0, c.right, c.bottom, 8, c.x, c.y), c.hit) << c.what;
  // The origin is not zero here: 103 - 100 and 53 - 50 are both 3, inside the band of 8.
  EXPECT_EQ(HitTestResizeBorder(100, 50, 900, 650, 8, 103, 53), ResizeHit::TopLeft) << "screen coordinates";
}

TEST(ResizeBand, WidthFollowsTheContentScale) {
  EXPECT_EQ(ResizeBorderWidth(1.0f), 8);
  EXPECT_EQ(ResizeBorderWidth(1.5f), 12);
  EXPECT_EQ(ResizeBorderWidth(2.0f), 16);
  EXPECT_EQ(ResizeBorderWidth(0.0f), 8) << "an unknown scale counts as 1";
}

}  // namespace
}  // namespace drelk::platform
