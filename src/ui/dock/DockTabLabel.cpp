#include "ui/dock/DockTabLabel.h"

namespace drelk {

void DrawTabLabel(ImDrawList* drawList, const ImRect& tabRect, const ImVec2& posMin, const ImVec2& posMax,
                  float ellipsisMaxX, const char* text, const char* textEnd, const ImVec2* textSizeIfKnown) {
  IM_UNUSED(tabRect);
  ImGui::RenderTextEllipsis(drawList, posMin, posMax, ellipsisMaxX, text, textEnd, textSizeIfKnown);
}

}  // namespace drelk
