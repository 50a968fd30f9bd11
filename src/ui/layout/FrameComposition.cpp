// The workbench frame, drawn once per frame: title bar, activity bar, dock host with the dock
// space, editor centre and status bar, in a fixed order of ImGui windows.
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>

#include "base/UiLanguage.h"
#include "imgui_internal.h"
#include "services/SettingsStore.h"
#include "ui/capture/PanelCapture.h"
#include "ui/dock/DockTree.h"
#include "ui/layout/Layout.h"
#include "ui/themes/ThemeService.h"
#include "ui/workbench/PanelRegistry.h"

namespace drelk {
namespace {

// Fallback backgrounds for when the current theme does not define "editor.bg" or "statusbar.bg".
const ImVec4 kEditorBg(30 / 255.f, 30 / 255.f, 30 / 255.f, 1);
const ImVec4 kStatusBg(37 / 255.f, 37 / 255.f, 38 / 255.f, 1);

// The result is in logical units, before the UI scale, and is not limited here:
// ComputeFrameGeometry clamps it to 48..96, so a stored 60 is kept and a stored 20 becomes 48.
float StatusBarHeight(const SettingsStore* settings) {
  float h = 48.0f;
  if (!settings) return h;
  const nlohmann::json* stored = settings->Find("layout.statusBarHeight");
  if (stored && stored->is_number()) h = stored->get<float>();
  else if (stored && stored->is_boolean()) h = stored->get<bool>() ? 1.0f : 0.0f;
  return h;
}

// `rect` is relative to the viewport's work area, whose corner is `origin`. The settings apply to
// the next window begun, so no other window may begin between this call and its own Begin.
void PlaceNext(ImVec2 origin, const FrameRect& rect) {
  ImGui::SetNextWindowPos(ImVec2(origin.x + rect.pos.x, origin.y + rect.pos.y), ImGuiCond_Always, ImVec2(0, 0));
  ImGui::SetNextWindowSize(rect.size, ImGuiCond_Always);
}

}  // namespace

// The fallback covers three cases: no theme service, a current theme that cannot be found, and a
// theme without the token.
ImVec4 ResolveThemeColor(const ThemeService* themeService, const char* token, const ImVec4& fallback) {
  if (!themeService) return fallback;
  const Theme* current = themeService->FindTheme(themeService->current());
  if (!current) return fallback;
  const auto found = current->semantic_colors.find(token);
  return found == current->semantic_colors.end() ? fallback : found->second;
}

void Layout::Render(GLFWwindow* window) {
  const float s = uiScale;
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImVec2 P = viewport->WorkPos;
  const ImVec2 workSize = viewport->WorkSize;
  const ImGuiStyle& style = ImGui::GetStyle();
  const float fontSize = ImGui::GetFontSize();

  float statusHeight = StatusBarHeight(settings);
  if (panels && s > 0) {
    const float n = static_cast<float>(panels->StatusRowCount());
    // Several rows of status items raise the bar. The font size is in pixels and the height is
    // logical, hence the division by s: 3 rows of a 32-pixel font at scale 2 need 2 * 4 + 48 + 12
    // = 68.
    if (n > 1) statusHeight = std::max(statusHeight, (n - 1) * 4 + fontSize * n / s + 12);
  }
  const float activityWidth = panels ? panels->ActivityBarWidth(workSize.x, fontSize, 48 * s) : 48 * s;
  // The activity bar's width is in pixels up to here; the geometry takes logical units and scales
  // them itself.
  const FrameGeometry G = ComputeFrameGeometry(workSize.x, workSize.y, s, statusHeight, activityWidth / s);

  // An "about" request is consumed at once. For a flyout the text after the 7 characters of
  // "flyout:" is the title, so "flyout:Log" asks for "Log".
  if (pendingPopup == "about") {
    aboutOpen = true;
    pendingPopup.clear();
  } else if (pendingPopup.size() >= 7 && pendingPopup.rfind("flyout:", 0) == 0) {
    // Kept, not consumed: the request holds that flyout open on every later frame. The first
    // frames are left alone so the status items have been laid out once.
    const std::string flyoutTitle = pendingPopup.substr(7);
    if (ImGui::GetFrameCount() > 14 && panels && !panels->IsStatusFlyoutOpenByTitle(flyoutTitle))
      panels->OpenStatusFlyoutByTitle(flyoutTitle);
  }

  RenderTitleBar(window, ImVec2(P.x + G.titleBar.pos.x, P.y + G.titleBar.pos.y), G.titleBar.size);

  // Activity bar.
  PlaceNext(P, G.activityBar);
  // Begin reads the window background and padding, so they are pushed before it, and the pops
  // after End must match: two variables and three colours.
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ResolveThemeColor(theme, "activitybar.bg", ImVec4(0.2f, 0.2f, 0.2f, 1)));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, style.WindowPadding.y));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  ImGui::PushStyleColor(ImGuiCol_Text, ResolveThemeColor(theme, "activitybar.fg", style.Colors[ImGuiCol_Text]));
  ImGui::PushStyleColor(ImGuiCol_TextDisabled,
                        ResolveThemeColor(theme, "activitybar.inactive_fg", style.Colors[ImGuiCol_TextDisabled]));
  ImGui::Begin("Activity##view:activity", nullptr, kBarFlags);
  if (panels) {
    if (luaState) panels->RenderActivityBar(*luaState, G.activityBar.size.x, 48 * s);
    RecordCaptureRect(*panels, "host:activitybar");
  }
  {
    const ImVec2 wp = ImGui::GetWindowPos();
    // The border along the right edge is a whole number of pixels and at least 1: scale 1.5 gives
    // 1, scale 2.25 gives 2. It is drawn after the bar's contents, so it lies over them.
    const float t = std::max(1.0f, std::floor(s));
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(wp.x + G.activityBar.size.x - t, wp.y),
                                              ImVec2(wp.x + G.activityBar.size.x, wp.y + G.activityBar.size.y),
                                              ImGui::GetColorU32(ImGuiCol_Border));
  }
  ImGui::End();
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(3);

  // Dock host.
  PlaceNext(P, G.dockHost);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ResolveThemeColor(theme, "editor.bg", kEditorBg));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::Begin("DockHost##view:dockhost", nullptr, kHostFlags);
  RenderAboutDialog();
  // ImGui hashes this name with the current window's ID, so it must be taken inside the DockHost
  // window to be the same on every frame.
  const ImGuiID dockspace = ImGui::GetID("drelk.dockspace");
  const ImVec2 hostPos(P.x + G.dockHost.pos.x, P.y + G.dockHost.pos.y);
  // The nodes must exist before the two calls below look them up. What those measure is the layout
  // as it stands before this frame's DockSpace call.
  EnsureDockLayout(dockspace, hostPos, G.dockHost.size);
  SyncRegions(G.dockHost.size.x);
  TrackSidebarRatio(G.dockHost.size.x);
  CheckMaximizedToolWindow();
  {
    std::unordered_set<std::string> headerHidden, reveal;
    if (panels) panels->CollectDockHints(headerHidden, reveal);
    // A panel asking to be revealed ends the maximised state here, ahead of DockSpace, so the
    // regions come back in this same frame.
    if (!reveal.empty()) maximizedToolWindow.clear();
    ApplyDockRequests(dockspace, headerHidden, reveal);
  }
  // Looked up again after the dock requests, which may have changed the tree; the main area below
  // is given this node.
  if (DockNode* central = FindCentralNode(dockspace)) centerNode = central->ID;
  DockTree* tree = DockTree::Current();
  // The transparent title colours surround only the DockSpace call, so the windows drawn further
  // down keep the theme's own.
  ImGui::PushStyleColor(ImGuiCol_TitleBg, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_TitleBgActive, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_TitleBgCollapsed, ImVec4(0, 0, 0, 0));
  // While a tool window is maximised the dock space is still submitted, with the keep-alive flag,
  // rather than skipped.
  if (tree)
    tree->DockSpace(dockspace, ImVec2(0, 0),
                    maximizedToolWindow.empty() ? DockNodeFlags_None : DockNodeFlags_KeepAliveOnly);
  ImGui::PopStyleColor(3);
  ImGui::End();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();

  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  RenderToolWindows(hostPos, G.dockHost.size, dockspace);
  if (maximizedToolWindow.empty() && panels && luaState) panels->RenderMainArea(*luaState, centerNode);
  // The placeholder page appears when no panel is registered for the editor area. Its window name
  // must stay equal to the one EnsureDockLayout docks in the centre, or it would not open there.
  if (maximizedToolWindow.empty() && !(panels && panels->CountIn("editor") > 0)) {
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ResolveThemeColor(theme, "editor.bg", kEditorBg));
    const char* emptyText = Translate("region.editorEmpty");
    if (tree) {
      if (tree->Begin("Editor##view:center", nullptr, 0)) ImGui::TextUnformatted(emptyText);
      // End is called whatever Begin returned; only the text depends on the result.
      tree->End();
    } else {
      ImGui::Begin("Editor##view:center", nullptr, 0);
      ImGui::TextUnformatted(emptyText);
      ImGui::End();
    }
    ImGui::PopStyleColor();
  }
  ImGui::PopStyleVar();

  // Status bar.
  PlaceNext(P, G.statusBar);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ResolveThemeColor(theme, "statusbar.bg", kStatusBg));
  ImGui::PushStyleColor(ImGuiCol_Text, ResolveThemeColor(theme, "statusbar.fg", style.Colors[ImGuiCol_Text]));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  // The geometry can give the bar a height of 0, and the style's minimum window size would
  // otherwise stretch it beyond its rectangle.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(0, 0));
  ImGui::Begin("Status##view:statusbar", nullptr, kHostFlags);
  if (panels && luaState && panels->CountIn("status") > 0) {
    // Edge cells of the status bar line up under the activity bar.
    panels->RenderStatusBar(*luaState, G.statusBar.size, std::min(48 * s, G.activityBar.size.x));
  } else {
    // Centres the text vertically: a 48-pixel bar with a 16-pixel font starts it at 16. A bar
    // lower than the font starts it at 0.
    ImGui::SetCursorPos(ImVec2(8 * s, std::max(0.0f, (G.statusBar.size.y - ImGui::GetFontSize()) * 0.5f)));
    ImGui::TextUnformatted(Translate("status.ready"));
  }
  if (panels) RecordCaptureRect(*panels, "host:statusbar");
  ImGui::End();
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(2);
}

}  // namespace drelk
