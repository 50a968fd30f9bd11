// The workbench frame drawn for real: an empty workbench (title bar, activity bar, dock host
// with the empty editor text, status bar) checked pixel by pixel, region visibility and the
// side bar width kept across two runs in a real settings file, the title-bar menus built from
// contributed items with hover switching, and the About dialog. Set DRELK_TEST_SHOT_DIR to
// keep the screenshots.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "LayoutTestWindow.h"
#include "base/FrameScheduler.h"
#include "imgui_internal.h"
#include "services/SettingsStore.h"
#include "support/TestSupport.h"
#include "ui/PixelTestSupport.h"
#include "ui/WorkbenchTestSupport.h"
#include "ui/capture/Png.h"
#include "ui/layout/Layout.h"
#include "ui/workbench/PanelRegistry.h"

namespace drelk {
namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;

using test::Rgb;

Rgb ToRgb(const ImVec4& c) {
  return {static_cast<int>(c.x * 255 + 0.5f), static_cast<int>(c.y * 255 + 0.5f), static_cast<int>(c.z * 255 + 0.5f)};
}

Rgb Over(const ImVec4& top, const ImVec4& below) {
  const float a = top.w;
  return ToRgb(ImVec4(top.x * a + below.x * (1 - a), top.y * a + below.y * (1 - a), top.z * a + below.z * (1 - a), 1));
}

bool Near(const Rgb& a, const Rgb& b) { return std::abs(a.r - b.r) <= 1 && std::abs(a.g - b.g) <= 1 && std::abs(a.b - b.b) <= 1; }

class Shot {
 public:
  void Take(test::LayoutTestWindow& w) { pixels_ = w.ReadPixels(width_, height_); }
  Rgb At(int x, int y) const {
    const size_t i = (static_cast<size_t>(y) * width_ + x) * 3;
    return {pixels_[i], pixels_[i + 1], pixels_[i + 2]};
  }
  // Pixels of the rectangle that differ from `background`: text or glyphs drawn there.
  int CountOther(int x0, int y0, int x1, int y1, const Rgb& background) const {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        if (!Near(At(x, y), background)) ++n;
    return n;
  }
  int Count(const Rgb& color) const {
    int n = 0;
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x)
        if (At(x, y) == color) ++n;
    return n;
  }
  void Save(const std::string& name) const {
    const char* dir = std::getenv("DRELK_TEST_SHOT_DIR");
    if (!dir || !*dir) return;
    std::filesystem::create_directories(dir);
    WritePng(std::string(dir) + "/" + name + ".png", width_, height_, pixels_);
  }

 private:
  std::vector<uint8_t> pixels_;
  int width_ = 0, height_ = 0;
};

class LayoutGui : public ::testing::Test {
 protected:
  void Start() {
    window_ = std::make_unique<test::LayoutTestWindow>(kWidth, kHeight);
    ASSERT_TRUE(*window_) << "no window with an OpenGL 3.2 context";
  }
  void Frame(const std::function<void()>& extra = {}) {
    window_->Frame([&] {
      L().Render(window_->window());
      if (extra) extra();
    }, [&] { shot_.Take(*window_); });
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) Frame();
  }
  void Click(float x, float y) {
    test::LayoutTestWindow::MouseMove(x, y);
    Frame();
    test::LayoutTestWindow::MouseButton(true);
    Frame();
    test::LayoutTestWindow::MouseButton(false);
    Frames(2);
  }

  std::unique_ptr<test::LayoutTestWindow> window_;
  std::unique_ptr<Layout> layoutPtr_ = std::make_unique<Layout>();
  Layout& L() { return *layoutPtr_; }
  Shot shot_;
};

TEST_F(LayoutGui, EmptyWorkbenchShowsItsBarsInTheirColoursAndSizes) {
  Start();
  if (HasFatalFailure()) return;
  PanelRegistry registry;
  L().BindServices(nullptr, &registry, nullptr);
  Frames(4);
  shot_.Save("layout-empty");
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec4 titleBg(60 / 255.f, 60 / 255.f, 60 / 255.f, 1);
  const ImVec4 activityBg(0.2f, 0.2f, 0.2f, 1);
  const Rgb editorBg{30, 30, 30};
  const Rgb statusBg{37, 37, 38};

  EXPECT_EQ(shot_.Count({255, 0, 255}), 0) << "some pixels are not covered by the frame";
  // Title bar: 30 px, its bottom border 1 px, the title "drelk" in the middle.
  EXPECT_EQ(shot_.At(300, 10), ToRgb(titleBg));
  EXPECT_EQ(shot_.At(300, 28), ToRgb(titleBg));
  EXPECT_EQ(shot_.At(300, 29), Over(style.Colors[ImGuiCol_Border], titleBg));
  EXPECT_GT(shot_.CountOther(600, 5, 680, 25, ToRgb(titleBg)), 20);
  EXPECT_EQ(shot_.CountOther(400, 5, 600, 25, ToRgb(titleBg)), 0);
  // File and Help (built-in items) are drawn; Edit, View, Plugins and Window have nothing.
  EXPECT_GT(shot_.CountOther(8, 5, 40, 25, ToRgb(titleBg)), 10);
  // Caption buttons: glyphs centred in the last 3 x 46 px.
  EXPECT_GT(shot_.CountOther(kWidth - 138, 5, kWidth - 92, 25, ToRgb(titleBg)), 5);
  EXPECT_GT(shot_.CountOther(kWidth - 46, 5, kWidth, 25, ToRgb(titleBg)), 5);
  // Activity bar: 48 px wide from y 30 to the status bar, its right edge line 1 px.
  EXPECT_EQ(shot_.At(20, 300), ToRgb(activityBg));
  EXPECT_EQ(shot_.At(46, 300), ToRgb(activityBg));
  EXPECT_EQ(shot_.At(47, 300), Over(style.Colors[ImGuiCol_Border], activityBg));
  EXPECT_EQ(shot_.At(20, 751), ToRgb(activityBg));
  // Dock host: editor background; the empty-editor text near the centre's top-left.
  EXPECT_EQ(shot_.At(700, 400), editorBg);
  EXPECT_EQ(shot_.At(48, 300), editorBg);
  DockNode* center = FindCentralNode(ImHashStr("drelk.dockspace", 0, ImGui::FindWindowByName("DockHost##view:dockhost")->ID));
  ASSERT_NE(center, nullptr);
  EXPECT_EQ(center->ID, L().centerNode);
  EXPECT_NE(L().sidebarNode, 0u);
  EXPECT_NE(L().bottomNode, 0u);
  EXPECT_NE(L().rightNode, 0u);
  const int cx = static_cast<int>(center->Pos.x), cy = static_cast<int>(center->Pos.y);
  EXPECT_GT(shot_.CountOther(cx, cy, cx + 200, cy + 40, editorBg), 50) << "no empty-editor text";
  // Status bar: 48 px at the bottom with "ready" 8 px from the left, vertically centred.
  EXPECT_EQ(shot_.At(640, 752), statusBg);
  EXPECT_EQ(shot_.At(640, 799), statusBg);
  EXPECT_EQ(shot_.At(700, 751), editorBg);
  EXPECT_GT(shot_.CountOther(8, 766, 60, 786, statusBg), 20);
  EXPECT_EQ(shot_.CountOther(0, 752, 7, 800, statusBg), 0);
  EXPECT_EQ(shot_.CountOther(100, 752, 1280, 800, statusBg), 0);
}

TEST_F(LayoutGui, WithoutARegistryTheFrameStillHasItsFallbacks) {
  Start();
  if (HasFatalFailure()) return;
  Frames(3);
  shot_.Save("layout-no-registry");
  EXPECT_EQ(shot_.Count({255, 0, 255}), 0);
  EXPECT_EQ(shot_.At(640, 790), (Rgb{37, 37, 38}));
  EXPECT_GT(shot_.CountOther(8, 766, 60, 786, Rgb{37, 37, 38}), 20);
  EXPECT_NE(L().centerNode, 0u);
}

// The side bar's window as the tool-window host draws it: docked by name, content inside.
void DrawSidebarWindow(DockTree& tree, const PanelRegistry& registry) {
  for (const ToolPanel& panel : registry.sidebar_panels) {
    if (tree.Begin(panel.window_key.c_str())) ImGui::TextUnformatted("files");
    tree.End();
  }
}

TEST_F(LayoutGui, RegionVisibilityAndSideBarWidthOutliveTheRun) {
  test::TempDir dir;
  const std::string file = (dir / "settings.json").string();
  float savedRatio = 0;
  {
    Start();
    if (HasFatalFailure()) return;
    SettingsStore store;
    store.Load(file, "");
    PanelRegistry registry;
    registry.AddSidebarPanel("Files", LuaRef(), "", false);
    registry.AddBottomPanel("Output", LuaRef(), "", false);  // an empty region's state is not kept
    L().settings = &store;
    L().BindServices(nullptr, &registry, nullptr);
    auto frame = [&] { Frame([&] { DrawSidebarWindow(window_->tree(), registry); }); };
    for (int i = 0; i < 4; ++i) frame();
    DockNode* side = window_->tree().GetNode(L().sidebarNode);
    ASSERT_NE(side, nullptr);
    const float hostWidth = kWidth - 48.0f;
    EXPECT_NEAR(side->Size.x, 240.0f, 3.0f);
    EXPECT_NEAR(L().sidebarRatio, side->Size.x / hostWidth, 0.002f);
    EXPECT_FALSE(L().sidebarRatioDirty);  // the fresh layout's width is a baseline

    registry.SetBottomVisible(false);
    frame();
    EXPECT_EQ(nlohmann::json::parse(test::ReadFile(file))["layout"]["bottomVisible"], false);

    // Drag the separator right of the side bar 120 px.
    const float sx = side->Pos.x + side->Size.x + 1, sy = 400;
    test::LayoutTestWindow::MouseMove(sx, sy);
    frame();
    test::LayoutTestWindow::MouseButton(true);
    frame();
    for (int step = 1; step <= 6; ++step) {
      test::LayoutTestWindow::MouseMove(sx + 20.0f * step, sy);
      frame();
      L().FlushRatios(MonotonicNowNs());  // the loop flushes every iteration: nothing is due yet
    }
    test::LayoutTestWindow::MouseButton(false);
    frame();
    side = window_->tree().GetNode(L().sidebarNode);
    EXPECT_NEAR(side->Size.x, 360.0f, 4.0f);
    ASSERT_TRUE(L().sidebarRatioDirty);
    ASSERT_TRUE(L().NextSaveDeadline().has_value());
    const int64_t due = *L().NextSaveDeadline();
    EXPECT_FALSE(nlohmann::json::parse(test::ReadFile(file))["layout"].contains("sidebarRatio"));
    L().FlushRatios(due - 1);
    EXPECT_FALSE(nlohmann::json::parse(test::ReadFile(file))["layout"].contains("sidebarRatio"));
    L().FlushRatios(due);
    savedRatio = nlohmann::json::parse(test::ReadFile(file))["layout"]["sidebarRatio"].get<float>();
    EXPECT_NEAR(savedRatio, side->Size.x / hostWidth, 0.002f);
    EXPECT_FALSE(L().NextSaveDeadline().has_value());
    // Written once: the same width again is no change.
    const float before = L().sidebarRatio;
    frame();
    EXPECT_EQ(before, L().sidebarRatio) << window_->tree().GetNode(L().sidebarNode)->Size.x;
    EXPECT_FALSE(L().sidebarRatioDirty);
    window_.reset();
  }
  {
    layoutPtr_ = std::make_unique<Layout>();  // the second run
    Start();
    if (HasFatalFailure()) return;
    SettingsStore store;
    store.Load(file, "");
    PanelRegistry registry;
    registry.AddSidebarPanel("Files", LuaRef(), "", false);
    registry.AddBottomPanel("Output", LuaRef(), "", false);  // an empty region's state is not kept
    L().settings = &store;
    L().BindServices(nullptr, &registry, nullptr);
    for (int i = 0; i < 4; ++i) Frame([&] { DrawSidebarWindow(window_->tree(), registry); });
    EXPECT_FALSE(registry.bottom_visible);
    EXPECT_TRUE(registry.right_visible);
    DockNode* side = window_->tree().GetNode(L().sidebarNode);
    ASSERT_NE(side, nullptr);
    EXPECT_NEAR(side->Size.x, savedRatio * (kWidth - 48.0f), 3.0f);
    window_.reset();
  }
}

TEST_F(LayoutGui, StoredStatusBarHeightCountsOnlyAsANumber) {
  test::TempDir dir;
  SettingsStore store;
  store.Load((dir / "settings.json").string(), "");
  Start();
  if (HasFatalFailure()) return;
  PanelRegistry registry;
  L().settings = &store;
  L().BindServices(nullptr, &registry, nullptr);
  const Rgb statusBg{37, 37, 38}, editorBg{30, 30, 30};
  struct Case {
    nlohmann::json stored;
    int height;
  } cases[] = {{60, 60}, {"60", 48}, {200, 96}, {nullptr, 48}, {true, 48}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.dump());
    store.SetUserValue("layout.statusBarHeight", c.stored);
    Frames(2);
    EXPECT_EQ(shot_.At(700, kHeight - c.height), statusBg);
    EXPECT_EQ(shot_.At(700, kHeight - c.height - 1), editorBg);
  }
}

TEST_F(LayoutGui, ALongTitleStartsAfterTheMenusAndStopsBeforeTheCaptionButtons) {
  Start();
  if (HasFatalFailure()) return;
  L().title = std::string(200, 'W') + "##not shown";
  Frames(2);
  shot_.Save("layout-long-title");
  const Rgb titleBg{60, 60, 60};
  const float menusEnd = 8 + ImGui::CalcTextSize("File").x + 16 + ImGui::CalcTextSize("Help").x + 16;
  const int xb = kWidth - 3 * 46;
  // Nothing in the 8 px gaps after the menus and before the caption buttons.
  EXPECT_EQ(shot_.CountOther(static_cast<int>(menusEnd) + 1, 2, static_cast<int>(menusEnd) + 7, 28, titleBg), 0);
  EXPECT_EQ(shot_.CountOther(xb - 8, 2, xb + 15, 28, titleBg), 0);
  EXPECT_GT(shot_.CountOther(static_cast<int>(menusEnd) + 8, 2, static_cast<int>(menusEnd) + 40, 28, titleBg), 10);
  EXPECT_GT(shot_.CountOther(xb - 40, 2, xb - 8, 28, titleBg), 10);

  // With no room between the menus and the caption buttons the title is not drawn at all:
  // the bar looks the same as with an empty title.
  window_.reset();
  Start();
  if (HasFatalFailure()) return;
  glfwSetWindowSize(window_->window(), 250, 200);
  L().title = "drelk";
  Frames(3);
  const int withTitle = shot_.CountOther(0, 2, 250, 28, titleBg);
  L().title.clear();
  Frames(2);
  EXPECT_EQ(shot_.CountOther(0, 2, 250, 28, titleBg), withTitle);
}

TEST_F(LayoutGui, StatusItemsReplaceTheFallbackTextOnceALuaStateIsBound) {
  Start();
  if (HasFatalFailure()) return;
  test::TestLua lua;
  PanelRegistry registry;
  registry.AddStatusItem("left", "", "WWWWWWWWWWWWWWWWWWWW", "Wide", LuaRef(), 0, 0, "inline", 0);
  L().BindServices(&lua.state(), &registry, nullptr);
  Frames(3);
  shot_.Save("layout-status-item");
  const Rgb statusBg{37, 37, 38};
  // The item's text is far wider than "ready" would be.
  int columns = 0;
  for (int x = 0; x < 400; ++x)
    if (shot_.CountOther(x, 752, x + 1, 800, statusBg) > 0) ++columns;
  EXPECT_GT(columns, 100);
}

// The title bar's menu popups, as ImGui keys them (popup ids inside the title bar window).
class LayoutMenus : public LayoutGui {
 protected:
  ImGuiID PopupId(const char* key) {
    return ImHashStr(key, 0, ImGui::FindWindowByName("TitleBar##view:titlebar")->ID);
  }
  // Open title-bar menus, by id key.
  std::vector<std::string> OpenMenus() {
    std::vector<std::string> open;
    for (const ImGuiPopupData& popup : GImGui->OpenPopupStack)
      for (const char* key : {"menu.file", "menu.edit", "menu.view", "menu.tools", "menu.plugins", "menu.window", "menu.help"})
        if (popup.PopupId == PopupId(key)) open.push_back(key);
    return open;
  }
  // Centre of the menu button `index` (0 File) when the buttons carry `labels`.
  ImVec2 Button(const std::vector<const char*>& labels, size_t index) {
    float x = 8;
    for (size_t i = 0; i < index; ++i) x += ImGui::CalcTextSize(labels[i]).x + 16;
    return ImVec2(x + (ImGui::CalcTextSize(labels[index]).x + 16) / 2, 15);
  }
  ImGuiWindow* OpenPopupWindow() {
    return GImGui->OpenPopupStack.empty() ? nullptr : GImGui->OpenPopupStack.back().Window;
  }
};

PanelMenuItem Item(const std::string& menu, const std::string& label, std::function<void()> action = {}) {
  PanelMenuItem item;
  item.menu = menu;
  item.label = label;
  item.action = std::move(action);
  return item;
}

TEST_F(LayoutMenus, ContributedItemsMakeTheMenusAndHoverSwitchesBetweenThem) {
  Start();
  if (HasFatalFailure()) return;
  PanelRegistry registry;
  int opened = 0, pluginRuns = 0;
  registry.AddMenuItem(Item("file", "Open Thing", [&] { ++opened; }));
  registry.AddMenuItem(Item("edit", "Undo Thing"));
  PanelMenuItem checked = Item("view", "Show Thing");
  checked.checked = [] { return true; };
  checked.shortcut = "Ctrl+T";
  registry.AddMenuItem(checked);
  PanelMenuItem tools = Item("tools", "Run Tool");
  tools.menu_label = "Tools";
  registry.AddMenuItem(tools);
  PanelMenuItem pluginMenu = Item("plugins", "Plugin Thing", [&] { ++pluginRuns; });
  pluginMenu.menu_label = "plugins";  // a declared "plugins" menu adds no second Plugins menu
  pluginMenu.plugin_id = "sample";
  pluginMenu.plugin_name = "Sample";
  registry.AddMenuItem(pluginMenu);
  L().BindServices(nullptr, &registry, nullptr);
  Frames(2);
  const std::vector<const char*> labels = {"File", "Edit", "View", "Tools", "Plugins", "Help"};
  shot_.Take(*window_);

  Click(Button(labels, 0).x, Button(labels, 0).y);
  EXPECT_EQ(OpenMenus(), std::vector<std::string>{"menu.file"});
  ImGuiWindow* popup = OpenPopupWindow();
  ASSERT_NE(popup, nullptr);
  // The menu metrics at the 13 px default font: u = 13 / 17.29.
  const float u = 13.0f / 17.29f;
  EXPECT_FLOAT_EQ(popup->WindowPadding.x, static_cast<int>(30 * u + 0.5f));
  EXPECT_GE(popup->Size.x, static_cast<int>(160 * u + 0.5f));
  EXPECT_FLOAT_EQ(popup->Pos.x, 8);
  EXPECT_FLOAT_EQ(popup->Pos.y, 30);
  Frame();
  shot_.Save("layout-menu-file");

  // Moving along the bar switches the open menu without a click.
  test::LayoutTestWindow::MouseMove(Button(labels, 1).x, 15);
  Frames(2);
  EXPECT_EQ(OpenMenus(), std::vector<std::string>{"menu.edit"});
  test::LayoutTestWindow::MouseMove(Button(labels, 4).x, 15);
  Frames(2);
  EXPECT_EQ(OpenMenus(), std::vector<std::string>{"menu.plugins"});
  test::LayoutTestWindow::MouseMove(Button(labels, 0).x, 15);
  Frames(2);
  EXPECT_EQ(OpenMenus(), std::vector<std::string>{"menu.file"});
  // A second click on File closes it.
  Click(Button(labels, 0).x, 15);
  EXPECT_TRUE(OpenMenus().empty());

  // Open File again and pick its first row: the contributed item.
  Click(Button(labels, 0).x, 15);
  popup = OpenPopupWindow();
  ASSERT_NE(popup, nullptr);
  Click(popup->Pos.x + popup->Size.x / 2, popup->Pos.y + popup->WindowPadding.y + 9);
  EXPECT_EQ(opened, 1);
  EXPECT_TRUE(OpenMenus().empty());

  // The Plugins menu holds one submenu per plug-in, titled by its name.
  Click(Button(labels, 4).x, 15);
  popup = OpenPopupWindow();
  ASSERT_NE(popup, nullptr);
  test::LayoutTestWindow::MouseMove(popup->Pos.x + popup->Size.x / 2, popup->Pos.y + popup->WindowPadding.y + 9);
  Frames(3);
  ImGuiWindow* submenu = OpenPopupWindow();
  ASSERT_NE(submenu, popup) << "the plug-in's submenu did not open";
  Frame();
  shot_.Save("layout-menu-plugins");
  Click(submenu->Pos.x + submenu->Size.x / 2, submenu->Pos.y + submenu->WindowPadding.y + 9);
  EXPECT_EQ(pluginRuns, 1);
}

TEST_F(LayoutMenus, FileExitAndCloseWindowBothAskTheWindowToClose) {
  Start();
  if (HasFatalFailure()) return;
  PanelRegistry registry;
  L().BindServices(nullptr, &registry, nullptr);
  Frames(2);
  for (int row = 0; row < 2; ++row) {
    glfwSetWindowShouldClose(window_->window(), GLFW_FALSE);
    Click(Button({"File"}, 0).x, 15);
    ImGuiWindow* popup = OpenPopupWindow();
    ASSERT_NE(popup, nullptr);
    const float rowHeight = static_cast<int>(24 * 13.0f / 17.29f + 0.5f);
    Click(popup->Pos.x + popup->Size.x / 2, popup->Pos.y + popup->WindowPadding.y + rowHeight * (row + 0.5f));
    EXPECT_TRUE(glfwWindowShouldClose(window_->window())) << "row " << row;
  }
}

TEST_F(LayoutMenus, AboutDialogOpensOnRequestAndClosesWithOk) {
  Start();
  if (HasFatalFailure()) return;
  PanelRegistry registry;
  L().BindServices(nullptr, &registry, nullptr);
  Frames(2);
  L().pendingPopup = "about";
  Frames(3);
  EXPECT_TRUE(L().aboutOpen);
  EXPECT_TRUE(L().pendingPopup.empty());
  ImGuiWindow* modal = OpenPopupWindow();
  ASSERT_NE(modal, nullptr);
  EXPECT_TRUE(modal->Flags & ImGuiWindowFlags_Modal);
  Frames(10);  // the dimming fades in
  shot_.Save("layout-about");
  // The OK button: 80 px wide at the bottom right, inside 16 x 12 padding.
  const float okX = modal->Pos.x + modal->Size.x - 16 - 40;
  const float okY = modal->Pos.y + modal->Size.y - 12 - ImGui::GetFrameHeight() / 2;
  Click(okX, okY);
  EXPECT_FALSE(L().aboutOpen);
  EXPECT_EQ(OpenPopupWindow(), nullptr);

  // The Help menu's item opens it too.
  const std::vector<const char*> labels = {"File", "Help"};
  Click(Button(labels, 1).x, 15);
  ImGuiWindow* help = OpenPopupWindow();
  ASSERT_NE(help, nullptr);
  Click(help->Pos.x + help->Size.x / 2, help->Pos.y + help->WindowPadding.y + 9);
  Frame();
  EXPECT_TRUE(L().aboutOpen);
}

}  // namespace
}  // namespace drelk
