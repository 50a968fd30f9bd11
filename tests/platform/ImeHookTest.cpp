// The input-method state machine on synthetic events between frames: who owns a
// composition, what IsImeComposing says frame by frame, and what reaches Dear ImGui.
#include <gtest/gtest.h>

#include "imgui.h"
#include "imgui_internal.h"
#include "platform/x11/ImeHook.h"
#include "support/ImGuiContext.h"

namespace drelk::platform {
namespace {

// Drives the hook's functions directly, with no window and no input server. A frame here is only a
// number: tests raise ImGui's frame counter themselves, and queued input stays in place to be
// looked at.
class ImeHook : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = test::CreateImGuiContext();
    ImGui::GetIO().WantTextInput = true;
    GImGui->FrameCount = 100;
    // The window handle is just the fixture's address, a pointer that is not null; no GLFW window
    // stands behind it.
    InstallImeHook(installed_, reinterpret_cast<GLFWwindow*>(this));
  }
  void TearDown() override {
    RemoveImeHook(installed_);
    ImGui::DestroyContext(context_);
  }
  void NextFrame() { ++GImGui->FrameCount; }
  // Joins the characters waiting in ImGui's input queue as UTF-8, without taking them out. The
  // buffer holds the longest UTF-8 sequence, four bytes, and the closing zero.
  std::string Typed() const {
    std::string out;
    for (const ImGuiInputEvent& e : GImGui->InputEventsQueue)
      if (e.Type == ImGuiInputEventType_Text) {
        char buffer[5] = {};
        ImTextCharToUtf8(buffer, e.Text.Char);
        out += buffer;
      }
    return out;
  }

  ImGuiContext* context_ = nullptr;
  bool installed_ = false;
};

TEST_F(ImeHook, AClaimOneFrameOldStillOwnsTheComposition) {
  ClaimImeComposition(true);
  // The claim dates from frame 100 and the composition starts in frame 101.
  NextFrame();
  EXPECT_TRUE(ImeSetContext()) << "the server shows no window of its own";
  EXPECT_TRUE(ImeStartComposition()) << "the start is the program's";
  EXPECT_TRUE(ImeCompositionChanged("ni"));
  EXPECT_EQ(ImeCompositionText(), "ni");
  // The claim is not renewed in these frames, so ownership is settled at the start and lasts until
  // the end. The checks run in frames 101 to 105, the end comes in 106, 107 still reports
  // composing and 108 no longer does.
  for (int i = 0; i < 5; ++i, NextFrame()) EXPECT_TRUE(IsImeComposing()) << "until the end";
  ImeEndComposition();
  EXPECT_EQ(ImeCompositionText(), "");
  NextFrame();
  EXPECT_TRUE(IsImeComposing()) << "the frame after the end still hears of it";
  NextFrame();
  EXPECT_FALSE(IsImeComposing());
}

TEST_F(ImeHook, AClaimTwoFramesOldLeavesTheCompositionToTheServer) {
  ClaimImeComposition(true);
  NextFrame();
  NextFrame();
  EXPECT_FALSE(ImeSetContext());
  EXPECT_FALSE(ImeStartComposition());
  EXPECT_FALSE(ImeCompositionChanged("ka"));
  EXPECT_EQ(ImeCompositionText(), "") << "the server draws it";
  // Composing is reported no matter who draws the text.
  EXPECT_TRUE(IsImeComposing());
}

TEST_F(ImeHook, ACommittedWordArrivesAsTypedCharacters) {
  ClaimImeComposition(true);
  ImeStartComposition();
  ImeCompositionChanged("\xE4\xBD\xA0\xE5\xA5\xBD");
  EXPECT_TRUE(ImeCommit("\xE4\xBD\xA0\xE5\xA5\xBD")) << "the server delivers it no second time";
  EXPECT_EQ(Typed(), "\xE4\xBD\xA0\xE5\xA5\xBD");
  // The word is six bytes of UTF-8, three for each character, and each character is an event of
  // its own.
  EXPECT_EQ(GImGui->InputEventsQueue.Size, 2) << "two characters";
  EXPECT_EQ(ImeCompositionText(), "");
  // 1048577 bytes is one more than 1 MiB.
  ImeCommit(std::string(1048577, 'a'));
  EXPECT_EQ(GImGui->InputEventsQueue.Size, 2) << "a result above 1 MiB is dropped";
}

TEST_F(ImeHook, LosingTheFocusEndsTheComposition) {
  ClaimImeComposition(true);
  ImeStartComposition();
  ImeCompositionChanged("abc");
  ImeFocusLost();
  EXPECT_EQ(ImeCompositionText(), "");
  // Lost focus has the same one-frame echo as a regular end.
  NextFrame();
  EXPECT_TRUE(IsImeComposing());
  NextFrame();
  EXPECT_FALSE(IsImeComposing());
}

TEST_F(ImeHook, WithoutATextWidgetEverythingGoesToTheServer) {
  // The claim below is fresh, but without a widget that wants text it does not count.
  ImGui::GetIO().WantTextInput = false;
  ClaimImeComposition(true);
  EXPECT_FALSE(ImeSetContext());
  EXPECT_FALSE(ImeStartComposition());
  EXPECT_FALSE(ImeCommit("x"));
  EXPECT_EQ(GImGui->InputEventsQueue.Size, 0);
  NextFrame();
  EXPECT_FALSE(IsImeComposing());
}

TEST_F(ImeHook, ACancelledOrOversizedCompositionLeavesNoText) {
  ClaimImeComposition(true);
  ImeStartComposition();
  // The oversized text is not kept, but the composition goes on until it is cancelled.
  ImeCompositionChanged(std::string(1048577, 'a'));
  EXPECT_EQ(ImeCompositionText(), "");
  ImeCompositionChanged("ok");
  EXPECT_TRUE(ImeCancelComposition());
  EXPECT_EQ(ImeCompositionText(), "");
  NextFrame();
  NextFrame();
  EXPECT_FALSE(IsImeComposing());
}

}  // namespace
}  // namespace drelk::platform
