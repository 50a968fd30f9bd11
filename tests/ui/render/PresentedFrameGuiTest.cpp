// The record of the presented frame against real draw data under Xvfb: a frame that repeats
// the last one is told apart from every change the renderer would draw differently.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "../ImGuiTestWindow.h"
#include "ui/render/PresentedFrame.h"

namespace drelk {
namespace {

struct Scene {
  std::string text = "int main() { return 0; }";
  ImVec2 at{10.0f, 10.0f};
  ImU32 colour = IM_COL32(220, 220, 220, 255);
  bool callback = false;
};

class PresentedFrameGui : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!window) GTEST_SKIP() << "no display: " << test::GlTestWindow::LastError();
  }

  // One frame of `scene`: built, recorded before it is drawn (as the frame loop does), drawn.
  bool Frame(const Scene& scene, int fbWidth = 320, int fbHeight = 120) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    ImDrawList* list = ImGui::GetForegroundDrawList();
    list->AddRectFilled(ImVec2(0, 0), ImVec2(300, 100), IM_COL32(30, 30, 30, 255));
    list->AddText(scene.at, scene.colour, scene.text.c_str());
    if (scene.callback) list->AddCallback([](const ImDrawList*, const ImDrawCmd*) {}, nullptr);
    ImGui::Render();
    const bool same = presented.RecordSame(*ImGui::GetDrawData(), fbWidth, fbHeight);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window.window());
    return same;
  }

  test::ImGuiTestWindow window{320, 120};
  PresentedFrame presented;
};

TEST_F(PresentedFrameGui, OnlyARepeatOfTheLastFrameCountsAsTheSame) {
  const Scene base;
  // The first frame of a context still uploads its font texture; nothing was recorded yet.
  EXPECT_FALSE(Frame(base));
  // Glyphs first drawn in a frame are uploaded with it, so that frame and the next one cannot
  // be compared: every character the cases use is drawn once beforehand.
  Scene glyphs = base;
  glyphs.text += "M|";
  Frame(glyphs);
  Frame(glyphs);
  Frame(base);
  ASSERT_TRUE(Frame(base)) << "the same scene twice";

  struct Case {
    const char* what;
    std::function<void(Scene&)> change;
  };
  const Case cases[] = {
      {"one character of the text", [](Scene& s) { s.text[4] = 'M'; }},
      {"the text one pixel lower", [](Scene& s) { s.at.y += 1.0f; }},
      {"the text's colour", [](Scene& s) { s.colour = IM_COL32(220, 220, 221, 255); }},
      {"one character more", [](Scene& s) { s.text += "|"; }},
  };
  for (const Case& c : cases) {
    Scene changed = base;
    c.change(changed);
    EXPECT_FALSE(Frame(changed)) << c.what;
    EXPECT_TRUE(Frame(changed)) << c.what << ", repeated";
    EXPECT_FALSE(Frame(base)) << c.what << ", undone";
    EXPECT_TRUE(Frame(base));
  }

  // Another framebuffer size, or new texture contents behind the same draw data.
  EXPECT_FALSE(Frame(base, 320, 121));
  EXPECT_FALSE(Frame(base)) << "back to the old size";
  EXPECT_TRUE(Frame(base));
  NoteDrawResourcesChanged();
  EXPECT_FALSE(Frame(base));
  EXPECT_TRUE(Frame(base));

  // Lost pixels, and a draw callback whose drawing cannot be compared.
  presented.Forget();
  EXPECT_FALSE(Frame(base));
  EXPECT_TRUE(Frame(base));
  Scene withCallback = base;
  withCallback.callback = true;
  EXPECT_FALSE(Frame(withCallback));
  EXPECT_FALSE(Frame(withCallback)) << "a callback frame is never taken as a repeat";
  EXPECT_FALSE(Frame(base));
  EXPECT_TRUE(Frame(base));
}

}  // namespace
}  // namespace drelk
