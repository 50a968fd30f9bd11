#pragma once
// The one tooltip, icon button and icon glyph drawing of the workbench, so that every bar,
// panel and plug-in widget looks the same. Immediate mode: call between NewFrame and Render,
// on the current window; nothing is kept between calls.
#include <string>
#include <vector>

#include "imgui.h"

namespace drelk {

class IconFont;

// The font-relative unit of menu, tooltip and popup metrics: the context's base font size
// times the style's main and DPI font scales, over 17.29 (1.0 with the default font).
float UiUnit();

// A tooltip (overriding one already begun this frame) whose padding follows the font size.
// `format` is always a literal of the host: text from plug-ins goes in as an argument ("%s").
void ShowTooltip(const char* format, ...) IM_FMTARGS(1);

// A button with an optional leading icon glyph (`icon` as IconFont::Glyph gives it, empty for
// none) and a label whose visible part (before "##") may hold line breaks; the whole label is
// the identity. `width`/`height` <= 0 size the button to its content, `icon_size` <= 0 picks
// the default for the font. `line_colors` colour the lines of a multi-line label by index.
// True in the frame the button was clicked.
bool IconLabelButton(const std::string& label, float width, float height, const std::string& icon, float gap,
                     bool disabled, float icon_size, const IconFont* icon_font,
                     const std::vector<ImVec4>& line_colors = {});

// Draws one icon glyph (UTF-8) optically centred on `center` at `size` pixels. With an icon
// font the four chevron icons are drawn as vector strokes, which stay crisp at any size.
void DrawIconGlyph(ImDrawList* draw_list, const std::string& icon, ImVec2 center, float size, ImU32 color,
                   const IconFont* icon_font);
// The same without an icon font, in the shape of the tab-label routine's icon painter.
void PaintIconGlyph(ImDrawList* draw_list, const char* icon, const char* icon_end, ImVec2 center, float size,
                    ImU32 color);

}  // namespace drelk
