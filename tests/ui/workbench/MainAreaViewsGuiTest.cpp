// Main views in a real workbench window (the whole frame composition, the dock tree, our
// renderer under Xvfb): editor-area tabs with the unsaved mark, dimmed background tabs, the
// path tooltip and the tab context callback; splits; the maximise button and menu entry;
// closing through the veto; pinned views hiding and coming back; focus requests; and one
// screenshot of the whole workbench with panels in every region. Set DRELK_TEST_SHOT_DIR to
// keep the screenshot.
#include <gtest/gtest.h>

#include <lua.hpp>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "../ImGuiTestWindow.h"
#include "../WorkbenchTestSupport.h"
#include "../fonts/FontTestSupport.h"
#include "../layout/LayoutTestWindow.h"
#include "imgui_internal.h"
#include "support/TestSupport.h"
#include "ui/fonts/IconFont.h"
#include "ui/layout/Layout.h"
#include "ui/layout/ToolWindow.h"
#include "ui/workbench/PanelRegistry.h"

namespace drelk {
namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;

// Lua's text(s): one line of text in the window being drawn.
int TextFromLua(lua_State* L) {
  ImGui::TextUnformatted(luaL_checkstring(L, 1));
  return 0;
}

ImVec2 Center(const ImRect& r) { return ImVec2((r.Min.x + r.Max.x) * 0.5f, (r.Min.y + r.Max.y) * 0.5f); }

// Tests fill registry_, call Bind, then run whole frames and look at the dock tree, the registry
// and the Lua counters. layout_ is handed pointers to lua_ and registry_ and is declared after
// both, so it goes first; window_ goes last.
class MainAreaGui : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = std::make_unique<test::LayoutTestWindow>(kWidth, kHeight);
    // A fatal failure here makes GoogleTest skip the test body, so no test uses window_ without a
    // context.
    ASSERT_TRUE(*window_) << "no window with an OpenGL 3.2 context";
    lua_.Run("counts = {}");
    lua_pushcfunction(lua_.raw(), TextFromLua);
    lua_setglobal(lua_.raw(), "text");
  }
  // Connects the layout to the interpreter and the registry. Tests call it themselves, so they can
  // work with the registry before the layout knows it, as the split test does.
  void Bind() { layout_.BindServices(&lua_.state(), &registry_, nullptr); }

  // A render function that counts its calls under `name` and writes `line`.
  LuaRef Counter(const std::string& name, const std::string& line = "") {
    // The counter is set to 0 when the function is made, so a view that exists but was not drawn
    // counts 0; making a second counter of the same name starts it again. Both strings are pasted
    // into single quotes and must not contain one.
    return lua_.Eval("counts['" + name + "'] = 0; return function() counts['" + name + "'] = counts['" + name +
                     "'] + 1; text('" + line + "') end");
  }
  LuaRef Fn(const std::string& body) { return lua_.Eval("return function() " + body + " end"); }
  int Count(const std::string& name) {
    // An unknown name gives -1. Zero counts as true in Lua, so "or" does not replace a real count
    // of 0.
    lua_.Run("count_result = counts['" + name + "'] or -1");
    lua_getglobal(lua_.raw(), "count_result");
    const int n = static_cast<int>(lua_tointeger(lua_.raw(), -1));
    lua_pop(lua_.raw(), 1);
    return n;
  }
  std::string Doc(const std::string& title, const std::string& counter = "") {
    // Without a counter name the title is used, so documents with equal titles would share one
    // count.
    return registry_.AddMainView(title, "", Counter(counter.empty() ? title : counter), LuaRef(), false);
  }
  // An unknown id records a failure and returns the first view, so the caller still gets a
  // reference; at least one view must exist.
  MainView& View(const std::string& id) {
    for (MainView& view : registry_.main_views)
      if (view.id == id) return view;
    ADD_FAILURE() << "no view " << id;
    return registry_.main_views.front();
  }
  // Looked up by the view's window key, not its title. The result is null while the tree does not
  // know the window, so tests assert on it before use.
  DockedWindow* Window(const std::string& id) { return Tree().FindWindowByName(View(id).window_key.c_str()); }
  // Reads the node id afresh on every call, so tests call it again after a layout change instead
  // of keeping the pointer.
  DockNode* Central() { return Tree().GetNode(layout_.centerNode); }

  void Frames(int n) {
    for (int i = 0; i < n; ++i) window_->Frame([&] { layout_.Render(window_->window()); });
  }
  // The pointer gets one frame to settle over its target before the press, and press and release
  // come in separate frames. The last two frames let the result, such as a popup or a closed tab,
  // take its place in the layout.
  void Click(ImVec2 at, int button = 0) {
    ImGuiIO& io = ImGui::GetIO();
    io.AddMousePosEvent(at.x, at.y);
    Frames(1);
    io.AddMouseButtonEvent(button, true);
    Frames(1);
    io.AddMouseButtonEvent(button, false);
    Frames(2);
  }
  // Keeps the pointer still at `at` until a tooltip shows (ImGui's delays run on real time).
  bool HoverUntilTooltip(ImVec2 at) {
    ImGui::GetIO().AddMousePosEvent(at.x, at.y);
    for (int i = 0; i < 100; ++i) {
      Frames(1);
      // The name ImGui gives the first tooltip of a frame. The window stays known after it closes,
      // so Active decides.
      const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
      if (tip && tip->Active) return true;
      // A hundred rounds of 20 ms give the tooltip at least two seconds; a check that expects none
      // takes all of that time.
      usleep(20000);
    }
    return false;
  }
  DockTree& Tree() { return window_->tree(); }

  std::unique_ptr<test::LayoutTestWindow> window_;
  test::TestLua lua_;
  PanelRegistry registry_;
  Layout layout_;
};

TEST_F(MainAreaGui, ViewsAreEditorTabsWithTheUnsavedMarkDimmedTextPathTooltipAndContextCallback) {
  const std::string clean = Doc("Notes");
  const std::string dirty = Doc("Draft");
  registry_.SetViewDirty(dirty, true);
  registry_.SetViewPath(dirty, "/work/project/draft.txt");
  lua_.Run("context_calls = 0");
  // The second argument is the before_close veto, left empty here, and the third is the tab's
  // context callback.
  registry_.SetViewCloseHandlers(dirty, LuaRef(), Fn("context_calls = context_calls + 1"));
  Bind();
  Frames(4);
  ASSERT_NE(Central(), nullptr);
  for (const std::string& id : {clean, dirty}) {
    DockedWindow* window = Window(id);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Node, Central()) << id;
    EXPECT_EQ((window->Flags & ImGuiWindowFlags_UnsavedDocument) != 0, id == dirty) << id;
    EXPECT_TRUE(window->HasCloseButton);
  }
  EXPECT_EQ(registry_.CountIn("editor"), 2u);
  EXPECT_EQ(ImGui::FindWindowByName("Editor##view:center"), nullptr) << "no empty editor while views exist";
  // One tab shows, the other's text is dimmed to 55 % of the text colour's alpha.
  const std::string shown = Central()->SelectedTabId == Window(clean)->ID ? clean : dirty;
  const std::string hidden = shown == clean ? dirty : clean;
  EXPECT_GE(Count(View(shown).title), 2);
  // The render function of a background tab is not called at all, not even in the first frames
  // while windows are being docked.
  EXPECT_EQ(Count(View(hidden).title), 0);
  const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
  EXPECT_EQ(Window(shown)->TabTextColor, text);
  const int alpha = static_cast<int>((Window(hidden)->TabTextColor >> IM_COL32_A_SHIFT) & 0xFF);
  // 255 * 0.55 is 140.25; the tolerance allows for rounding to a whole alpha value.
  EXPECT_NEAR(alpha, 255 * 0.55, 1.5);

  EXPECT_TRUE(HoverUntilTooltip(Center(Window(dirty)->TabRect))) << "the path tooltip";
  // The first tooltip has to vanish before the next check, which would otherwise find it still
  // active and report it for the wrong tab.
  ImGui::GetIO().AddMousePosEvent(-1, -1);
  Frames(2);
  EXPECT_FALSE(HoverUntilTooltip(Center(Window(clean)->TabRect))) << "no path, no tooltip";

  Click(Center(Window(dirty)->TabRect), ImGuiMouseButton_Right);
  lua_.Run("assert(context_calls == 1, 'context calls: ' .. context_calls)");
  // The clean view has no context callback, so the count must stay at 1.
  Click(Center(Window(clean)->TabRect), ImGuiMouseButton_Right);
  lua_.Run("assert(context_calls == 1, 'context calls: ' .. context_calls)");
}

TEST_F(MainAreaGui, SplitsWaitForTheCentralNodeAndAViewDockedElsewhereKeepsItsPlace) {
  // Direction -> where the view's node lies against the central node.
  struct Case {
    int direction;
    const char* name;
  } cases[] = {{0, "left"}, {1, "right"}, {2, "up"}, {3, "down"}};
  std::vector<std::string> ids;
  for (const Case& c : cases) {
    ids.push_back(Doc(c.name));
    // Only records the request in split_direction; the split itself is made when the main area is
    // rendered with a dock space.
    ASSERT_TRUE(registry_.SplitView(ids.back(), c.direction));
  }
  // No dock space yet: the requests wait.
  window_->Frame([&] { registry_.RenderMainArea(lua_.state(), 0); });
  for (const std::string& id : ids) EXPECT_NE(View(id).split_direction, -1);

  Bind();
  Frames(4);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(View(ids[i]).split_direction, -1);
    DockedWindow* window = Window(ids[i]);
    ASSERT_NE(window, nullptr);
    ASSERT_NE(window->Node, nullptr);
    const DockNode* node = window->Node;
    const DockNode* central = Central();
    ASSERT_NE(node, central);
    // One entry per direction, in the order of the cases: left, right, up, down. y grows
    // downwards, so "up" means that the node's lower edge is at or above the central node's top.
    // One pixel of slack covers rounding.
    const bool placed[] = {node->Pos.x + node->Size.x <= central->Pos.x + 1, node->Pos.x >= central->Pos.x + central->Size.x - 1,
                           node->Pos.y + node->Size.y <= central->Pos.y + 1, node->Pos.y >= central->Pos.y + central->Size.y - 1};
    EXPECT_TRUE(placed[cases[i].direction]) << node->Pos.x << "," << node->Pos.y << " " << node->Size.x << "x"
                                            << node->Size.y << " vs " << central->Pos.x << "," << central->Pos.y;
    // Each view has a node of its own after the split, so all four are drawn, unlike tabs sharing
    // one node.
    EXPECT_GT(Count(cases[i].name), 0);
  }

  // Docked by the user into another node: a later split request is dropped.
  const std::string moved = Doc("moved");
  Frames(2);
  const ImGuiID side = layout_.sidebarNode;
  // Stands in for the user dragging the tab into the side bar's node.
  Tree().DockWindow(View(moved).window_key.c_str(), side);
  Frames(2);
  ASSERT_EQ(Window(moved)->DockId, side);
  const std::size_t nodes = Tree().Nodes().size();
  // The request is accepted here and dropped during the next frames: the direction returns to -1,
  // the window keeps its node and the tree gains none.
  ASSERT_TRUE(registry_.SplitView(moved, 1));
  Frames(2);
  EXPECT_EQ(View(moved).split_direction, -1);
  EXPECT_EQ(Window(moved)->DockId, side);
  EXPECT_EQ(Tree().Nodes().size(), nodes);
}

TEST_F(MainAreaGui, TheMaximiseButtonAndTheMenuEntryFlipOneFlag) {
  Doc("Notes");
  // Gives an edge something to show, so that maximising has a panel to hide and room to win.
  registry_.AddSidebarPanel("Files", Counter("files"), "", false);
  int capture_menus = 0;
  registry_.capture_menu = [&] { ++capture_menus; };
  Bind();
  Frames(4);
  // Computed anew for each click, since the tab strip moves and widens when the flag flips. The
  // maximise button lies at the start of the trailing area and the actions button at its end; 5
  // pixels lands inside either one.
  auto maximise_button = [&] { return ImVec2(Central()->TrailingStartX + 5, Center(Central()->TabStripRect).y); };
  auto actions_button = [&] { return ImVec2(Central()->TrailingCursorX - 5, Center(Central()->TabStripRect).y); };
  const float width = Central()->Size.x;
  Click(maximise_button());
  EXPECT_TRUE(registry_.main_area_maximized);
  // The panel stays registered; it only counts as not visible while the editor area is maximised.
  EXPECT_FALSE(registry_.IsPanelVisible(registry_.sidebar_panels[0].id));
  Frames(2);  // the dock tree lets go of windows a frame after they were last submitted
  EXPECT_GT(Central()->Size.x, width) << "the edges give their room to the editor area";
  Click(maximise_button());
  EXPECT_FALSE(registry_.main_area_maximized);

  // The button has left the flag off, so the first pass through the menu turns it on and the
  // second turns it off again.
  for (const bool expected : {true, false}) {
    Click(actions_button());
    ImGuiContext& g = *GImGui;
    ASSERT_GT(g.OpenPopupStack.Size, 0);
    // The menu just opened is on top of the popup stack. Click has already run the frames in which
    // it was laid out, so its size and cursor start are valid.
    ImGuiWindow* popup = g.OpenPopupStack.back().Window;
    ASSERT_NE(popup, nullptr);
    EXPECT_GE(popup->Size.x, ToolMenuMinWidth(ImGui::GetMainViewport()->WorkSize.x) - 0.5f);
    EXPECT_GT(capture_menus, 0) << "the capture submenu follows the entry";
    // Aims at the first row: 20 pixels in and 6 down from where the popup's content begins.
    Click(ImVec2(popup->DC.CursorStartPos.x + 20, popup->DC.CursorStartPos.y + 6));
    EXPECT_EQ(registry_.main_area_maximized, expected);
  }
}

TEST_F(MainAreaGui, CloseRunsTheVetoThenTheCloseCallback) {
  Bind();
  Frames(2);
  lua_.Run("closed = 0");
  struct Case {
    const char* veto;  // body of before_close; null for none
    bool closes;
    bool logs;
  } cases[] = {
      {"return false", false, false},
      {"", true, false},
      {"error('still saving')", false, true},
      {nullptr, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.veto ? c.veto : "no veto");
    const std::string id = registry_.AddMainView("Doc", "", Counter("doc"), Fn("closed = closed + 1"), false);
    if (c.veto) registry_.SetViewCloseHandlers(id, Fn(c.veto), LuaRef());
    Frames(3);
    // Reset for each case, so the count after the click belongs to this view alone.
    lua_.Run("closed = 0");
    const std::string label = "lua callback failed [editor:" + id + " before_close]: ";
    // The log is not cleared between cases, so lines are counted before and after the click and
    // the difference is compared.
    const std::vector<std::string> before = test::LogTexts(kLogError);
    DockNode* central = Central();
    // The click below aims at this view's tab, so the view must be the one showing in the editor
    // area.
    ASSERT_EQ(central->VisibleWindow, Window(id));
    // The editor area's strip has no close button of its own: each tab carries one.
    const ImRect tab = Window(id)->TabRect;
    const ImGuiStyle& style = ImGui::GetStyle();
    const float button = ImGui::GetFontSize();
    // The close button is a square of the font size inside the tab's right padding. For a tab
    // ending at x 200 with padding 4 and font size 16, its centre is at 200 - 4 - 8 = 188.
    Click(ImVec2(tab.Max.x - style.FramePadding.x - button * 0.5f, tab.Min.y + style.FramePadding.y + button * 0.5f));
    const bool present = std::any_of(registry_.main_views.begin(), registry_.main_views.end(),
                                     [&](const MainView& view) { return view.id == id; });
    EXPECT_EQ(present, !c.closes);
    // on_close runs exactly once for a view that closes and not at all for one that the veto, or
    // its error, keeps.
    lua_.Run(std::string("assert(closed == ") + (c.closes ? "1" : "0") + ", 'closed: ' .. closed)");
    const std::vector<std::string> after = test::LogTexts(kLogError);
    const long lines = std::count_if(after.begin(), after.end(), [&](const std::string& t) { return t.rfind(label, 0) == 0; }) -
                       std::count_if(before.begin(), before.end(), [&](const std::string& t) { return t.rfind(label, 0) == 0; });
    EXPECT_EQ(lines, c.logs ? 1 : 0);
    // A view that was kept open is taken away here, so the next case again starts with an empty
    // editor area.
    if (present) registry_.RemovePanel(id);
    Frames(2);
  }
}

TEST_F(MainAreaGui, APinnedViewHidesOnCloseAndComesBackInItsPlace) {
  const std::string pinned = registry_.AddMainView("Welcome", "", Counter("welcome"), Fn("closed = true"), false);
  registry_.PinMainView(pinned, "welcome");
  Doc("Notes");
  lua_.Run("closed = false");
  // Moves the view out of the central node. Coming back to its place can then be told from being
  // docked in the editor area by default.
  ASSERT_TRUE(registry_.SplitView(pinned, 1));
  Bind();
  Frames(4);
  DockedWindow* window = Window(pinned);
  ASSERT_NE(window, nullptr);
  ASSERT_NE(window->Node, nullptr);
  const ImGuiID place = window->DockId;
  // Had the split not happened, the comparison with place at the end would prove nothing.
  ASSERT_NE(place, layout_.centerNode);
  // A split of the editor area has no close button of its own either: the tab's closes it.
  EXPECT_TRUE(window->Node->MergedFlags & DockNodeFlags_NoCloseButton);
  const ImRect tab = window->TabRect;
  const ImGuiStyle& style = ImGui::GetStyle();
  const float button = ImGui::GetFontSize();
  Click(ImVec2(tab.Max.x - style.FramePadding.x - button * 0.5f, tab.Min.y + style.FramePadding.y + button * 0.5f));
  EXPECT_FALSE(registry_.IsPanelVisible(pinned));
  // Both the pinned view and "Notes" are still registered; closing a pinned view only hides it, so
  // on_close must not run either.
  ASSERT_EQ(registry_.main_views.size(), 2u) << "hidden, not removed";
  lua_.Run("assert(not closed, 'on_close ran')");
  const int drawn = Count("welcome");
  Frames(2);
  // A hidden view's render function is not called, so two more frames leave the count unchanged.
  EXPECT_EQ(Count("welcome"), drawn);

  ASSERT_TRUE(registry_.RevealPanel(pinned));
  Frames(3);
  EXPECT_TRUE(registry_.IsPanelVisible(pinned));
  EXPECT_GT(Count("welcome"), drawn);
  // The dock id is remembered while the view is hidden, so revealing it puts it back in the split
  // and not in the central node.
  EXPECT_EQ(Window(pinned)->DockId, place);
}

TEST_F(MainAreaGui, ARevealedViewIsSelectedAndFocused) {
  const std::string first = Doc("First");
  const std::string second = Doc("Second");
  Bind();
  Frames(3);
  // The third round goes back to a view that the second one sent to the background, so a reveal
  // has to win against a tab that is already selected.
  for (const std::string& id : {first, second, first}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(registry_.RevealPanel(id));
    Frames(3);
    EXPECT_TRUE(registry_.IsPanelSelected(id));
    EXPECT_TRUE(registry_.IsPanelFocused(id));
    // A request that stayed set would keep asking for the selection in later frames.
    EXPECT_FALSE(View(id).reveal_request) << "the request is spent";
  }
}

// The whole workbench with the icon font: activity entries, a side bar, a right and a bottom
// panel, two editor tabs (one unsaved) and a status item.
TEST_F(MainAreaGui, WholeWorkbenchScreenshot) {
  test::TempDir fonts;
  IconFont icons;
  // Done before the first frame, so the window names and the activity bar have their icons from
  // the start.
  ASSERT_TRUE(test::AddWorkbenchTestFonts(ImGui::GetIO(), fonts.path(), icons));
  registry_.icon_font = &icons;
  registry_.AddActivityEntry("files", "Explorer", 0, LuaRef(), false, 1);
  // The only entry with a badge, here 3, so the screenshot shows one.
  registry_.AddActivityEntry("search", "Search", 3, LuaRef(), false, 2);
  registry_.AddActivityEntry("settings-gear", "Settings", 0, LuaRef(), true, 3);
  registry_.AddSidebarPanel("Explorer", Counter("explorer", "src/main.cpp"), "", false);
  registry_.AddRightPanel("Outline", Counter("outline", "function main()"), "", false);
  registry_.AddBottomPanel("Output", Counter("output", "build finished: 0 errors"), "", false);
  const std::string readme = registry_.AddMainView("README.md", "markdown", Counter("readme", "# drelk"), LuaRef(), false);
  const std::string main_cpp = registry_.AddMainView("main.cpp", "", Counter("main", "int main() { return 0; }"), LuaRef(), false);
  const std::string welcome = registry_.AddMainView("Welcome", "", Counter("welcome", "Welcome"), LuaRef(), false);
  // Pinning changes the default icon of this view, as the table of window names below expects.
  registry_.PinMainView(welcome, "welcome");
  registry_.SetViewDirty(main_cpp, true);
  registry_.SetViewPath(main_cpp, "/work/project/src/main.cpp");
  registry_.AddStatusItem("left", "", "Ln 12, Col 4", "Position", LuaRef(), 0, 0, "inline", 0);
  Bind();
  Frames(3);
  // The view added last need not be the one wanted on top, so main.cpp is selected explicitly, and
  // the frames after it let the selection settle.
  ASSERT_TRUE(registry_.RevealPanel(main_cpp));
  Frames(4);

  // Window names: the view's icon, else "file" for a document and "plugin-app" for a pinned one.
  struct Case {
    std::string id;
    const char* icon;
  } cases[] = {{readme, "markdown"}, {main_cpp, "file"}, {welcome, "plugin-app"}};
  for (const Case& c : cases) {
    // Checked first because an empty glyph on both sides would let the name comparison pass
    // without an icon.
    ASSERT_FALSE(icons.Glyph(c.icon).empty()) << c.icon;
    DockedWindow* window = Window(c.id);
    ASSERT_NE(window, nullptr) << c.id;
    // The full window name is the glyph, a space and the window key, yet Window still finds it by
    // the key alone.
    EXPECT_EQ(window->Name, icons.Glyph(c.icon) + " " + View(c.id).window_key);
  }
  EXPECT_TRUE(registry_.IsPanelSelected(main_cpp));
  EXPECT_GT(Central()->TrailingWidthReserved, 0.0f) << "the two header buttons";

  int w = 0, h = 0;
  std::vector<uint8_t> pixels;
  // Draws one more frame and reads its pixels through the second callback, which also fills in w
  // and h.
  window_->Frame([&] { layout_.Render(window_->window()); }, [&] { pixels = window_->ReadPixels(w, h); });
  test::SaveTestShot(fonts.path(), "main-area-workbench", w, h, pixels);
  // The frame leaves no pixel in the clear colour (magenta).
  long magenta = 0;
  // Pixels are three bytes each, so the index moves by 3 and a pixel counts only when it is
  // exactly 255, 0, 255. One such pixel means some spot was left unpainted by every window.
  for (std::size_t i = 0; i + 2 < pixels.size(); i += 3)
    if (pixels[i] == 255 && pixels[i + 1] == 0 && pixels[i + 2] == 255) ++magenta;
  EXPECT_EQ(magenta, 0);
}

}  // namespace
}  // namespace drelk
