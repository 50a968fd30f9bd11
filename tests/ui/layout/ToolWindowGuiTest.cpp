// Edge panels hosted as docked tool windows in a real workbench window: each opens in its
// edge's node, maximises over the dock host and restores with its in-window button, moves to
// another edge, hides, keeps visibility and edge across two runs in a real settings file, and
// may remove itself while it draws. Set DRELK_TEST_SHOT_DIR to keep the screenshot.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "LayoutTestWindow.h"
#include "imgui_internal.h"
#include <lua.hpp>
#include "services/SettingsStore.h"
#include "support/TestSupport.h"
#include "ui/WorkbenchTestSupport.h"
#include "ui/capture/Png.h"
#include "ui/layout/Layout.h"
#include "ui/layout/ToolWindow.h"
#include "ui/workbench/PanelRegistry.h"

namespace drelk {
namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;

// Lua's remove_panel(id): the registry's RemovePanel, for a panel that removes itself.
int RemovePanelFromLua(lua_State* L) {
  // The registry travels as a light userdata in the closure's first upvalue. Lua neither owns nor
  // frees it, so the registry has to outlive every call a script may make.
  auto* registry = static_cast<PanelRegistry*>(lua_touserdata(L, lua_upvalueindex(1)));
  registry->RemovePanel(luaL_checkstring(L, 1));
  return 0;
}

// The tests share one order: Start, add panels, Bind, then Frames. Whether a panel was drawn is
// read from call counts kept in Lua, so a panel the layout skips shows up as a count that stands
// still.
class ToolWindowGui : public ::testing::Test {
 protected:
  // A failed ASSERT returns from Start only, not from the test, so each test checks
  // HasFatalFailure before it uses the window. Start also creates the `counts` table, which
  // Counter indexes at once, so it has to come first.
  void Start() {
    window_ = std::make_unique<test::LayoutTestWindow>(kWidth, kHeight);
    ASSERT_TRUE(*window_) << "no window with an OpenGL 3.2 context";
    lua_.Run("counts = {}");
    lua_pushlightuserdata(lua_.raw(), &registry_);
    lua_pushcclosure(lua_.raw(), RemovePanelFromLua, 1);
    lua_setglobal(lua_.raw(), "remove_panel");
  }
  // A render function that counts its calls under `name` and writes a line of text.
  LuaRef Counter(const std::string& name) {
    // The chunk sets the count to 0 as soon as it is evaluated and hands back the closure that
    // increments it. `name` is pasted between single quotes, so it must hold no quote or
    // backslash.
    return lua_.Eval("counts['" + name + "'] = 0; return function() counts['" + name + "'] = counts['" + name +
                     "'] + 1 end");
  }
  // Gives -1 for a name no Counter registered. A registered function that never ran gives 0,
  // because 0 counts as true in Lua's `or`.
  int Count(const std::string& name) {
    lua_.Run("count_result = counts['" + name + "'] or -1");
    lua_getglobal(lua_.raw(), "count_result");
    const int n = static_cast<int>(lua_tointeger(lua_.raw(), -1));
    lua_pop(lua_.raw(), 1);
    return n;
  }
  // Window-system events are not polled here; the only input a frame sees is what MouseMove and
  // MouseButton queued before it.
  void Frames(int n) {
    for (int i = 0; i < n; ++i) window_->Frame([&] { layout_.Render(window_->window()); });
  }
  // ImGui needs to see hover, press and release in separate frames for a button to fire. The
  // second frame after the release lets whatever the click opened or changed be drawn before the
  // test looks at it.
  void Click(float x, float y) {
    test::LayoutTestWindow::MouseMove(x, y);
    Frames(1);
    test::LayoutTestWindow::MouseButton(true);
    Frames(1);
    test::LayoutTestWindow::MouseButton(false);
    Frames(2);
  }
  // Passing null runs the layout without a settings store. A store passed in is held by pointer,
  // so it must stay alive until `settings` is replaced.
  void Bind(SettingsStore* store) {
    layout_.settings = store;
    layout_.BindServices(&lua_.state(), &registry_, nullptr);
  }
  DockTree& Tree() { return window_->tree(); }

  // Members are destroyed in reverse order: layout, registry, Lua state, window. The panels' Lua
  // references therefore go before their Lua state, and the ImGui context goes last.
  std::unique_ptr<test::LayoutTestWindow> window_;
  test::TestLua lua_;
  PanelRegistry registry_;
  Layout layout_;
};

TEST_F(ToolWindowGui, EachPanelDocksIntoItsEdgeAndIsDrawn) {
  Start();
  if (HasFatalFailure()) return;
  registry_.AddSidebarPanel("Files", Counter("files"), "", false);
  registry_.AddRightPanel("Outline", Counter("outline"), "", false);
  registry_.AddBottomPanel("Output", Counter("output"), "", false);
  Bind(nullptr);
  Frames(4);
  EXPECT_EQ(Tree().GetWindowDockID(registry_.sidebar_panels[0].window_key.c_str()), layout_.sidebarNode);
  EXPECT_EQ(Tree().GetWindowDockID(registry_.right_panels[0].window_key.c_str()), layout_.rightNode);
  EXPECT_EQ(Tree().GetWindowDockID(registry_.bottom_panels[0].window_key.c_str()), layout_.bottomNode);
  // Two calls in four frames are enough, so the check does not depend on which frame first shows a
  // panel.
  for (const char* name : {"files", "outline", "output"}) EXPECT_GE(Count(name), 2) << name;
  EXPECT_TRUE(registry_.sidebar_visible && registry_.right_visible && registry_.bottom_visible);
  // The node's strip got the two trailing buttons.
  const DockNode* side = Tree().GetNode(layout_.sidebarNode);
  ASSERT_NE(side, nullptr);
  EXPECT_GT(side->TrailingWidthReserved, 0.0f);
  int w = 0, h = 0;
  std::vector<uint8_t> pixels = window_->ReadPixels(w, h);
  // An unset or empty variable skips only the file; the pixels are read back either way.
  if (const char* dir = std::getenv("DRELK_TEST_SHOT_DIR"); dir && *dir) {
    std::filesystem::create_directories(dir);
    WritePng(std::string(dir) + "/tool-windows.png", w, h, pixels);
  }
}

TEST_F(ToolWindowGui, MaximiseCoversTheDockHostAndTheInWindowButtonRestores) {
  Start();
  if (HasFatalFailure()) return;
  registry_.AddSidebarPanel("Files", Counter("files"), "", false);
  registry_.AddBottomPanel("Output", Counter("output"), "", false);
  Bind(nullptr);
  Frames(3);
  const std::string key = registry_.sidebar_panels[0].window_key;
  const uint32_t node = Tree().GetWindowDockID(key.c_str());
  layout_.ToggleMaximizedToolWindow(key);
  Frames(2);
  // The baseline is taken after two frames in the maximised state, so the next two must add
  // exactly 2 to "files" and nothing to "output".
  const int outputBefore = Count("output");
  const int filesBefore = Count("files");
  Frames(2);
  EXPECT_EQ(Count("output"), outputBefore);  // the other tool windows are not begun
  EXPECT_EQ(Count("files"), filesBefore + 2);
  // The maximised panel is drawn in a window of its own, named after the key with "-maximized"
  // appended. FindWindowByName also returns windows that are no longer drawn, hence the WasActive
  // check, which reflects the frame before the latest one.
  ImGuiWindow* maxed = ImGui::FindWindowByName((key + "-maximized").c_str());
  ASSERT_NE(maxed, nullptr);
  EXPECT_TRUE(maxed->WasActive);
  const ImGuiWindow* host = ImGui::FindWindowByName("DockHost##view:dockhost");
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(maxed->Pos.x, host->Pos.x);
  EXPECT_EQ(maxed->Pos.y, host->Pos.y);
  EXPECT_EQ(maxed->Size.x, host->Size.x);
  EXPECT_EQ(maxed->Size.y, host->Size.y);
  // "Restore" is the first item below the title bar.
  Click(maxed->Pos.x + 6, maxed->Pos.y + maxed->TitleBarHeight + 6);
  EXPECT_TRUE(layout_.maximizedToolWindow.empty());
  Frames(2);
  // The panel returns to the node it had before it was maximised, so the detour must not undock
  // it.
  EXPECT_EQ(Tree().GetWindowDockID(key.c_str()), node);
  EXPECT_GT(Count("output"), outputBefore);
}

TEST_F(ToolWindowGui, ActionsButtonOpensTheMenu) {
  Start();
  if (HasFatalFailure()) return;
  registry_.AddSidebarPanel("Files", Counter("files"), "", false);
  Bind(nullptr);
  Frames(3);
  const DockNode* side = Tree().GetNode(layout_.sidebarNode);
  ASSERT_NE(side, nullptr);
  ASSERT_TRUE(side->HasTabStrip);
  // "..." is the last trailing button, at the strip's right end.
  Click(side->TabStripRect.Max.x - 6, (side->TabStripRect.Min.y + side->TabStripRect.Max.y) * 0.5f);
  ImGuiContext& g = *GImGui;
  ASSERT_GT(g.OpenPopupStack.Size, 0);
  // Opening a popup only adds a stack entry; its Window is filled in once the popup is begun,
  // which the last frames of Click allow for.
  ImGuiWindow* popup = g.OpenPopupStack.back().Window;
  ASSERT_NE(popup, nullptr);
  // Half a pixel of slack absorbs the rounding of window sizes.
  EXPECT_GE(popup->Size.x, ToolMenuMinWidth(ImGui::GetMainViewport()->WorkSize.x) - 0.5f);
}

TEST_F(ToolWindowGui, MoveRequestsReDockIntoANewOuterNode) {
  Start();
  if (HasFatalFailure()) return;
  registry_.AddSidebarPanel("Files", Counter("files"), "", false);
  registry_.AddRightPanel("Outline", Counter("outline"), "", false);
  registry_.AddBottomPanel("Output", Counter("output"), "", false);
  Bind(nullptr);
  Frames(3);
  struct Case {
    std::vector<ToolPanel>* list;
    int direction;
    const char* edge;
  } cases[] = {
      {&registry_.right_panels, ImGuiDir_Down, "bottom"},
      {&registry_.sidebar_panels, ImGuiDir_Right, "right"},
      {&registry_.bottom_panels, ImGuiDir_Left, "sidebar"},
  };
  // A move changes the record's `edge`, not the list that holds it: after the first case Outline
  // is still the front of right_panels, with edge "bottom". The cases share one layout, so each
  // starts from the docking the previous one left.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edge);
    const std::string key = c.list->front().window_key;
    layout_.RequestToolWindowMove(key, c.direction);
    Frames(3);
    const uint32_t id = Tree().GetWindowDockID(key.c_str());
    ASSERT_EQ(id, layout_.toolDockNodes[key].node);
    const DockNode* node = Tree().GetNode(id);
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(node->LocalFlags & DockNodeFlags_NoWindowMenuButton);
    EXPECT_TRUE(node->LocalFlags & DockNodeFlags_NoCloseButton);
    EXPECT_EQ(c.list->front().edge, c.edge);
  }
  // Up is not a tool-window edge.
  layout_.RequestToolWindowMove(registry_.sidebar_panels[0].window_key, ImGuiDir_Up);
  // The frames above have already used up the earlier requests, so an empty name here means this
  // one was refused.
  EXPECT_TRUE(layout_.pendingDockWindow.empty());
}

TEST_F(ToolWindowGui, VisibilityAndEdgeOutliveTheRun) {
  test::TempDir dir;
  const std::string file = (dir / "settings.json").string();
  Start();
  if (HasFatalFailure()) return;
  std::string files, outline;
  {
    SettingsStore store;
    store.Load(file, "");
    registry_.AddSidebarPanel("Files", Counter("files"), "", false);
    registry_.AddSidebarPanel("Search", Counter("search"), "", false);
    registry_.AddRightPanel("Outline", Counter("outline"), "", false);
    Bind(&store);
    Frames(3);
    files = registry_.sidebar_panels[0].window_key;
    outline = registry_.right_panels[0].window_key;
    // Hiding and moving are both requested before the same three frames, so one run has to store
    // two kinds of change, for two different panels.
    registry_.sidebar_panels[0].visible = false;  // what "Hide (keep sessions)" does
    layout_.RequestToolWindowMove(outline, ImGuiDir_Down);
    Frames(3);
    const int hidden = Count("files");
    Frames(1);
    EXPECT_EQ(Count("files"), hidden);
    // The store dies at the closing brace while layout_ lives on, so the pointer must be dropped
    // here.
    layout_.settings = nullptr;
  }
  const nlohmann::json stored = nlohmann::json::parse(test::ReadFile(file), nullptr, false);
  // "layout.tools." is 13 characters long, so the substring is just the hash: "layout.tools.123"
  // would give "123".
  const std::string filesHash = ToolWindowSettingsKey(files).substr(13);
  const std::string outlineHash = ToolWindowSettingsKey(outline).substr(13);
  EXPECT_EQ(stored["layout"]["tools"][filesHash]["visible"], false) << stored.dump();
  EXPECT_EQ(stored["layout"]["tools"][outlineHash]["edge"], "bottom") << stored.dump();

  // A second run: new records, the same keys.
  SettingsStore store;
  store.Load(file, "");
  PanelRegistry second;
  second.AddSidebarPanel("Files", Counter("files2"), "", false);
  second.AddRightPanel("Outline", Counter("outline2"), "", false);
  Layout next;
  next.settings = &store;
  next.BindServices(&lua_.state(), &second, nullptr);
  // Frames would render layout_, so the second layout is drawn directly. One frame must be enough
  // to bring the stored values onto the new records.
  window_->Frame([&] { next.Render(window_->window()); });
  EXPECT_TRUE(second.sidebar_panels[0].layout_restored);
  EXPECT_FALSE(second.sidebar_panels[0].visible);
  EXPECT_EQ(second.right_panels[0].edge, "bottom");
  EXPECT_FALSE(second.sidebar_visible);  // its only panel is hidden
}

TEST_F(ToolWindowGui, APanelThatRemovesItselfWhileDrawingDoesNotCrash) {
  Start();
  if (HasFatalFailure()) return;
  // The script needs the panel's id, which exists only once the panel is added, so it starts with
  // an empty render function and gets the real one on the next line.
  const std::string first = registry_.AddSidebarPanel("Once", LuaRef(), "", false);
  registry_.sidebar_panels[0].render = lua_.Eval("return function() remove_panel('" + first + "') end");
  registry_.AddSidebarPanel("Stays", Counter("stays"), "", false);
  Bind(nullptr);
  // The first draw of "Once" erases its own record from sidebar_panels while the layout is still
  // drawing it, so the layout cannot rely on a reference into that vector after the call.
  Frames(4);
  ASSERT_EQ(registry_.sidebar_panels.size(), 1u);
  EXPECT_EQ(registry_.sidebar_panels[0].title, "Stays");
  EXPECT_GE(Count("stays"), 1);
  EXPECT_TRUE(registry_.sidebar_visible);
}

}  // namespace
}  // namespace drelk
