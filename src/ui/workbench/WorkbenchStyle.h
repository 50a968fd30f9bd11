#pragma once
// The workbench's base look for ImGui: flat, square-cornered dark grey surfaces with blue
// accents. Applied at start-up with the UI scale and again by every theme application (with
// 1) before the theme writes its own colours and sizes. Needs a current ImGui context.

namespace drelk {

// Replaces the whole style of the current context with a fresh default (dark) style, sets the
// workbench's sizes and colours on it and scales all sizes by `scale` (<= 0 counts as 1).
// The font size and font scale factors of the current style are kept: they choose the text
// size, which the fonts and the font-size settings own, not the look.
void ApplyWorkbenchStyle(float scale);

// The same operation under the name the application core knows it by.
inline void ApplyBaseStyle(float scale) { ApplyWorkbenchStyle(scale); }

}  // namespace drelk
