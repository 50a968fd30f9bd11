// The panel capture queue against a real registry and a real ImGui context driven without a
// window; the capture function is a recording stand-in (the GUI test saves real PNG files).
#include "ui/capture/PanelCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../WorkbenchTestSupport.h"
#include "imgui_internal.h"
#include "support/TestSupport.h"
#include "ui/fonts/IconFont.h"

namespace drelk {
namespace {

using nlohmann::json;

const json kBusy = json::parse(R"({"ok":false,"error":{"code":"busy","message":"Panel capture queue is full."}})");
// One answer covers several causes: a removed panel, a hidden one, a collapsed window and a popup
// that stays open.
const json kUnavailable = json::parse(
    R"({"ok":false,"error":{"code":"panel_unavailable","message":"Panel was removed, hidden or covered before capture."}})");

// Holds a registry, a queue and a list of windows to draw. A test fills `drawn`, queues requests
// and calls Frame; `captured` then tells which rectangles reached the capture function and on
// which frame.
class PanelCaptureTest : public ::testing::Test {
 protected:
  // The logger is one instance for the whole process, so lines from earlier tests would break the
  // exact comparisons of error texts.
  void SetUp() override { Logger::Instance().Clear(); }

  // An empty function is enough to register a panel, because Frame draws the windows itself and
  // never calls it.
  LuaRef Fn() { return lua.Eval("return function() end"); }

  // Records every result a request's callback receives.
  PanelCapture::Callback Collect(std::vector<json>& into) {
    // The callback keeps a reference to the vector, so the vector must live until the request is
    // answered, cancelled or no longer served.
    return [&into](const json& result) { into.push_back(result); };
  }

  // One frame as the frame loop runs it: begin, draw the panels that are showing, render,
  // then serve the queue.
  void Frame() {
    imgui.NewFrame();
    capture.BeginCaptureFrame();
    for (const Drawn& panel : drawn) {
      // A skipped panel gets no rectangle in this frame, which is how a test hides it while it
      // stays registered.
      if (!panel.show) continue;
      ImGui::SetNextWindowPos(panel.pos);
      ImGui::SetNextWindowSize(panel.size);
      ImGui::SetNextWindowCollapsed(panel.collapsed);
      ImGui::Begin(panel.window.c_str());
      // Takes only the registry and the id, so the rectangle must come from the current window:
      // the call belongs between Begin and End.
      RecordCaptureRect(registry, panel.id);
      ImGui::End();
    }
    // The popup is opened outside the panel windows, in the same ID scope as BeginPopup, as the
    // two must agree on the popup's ID.
    if (popup_open) {
      ImGui::OpenPopup("menu");
      if (ImGui::BeginPopup("menu")) {
        ImGui::Text("covering");
        ImGui::EndPopup();
      }
    }
    imgui.EndFrame();
    // Counted before the queue is served, so the first call to Frame is frame 1 in `captured`.
    ++frame;
    // Stands in for reading the screen: it notes the call and returns whatever result the test has
    // set.
    capture.ProcessCaptureQueue([this](const PanelRegistry::CaptureRect& rect, bool inline_image) {
      captured.push_back({rect, inline_image, frame});
      return capture_result;
    });
  }

  // A window to draw each frame. `id` is the registry's key for the rectangle, `window` the name
  // the GUI library sees. Tests fill it by position, so a fifth value of false hides the panel,
  // and true, true shows it collapsed.
  struct Drawn {
    std::string id;
    std::string window;
    ImVec2 pos, size;
    bool show = true;
    bool collapsed = false;
  };
  // One call of the capture function, with the frame it came in.
  struct Captured {
    PanelRegistry::CaptureRect rect;
    bool inline_image;
    int frame;
  };

  test::HeadlessImGui imgui;
  test::TestLua lua;
  PanelRegistry registry;
  PanelCapture capture{registry};
  std::vector<Drawn> drawn;
  std::vector<Captured> captured;
  // Has no panel or title, so when these turn up in a result the queue has added them.
  json capture_result = json::parse(R"({"ok":true,"result":{"path":"/shots/panel-1-1.png","width":120,"height":80}})");
  bool popup_open = false;
  int frame = 0;
};

TEST_F(PanelCaptureTest, VisiblePanelIsCapturedOnTheFrameAfterItReachesTheFront) {
  // The part after ### in the window name below is for the GUI library alone; rectangles are
  // matched by the id returned here.
  const std::string files = registry.AddSidebarPanel("Files", Fn(), "explorer", false);
  drawn.push_back({files, "Files###files", ImVec2(10, 20), ImVec2(120, 80)});
  std::vector<json> results, heard;
  capture.capture_listener = Collect(heard);
  EXPECT_EQ(capture.RequestCapture("Files", true, Collect(results)), 1);
  ASSERT_EQ(capture.capture_queue.size(), 1u);
  // The title was turned into an id when the request was made, so the queue holds the id and not
  // the name it was asked by.
  EXPECT_EQ(capture.capture_queue.front().panel_id, files);
  EXPECT_EQ(capture.capture_queue.front().frames, 0);
  Frame();
  EXPECT_TRUE(captured.empty());  // revealed in this frame, not yet capturable
  Frame();
  ASSERT_EQ(captured.size(), 1u);
  EXPECT_EQ(captured[0].frame, 2);
  EXPECT_TRUE(captured[0].inline_image);
  // The rectangle is the window's position and size as drawn, passed on without change: 10, 20 and
  // 120 x 80.
  EXPECT_EQ(captured[0].rect.pos.x, 10);
  EXPECT_EQ(captured[0].rect.pos.y, 20);
  EXPECT_EQ(captured[0].rect.size.x, 120);
  EXPECT_EQ(captured[0].rect.size.y, 80);
  const json expected = json::parse(R"({"ok":true,"result":{"path":"/shots/panel-1-1.png","width":120,"height":80,)"
                                    R"("panel":")" + files + R"(","title":"Files"}})");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], expected);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0], expected);
  EXPECT_TRUE(capture.capture_queue.empty());
  const std::vector<LogEntry> log = Logger::Instance().Recent();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().level, kLogInfo);
  EXPECT_EQ(log.back().text, "Panel capture saved: /shots/panel-1-1.png");
  // The log entry carries the path as its own field as well as in the text.
  EXPECT_EQ(log.back().file, "/shots/panel-1-1.png");
}

TEST_F(PanelCaptureTest, NinthRequestIsRefusedBusyBeforeTheCallReturns) {
  registry.AddSidebarPanel("Files", Fn(), "explorer", false);
  std::vector<json> results, heard;
  capture.capture_listener = Collect(heard);
  // Eight requests for the same panel are all accepted with ids 1 to 8: the queue does not merge
  // duplicates, and no frame runs to empty it.
  for (int i = 1; i <= 8; ++i) EXPECT_EQ(capture.RequestCapture("Files", false, Collect(results)), i);
  bool called_before_return = false;
  // A refusal is delivered inside RequestCapture, so a caller's callback may run before it has the
  // return value, here 0.
  const int64_t refused = capture.RequestCapture("Files", false, [&](const json& result) {
    EXPECT_EQ(result, kBusy);
    called_before_return = true;
  });
  EXPECT_EQ(refused, 0);
  EXPECT_TRUE(called_before_return);
  EXPECT_EQ(capture.capture_queue.size(), 8u);
  EXPECT_EQ(capture.capture_queue.back().id, 8);
  // The eight waiting requests are untouched by the refusal; the listener hears of it, as it does
  // of a finished capture.
  EXPECT_TRUE(results.empty());
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0], kBusy);
  EXPECT_EQ(test::LogTexts(kLogError), std::vector<std::string>{"Panel capture failed: Panel capture queue is full."});
  // Still 9, so the refused request took no id and the next accepted one follows 8 without a gap.
  EXPECT_EQ(capture.next_capture_id, 9);
}

TEST_F(PanelCaptureTest, UnresolvableNamesAreRefusedWithoutUsingAnId) {
  registry.AddSidebarPanel("Twin", Fn(), "a", false);
  // Two panels in different areas share a title, which makes the title ambiguous; an id still
  // picks one of them, as the request for panel:1 below shows.
  registry.AddBottomPanel("Twin", Fn(), "b", false);
  std::vector<json> results;
  EXPECT_EQ(capture.RequestCapture("Nothing", false, Collect(results)), 0);
  EXPECT_EQ(capture.RequestCapture("Twin", false, Collect(results)), 0);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0]["error"]["code"], "panel_not_found");
  EXPECT_EQ(results[0]["error"]["message"], "Panel is not registered. Use panel_list to select a current panel.");
  EXPECT_EQ(results[1]["error"]["code"], "ambiguous_panel");
  EXPECT_EQ(results[1]["error"]["message"], "Use the panel ID from panel_list for duplicate titles.");
  EXPECT_TRUE(capture.capture_queue.empty());
  // Ids start at 1 and go up by one per accepted request only.
  EXPECT_EQ(capture.RequestCapture("panel:1", false, Collect(results)), 1);
  EXPECT_EQ(capture.RequestCapture("Nothing", false, Collect(results)), 0);
  // Gets 2 although three requests were refused in this test, since refusals return 0 and leave
  // the counter alone.
  EXPECT_EQ(capture.RequestCapture("Activity Bar", false, Collect(results)), 2);
}

TEST_F(PanelCaptureTest, HiddenPanelFailsAfterThirtyFramesAtTheFront) {
  const std::string files = registry.AddSidebarPanel("Files", Fn(), "explorer", false);
  // The final false keeps the window undrawn, so the panel is registered but never has a
  // rectangle.
  drawn.push_back({files, "Files###files", ImVec2(0, 0), ImVec2(100, 100), false});
  std::vector<json> results;
  capture.RequestCapture(files, false, Collect(results));
  // Runs frames 1 to 29. An answer in any of them would mean the limit is counted from the wrong
  // frame.
  for (int i = 1; i < 30; ++i) {
    Frame();
    ASSERT_TRUE(results.empty()) << "frame " << i;
  }
  Frame();  // the 30th frame at the front
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], kUnavailable);
  EXPECT_TRUE(captured.empty());
  EXPECT_EQ(test::LogTexts(kLogError),
            std::vector<std::string>{"Panel capture failed: Panel was removed, hidden or covered before capture."});
}

TEST_F(PanelCaptureTest, CollapsedWindowRecordsNoRectangle) {
  const std::string files = registry.AddSidebarPanel("Files", Fn(), "explorer", false);
  // Shown but collapsed: Begin and RecordCaptureRect do run, so it is RecordCaptureRect that must
  // leave a collapsed window out.
  drawn.push_back({files, "Files###files", ImVec2(0, 0), ImVec2(100, 100), true, true});
  std::vector<json> results;
  capture.RequestCapture(files, false, Collect(results));
  // With no rectangle the request ends like that of a hidden panel, at the 30th frame.
  for (int i = 0; i < 30; ++i) Frame();
  EXPECT_EQ(registry.capture_rects.count(files), 0u);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], kUnavailable);
}

TEST_F(PanelCaptureTest, ClosedPanelIsRevealedAndCapturedTheFrameAfter) {
  const std::string files = registry.AddSidebarPanel("Files", Fn(), "explorer", false);
  // Closes the area the panel sits in; the panel stays in the list with open false, and that is
  // all a request asks for.
  registry.SetSidebarVisible(false);
  EXPECT_FALSE(registry.ListPanels()[0]["open"].get<bool>());
  drawn.push_back({files, "Files###files", ImVec2(0, 0), ImVec2(100, 100), false});
  std::vector<json> results;
  EXPECT_EQ(capture.RequestCapture("Files", false, Collect(results)), 1);  // listed is enough
  Frame();
  EXPECT_TRUE(registry.sidebar_visible);  // the reveal of its first frame at the front
  // The fixture does not follow the registry by itself, so the reveal is copied over by hand; the
  // next frame then draws the panel and captures it.
  drawn[0].show = registry.sidebar_visible;
  Frame();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0]["ok"].get<bool>());
}

TEST_F(PanelCaptureTest, PopupDelaysTheCaptureAndFailsItWhenItStaysOpen) {
  const std::string files = registry.AddSidebarPanel("Files", Fn(), "explorer", false);
  drawn.push_back({files, "Files###files", ImVec2(0, 0), ImVec2(100, 100)});
  std::vector<json> results;
  popup_open = true;
  capture.RequestCapture(files, false, Collect(results));
  // The panel is drawn and records its rectangle in these five frames, so the open popup alone
  // holds the request back.
  for (int i = 0; i < 5; ++i) Frame();
  EXPECT_TRUE(results.empty());
  popup_open = false;
  // Clearing popup_open only stops the drawing; the library keeps the popup on its open stack
  // until it is closed, and the request would go on waiting.
  ImGui::ClosePopupToLevel(0, false);
  // One frame is enough now: the reveal happened in the request's first frame at the front and is
  // not repeated after the delay.
  Frame();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0]["ok"].get<bool>());

  popup_open = true;
  capture.RequestCapture(files, false, Collect(results));
  // This time the popup never closes, so the new request uses up its own 30 frames and fails
  // without a capture.
  for (int i = 0; i < 30; ++i) Frame();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1], kUnavailable);
  EXPECT_EQ(captured.size(), 1u);
}

TEST_F(PanelCaptureTest, RemovedPanelFailsAsSoonAsItsRequestIsExamined) {
  const std::string files = registry.AddSidebarPanel("Files", Fn(), "explorer", false);
  drawn.push_back({files, "Files###files", ImVec2(0, 0), ImVec2(100, 100)});
  std::vector<json> results;
  capture.RequestCapture(files, false, Collect(results));
  // The first frame reveals the panel and leaves a rectangle, so without the removal the next
  // frame would capture it.
  Frame();
  ASSERT_EQ(registry.capture_rects.count(files), 1u);
  // Drops the rectangle together with the panel, so a stale one cannot be captured.
  registry.RemovePanel(files);
  drawn.clear();
  EXPECT_EQ(registry.capture_rects.count(files), 0u);
  // A single frame brings the failure: a panel that is gone is not given the 30 frames a hidden
  // one gets.
  Frame();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], kUnavailable);
}

TEST_F(PanelCaptureTest, CancelledRequestsAreNeverCalledBack) {
  const std::string files = registry.AddSidebarPanel("Files", Fn(), "explorer", false);
  drawn.push_back({files, "Files###files", ImVec2(0, 0), ImVec2(100, 100)});
  std::vector<json> first, second, third;
  const int64_t a = capture.RequestCapture(files, false, Collect(first));
  const int64_t b = capture.RequestCapture(files, false, Collect(second));
  const int64_t c = capture.RequestCapture(files, false, Collect(third));
  Frame();  // a is at the front now
  // Cancels a request that has already spent a frame at the front; its neighbour moves up and
  // starts from zero frames.
  capture.CancelCapture(a);
  capture.CancelCapture(c);
  // A repeated or unknown id changes nothing, so a caller may cancel without knowing whether its
  // request is still waiting.
  capture.CancelCapture(c);
  capture.CancelCapture(999);
  ASSERT_EQ(capture.capture_queue.size(), 1u);
  EXPECT_EQ(capture.capture_queue.front().id, b);
  EXPECT_EQ(capture.capture_queue.front().frames, 0);  // only the front counts frames
  // The remaining request is revealed in the first of these frames and captured in the second; the
  // third finds the queue empty and must not call back again.
  for (int i = 0; i < 3; ++i) Frame();
  EXPECT_TRUE(first.empty());
  EXPECT_EQ(second.size(), 1u);
  EXPECT_TRUE(third.empty());
}

TEST_F(PanelCaptureTest, CaptureFailureIsPassedOnUnchanged) {
  const std::string files = registry.AddSidebarPanel("Files", Fn(), "explorer", false);
  drawn.push_back({files, "Files###files", ImVec2(0, 0), ImVec2(100, 100)});
  // A failure from the capture function itself, unlike the ones the queue makes.
  capture_result = json::parse(R"({"ok":false,"error":{"code":"capture_failed","message":"Could not save panel PNG."}})");
  std::vector<json> results;
  capture.RequestCapture(files, false, Collect(results));
  Frame();
  Frame();
  ASSERT_EQ(results.size(), 1u);
  // No panel or title is added to a failure; its message goes to the log after the usual prefix.
  EXPECT_EQ(results[0], capture_result);
  EXPECT_EQ(test::LogTexts(kLogError), std::vector<std::string>{"Panel capture failed: Could not save panel PNG."});
}

TEST_F(PanelCaptureTest, ChromeEntriesCanBeCapturedByIdOrTitle) {
  // Nothing is registered here: the activity bar and status bar are known to the queue without it
  // and only need a drawn window that records a rectangle under their ids.
  drawn.push_back({"host:activitybar", "Activity##view:activity", ImVec2(0, 0), ImVec2(40, 300)});
  drawn.push_back({"host:statusbar", "Status##view:statusbar", ImVec2(0, 300), ImVec2(400, 40)});
  std::vector<json> results;
  capture.RequestCapture("Activity Bar", false, Collect(results));
  capture.RequestCapture("host:statusbar", false, Collect(results));
  // Frames 1 and 2 serve the activity bar, frames 3 and 4 the status bar.
  for (int i = 0; i < 4; ++i) Frame();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0]["result"]["panel"], "host:activitybar");
  EXPECT_EQ(results[0]["result"]["title"], "Activity Bar");
  EXPECT_EQ(results[1]["result"]["panel"], "host:statusbar");
  EXPECT_EQ(results[1]["result"]["title"], "Status Bar");
  ASSERT_EQ(captured.size(), 2u);
  EXPECT_EQ(captured[1].rect.size.y, 40);
  EXPECT_EQ(captured[1].frame, 4);  // one request per frame, each after a frame at the front
}

TEST_F(PanelCaptureTest, MainAreaTargetsAndMenuWindowKeys) {
  const std::string files = registry.AddSidebarPanel("Files", Fn(), "explorer", false);
  const std::string doc = registry.AddMainView("main.c", "", Fn(), Fn(), false);
  registry.AddConsolePanel("Output", Fn());
  EXPECT_FALSE(capture.CaptureTargetsMainArea());
  // The menu passes a window key, not a panel id; the queue entry checked below shows it has been
  // turned into the id.
  capture.CaptureFromMenu(registry.main_views[0].window_key);
  ASSERT_EQ(capture.capture_queue.size(), 1u);
  EXPECT_EQ(capture.capture_queue.front().panel_id, doc);
  EXPECT_TRUE(capture.CaptureTargetsMainArea());
  registry.main_views[0].open = false;  // closed views still count until they leave the list
  EXPECT_TRUE(capture.CaptureTargetsMainArea());
  // Empties the queue, so the answer at the end of the test depends only on requests for other
  // areas.
  capture.CancelCapture(capture.capture_queue.front().id);

  capture.CaptureFromMenu(registry.sidebar_panels[0].window_key);
  // The bars of the window frame are found by their id, which serves as their window key.
  capture.CaptureFromMenu("host:statusbar");
  capture.CaptureFromMenu(registry.console_panels[0].window_key);  // consoles are not searched
  // An unknown key is ignored without queueing anything, so just the sidebar panel and the status
  // bar remain, and neither counts as the main area.
  capture.CaptureFromMenu("no such window");
  ASSERT_EQ(capture.capture_queue.size(), 2u);
  EXPECT_EQ(capture.capture_queue[0].panel_id, files);
  EXPECT_EQ(capture.capture_queue[1].panel_id, "host:statusbar");
  EXPECT_FALSE(capture.CaptureTargetsMainArea());
}

// The submenu has the look of every workbench menu: its icon is drawn in the left column, so
// the label the user reads (and a screen reader logs) is the bare text.
TEST_F(PanelCaptureTest, CaptureMenuKeepsItsIconOutOfTheLabel) {
  test::TempDir dir;
  // A table with one icon is enough, as the menu needs only this one for the check below.
  test::WriteFile(dir / "codicon.tsv", "crop\tEB01\n");
  IconFont icons;
  ASSERT_TRUE(icons.Load((dir / "codicon.tsv").string()));
  registry.icon_font = &icons;
  const std::string glyph = icons.Glyph("crop");
  ASSERT_FALSE(glyph.empty());
  std::string logged;
  // The first frame opens the popup and the next lets the library lay it out; the text is read in
  // the third.
  for (int frame = 0; frame < 3; ++frame) {
    imgui.NewFrame();
    if (frame == 0) ImGui::OpenPopup("actions");
    ImGui::SetNextWindowPos(ImVec2(10, 10));
    if (ImGui::BeginPopup("actions")) {
      if (frame == 2) ImGui::LogToBuffer();
      capture.RenderCaptureMenu();
      // Copied before EndPopup, since ending the window finishes the log and clears its buffer.
      if (frame == 2) logged = ImGui::GetCurrentContext()->LogBuffer.c_str();
      ImGui::EndPopup();
    }
    imgui.EndFrame();
  }
  // The registry outlives this test body but `icons` does not, so the pointer is taken back before
  // it would dangle.
  registry.icon_font = nullptr;
  EXPECT_NE(logged.find("Capture Panel"), std::string::npos) << logged;
  // Text inside a label would reach the log, so a missing glyph shows that it was drawn apart from
  // the label.
  EXPECT_EQ(logged.find(glyph), std::string::npos) << "the icon is drawn beside the label, not inside it: " << logged;
}

TEST_F(PanelCaptureTest, CaptureMenuListsEveryPanelAndQueuesTheChosenOne) {
  registry.AddSidebarPanel("Files", Fn(), "explorer", false);
  // The ## would make the GUI library hide the rest of the label and use it for the ID; the menu
  // is expected to show Problems#x instead.
  registry.AddBottomPanel("Problems##x", Fn(), "code", false);
  std::string logged;
  bool open = true;
  // Runs one frame with the actions popup and no queue service, so a chosen request stays in the
  // queue to be inspected. OpenPopup is called in the first frame only; after that the library
  // keeps the popup open.
  auto menu_frame = [&](bool log) {
    imgui.NewFrame();
    if (open) ImGui::OpenPopup("actions");
    open = false;
    ImGui::SetNextWindowPos(ImVec2(10, 10));
    if (ImGui::BeginPopup("actions")) {
      if (log) ImGui::LogToBuffer();
      capture.RenderCaptureMenu();
      if (log) logged = ImGui::GetCurrentContext()->LogBuffer.c_str();
      ImGui::EndPopup();
    }
    imgui.EndFrame();
  };
  ImGuiIO& io = ImGui::GetIO();
  // Lets all queued mouse events take effect in the next frame rather than being spread over
  // several, so each menu_frame call has a known effect.
  io.ConfigInputTrickleEventQueue = false;
  menu_frame(false);
  menu_frame(false);
  // Click the submenu's own item to open it.
  ImGuiWindow* actions = ImGui::GetCurrentContext()->OpenPopupStack.back().Window;
  ASSERT_NE(actions, nullptr);
  // A point just inside the first row: 5 pixels from the left of the content and half a line down.
  const ImVec2 item(actions->DC.CursorStartPos.x + 5, actions->DC.CursorStartPos.y + ImGui::GetFontSize() / 2);
  io.AddMousePosEvent(item.x, item.y);
  // The pointer rests on the item for a frame before the button goes down, so the item is already
  // hovered when pressed.
  menu_frame(false);
  io.AddMouseButtonEvent(0, true);
  menu_frame(false);
  io.AddMouseButtonEvent(0, false);
  menu_frame(false);
  menu_frame(true);
  // Two open popups, the actions menu and the submenu, prove that the click opened it.
  ASSERT_EQ(ImGui::GetCurrentContext()->OpenPopupStack.Size, 2);
  EXPECT_NE(logged.find("Capture Panel"), std::string::npos) << logged;
  const std::vector<std::string> labels = {"Files (sidebar)", "Problems#x (bottom)", "Activity Bar (chrome)",
                                           "Status Bar (chrome)"};
  size_t at = 0;
  for (const std::string& label : labels) {
    // Each search starts after the last match, so the labels must come in this order: sidebar,
    // bottom, then the two bars.
    const size_t found = logged.find(label, at);
    EXPECT_NE(found, std::string::npos) << label << " in order in\n" << logged;
    if (found != std::string::npos) at = found + label.size();
  }
  // The last item is the status bar's: choosing it queues that capture.
  ImGuiWindow* sub = ImGui::GetCurrentContext()->OpenPopupStack.back().Window;
  ASSERT_NE(sub, nullptr);
  const float row = ImGui::GetFontSize() + ImGui::GetStyle().ItemSpacing.y;
  // The status bar is the fourth row, so three rows are skipped and half a line added. With a 13
  // pixel font and a spacing of 4 a row is 17, which puts the point 57.5 pixels down, inside the
  // row from 51 to 64.
  const ImVec2 last(sub->DC.CursorStartPos.x + 5, sub->DC.CursorStartPos.y + 3 * row + ImGui::GetFontSize() / 2);
  io.AddMousePosEvent(last.x, last.y);
  menu_frame(false);
  io.AddMouseButtonEvent(0, true);
  menu_frame(false);
  io.AddMouseButtonEvent(0, false);
  menu_frame(false);
  // Exactly one request, so opening the submenu queued nothing and the click chose a single item.
  ASSERT_EQ(capture.capture_queue.size(), 1u);
  EXPECT_EQ(capture.capture_queue.front().panel_id, "host:statusbar");
  // The menu asks for the saved file only, without image data in the result.
  EXPECT_FALSE(capture.capture_queue.front().inline_image);
}

}  // namespace
}  // namespace drelk
