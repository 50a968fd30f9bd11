#pragma once
// An ImGui context for a test. ImGui's default layout file is "imgui.ini" in the folder the
// program runs from; a test keeps none, so a run from any folder leaves nothing there.
#include "imgui.h"
#include "imgui_internal.h"

namespace drelk::test {

inline ImGuiContext* CreateImGuiContext(ImFontAtlas* atlas = nullptr) {
  ImGuiContext* context = ImGui::CreateContext(atlas);
  context->IO.IniFilename = nullptr;  // the new context is current only when none was
  return context;
}

}  // namespace drelk::test
