/*
 * Forwards a tab label's geometry and text unchanged to RenderTextEllipsisWithIcon and adds
 * PaintIconGlyph as the icon painter, so callers need not pass one.
 */
#include "ui/dock/DockTabLabel.h"

#include "ui/fonts/IconFont.h"
#include "ui/workbench/WidgetHelpers.h"

namespace drelk {

void DrawTabLabel(ImDrawList* drawList, const ImRect& tabRect, const ImVec2& posMin, const ImVec2& posMax,
                  float ellipsisMaxX, const char* text, const char* textEnd, const ImVec2* textSizeIfKnown) {
  RenderTextEllipsisWithIcon(drawList, tabRect, posMin, posMax, ellipsisMaxX, text, textEnd, textSizeIfKnown,
                             &PaintIconGlyph);
}

}  // namespace drelk
