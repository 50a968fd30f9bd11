// The own title bar of the undecorated window (logo, menus, title, caption buttons, drag and
// double-click on the empty bar) and the About dialog.
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/UiLanguage.h"
#include "platform/x11/NativeResize.h"
#include "imgui_internal.h"
#include "ui/images/TextureCache.h"
#include "ui/layout/Layout.h"
#include "ui/layout/MenuWidgets.h"
#include "ui/workbench/PanelRegistry.h"

namespace drelk {
namespace {

// Draws the title bar as one ImGui window and turns clicks on it into menu, window and drag
// actions. BuildMenus merges fixed entries with the registry's contributions; RenderTitleBar then
// lays out menus, title and caption buttons from left to right and hands presses on the remaining
// area to DragTitleBar. The caption button and the double-click share ToggleMaximize, which keeps
// the old geometry in g_filled when no window manager runs. RenderTitleBar also records the
// unmaximised size that a drag out of the maximised state needs. The About dialog is driven by the
// aboutOpen flag, which a menu entry or a pending popup sets.
struct TitleBarMenu {
  std::string idKey;
  std::string labelKey;
  const std::vector<const char*>* builtIn = nullptr;
  std::vector<PanelMenuItem> contributed;
  std::vector<PluginMenuGroup> groups;  // Plugins menu only
  bool plugins = false;
};

// The list is a function-local static, so the pointer stored in TitleBarMenu::builtIn stays valid
// after BuildMenus returns.
const std::vector<const char*>& FileMenuItems() {
  static const std::vector<const char*> items = {"menu.file.closeWindow", "menu.file.exit"};
  return items;
}

const std::vector<const char*>& HelpMenuItems() {
  static const std::vector<const char*> items = {"menu.help.about"};
  return items;
}

// Fixes the order: file, edit, view, the registry's further menus, plugins, window, help. Without
// a registry just File and Help have entries, so only those two get a button.
std::vector<TitleBarMenu> BuildMenus(const PanelRegistry* panels) {
  std::vector<TitleBarMenu> menus;
  auto add = [&](const std::string& name, const std::string& label, const std::vector<const char*>* builtIn) {
    TitleBarMenu menu;
    menu.idKey = "menu." + name;
    menu.labelKey = label;
    menu.builtIn = builtIn;
    if (panels) menu.contributed = panels->MenuItemsOf(name);
    menus.push_back(std::move(menu));
  };
  add("file", "menu.file", &FileMenuItems());
  add("edit", "menu.edit", nullptr);
  add("view", "menu.view", nullptr);
  if (panels)
    for (const auto& [name, label] : panels->MenusForTitleBar())
      if (name != "plugins") add(name, label, nullptr);
  TitleBarMenu plugins;
  plugins.idKey = plugins.labelKey = "menu.plugins";
  plugins.plugins = true;
  if (panels) plugins.groups = panels->PluginMenuGroups();
  menus.push_back(std::move(plugins));
  add("window", "menu.window", nullptr);
  add("help", "menu.help", &HelpMenuItems());
  return menus;
}

bool HasEntries(const TitleBarMenu& menu) {
  if (menu.plugins) return !menu.groups.empty();
  return (menu.builtIn && !menu.builtIn->empty()) || !menu.contributed.empty();
}

// Popup names are hashed with the current window's ID stack, so this gives the right answer only
// inside the title bar window, where the popups are opened.
bool AnyMenuOpen(const std::vector<TitleBarMenu>& menus) {
  for (const TitleBarMenu& menu : menus)
    if (HasEntries(menu) && ImGui::IsPopupOpen(menu.idKey.c_str())) return true;
  return false;
}

// Every key other than the About one asks the window to close. That call merely sets GLFW's close
// flag, which the main loop has to poll.
void RenderBuiltInItem(Layout& layout, GLFWwindow* window, const char* key) {
  if (!WorkbenchMenuItem(Translate(key), nullptr, false, true, nullptr)) return;
  if (std::string(key) == "menu.help.about")
    layout.aboutOpen = true;
  else if (window)
    glfwSetWindowShouldClose(window, GLFW_TRUE);
}

}  // namespace

namespace {

// The geometry a window that fills its monitor's work area without a window manager had
// before; the window manager keeps it otherwise.
struct FilledWindow {
  // Null means that no window is filled. There is one slot, so one window at a time can be
  // restored this way.
  GLFWwindow* window = nullptr;
  int x = 0, y = 0, width = 0, height = 0;
};
FilledWindow g_filled;

// The monitor holding the window's centre, else the primary one.
GLFWmonitor* MonitorOf(GLFWwindow* window) {
  int x = 0, y = 0, w = 0, h = 0, count = 0;
  glfwGetWindowPos(window, &x, &y);
  glfwGetWindowSize(window, &w, &h);
  GLFWmonitor** monitors = glfwGetMonitors(&count);
  for (int i = 0; i < count; ++i) {
    int mx = 0, my = 0;
    const GLFWvidmode* mode = glfwGetVideoMode(monitors[i]);
    glfwGetMonitorPos(monitors[i], &mx, &my);
    // The upper bounds are exclusive, so a centre on the seam of two monitors belongs to one of
    // them. With two 1920 wide monitors side by side, a window at x 1800 with width 400 has its
    // centre at 2000 and counts for the second.
    if (mode && x + w / 2 >= mx && x + w / 2 < mx + mode->width && y + h / 2 >= my && y + h / 2 < my + mode->height)
      return monitors[i];
  }
  // This can be null when no monitor is connected; ToggleMaximize checks for it.
  return glfwGetPrimaryMonitor();
}

}  // namespace

void ToggleMaximize(GLFWwindow* window) {
  if (!window) return;
  // Checked first, since a window filled by hand does not have to report GLFW_MAXIMIZED and would
  // otherwise be filled again instead of restored.
  if (g_filled.window == window) {
    glfwSetWindowPos(window, g_filled.x, g_filled.y);
    glfwSetWindowSize(window, g_filled.width, g_filled.height);
    g_filled = {};
    return;
  }
  if (!platform::WindowManagerRuns()) {
    // Nothing would answer the maximise request: the window covers the work area itself.
    GLFWmonitor* monitor = MonitorOf(window);
    if (!monitor) return;
    FilledWindow before{window};
    glfwGetWindowPos(window, &before.x, &before.y);
    glfwGetWindowSize(window, &before.width, &before.height);
    int x = 0, y = 0, w = 0, h = 0;
    glfwGetMonitorWorkarea(monitor, &x, &y, &w, &h);
    if (w <= 0 || h <= 0) return;
    // Stored only once the work area is known to be usable, so an early return leaves the toggle
    // state unchanged.
    g_filled = before;
    glfwSetWindowPos(window, x, y);
    glfwSetWindowSize(window, w, h);
    return;
  }
  if (glfwGetWindowAttrib(window, GLFW_MAXIMIZED))
    glfwRestoreWindow(window);
  else
    glfwMaximizeWindow(window);
}

// Works on the last submitted item, so it must follow its button before another item is added.
// `highlight` forces white; the minimise and maximise buttons pass false and choose their hover
// colour through `idleColor`.
void DrawCaptionGlyph(int kind, bool highlight, ImU32 idleColor, ImU32 barBackground) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  const ImVec2 c((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f);
  const ImU32 color = highlight ? IM_COL32_WHITE : idleColor;
  // Caption buttons are 30 units high, so the item height carries the bar's scale.
  const float unit = (max.y - min.y) / 30.0f;
  // At a button height of 30 px the unit is 1, so the glyph reaches 5 px to each side of the
  // centre.
  const float d = 5 * unit;
  const float t = unit;
  switch (kind) {
    case 0:
      draw->AddLine(ImVec2(c.x - d, c.y), ImVec2(c.x + d, c.y), color, t);
      break;
    case 1:
      draw->AddRect(ImVec2(c.x - d, c.y - d), ImVec2(c.x + d, c.y + d), color, 0, 0, t);
      break;
    case 2:
      // The rear square is drawn first, shifted up and right by two units against the front one.
      // The filled rectangle then hides the rear lines that would show through the front square.
      draw->AddRect(ImVec2(c.x - 3 * unit, c.y - 5 * unit), ImVec2(c.x + 5 * unit, c.y + 3 * unit), color, 0, 0, t);
      draw->AddRectFilled(ImVec2(c.x - 5 * unit, c.y - 3 * unit), ImVec2(c.x + 3 * unit, c.y + 5 * unit), barBackground);
      draw->AddRect(ImVec2(c.x - 5 * unit, c.y - 3 * unit), ImVec2(c.x + 3 * unit, c.y + 5 * unit), color, 0, 0, t);
      break;
    default:
      draw->AddLine(ImVec2(c.x - d, c.y - d), ImVec2(c.x + d, c.y + d), color, t);
      draw->AddLine(ImVec2(c.x + d, c.y - d), ImVec2(c.x - d, c.y + d), color, t);
      break;
  }
}

void Layout::RenderTitleBar(GLFWwindow* window, ImVec2 pos, ImVec2 size) {
  const float s = uiScale > 0 ? uiScale : 1.0f;
  const ImVec4 background = ResolveThemeColor(theme, "titlebar.bg", ImVec4(60 / 255.f, 60 / 255.f, 60 / 255.f, 1));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, background);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  ImGui::SetNextWindowPos(pos, ImGuiCond_Always, ImVec2(0, 0));
  ImGui::SetNextWindowSize(size, ImGuiCond_Always);
  // The result of Begin is ignored because ImGui requires End in either case.
  ImGui::Begin("TitleBar##view:titlebar", nullptr, kHostFlags);

  const ImU32 highlight = ImGui::GetColorU32(ImGuiCol_Text);
  const ImU32 idle =
      theme ? ImGui::GetColorU32(ResolveThemeColor(theme, "titlebar.fg", ImGui::GetStyleColorVec4(ImGuiCol_Text)))
            : highlight;
  const ImU32 hoverColor = ImGui::GetColorU32(ImGuiCol_HeaderHovered);
  const ImU32 pressedColor = ImGui::GetColorU32(ImGuiCol_HeaderActive);
  const ImU32 backgroundU32 = ImGui::GetColorU32(background);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 origin = ImGui::GetWindowPos();
  const float barWidth = size.x;
  const float H = 30 * s;

  // Rebuilt every frame, so a change in the registry shows up without any notification. The vector
  // lives until the end of the frame's drawing, while item actions run.
  const std::vector<TitleBarMenu> menus = BuildMenus(panels);

  float menusX = 8 * s;
  if (textures) {
    if (const CachedTexture* logo = textures->Get("drelk"); logo && logo->width > 0) {
      const float L = 0.62f * H;
      const ImVec2 a(origin.x + 8 * s, origin.y + (H - L) / 2);
      draw->AddImage(logo->texture, a, ImVec2(a.x + L, a.y + L), ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE);
      // At scale 1 the logo is 18.6 px wide and the menus start at 40.6; without a logo they start
      // at 8.
      menusX = 8 * s + L + 6 * s + 8 * s;
    }
  }
  ImGui::SetCursorPos(ImVec2(menusX, 0));

  // Taken before the loop so that all buttons see the same state, whatever a click opens on the
  // way.
  const bool barHasOpenMenu = AnyMenuOpen(menus);
  for (const TitleBarMenu& menu : menus) {
    if (!HasEntries(menu)) continue;
    const char* label = Translate(menu.labelKey.c_str());
    const ImVec2 labelSize = ImGui::CalcTextSize(label);
    ImGui::InvisibleButton(menu.idKey.c_str(), ImVec2(labelSize.x + 16 * s, H));
    const ImVec2 bmin = ImGui::GetItemRectMin();
    const ImVec2 bmax = ImGui::GetItemRectMax();
    const bool hovered = ImGui::IsItemHovered();
    // An open popup blocks normal hovering of the bar behind it. This second test ignores the
    // block, which lets the pointer slide from one open menu to the next.
    const bool hoveredThrough = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByPopup);
    const bool pressed = ImGui::IsItemActive();
    if (hovered || pressed) draw->AddRectFilled(bmin, bmax, pressed ? pressedColor : hoverColor);
    const ImGuiID popupId = ImGui::GetID(menu.idKey.c_str());
    const bool ownOpen = ImGui::IsPopupOpen(popupId, ImGuiPopupFlags_None);
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
      // The stack size here is the popup level of the bar itself, so closing down to it takes any
      // open submenus along.
      if (ownOpen)
        ImGui::ClosePopupToLevel(GImGui->BeginPopupStack.Size, true);
      else
        ImGui::OpenPopup(menu.idKey.c_str());
    } else if (barHasOpenMenu && hoveredThrough && !ownOpen) {
      // Opening a popup at the same level replaces the one already open there, so the previous
      // menu needs no explicit close.
      ImGui::OpenPopup(menu.idKey.c_str());
    }
    // Asked again because the branches above may have just opened or closed the popup. The label
    // is drawn after both fills so that neither covers it.
    const bool openNow = ImGui::IsPopupOpen(popupId, ImGuiPopupFlags_None);
    if (openNow) draw->AddRectFilled(bmin, bmax, pressedColor);
    draw->AddText(ImVec2(bmin.x + (bmax.x - bmin.x - labelSize.x) * 0.5f, bmin.y + (H - labelSize.y) * 0.5f),
                  hoveredThrough || openNow ? highlight : idle, label);
    ImGui::SameLine(0, 0);

    float unit = 1;
    // Pushed after the label has been measured and drawn, so the bar keeps its own font. The pop
    // stands outside the BeginPopup branch because the push happens for closed menus too.
    PushMenuStyle(unit);
    PlaceMenuPopup(menu.idKey.c_str(), bmin, bmax);
    if (ImGui::BeginPopup(menu.idKey.c_str())) {
      if (!menu.plugins) {
        RenderMenuItems(*this, menu.contributed);
      } else {
        for (const PluginMenuGroup& group : menu.groups) {
          ImGui::PushID(group.key.c_str());
          // The group title is shown as it is, without Translate, unlike the item labels. The
          // pushed key keeps groups with equal titles apart.
          if (BeginWorkbenchMenu(group.title.c_str(), true, nullptr)) {
            RenderMenuItems(*this, group.items);
            ImGui::EndMenu();
          }
          ImGui::PopID();
        }
      }
      const bool hasBuiltIn = menu.builtIn && !menu.builtIn->empty();
      // Contributions come first and the built-in entries last; the line between them appears only
      // when both exist.
      if (!menu.contributed.empty() && hasBuiltIn) WorkbenchMenuSeparator();
      if (hasBuiltIn)
        for (const char* key : *menu.builtIn) RenderBuiltInItem(*this, window, key);
      ImGui::EndPopup();
    }
    PopMenuStyle();
  }

  // Names starting with "flyout:" are left pending and not consumed here. Others open in this
  // window's ID scope, so "menu.file" would open the File menu; its BeginPopup has already run, so
  // it shows on the next frame.
  if (!pendingPopup.empty() && pendingPopup.rfind("flyout:", 0) != 0) {
    if (pendingPopup == "about")
      aboutOpen = true;
    else
      ImGui::OpenPopup(pendingPopup.c_str());
    pendingPopup.clear();
  }

  const float Wb = 46 * s;
  const float xb = barWidth - 3 * Wb;
  const float xm = ImGui::GetCursorPosX();
  // The title is dropped when the menus leave no room before the caption buttons.
  if (xm + 8 * s < xb - 8 * s) {
    const char* text = title.c_str();
    const char* textEnd = ImGui::FindRenderedTextEnd(text);
    const ImVec2 textSize = ImGui::CalcTextSize(text, textEnd);
    // Centred on the whole bar unless the menus reach that far. In a 1000 px bar at scale 1, a 100
    // px title starts at 450, but at 508 when the menus end at 500; the clip cuts it at 854.
    const float x = std::max((barWidth - textSize.x) / 2, xm + 8 * s);
    const float y = (H - textSize.y) / 2;
    const ImVec4 clip(origin.x, origin.y, origin.x + xb - 8 * s, origin.y + H);
    draw->AddText(nullptr, 0.0f, ImVec2(origin.x + x, origin.y + y), highlight, text, textEnd, 0.0f, &clip);
  }

  // Skipped while maximised, so the fields keep the last normal size for DragTitleBar.
  if (window && !glfwGetWindowAttrib(window, GLFW_MAXIMIZED)) {
    glfwGetWindowSize(window, &restoredWidth, &restoredHeight);
  }

  ImGui::SetCursorPos(ImVec2(xb, 0));
  // SameLine adds no item, so the click test here and the hover tests after the call still refer
  // to this button. IsItemClicked reacts to the press, not the release.
  auto captionButton = [&](const char* id, float width) {
    ImGui::InvisibleButton(id, ImVec2(width, H));
    ImGui::SameLine(0, 0);
    return ImGui::IsItemClicked(ImGuiMouseButton_Left);
  };
  const bool clickedMin = captionButton("##min", Wb);
  {
    const bool hot = ImGui::IsItemHovered() || ImGui::IsItemActive();
    if (hot) draw->AddRectFilled(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), ImGui::IsItemActive() ? pressedColor : hoverColor);
    DrawCaptionGlyph(0, false, hot ? highlight : idle, backgroundU32);
  }
  if (clickedMin && window) glfwIconifyWindow(window);
  const bool maximized = window && glfwGetWindowAttrib(window, GLFW_MAXIMIZED);
  const bool clickedMax = captionButton("##max", Wb);
  {
    const bool hot = ImGui::IsItemHovered() || ImGui::IsItemActive();
    if (hot) draw->AddRectFilled(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), ImGui::IsItemActive() ? pressedColor : hoverColor);
    DrawCaptionGlyph(maximized ? 2 : 1, false, hot ? highlight : idle, backgroundU32);
  }
  if (clickedMax) ToggleMaximize(window);
  // Takes whatever width is left, so rounding of the positions leaves no dead strip at the right
  // edge of the bar.
  const bool clickedClose = captionButton("##close", std::max(Wb, barWidth - ImGui::GetCursorPosX()));
  {
    const bool active = ImGui::IsItemActive();
    const bool hot = ImGui::IsItemHovered() || active;
    if (hot)
      draw->AddRectFilled(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                          active ? IM_COL32(197, 15, 31, 255) : IM_COL32(232, 17, 35, 255));
    DrawCaptionGlyph(3, hot, idle, backgroundU32);
  }
  if (clickedClose && window) glfwSetWindowShouldClose(window, GLFW_TRUE);

  // Must come after all buttons have been submitted, since the test for an empty spot relies on
  // none of them being hovered.
  DragTitleBar(window, ImGui::IsWindowHovered() && !ImGui::IsAnyItemHovered());

  const float t = std::max(1.0f, std::floor(s));
  // Drawn last so that the button fills do not cover the line. Its thickness is in whole pixels: 1
  // at scale 1.5, 2 at scale 2.
  draw->AddRectFilled(ImVec2(origin.x, origin.y + size.y - t), ImVec2(origin.x + barWidth, origin.y + size.y),
                      ImGui::GetColorU32(ImGuiCol_Border));
  ImGui::End();
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor();
}

// Runs every frame: a press on the empty bar records the grab, later frames move the window, and a
// released button ends the drag. Once started, the drag no longer depends on `emptyBarHit`.
void Layout::DragTitleBar(GLFWwindow* window, bool emptyBarHit) {
  if (!window) return;
  if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
    dragging = false;
    return;
  }
  // Tested before the single click, because the second press of a double-click also counts as a
  // click and would start a drag.
  if (emptyBarHit && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
    dragging = false;
    ToggleMaximize(window);
    return;
  }
  int wx = 0, wy = 0;
  double cx = 0, cy = 0;
  if (emptyBarHit && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
    dragging = true;
    glfwGetWindowPos(window, &wx, &wy);
    glfwGetCursorPos(window, &cx, &cy);
    glfwGetWindowSize(window, &dragWindowW, &dragWindowH);
    // GLFW reports the cursor relative to the window, so adding the window position gives desktop
    // coordinates that stay comparable while the window moves.
    dragGrabX = wx + cx;
    dragGrabY = wy + cy;
    dragWindowX = wx;
    dragWindowY = wy;
    return;
  }
  // ImGui reports dragging only past a small distance, so a slightly unsteady click does not move
  // the window.
  if (!dragging || !ImGui::IsMouseDragging(ImGuiMouseButton_Left)) return;
  glfwGetWindowPos(window, &wx, &wy);
  glfwGetCursorPos(window, &cx, &cy);
  const double px = wx + cx;
  const double py = wy + cy;
  int nx = 0, ny = 0;
  if (glfwGetWindowAttrib(window, GLFW_MAXIMIZED)) {
    // The share of the width at which the bar was grabbed. Grabbed at 960 of 1920 it is 0.5, so a
    // restored width of 1000 puts the left edge 500 px left of the pointer. The divisor guard and
    // the clamp cover degenerate sizes.
    const double f = std::clamp((dragGrabX - dragWindowX) / (dragWindowW < 2 ? 1.0 : dragWindowW), 0.0, 1.0);
    glfwRestoreWindow(window);
    // The restore lands later on X11; the width seen before maximising is the restored one.
    int nw = restoredWidth, nh = restoredHeight;
    // No unmaximised size has been seen yet, for instance when the window started maximised, so
    // the current size has to serve.
    if (nw <= 0) glfwGetWindowSize(window, &nw, &nh);
    nx = static_cast<int>(px - f * nw);
    ny = static_cast<int>(dragWindowY + py - dragGrabY);
    // Rebases the drag on the restored window so that the next frames continue from here. If the
    // window still reports maximised then, the new values give about the same share again, (px -
    // nx) / nw.
    dragWindowX = nx;
    dragWindowY = ny;
    dragWindowW = nw;
    dragWindowH = nh;
    dragGrabX = px;
    dragGrabY = py;
  } else {
    // Computed from the start of the drag instead of adding up frame deltas, so the truncation to
    // whole pixels does not accumulate.
    nx = dragWindowX + static_cast<int>(px - dragGrabX);
    ny = dragWindowY + static_cast<int>(py - dragGrabY);
  }
  glfwSetWindowPos(window, nx, ny);
}

void Layout::RenderAboutDialog() {
  const float s = uiScale > 0 ? uiScale : 1.0f;
  // Repeating OpenPopup every frame keeps an open popup as it is. The string must match the one in
  // BeginPopupModal, as both hash to the popup ID.
  if (aboutOpen) ImGui::OpenPopup("About drelk##about");
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16 * s, 12 * s));
  // Passing the flag gives the dialog a close button that clears it.
  if (ImGui::BeginPopupModal("About drelk##about", &aboutOpen, ImGuiWindowFlags_AlwaysAutoResize)) {
    ImGui::TextUnformatted("drelk 0.1.0");
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    ImGui::TextUnformatted("A scriptable workbench for source code and documents.");
    ImGui::TextUnformatted("All features are Lua plugins; the host provides");
    ImGui::TextUnformatted("regions, the Lua runtime and the drelk.* API.");
    ImGui::Spacing();
    ImGui::TextUnformatted("Built with Dear ImGui, GLFW, FreeType, fontconfig, LuaJIT, sol2,");
    ImGui::TextUnformatted("nlohmann json, mbedTLS and stb_image.");
    ImGui::Spacing();
    const float buttonWidth = 80 * s;
    // Moves the button to the right edge: with 300 px free and a width of 80 it shifts by 220, and
    // by nothing when there is too little room.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, ImGui::GetContentRegionAvail().x - buttonWidth));
    if (ImGui::Button("OK", ImVec2(buttonWidth, 0))) {
      // Closing the popup alone would not last, since a flag still set would open it again on the
      // next frame.
      aboutOpen = false;
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
  ImGui::PopStyleVar();
}

}  // namespace drelk
