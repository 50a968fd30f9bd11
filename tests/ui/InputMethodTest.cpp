// The input-method state on this desktop: no composition, and the claim notes its frame.
#include "ui/InputMethod.h"

#include <gtest/gtest.h>

#include "imgui.h"
#include "support/ImGuiContext.h"

namespace drelk {
namespace {

TEST(InputMethod, NoCompositionAndTheClaimNotesTheFrame) {
  EXPECT_EQ(ImeCompositionText(), "");
  EXPECT_FALSE(ImeComposing());
  ClaimImeForFrame(true);  // no context: nothing to note
  EXPECT_EQ(ImeClaimedFrame(), -1);
  ImGuiContext* context = test::CreateImGuiContext();
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(64, 64);
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  int claimed = 0;
  for (int frame = 0; frame < 3; ++frame) {
    ImGui::NewFrame();
    if (frame == 1) claimed = ImGui::GetFrameCount();
    ClaimImeForFrame(frame == 1);  // the later frames want no text input
    ImGui::EndFrame();
  }
  EXPECT_EQ(ImeClaimedFrame(), claimed);
  ImGui::DestroyContext(context);
}

}  // namespace
}  // namespace drelk
