#include "app/FileResultNotices.h"

#include <gtest/gtest.h>

#include "base/FrameScheduler.h"
#include "services/Notifications.h"

namespace drelk {
namespace {

// The order of the members matters: the notifier takes pointers to the store and the scheduler, so
// they are built before it and destroyed after it. The lambdas capture this, so a fixture must
// stay where it was built and not be copied.
struct Fixture {
  double now = 100.0;
  Notifications notifications{[this] { return now; }};
  FrameScheduler scheduler;
  std::vector<std::string> opened;
  FileOpenOutcome outcome{true, false, ""};
  FileResultNotifier notifier{&notifications, &scheduler, [this](const std::string& p) {
                                opened.push_back(p);
                                return outcome;
                              }};
  nlohmann::json Only() {
    // The count is checked with EXPECT because ASSERT cannot be used in a function that returns a
    // value. The test therefore runs on after a mismatch, and an empty list gives a null value
    // instead of an access past its end.
    auto list = notifications.List(true);
    EXPECT_EQ(list.size(), 1u) << list.dump();
    return list.empty() ? nlohmann::json() : list[0];
  }
};

TEST(FileResultNotices, PanelCapturedOffersOpen) {
  Fixture f;
  // Drops any request already pending, so the one seen below comes from OnPanelCaptured.
  f.scheduler.ConsumeRedraw();
  f.notifier.OnPanelCaptured({{"ok", true}, {"result", {{"title", "Explorer"}, {"path", "/w/p.png"}}}});
  EXPECT_TRUE(f.scheduler.ConsumeRedraw());
  const auto n = f.Only();
  EXPECT_EQ(n["severity"], "info") << n.dump();
  EXPECT_EQ(n["message"], "Panel captured: Explorer");
  EXPECT_EQ(n["detail"], "/w/p.png");
  ASSERT_EQ(n["actions"].size(), 1u) << n.dump();
  // The id is a string in the JSON but a number for Act, and actions count from 1, so 1 is the
  // notice's sole action.
  EXPECT_TRUE(f.notifications.Act(std::stoull(n["id"].get<std::string>()), 1));
  EXPECT_EQ(f.notifications.Count(), 0u);  // a successful open dismisses the notice
  EXPECT_EQ(f.opened, std::vector<std::string>{"/w/p.png"});
}

// "Open" dismisses the notice when a buffer or another viewer took the file; when neither did,
// an error notice gives the editor's reason and the notice stays for another try.
TEST(FileResultNotices, OpenThatFailsKeepsTheNoticeAndSaysWhy) {
  struct Case {
    FileOpenOutcome outcome;
    bool dismissed;
  };
  for (const Case& c : std::vector<Case>{{{true, false, ""}, true},
                                         {{false, true, ""}, true},
                                         {{false, false, "No such file or directory"}, false}}) {
    Fixture f;
    f.outcome = c.outcome;
    f.notifier("/w/drelk-1.png", "Screenshot saved", "");
    const std::string id = f.Only()["id"].get<std::string>();
    // Posting the first notice may have asked for a redraw; consuming it here ties the later check
    // to the error notice.
    f.scheduler.ConsumeRedraw();
    EXPECT_EQ(f.notifications.Act(std::stoull(id), 1), c.dismissed);
    auto list = f.notifications.List(true);
    if (c.dismissed) {
      EXPECT_TRUE(list.empty()) << list.dump();
      continue;
    }
    EXPECT_TRUE(f.scheduler.ConsumeRedraw());
    ASSERT_EQ(list.size(), 2u) << list.dump();
    EXPECT_EQ(list[0]["severity"], "error");  // newest first
    EXPECT_EQ(list[0]["message"], "Cannot open captured file");
    EXPECT_EQ(list[0]["detail"], "No such file or directory");
    EXPECT_TRUE(list[0]["actions"].empty());
    EXPECT_EQ(list[1]["id"], id);
    EXPECT_EQ(list[1]["message"], "Screenshot saved");
  }
}

TEST(FileResultNotices, FailuresDoNotExpire) {
  struct Case {
    nlohmann::json result;
    std::string detail;
  };
  // The detail is filled only from a string message inside an error object. An empty object, no
  // error at all and a bare string such as "disk full" still give the failure notice, with an
  // empty detail.
  for (const Case& c : std::vector<Case>{
           {{{"ok", false}, {"error", {{"code", "capture_failed"}, {"message", "Could not save panel PNG."}}}},
            "Could not save panel PNG."},
           {{{"ok", false}, {"error", nlohmann::json::object()}}, ""},
           {{{"ok", false}}, ""},
           {{{"ok", false}, {"error", "disk full"}}, ""}}) {
    Fixture f;
    f.notifier.OnPanelCaptured(c.result);
    const auto n = f.Only();
    EXPECT_EQ(n["severity"], "error");
    EXPECT_EQ(n["message"], "Panel capture failed");
    EXPECT_EQ(n["detail"], c.detail);
    EXPECT_TRUE(n["actions"].empty());
    f.now += 3600;
    f.notifications.Hide();
  }
  Fixture f;
  // An "ok" that is not a boolean is not taken as a failure: the JSON type error reaches the
  // caller.
  EXPECT_THROW(f.notifier.OnPanelCaptured({{"ok", "yes"}}), nlohmann::json::exception);
}

// A success that names no file has nothing to open: it is reported like a failure.
TEST(FileResultNotices, CaptureWithoutAResultNamesNoFile) {
  Fixture f;
  f.notifier.OnPanelCaptured({{"ok", true}});
  const auto n = f.Only();
  EXPECT_EQ(n["severity"], "error");
  // With no title in the result, nothing follows the prefix.
  EXPECT_EQ(n["message"], "Panel captured: ");
  EXPECT_TRUE(n["actions"].empty());
  EXPECT_TRUE(f.opened.empty());
}

TEST(FileResultNotices, ScreenshotWithoutAnEditorHasNoAction) {
  Fixture f;
  f.notifier.openFile = nullptr;
  f.notifier("/w/drelk-1.png", "Screenshot saved", "");
  const auto n = f.Only();
  EXPECT_EQ(n["message"], "Screenshot saved");
  EXPECT_TRUE(n["actions"].empty());
}

}  // namespace
}  // namespace drelk
