/*
 * Reports no composition at any time and keeps just the frame number of the last claim; a call
 * without a wish or context leaves it unchanged.
 */
#include "ui/InputMethod.h"

#include "imgui.h"

namespace drelk {
namespace {

int g_claimedFrame = -1;  // main thread only

}  // namespace

std::string ImeCompositionText() { return {}; }

bool ImeComposing() { return false; }

void ClaimImeForFrame(bool wantsTextInput) {
  if (wantsTextInput && ImGui::GetCurrentContext() != nullptr) g_claimedFrame = ImGui::GetFrameCount();
}

int ImeClaimedFrame() { return g_claimedFrame; }

}  // namespace drelk
