// A tab drawn in a real GLFW window with ImGui: the stub's frame where the layout puts it (a
// screenshot), and the input messages that injected ImGui input sends to the stub, in order.
#include <chrono>
#include <thread>

#include "BrowserTestSupport.h"
#include "imgui_internal.h"
#include "ui/ImGuiTestWindow.h"
#include "ui/browser/BrowserFramePump.h"

namespace drelk {
namespace {

using nlohmann::json;

struct PumpRig {
  PumpRig() : window(1000, 500) {}

  // One frame with the tab at the window's top-left corner; `draw` false skips the tab.
  void Frame(float width = 800, float height = 300, int fw = 0, int fh = 0, bool draw = true,
             const std::function<void()>& after = {}) {
    window.Frame(
        [&] {
          rig.processes.Dispatch(DispatchBudget{});
          ImGui::SetNextWindowPos(ImVec2(0, 0));
          ImGui::SetNextWindowSize(ImVec2(1000, 500));
          ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
          ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
          ImGui::PopStyleVar();
          if (draw) BrowserFramePump(*rig.surface, width, height, fw, fh);
          ImGui::End();
        },
        after);
  }
  // The input messages written since the last call.
  std::vector<json> Sent() {
    std::vector<json> all = test::HostMessages(rig.helper);
    std::vector<json> fresh(all.begin() + static_cast<std::ptrdiff_t>(std::min(seen, all.size())), all.end());
    seen = all.size();
    return fresh;
  }
  // Waits until the stub logged `count` more messages than were seen.
  std::vector<json> SentAfter(std::size_t count) {
    test::WaitFor([&] { return test::HostMessages(rig.helper).size() >= seen + count; }, 20);
    return Sent();
  }
  std::vector<std::string> Ops(const std::vector<json>& messages) {
    std::vector<std::string> ops;
    for (const json& m : messages) ops.push_back(m["op"]);
    return ops;
  }

  test::BrowserRig rig{"ready"};
  test::ImGuiTestWindow window;
  std::size_t seen = 0;
};

bool Near(const uint8_t* p, int r, int g, int b) { return std::abs(p[0] - r) < 12 && std::abs(p[1] - g) < 12 && std::abs(p[2] - b) < 12; }

TEST(browser_pump, TheFrameIsDrawnKeepingItsAspectCentredAndTopAligned) {
  PumpRig t;
  ASSERT_TRUE(t.window);
  t.rig.StartAndWait();
  ASSERT_TRUE(t.rig.Stub("frame 1600 1200 1 ff0000 0000ff"));
  ASSERT_TRUE(test::WaitFor([&] {
    t.Frame(800, 300, 1600, 1200);
    return t.rig.f().last_frame_sequence == 1;
  }));
  EXPECT_NE(t.rig.f().texture, 0u);
  std::vector<uint8_t> rgb;
  int w = 0, h = 0;
  t.Frame(800, 300, 1600, 1200, true, [&] { rgb = t.window.ReadPixels(w, h); });
  test::SaveTestShot(t.rig.root.path(), "browser-pump", w, h, rgb);
  auto at = [&](int x, int y) { return &rgb[(static_cast<std::size_t>(y) * w + x) * 3]; };
  ASSERT_EQ(w, 1000);
  // 1600 x 1200 into 800 x 300: scale 0.25, a 400 x 300 image 200 px from the left.
  for (int y : {2, 150, 297}) {
    EXPECT_TRUE(Near(at(203, y), 255, 0, 0)) << y;
    EXPECT_TRUE(Near(at(397, y), 255, 0, 0)) << y;
    EXPECT_TRUE(Near(at(403, y), 0, 0, 255)) << y;
    EXPECT_TRUE(Near(at(597, y), 0, 0, 255)) << y;
    for (int x : {100, 196, 604, 700}) EXPECT_FALSE(Near(at(x, y), 255, 0, 0) || Near(at(x, y), 0, 0, 255)) << x << "," << y;
  }
  for (int x : {250, 550}) EXPECT_FALSE(Near(at(x, 303), 255, 0, 0) || Near(at(x, 303), 0, 0, 255)) << "below the image";
  // The helper was told the size the tab asked for.
  EXPECT_EQ(test::HostMessages(t.rig.helper, "resize").at(0), json({{"op", "resize"}, {"width", 1600}, {"height", 1200}}));

  // Holding the lock never stalls a frame; a redraw is asked for instead.
  ASSERT_TRUE(t.rig.Stub("lock"));
  ASSERT_TRUE(test::WaitFor([&] { return t.rig.StubLogged("locked"); }));
  t.rig.scheduler.ConsumeRedraw();
  const auto began = std::chrono::steady_clock::now();
  t.Frame(800, 300, 1600, 1200);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
  EXPECT_TRUE(t.rig.scheduler.ConsumeRedraw());
  ASSERT_TRUE(t.rig.Stub("unlock"));
}

TEST(browser_pump, InjectedInputReachesTheHelperInOrder) {
  PumpRig t;
  ASSERT_TRUE(t.window);
  ImGuiIO& io = ImGui::GetIO();
  io.KeyRepeatDelay = 0.05f;
  io.KeyRepeatRate = 0.05f;
  t.rig.StartAndWait();
  ASSERT_TRUE(t.rig.PumpUntil([&] { return t.rig.state()["running"] == true; }));
  t.Sent();  // the navigate line
  test::ImGuiTestWindow::MouseMove(900, 400);  // off the widget
  t.Frame(640.7f, 480.2f);
  t.Frame(800, 300);
  EXPECT_EQ(t.SentAfter(2), (std::vector<json>{{{"op", "resize"}, {"width", 640}, {"height", 480}},
                                               {{"op", "resize"}, {"width", 800}, {"height", 300}}}));
  t.Frame(800, 300, 5000, 0);
  EXPECT_EQ(t.SentAfter(1).at(0), json({{"op", "resize"}, {"width", 4096}, {"height", 300}}));
  t.Frame(800, 300);
  t.SentAfter(1);

  test::ImGuiTestWindow::MouseMove(100.5f, 50.25f);
  t.Frame();
  test::ImGuiTestWindow::MouseButton(0, true);
  t.Frame();
  test::ImGuiTestWindow::MouseButton(0, false);
  t.Frame();
  io.AddMouseWheelEvent(0, -1);
  t.Frame();
  std::vector<json> sent = t.SentAfter(5);
  EXPECT_EQ(t.Ops(sent), (std::vector<std::string>{"mouse", "focus", "click", "click", "wheel"}));
  EXPECT_EQ(sent[0], json({{"op", "mouse"}, {"x", 100}, {"y", 50}, {"leave", false}, {"modifiers", 0}}));
  EXPECT_EQ(sent[1], json({{"op", "focus"}, {"value", true}}));
  EXPECT_EQ(sent[2], json({{"op", "click"}, {"x", 100}, {"y", 50}, {"button", 0}, {"up", false}, {"count", 1}, {"modifiers", 16}}));
  EXPECT_EQ(sent[3], json({{"op", "click"}, {"x", 100}, {"y", 50}, {"button", 0}, {"up", true}, {"count", 1}, {"modifiers", 0}}));
  EXPECT_EQ(sent[4], json({{"op", "wheel"}, {"x", 100}, {"y", 50}, {"dx", 0}, {"dy", -120}, {"modifiers", 0}}));

  // A held letter repeats, then comes up; typed characters follow the keys, control ones
  // except CR and DEL stay out.
  test::ImGuiTestWindow::Key(ImGuiKey_A, true);
  for (int i = 0; i < 6; ++i) {
    t.Frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  test::ImGuiTestWindow::Key(ImGuiKey_A, false);
  t.Frame();
  for (unsigned c : {97u, 13u, 127u, 9u, 8u, 0x1F600u}) io.AddInputCharacter(c);
  t.Frame();
  sent = t.SentAfter(6);
  ASSERT_GE(sent.size(), 6u) << ::testing::PrintToString(sent);
  std::vector<json> keys, texts;
  for (const json& m : sent) (m["op"] == "key" ? keys : texts).push_back(m);
  ASSERT_GE(keys.size(), 3u) << "the press and at least one repeat, then the release";
  const int scan = keys[0]["scan"];
  for (std::size_t i = 0; i + 1 < keys.size(); ++i)
    EXPECT_EQ(keys[i], json({{"op", "key"}, {"key", 65}, {"scan", scan}, {"up", false}, {"modifiers", 0}}));
  EXPECT_EQ(keys.back(), json({{"op", "key"}, {"key", 65}, {"scan", scan}, {"up", true}, {"modifiers", 0}}));
  EXPECT_EQ(scan, glfwGetKeyScancode(GLFW_KEY_A));
  ASSERT_EQ(texts.size(), 4u);
  for (std::size_t i = 0; i < texts.size(); ++i)
    EXPECT_EQ(texts[i], json({{"op", "text"}, {"codepoint", std::vector<unsigned>{97, 13, 127, 0x1F600}[i]}, {"modifiers", 0}}));
  test::ImGuiTestWindow::Key(ImGuiKey_Tab, true);
  t.Frame();
  test::ImGuiTestWindow::Key(ImGuiKey_Tab, false);
  t.Frame();
  sent = t.SentAfter(2);
  EXPECT_EQ(t.Ops(sent), (std::vector<std::string>{"key", "key"})) << "TAB is a key, never text";
  EXPECT_EQ(sent[0]["key"], 9);
}

TEST(browser_pump, DragsDoubleClicksFocusLossAndHiddenTabs) {
  PumpRig t;
  ASSERT_TRUE(t.window);
  ImGui::GetIO().MouseDoubleClickTime = 5.0f;  // slow frames under the sanitizers still count as quick
  t.rig.StartAndWait();
  ASSERT_TRUE(t.rig.PumpUntil([&] { return t.rig.state()["running"] == true; }));
  test::ImGuiTestWindow::MouseMove(900, 450);
  t.Frame();
  t.SentAfter(2);  // navigate, resize

  // Pressed inside, released outside: the release is reported where the pointer is.
  test::ImGuiTestWindow::MouseMove(10, 10);
  t.Frame();
  test::ImGuiTestWindow::MouseButton(0, true);
  t.Frame();
  test::ImGuiTestWindow::MouseMove(850, 320);
  t.Frame();
  test::ImGuiTestWindow::MouseButton(0, false);
  t.Frame();
  t.Frame();  // the pointer stays outside: nothing more
  std::vector<json> sent = t.SentAfter(5);
  EXPECT_EQ(t.Ops(sent), (std::vector<std::string>{"mouse", "focus", "click", "mouse", "click"}));
  EXPECT_EQ(sent[3], json({{"op", "mouse"}, {"x", 850}, {"y", 320}, {"leave", true}, {"modifiers", 16}}));
  EXPECT_EQ(sent[4], json({{"op", "click"}, {"x", 850}, {"y", 320}, {"button", 0}, {"up", true}, {"count", 1}, {"modifiers", 0}}));
  EXPECT_EQ(t.rig.f().held_buttons, 0u);

  // Three quick clicks: counts 1, 2, 1.
  test::ImGuiTestWindow::MouseMove(20, 20);
  t.Frame();
  for (int i = 0; i < 3; ++i) {
    test::ImGuiTestWindow::MouseButton(0, true);
    t.Frame();
    test::ImGuiTestWindow::MouseButton(0, false);
    t.Frame();
  }
  std::vector<int> downs;
  for (const json& m : t.SentAfter(7))
    if (m["op"] == "click" && m["up"] == false) downs.push_back(m["count"]);
  EXPECT_EQ(downs, (std::vector<int>{1, 2, 1}));

  // Focus lost with a button held: the release comes before the focus message.
  test::ImGuiTestWindow::MouseButton(1, true);
  t.Frame();
  EXPECT_EQ(t.rig.f().held_buttons, 2u);
  t.SentAfter(1);
  ImGui::ClearActiveID();
  t.Frame();
  sent = t.SentAfter(2);
  ASSERT_EQ(t.Ops(sent), (std::vector<std::string>{"click", "focus"}));
  EXPECT_EQ(sent[0]["up"], true);
  EXPECT_EQ(sent[0]["button"], 1);
  EXPECT_EQ(sent[0]["modifiers"], 0);
  EXPECT_EQ(sent[1]["value"], false);
  test::ImGuiTestWindow::MouseButton(1, false);
  t.Frame();
  t.Sent();

  // Drawn in every frame: a snapshot says nothing. Skipped for a frame: the next snapshot
  // releases what is held, gives up focus and reports the tab hidden; drawn again, visible.
  test::ImGuiTestWindow::MouseButton(0, true);
  t.Frame();
  t.SentAfter(2);  // focus, click
  t.rig.surface->Snapshot();
  t.Frame(800, 300, 0, 0, false);
  t.rig.surface->Snapshot();  // the frame after the last drawn one: not hidden yet
  t.Frame(800, 300, 0, 0, false);
  t.rig.surface->Snapshot();
  t.rig.surface->Snapshot();
  sent = t.SentAfter(3);
  ASSERT_EQ(t.Ops(sent), (std::vector<std::string>{"click", "focus", "visibility"}));
  EXPECT_EQ(sent[0]["up"], true);
  EXPECT_EQ(sent[1]["value"], false);
  EXPECT_EQ(sent[2], json({{"op", "visibility"}, {"value", false}}));
  test::ImGuiTestWindow::MouseButton(0, false);
  t.Frame();
  sent = t.SentAfter(1);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0], json({{"op", "visibility"}, {"value", true}}));
}

}  // namespace
}  // namespace drelk
