// The main views of the editor area: documents and pinned views as docked windows of the
// workbench's dock tree, with their tab decorations (icon, unsaved mark, dimmed background
// tabs, path tooltip, tab context callback), the two header buttons of the editor node, the
// actions popup, and closing through the view's veto and close callbacks.
#include <exception>
#include <string>
#include <vector>

extern "C" {
#include <lua.h>
}

#include "imgui_internal.h"
#include "script/LuaCallbackRunner.h"
#include "script/LuaState.h"
#include "ui/capture/PanelCapture.h"
#include "ui/dock/DockTree.h"
#include "ui/fonts/IconFont.h"
#include "ui/layout/MenuWidgets.h"
#include "ui/layout/ToolWindow.h"
#include "ui/workbench/PanelRegistry.h"
#include "ui/workbench/WidgetHelpers.h"

namespace drelk {
namespace {

constexpr const char* kActionsPopup = "panel-capture-actions";
constexpr float kBackgroundTabAlpha = 0.55f;

DockNode* RootOf(DockNode* node) {
  while (node && node->ParentNode) node = node->ParentNode;
  return node;
}

// Splits the central node for every open view that asked for it. A view its user already
// docked somewhere else keeps that place; either way the request is spent. Without a
// central node (no dock space yet) the requests wait.
void PerformSplits(std::vector<MainView>& views, ImGuiID center_node_id) {
  DockTree* tree = DockTree::Current();
  for (MainView& view : views) {
    if (!view.open || view.split_direction == -1) continue;
    DockNode* central = tree ? tree->FindCentralNode(center_node_id) : nullptr;
    if (!central) continue;
    const DockedWindow* window = tree->FindWindowByName(view.window_key.c_str());
    if (!(window && window->IsDocked() && window->Node != central)) {
      const DockSplit split = tree->SplitNode(central->ID, static_cast<ImGuiDir>(view.split_direction), 0.5f);
      if (split.atDir != 0) {
        tree->DockWindow(view.window_key.c_str(), split.atDir);
        if (DockNode* root = RootOf(tree->GetNode(split.atDir))) tree->Finish(root->ID);
      }
    }
    view.split_direction = -1;
    view.dock_pending = false;
  }
}

std::string WindowName(const IconFont* font, const MainView& view) {
  if (!font) return view.window_key;
  std::string glyph = font->Glyph(view.icon);
  if (glyph.empty()) glyph = font->Glyph(view.pinned ? "plugin-app" : "file");
  return glyph.empty() ? view.window_key : glyph + " " + view.window_key;
}

// Whether the pointer is over the view's tab (docked) or title bar (a plain window, asked
// right after its Begin), plainly and after the tooltip delay.
struct HeaderHover {
  bool hovered = false;
  bool for_tooltip = false;
};

HeaderHover QueryHeaderHover(const DockedWindow* docked, bool via_tree) {
  HeaderHover hover;
  if (!via_tree) {
    hover.hovered = ImGui::IsItemHovered();
    hover.for_tooltip = ImGui::IsItemHovered(ImGuiHoveredFlags_ForTooltip);
  } else if (docked && docked->TabFrame == ImGui::GetFrameCount()) {
    hover.hovered = docked->TabHovered;
    hover.for_tooltip = docked->TabHoveredForTooltip;
  }
  return hover;
}

}  // namespace

void PanelRegistry::RenderCaptureMenu() {
  if (capture_menu) capture_menu();
}

bool PanelRegistry::ConfirmViewClose(LuaState& lua_state, const MainView& view) {
  const std::string label = "editor:" + view.id + " before_close";
  lua_State* L = lua_state.raw();
  const int top = lua_gettop(L);
  std::string error;
  bool answer = true;
  try {
    if (!lua_checkstack(L, 4)) {
      error = "stack overflow (not enough Lua stack space for a callback)";
    } else {
      view.before_close.Push(L);
      if (ProtectedCallWithTraceback(L, 0, 1) != 0) {
        // The call's message handler already added the traceback to an error text.
        error = LuaErrorText(L, -1);
        answer = false;
      } else if (lua_type(L, -1) == LUA_TBOOLEAN) {
        answer = lua_toboolean(L, -1) != 0;
      }
    }
  } catch (const std::exception& ex) {
    error = ex.what();
  }
  lua_settop(L, top);
  if (error.empty()) return answer;
  // A veto that cannot answer keeps the document: closing it could lose unsaved work.
  LogCallbackFailure(label, error);
  return false;
}

namespace {

// The node a new document view goes to: the leaf of the main area that last had the keyboard,
// while it is still one, else the central node.
ImGuiID KeyboardNode(DockTree& tree, ImGuiID keyboard, ImGuiID center) {
  DockNode* node = keyboard != 0 ? tree.GetNode(keyboard) : nullptr;
  DockNode* main = tree.GetNode(center);
  if (node == nullptr || main == nullptr || !node->IsLeafNode()) return center;
  auto root = [](DockNode* n) {
    while (n->ParentNode) n = n->ParentNode;
    return n;
  };
  return root(node) == root(main) ? keyboard : center;
}

}  // namespace

void PanelRegistry::RenderMainArea(LuaState& lua_state, ImGuiID center_node_id) {
  PerformSplits(main_views, center_node_id);

  // Callbacks below may add or remove views: walk identifiers, and read per-view copies.
  std::vector<std::string> ids;
  ids.reserve(main_views.size());
  for (const MainView& view : main_views) ids.push_back(view.id);

  DockTree* tree = DockTree::Current();
  const ImGuiStyle& style = ImGui::GetStyle();
  std::vector<std::string> removals;
  for (const std::string& id : ids) {
    MainView* live = FindMainView(id);
    if (!live) continue;
    const MainView view = *live;
    if (!view.open) {
      if (!view.pinned) removals.push_back(id);
      continue;
    }

    live->dock_pending = false;
    if (!view.dock_pending) {
      live->reveal_request = false;
    } else if (center_node_id != 0 && tree) {
      // A pinned view's window name is stable across runs: a place saved for it wins.
      const ImGuiID node = view.pinned ? center_node_id : KeyboardNode(*tree, main_keyboard_node, center_node_id);
      tree->SetNextWindowDockID(node, view.pinned ? ImGuiCond_FirstUseEver : ImGuiCond_Always);
    }
    const std::string name = WindowName(icon_font, view);
    if (view.reveal_request) ImGui::SetNextWindowFocus();

    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoFocusOnAppearing;
    if (view.dirty) flags |= ImGuiWindowFlags_UnsavedDocument;
    if (view.presentation == 1) flags |= ImGuiWindowFlags_NoTitleBar;
    bool open = true;
    const bool content = tree ? tree->Begin(name.c_str(), &open, flags) : ImGui::Begin(name.c_str(), &open, flags);

    DockedWindow* docked = tree ? tree->FindWindowByName(name.c_str()) : nullptr;
    DockNode* node = docked && docked->IsDocked() ? docked->Node : nullptr;
    if (node && tree->FindFocusedWindow() == docked) main_keyboard_node = node->ID;
    const HeaderHover hover = QueryHeaderHover(docked, tree != nullptr);
    if (node && docked->DockIsActive && node->HasTabStrip && node->Windows.size() > 1 &&
        node->SelectedTabId != docked->ID) {
      ImVec4 dim = style.Colors[ImGuiCol_Text];
      dim.w *= kBackgroundTabAlpha;
      docked->TabTextColor = ImGui::ColorConvertFloat4ToU32(dim);
    }
    if (view.on_tab_context.valid() && hover.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right))
      RunLuaCallback(lua_state, view.on_tab_context, "editor:" + id + " on_tab_context");
    if (!view.path.empty() && hover.for_tooltip) ShowTooltip("%s", view.path.c_str());

    if (content) {
      bool button = false;
      bool menu_clicked = false;
      ImVec2 anchor_min, anchor_max;
      auto window_button = [&] {
        menu_clicked = IconWindowButton("##panel-capture-menu", "ellipsis", icon_font, "...");
        anchor_min = ImGui::GetItemRectMin();
        anchor_max = ImGui::GetItemRectMax();
        button = true;
      };
      if (node) {
        const bool strip = node->HasTabStrip && !node->IsNoTabBar() && !node->IsHiddenTabBar();
        if (node->HostWindow && strip) tree->FillTabStripBackground(node->ID, ImGui::GetColorU32(ImGuiCol_TitleBg));
        if (strip && tree->BeginAmendTabBar(node->ID)) {
          const char* max_icon = main_area_maximized ? "screen-normal" : "screen-full";
          const char* max_tip = main_area_maximized ? "Restore main area" : "Maximize main area";
          if (IconTabButton("###main-maximize", max_icon, icon_font, "Max")) main_area_maximized = !main_area_maximized;
          if (ImGui::IsItemHovered()) ShowTooltip("%s", max_tip);
          menu_clicked = IconTabButton("###panel-capture-menu", "ellipsis", icon_font, "...");
          anchor_min = ImGui::GetItemRectMin();
          anchor_max = ImGui::GetItemRectMax();
          if (ImGui::IsItemHovered()) ShowTooltip("%s", "Panel actions");
          tree->EndAmendTabBar();
          button = true;
        } else {
          window_button();
        }
      } else if (view.presentation != 1) {
        window_button();
      }
      if (!button) anchor_min = anchor_max = ImVec2(0, 0);

      if (menu_clicked) ImGui::OpenPopup(kActionsPopup);
      PlaceMenuPopup(kActionsPopup, anchor_min, anchor_max);
      float unit = 1.0f;
      PushMenuStyle(unit);
      const ImGuiViewport* viewport = ImGui::GetMainViewport();
      ImGui::SetNextWindowSizeConstraints(ImVec2(ToolMenuMinWidth(viewport->WorkSize.x), 0), viewport->WorkSize);
      if (ImGui::BeginPopup(kActionsPopup)) {
        if (WorkbenchMenuItem(main_area_maximized ? "Restore Main Area" : "Maximize Main Area", nullptr, false, true,
                              nullptr))
          main_area_maximized = !main_area_maximized;
        RenderCaptureMenu();
        ImGui::EndPopup();
      }
      PopMenuStyle();

      guard.Run(lua_state, view.render, id, "editor:" + view.title);
      if (FindMainView(id)) RecordCaptureRect(*this, id);
    }

    if (tree) tree->End();
    else ImGui::End();
    ImGui::PopStyleVar();

    if (open) continue;
    if (view.pinned) {
      HidePanel(id);
    } else if (!view.before_close.valid() || ConfirmViewClose(lua_state, view)) {
      if (view.on_close.valid()) RunLuaCallback(lua_state, view.on_close, "editor:" + id + " on_close");
      removals.push_back(id);
    }
  }
  for (const std::string& id : removals) RemovePanel(id);
}

}  // namespace drelk
