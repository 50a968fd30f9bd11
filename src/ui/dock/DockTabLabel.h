#pragma once
// The one routine that draws tab labels of the dock tree, with the arguments of ImGui's tab
// label drawing: draw list, the tab's rectangle, the text's top-left and right limit, the
// ellipsis limit, the label and its measured size.
#include "imgui.h"
#include "imgui_internal.h"

namespace drelk {

void DrawTabLabel(ImDrawList* drawList, const ImRect& tabRect, const ImVec2& posMin, const ImVec2& posMax,
                  float ellipsisMaxX, const char* text, const char* textEnd, const ImVec2* textSizeIfKnown);

}  // namespace drelk
