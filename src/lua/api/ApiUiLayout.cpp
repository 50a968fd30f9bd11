// The `ui` members that place and group widgets: separators, the splitter, spacing, child
// windows, the tooltip and tab bars. Every end call asks the plug-in UI guard first, so a view
// cannot end a container of the host's.
#include <algorithm>
#include <cmath>
#include <string>

#include "imgui_internal.h"
#include "lua/api/UiFamily.h"
#include "ui/workbench/PluginUiGuard.h"
#include "ui/workbench/WidgetHelpers.h"

namespace drelk {
namespace {

std::string OwnedString(std::string_view text) { return std::string(text); }

// same_line(offset?, spacing?)
int SameLine(lua_State* L) {
  const UiArgs args(L, "same_line", "offset?: number, spacing?: number");
  ImGui::SameLine(UiLayoutNumber(args, 1, 0.0f), UiLayoutNumber(args, 2, -1.0f));
  return 0;
}

// spacing()
int Spacing(lua_State*) {
  ImGui::Spacing();
  return 0;
}

// dummy(width, height)
int Dummy(lua_State* L) {
  const UiArgs args(L, "dummy", "width: number, height: number");
  const float width = UiLayoutClamp(args.Number(1), 0.0f);
  const float height = UiLayoutClamp(args.Number(2), 0.0f);
  ImGui::Dummy(ImVec2(width, height));
  return 0;
}

// indent(width?)
int Indent(lua_State* L) {
  const UiArgs args(L, "indent", "width?: number");
  ImGui::Indent(UiLayoutNumber(args, 1, 0.0f));
  return 0;
}

// unindent(width?)
int Unindent(lua_State* L) {
  const UiArgs args(L, "unindent", "width?: number");
  ImGui::Unindent(UiLayoutNumber(args, 1, 0.0f));
  return 0;
}

// separator(width?): a full separator, or a one-pixel line of that width.
int Separator(lua_State* L) {
  const UiArgs args(L, "separator", "width?: number");
  const std::optional<double> given = args.OptNumber(1);
  if (!given) {
    ImGui::Separator();
    return 0;
  }
  const float w = UiLayoutClamp(std::max(0.0, *given), 0.0f);
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddLine(p, ImVec2(p.x + w, p.y), ImGui::GetColorU32(ImGuiCol_Separator), 1.0f);
  ImGui::Dummy(ImVec2(w, 1.0f));
  return 0;
}

// splitter(id, width, thickness) -> delta, released
int Splitter(lua_State* L) {
  const UiArgs args(L, "splitter", "id: string, width: number, thickness: number");
  const std::string id = OwnedString(args.String(1));
  const double width = args.Number(2);
  const double thickness = args.Number(3);
  float delta = 0.0f;
  bool released = false;
  if (std::isfinite(width) && width > 0.0 && std::isfinite(thickness) && thickness > 0.0) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float avail = std::max(0.0f, ImGui::GetContentRegionAvail().x);
    const float right = at.x + std::min(static_cast<float>(width), avail);
    ImGui::PushClipRect(ImVec2(at.x, window->ClipRect.Min.y), ImVec2(right, window->ClipRect.Max.y), true);
    const float w = std::max(0.0f, right - at.x);
    if (w > 0.0f) {
      const float t = static_cast<float>(std::clamp(thickness, 1.0, 64.0));
      ImGui::InvisibleButton(id.c_str(), ImVec2(w, t));
      const bool active = ImGui::IsItemActive();
      const bool hovered = ImGui::IsItemHovered();
      if (active || hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
      const ImGuiCol color = active ? ImGuiCol_SeparatorActive : hovered ? ImGuiCol_SeparatorHovered : ImGuiCol_Separator;
      const float y = at.y + t * 0.5f;
      window->DrawList->AddLine(ImVec2(at.x, y), ImVec2(at.x + w, y), ImGui::GetColorU32(color), 1.0f);
      if (active && !ImGui::IsItemActivated() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0.0f))
        delta = ImGui::GetIO().MouseDelta.y;
      released = ImGui::IsItemDeactivated();
    }
    ImGui::PopClipRect();
  }
  PushFloat(L, delta);
  lua_pushboolean(L, released);
  return 2;
}

bool BoolField(lua_State* L, int table, const char* key, bool fallback) {
  lua_getfield(L, table, key);
  const bool value = lua_type(L, -1) == LUA_TBOOLEAN ? lua_toboolean(L, -1) != 0 : fallback;
  lua_pop(L, 1);
  return value;
}

// begin_child(id, width?, height?, border?, vertical_scrollbar?, options?)
int BeginChild(lua_State* L) {
  const UiArgs args(L, "begin_child",
                    "id: string, width?: number, height?: number, border?: boolean, vertical_scrollbar?: boolean, "
                    "options?: table");
  const std::string id = OwnedString(args.String(1));
  const ImVec2 size(UiLayoutNumber(args, 2, 0.0f), UiLayoutNumber(args, 3, 0.0f));
  ImGuiChildFlags childFlags = ImGuiChildFlags_AlwaysUseWindowPadding;
  if (args.OptBool(4, false)) childFlags |= ImGuiChildFlags_Borders;
  ImGuiWindowFlags windowFlags = ImGuiWindowFlags_None;
  if (args.OptBool(5, false)) windowFlags |= ImGuiWindowFlags_AlwaysVerticalScrollbar;
  if (args.IsTable(6)) {
    if (BoolField(L, 6, "horizontal_scrollbar", false)) windowFlags |= ImGuiWindowFlags_HorizontalScrollbar;
    if (!BoolField(L, 6, "wheel_scroll", true)) windowFlags |= ImGuiWindowFlags_NoScrollWithMouse;
  }
  // A mounted panel may have left its padding to the first child window of its body.
  const ChildPadding owed = PluginUiGuard::TakeChildPadding();
  if (owed.owed) ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, owed.padding);
  const bool visible = ImGui::BeginChild(id.c_str(), size, childFlags, windowFlags);
  if (owed.owed) ImGui::PopStyleVar();
  lua_pushboolean(L, visible);
  return 1;
}

// end_child(): a channel split left in the child is merged first, or its contents would be
// lost when the child ends (the guard only merges windows left open).
int EndChild(lua_State*) {
  if (!PluginUiGuard::CanPop(PluginPop_EndChild, 1)) return 0;
  ImDrawList* list = ImGui::GetWindowDrawList();
  if (list->_Splitter._Count > 1) {
    ImGui::ErrorLog("Unclosed plugin draw channels");
    list->ChannelsMerge();
  }
  ImGui::EndChild();
  return 0;
}

// tooltip(text): padding and wrap width follow the font size.
int Tooltip(lua_State* L) {
  const UiArgs args(L, "tooltip", "text: string");
  const std::string_view text = args.String(1);
  const float s = UiUnit();
  const ImVec2 padding(std::max(1.0f, std::trunc(8.0f * s + 0.5f)), std::max(1.0f, std::trunc(6.0f * s + 0.5f)));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);
  const bool began = ImGui::BeginTooltipEx(ImGuiTooltipFlags_None, ImGuiWindowFlags_None);
  ImGui::PopStyleVar();
  if (!began) return 0;
  ImGui::PushTextWrapPos(32.0f * ImGui::GetFontSize());
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
  return 0;
}

// begin_tab_bar(id, fitting?, drag?) -> open, reordered
int BeginTabBar(lua_State* L) {
  const UiArgs args(L, "begin_tab_bar", "id: string, fitting?: string, drag?: string");
  const std::string id = OwnedString(args.String(1));
  ImGuiTabBarFlags flags = ImGuiTabBarFlags_None;
  if (const std::optional<std::string_view> fitting = args.OptString(2))
    flags |= *fitting == "scroll" ? ImGuiTabBarFlags_FittingPolicyScroll : ImGuiTabBarFlags_FittingPolicyShrink;
  if (args.OptString(3) == std::optional<std::string_view>("drag")) flags |= ImGuiTabBarFlags_Reorderable;
  const bool open = ImGui::BeginTabBar(id.c_str(), flags);
  // A dragged tab's move is applied by the bar in this frame.
  const bool reordered = open && GImGui->CurrentTabBar != nullptr && GImGui->CurrentTabBar->ReorderRequestTabId != 0;
  lua_pushboolean(L, open);
  lua_pushboolean(L, reordered);
  return 2;
}

// end_tab_bar()
int EndTabBar(lua_State*) {
  if (PluginUiGuard::CanPop(PluginPop_EndTabBar, 1)) ImGui::EndTabBar();
  return 0;
}

// begin_tab_item(label, options?, select?) -> shown, clicked; options.open and options.order
// are written back.
int BeginTabItem(lua_State* L) {
  const UiArgs args(L, "begin_tab_item", "label: string, options?: table, select?: boolean");
  const std::string label = OwnedString(args.String(1));
  const bool withOptions = args.IsTable(2);
  bool open = withOptions ? BoolField(L, 2, "open", true) : true;
  const ImGuiTabItemFlags flags = args.OptBool(3, false) ? ImGuiTabItemFlags_SetSelected : ImGuiTabItemFlags_None;
  const bool shown = ImGui::BeginTabItem(label.c_str(), withOptions ? &open : nullptr, flags);
  // Item queries first: a metamethod the writes below run could draw another item.
  const bool clicked = open && (ImGui::IsItemClicked(ImGuiMouseButton_Left) || ImGui::IsItemActivated());
  const ImGuiTabBar* bar = GImGui->CurrentTabBar;
  const int order = bar != nullptr && bar->LastTabItemIdx >= 0 ? bar->LastTabItemIdx + 1 : 0;
  if (withOptions) {
    lua_pushboolean(L, open);
    lua_setfield(L, 2, "open");
    if (open && order > 0) {
      lua_pushinteger(L, order);
      lua_setfield(L, 2, "order");
    }
  }
  lua_pushboolean(L, shown);
  lua_pushboolean(L, clicked);
  return 2;
}

// end_tab_item()
int EndTabItem(lua_State*) {
  if (PluginUiGuard::CanPop(PluginPop_EndTabItem, 1)) ImGui::EndTabItem();
  return 0;
}

}  // namespace

void AddUiLayoutMembers(UiMemberDefs& defs) {
  defs.insert(defs.end(), {
                              {"separator", &UiEntry<Separator>},
                              {"splitter", &UiEntry<Splitter>},
                              {"same_line", &UiEntry<SameLine>},
                              {"spacing", &UiEntry<Spacing>},
                              {"dummy", &UiEntry<Dummy>},
                              {"indent", &UiEntry<Indent>},
                              {"unindent", &UiEntry<Unindent>},
                              {"begin_child", &UiEntry<BeginChild>},
                              {"end_child", &UiEntry<EndChild>},
                              {"tooltip", &UiEntry<Tooltip>},
                              {"begin_tab_bar", &UiEntry<BeginTabBar>},
                              {"end_tab_bar", &UiEntry<EndTabBar>},
                              {"begin_tab_item", &UiEntry<BeginTabItem>},
                              {"end_tab_item", &UiEntry<EndTabItem>},
                          });
}

}  // namespace drelk
