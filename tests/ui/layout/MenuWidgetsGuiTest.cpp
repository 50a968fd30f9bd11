// The workbench menu widgets in a real window: the popup placed below its button, or above it
// once its size is known when it does not fit below; row height, side padding and separator
// from the menu unit; a click on an item.
#include <gtest/gtest.h>

#include <cmath>

#include "LayoutTestWindow.h"
#include "imgui_internal.h"
#include "ui/layout/MenuWidgets.h"

namespace drelk {
namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

struct MenuRun {
  ImVec2 buttonMin, buttonMax;
  ImGuiWindow* popup = nullptr;
  float rowY[4] = {};
  bool clicked[3] = {};
  float unit = 0;
};

// One frame: a button at `buttonPos` whose popup holds two items, a separator and a
// disabled item.
void MenuFrame(test::LayoutTestWindow& window, ImVec2 buttonPos, bool open, MenuRun& run) {
  window.Frame([&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
    ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    ImGui::SetCursorScreenPos(buttonPos);
    ImGui::Button("Menu", ImVec2(80, 24));
    run.buttonMin = ImGui::GetItemRectMin();
    run.buttonMax = ImGui::GetItemRectMax();
    if (open && !ImGui::IsPopupOpen("menu.test")) ImGui::OpenPopup("menu.test");
    PushMenuStyle(run.unit);
    PlaceMenuPopup("menu.test", run.buttonMin, run.buttonMax);
    if (ImGui::BeginPopup("menu.test")) {
      run.popup = ImGui::GetCurrentWindow();
      run.rowY[0] = ImGui::GetCursorScreenPos().y;
      run.clicked[0] = WorkbenchMenuItem("First", "Ctrl+1", true, true, nullptr);
      run.rowY[1] = ImGui::GetCursorScreenPos().y;
      run.clicked[1] = WorkbenchMenuItem("Second", nullptr, false, true, nullptr);
      run.rowY[2] = ImGui::GetCursorScreenPos().y;
      WorkbenchMenuSeparator();
      run.rowY[3] = ImGui::GetCursorScreenPos().y;
      run.clicked[2] = WorkbenchMenuItem("Disabled", nullptr, false, false, nullptr);
      ImGui::EndPopup();
    }
    PopMenuStyle();
    ImGui::End();
  });
}

TEST(MenuWidgets, MetricsFollowTheMenuUnitAndThePopupFlipsAboveNearTheBottom) {
  test::LayoutTestWindow window(kWidth, kHeight);
  ASSERT_TRUE(window);
  MenuRun run;
  const ImVec2 nearBottom(100, kHeight - 40);
  MenuFrame(window, nearBottom, true, run);
  ASSERT_NE(run.popup, nullptr);
  // First frame: no size yet, so below the button, inside the work area.
  EXPECT_FLOAT_EQ(run.popup->Pos.y, run.buttonMax.y);
  for (int i = 0; i < 3; ++i) MenuFrame(window, nearBottom, true, run);
  ASSERT_NE(run.popup, nullptr);
  EXPECT_FLOAT_EQ(run.popup->Pos.y, run.buttonMin.y - run.popup->Size.y);
  EXPECT_FLOAT_EQ(run.popup->Pos.x, run.buttonMin.x);

  const float u = 13.0f / 17.29f;  // ImGui's default font
  EXPECT_NEAR(run.unit, u, 1e-4);
  auto round = [](float x) { return static_cast<float>(static_cast<int>(x + 0.5f)); };
  EXPECT_FLOAT_EQ(run.popup->WindowPadding.x, round(30 * u));
  EXPECT_FLOAT_EQ(run.rowY[1] - run.rowY[0], round(24 * u));
  // The separator: 2 x round(5u) + max(1, round(u)) high, with no row spacing of its own.
  EXPECT_FLOAT_EQ(run.rowY[3] - run.rowY[2], 2 * round(5 * u) + std::max(1.0f, round(u)));
  EXPECT_GE(run.popup->Size.x, round(160 * u));
  EXPECT_FLOAT_EQ(ImGui::GetStyle().PopupRounding, 0.0f) << "PopMenuStyle left a style variable pushed";

  // A click on the second row picks it and closes the popup.
  const float x = run.popup->Pos.x + run.popup->Size.x / 2;
  const float secondY = run.rowY[1] + 4;
  test::LayoutTestWindow::MouseMove(x, secondY);
  MenuFrame(window, nearBottom, false, run);
  test::LayoutTestWindow::MouseButton(true);
  MenuFrame(window, nearBottom, false, run);
  test::LayoutTestWindow::MouseButton(false);
  MenuFrame(window, nearBottom, false, run);
  EXPECT_TRUE(run.clicked[1]);
  EXPECT_TRUE(GImGui->OpenPopupStack.empty());
}

}  // namespace
}  // namespace drelk
