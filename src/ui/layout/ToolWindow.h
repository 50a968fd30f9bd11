#pragma once
// Small buttons of the tool-window chrome, shared with the main-area views, and the dock-node
// tab policy of the tool-window hosting.
#include <string>
#include <unordered_set>

#include "ui/dock/DockTypes.h"

namespace drelk {

class IconFont;

// Window flags of a docked tool window and of its maximised stand-in (a plain ImGui window,
// which the dock tree never takes in).
constexpr ImGuiWindowFlags kToolWindowFlags = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoFocusOnAppearing;
constexpr ImGuiWindowFlags kMaximizedToolWindowFlags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                                       ImGuiWindowFlags_NoCollapse |
                                                       ImGuiWindowFlags_NoSavedSettings;

// A trailing button of a tab bar: ImGui's own (between BeginTabBar and EndTabBar) or an
// amended dock-node strip. Draws `icon`'s glyph, or `fallback` without one. True when clicked.
bool IconTabButton(const char* label, const char* icon, const IconFont* font, const char* fallback);
// The same inside a window's content.
bool IconWindowButton(const char* label, const char* icon, const IconFont* font, const char* fallback);
// Glyph size of a tab-bar icon for a font size and the button's height.
float TabIconGlyphSize(float fontSize, float itemHeight);
// Width of the actions menu at least: 160 menu units, never wider than the work area.
float ToolMenuMinWidth(float workWidth);

bool WindowInSet(const std::unordered_set<std::string>& names, const DockedWindow* window);
// Hides the tab bar of nodes whose windows all have their header hidden, bringing a window
// that asked to be revealed to the front; recursive over the node's children.
void ApplyDockNodeTabPolicy(DockNode* node, const std::unordered_set<std::string>& headerHidden,
                            const std::unordered_set<std::string>& reveal);
// "layout.tools." + the window id (only the part after the last "###" counts).
std::string ToolWindowSettingsKey(const std::string& windowKey);

}  // namespace drelk
