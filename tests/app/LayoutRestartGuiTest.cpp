// The workbench layout across restarts of the built program: a user plug-in registers a
// side-bar view and a bottom panel (and, in some runs, a right-region view), reports where they
// were drawn, and quits after some frames. Between the runs the settings file keeps the regions'
// visibility and the layout file the dock tree; both are read back here.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "imgui_internal.h"
#include "support/TestSupport.h"
#include "ui/dock/DockTypes.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

// Reads its mode from a file beside the configuration (words: "noviews" registers none,
// "right" also registers a right-region view, "nofocus" leaves the views as they were restored, "hide"/"show" hide or
// show the bottom region through its family after 20 ticks, "slow" keeps running for 4 s so a
// screenshot is taken), logs the first draw of each view as "probe NAME: x y width height"
// and the bottom region's flag at tick 20, and quits once 40 ticks are done.
constexpr const char* kProbe = R"(
local function read_mode()
  local f = io.open(drelk.user_config_directory() .. "/layout-mode.txt")
  if not f then return "" end
  local text = f:read("*a") or ""
  f:close()
  return text
end
local mode = read_mode()
local told = {}
local function report(tag, text)
  if told[tag] then return end
  told[tag] = true
  drelk.log.info("probe " .. tag .. ": " .. text)
end
local function drawn(tag)
  return function()
    local x, y = ui.get_cursor_screen_pos()
    report(tag, string.format("%d %d %d %d", x, y, ui.window_width(), ui.window_height()))
    ui.text(tag .. " view")
  end
end
return {
  manifest = { display_name = "Layout probe", version = "1.0.0" },
  activate = function()
    local views = {}
    if not mode:find("noviews") then
      views[1] = drelk.views.register({ title = "Probe side", region = "sidebar", render = drawn("side") })
      views[2] = drelk.views.register({ title = "Probe bottom", region = "bottom", render = drawn("bottom") })
    end
    if mode:find("right") then
      views[#views + 1] = drelk.views.register({ title = "Probe right", region = "right", render = drawn("right") })
    end
    if not mode:find("nofocus") then
      for _, view in ipairs(views) do view.focus() end
    end
    local started, ticks = drelk.now(), 0
    drelk.events.on("drelk.tick", function()
      ticks = ticks + 1
      drelk.request_frame()
      if ticks == 20 then
        report("bottom region", tostring(drelk.bottom.is_visible()))
        if mode:find("hide") then drelk.bottom.hide() end
        if mode:find("show") then drelk.bottom.show() end
      end
      if ticks >= 40 and (not mode:find("slow") or drelk.now() - started > 4) then drelk.quit() end
    end)
  end,
})";

const std::string kConsoleWindow = "Console###host:errconsole";
const std::string kSideWindow = "Probe side###tool:probe:sidebar:Probe side";
const std::string kBottomWindow = "Probe bottom###tool:probe:bottom:Probe bottom";
const std::string kRightWindow = "Probe right###tool:probe:right:Probe right";

struct SavedNode {
  unsigned id = 0, parent = 0, flags = 0;
  char split = '-';
  int ratio = 0;
  int x = 0, y = 0, w = 0, h = 0;
  int line = 0;  // parents come before children, the first child before the second
};

struct SavedTree {
  std::map<unsigned, SavedNode> nodes;
  std::map<unsigned, unsigned> windows;  // window id -> node id
};

SavedTree ReadSavedTree(const std::string& ini) {
  SavedTree tree;
  std::istringstream in(ini);
  int number = 0;
  for (std::string line; std::getline(in, line); ++number) {
    SavedNode n;
    n.line = number;
    unsigned selected = 0;
    if (std::sscanf(line.c_str(), "Node ID=0x%X Parent=0x%X Split=%c Ratio=%d Flags=0x%X Selected=0x%X Pos=%d,%d Size=%d,%d",
                    &n.id, &n.parent, &n.split, &n.ratio, &n.flags, &selected, &n.x, &n.y, &n.w, &n.h) == 10) {
      tree.nodes[n.id] = n;
    }
    unsigned window = 0, node = 0;
    if (std::sscanf(line.c_str(), "Window ID=0x%X Node=0x%X", &window, &node) == 2) tree.windows[window] = node;
  }
  return tree;
}

// Where the layout file put the window: "sidebar", "right" or "bottom" by the node's place
// around the central node, "centre" for the central node itself, "" when it has no place.
std::string SavedRegionOf(const SavedTree& tree, const std::string& window) {
  const auto placed = tree.windows.find(ImHashStr(window.c_str()));
  if (placed == tree.windows.end() || !tree.nodes.count(placed->second)) return "";
  const SavedNode* central = nullptr;
  for (const auto& [id, node] : tree.nodes)
    if (node.flags & DockNodeFlags_CentralNode) central = &node;
  if (!central) return "";
  const SavedNode& n = tree.nodes.at(placed->second);
  if (n.id == central->id) return "centre";
  if (n.y >= central->y + central->h - 2) return "bottom";
  if (n.x + n.w <= central->x + 2) return "sidebar";
  if (n.x >= central->x + central->w - 2) return "right";
  return "?";
}

// "x y width height" that the probe logged for a view's first draw; empty when never drawn.
std::vector<int> DrawnAt(const std::string& log, const std::string& tag) {
  const std::string key = "probe " + tag + ": ";
  const std::size_t at = log.find(key);
  if (at == std::string::npos) return {};
  std::vector<int> numbers(4);
  std::istringstream in(log.substr(at + key.size(), log.find('\n', at) - at - key.size()));
  for (int& n : numbers) in >> n;
  return numbers;
}

class LayoutRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path dir = root_ / "config/drelk/plugins/probe";
    fs::create_directories(dir);
    test::WriteFile(dir / "plugin.lua", kProbe);
    fs::create_directories(root_ / "ws");
  }

  // One start of the program until the probe quits; the run's log.
  std::string Run(const std::string& mode, const std::vector<std::string>& extra = {}) {
    test::WriteFile(config_ / "layout-mode.txt", mode);
    std::error_code ec;
    fs::remove(config_ / "drelk.log", ec);
    std::vector<std::string> argv = {DRELK_BINARY};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back((root_ / "ws").string());
    const test::ProgramResult r = test::RunProgram(argv, test::IsolatedEnv(root_), root_.str(), 120);
    const std::string log = test::ReadFile(config_ / "drelk.log");
    EXPECT_EQ(r.exitCode, 0) << r.err << log;
    return log;
  }
  nlohmann::json Layout() const {
    const nlohmann::json settings = nlohmann::json::parse(test::ReadFile(config_ / "settings.json"), nullptr, false);
    return settings.is_object() && settings.contains("layout") ? settings["layout"] : nlohmann::json::object();
  }
  SavedTree Tree() const { return ReadSavedTree(test::ReadFile(config_ / "imgui.ini")); }

  test::TempDir root_;
  fs::path config_ = root_ / "config/drelk";
};

TEST_F(LayoutRestart, ThreeStartsKeepTheRegionsOfTheConsoleAndThePanels) {
  nlohmann::json first;
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    // The last run keeps going long enough for a screenshot.
    const std::string log = run == 3 ? Run("slow", {"--shot-delay", "2500"}) : Run("");
    const nlohmann::json layout = Layout();
    // Nothing was hidden by anybody: no region is stored as hidden, and the right region,
    // empty all along, is not stored at all.
    for (const char* key : {"sidebarVisible", "bottomVisible"})
      EXPECT_TRUE(!layout.contains(key) || layout[key] == true) << layout.dump();
    EXPECT_FALSE(layout.contains("rightVisible")) << layout.dump();
    if (run == 1) first = layout;
    EXPECT_EQ(layout, first);

    const SavedTree tree = Tree();
    EXPECT_EQ(SavedRegionOf(tree, kConsoleWindow), "bottom");
    EXPECT_EQ(SavedRegionOf(tree, kSideWindow), "sidebar");
    EXPECT_EQ(SavedRegionOf(tree, kBottomWindow), "bottom");
    // Where the views were drawn: the side view at the left, the bottom panel low in the window.
    const std::vector<int> side = DrawnAt(log, "side"), bottom = DrawnAt(log, "bottom");
    ASSERT_EQ(side.size(), 4u) << log;
    ASSERT_EQ(bottom.size(), 4u) << log;
    EXPECT_LT(side[0], 200);
    EXPECT_GT(side[2], 100);
    EXPECT_GT(bottom[1], 400);
    EXPECT_GT(bottom[3], 50);
    EXPECT_NE(log.find("probe bottom region: true"), std::string::npos) << log;
    if (run == 3) {
      const std::string saved = "window screenshot saved: ";
      const std::size_t at = log.find(saved);
      ASSERT_NE(at, std::string::npos) << log;
      const std::string path = log.substr(at + saved.size(), log.find('\n', at) - at - saved.size());
      uint32_t w = 0, h = 0;
      ASSERT_TRUE(test::ReadPngSize(path, w, h)) << path;
      EXPECT_EQ(w, 1280u);
      if (const char* keep = std::getenv("DRELK_TEST_SHOT_DIR")) {
        fs::create_directories(keep);
        fs::copy_file(path, fs::path(keep) / "layout-restart.png", fs::copy_options::overwrite_existing);
      }
    }
  }
}

// With the Console as the only panel, the layout is built anew at every start; the Console
// keeps to the bottom region all the same, and no region's state is stored.
TEST_F(LayoutRestart, TheConsoleAloneStaysAtTheBottom) {
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    Run("noviews");
    EXPECT_EQ(SavedRegionOf(Tree(), kConsoleWindow), "bottom");
    for (const char* key : {"sidebarVisible", "rightVisible", "bottomVisible"}) EXPECT_FALSE(Layout().contains(key));
  }
}

TEST_F(LayoutRestart, AHiddenBottomRegionStaysHiddenAndShowingItAgainIsKeptToo) {
  std::string log = Run("hide");
  EXPECT_NE(log.find("probe bottom region: true"), std::string::npos) << log;
  EXPECT_EQ(Layout()["bottomVisible"], false) << Layout().dump();

  // The views are left as they were restored, so only the stored state decides.
  log = Run("nofocus show");
  EXPECT_NE(log.find("probe bottom region: false"), std::string::npos) << log;
  EXPECT_EQ(Layout()["bottomVisible"], true) << Layout().dump();

  log = Run("nofocus");
  EXPECT_NE(log.find("probe bottom region: true"), std::string::npos) << log;
  EXPECT_EQ(DrawnAt(log, "bottom").size(), 4u) << log;
  EXPECT_EQ(Layout()["bottomVisible"], true) << Layout().dump();
  EXPECT_EQ(SavedRegionOf(Tree(), kConsoleWindow), "bottom");
}

TEST_F(LayoutRestart, ARightNodeSavedWithNoWidthShowsTheRightView) {
  Run("right");
  SavedTree tree = Tree();
  ASSERT_EQ(SavedRegionOf(tree, kRightWindow), "right");
  // The right region's node as a layout file can come to hold it: no width, and a split that
  // gives all the room to the other side.
  const unsigned right = tree.windows.at(ImHashStr(kRightWindow.c_str()));
  const SavedNode node = tree.nodes.at(right);
  const SavedNode parent = tree.nodes.at(node.parent);
  bool firstChild = true;
  for (const auto& [id, n] : tree.nodes)
    if (n.parent == parent.id && id != right && n.line < node.line) firstChild = false;
  std::string ini = test::ReadFile(config_ / "imgui.ini");
  char from[128], to[128];
  std::snprintf(from, sizeof from, "Node ID=0x%08X Parent=0x%08X Split=X Ratio=%d ", parent.id, parent.parent, parent.ratio);
  std::snprintf(to, sizeof to, "Node ID=0x%08X Parent=0x%08X Split=X Ratio=%d ", parent.id, parent.parent,
                firstChild ? 0 : 1000000);
  ASSERT_NE(ini.find(from), std::string::npos) << ini;
  ini.replace(ini.find(from), std::string(from).size(), to);
  char line[160];
  std::snprintf(line, sizeof line, "Node ID=0x%08X ", right);
  const std::size_t at = ini.find(line);
  ASSERT_NE(at, std::string::npos);
  const std::size_t size = ini.find("Size=", at);
  ini.replace(size, ini.find('\n', size) - size, "Size=0," + std::to_string(node.h));
  test::WriteFile(config_ / "imgui.ini", ini);

  const std::string log = Run("right");
  const std::vector<int> drawn = DrawnAt(log, "right");
  ASSERT_EQ(drawn.size(), 4u) << log;
  EXPECT_GT(drawn[2], 100) << log;  // a width one can read a view in
  EXPECT_GT(drawn[0], 640) << log;  // at the right side of the 1280 px window
  tree = Tree();
  EXPECT_EQ(SavedRegionOf(tree, kRightWindow), "right");
  EXPECT_GT(tree.nodes.at(tree.windows.at(ImHashStr(kRightWindow.c_str()))).w, 100);
}

}  // namespace
}  // namespace drelk
