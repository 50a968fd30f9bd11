// The dock tree drawn for real: a GLFW window with an OpenGL 3.2 core context, ImGui's stock
// OpenGL 3 renderer, three docked demo windows (and a second tab), screenshots of the layout,
// of a tab being dragged and of the layout after the drop. Set DRELK_TEST_SHOT_DIR to keep
// the PNG files.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "imgui.h"
#include "ui/render/OpenGl3Renderer.h"
#include "imgui_internal.h"
#include "support/TestSupport.h"
#include "ui/capture/Capture.h"
#include "ui/capture/Png.h"
#include "ui/dock/DockTree.h"

namespace drelk {
namespace {

// Builds a small docking layout and checks it by reading pixels back, since the tree's geometry
// alone doesn't show that anything was painted. The fixture sets up a hidden window, an OpenGL
// context and an ImGui context, and shares one DockTree between its helpers. BuildLayout has to
// run before the first Frame, which submits the host and the windows and renders them. Mouse
// queues input and runs a Frame, while Shot reads back what the latest Frame drew. The test
// compares those pixels at positions taken from the tree's own rectangles.
constexpr int kWidth = 900;
constexpr int kHeight = 600;
// BuildLayout, Frame and the test must all use this one id, or DockSpace would not show the tree
// that was built.
const ImGuiID kDockId = ImHashStr("gui.dockspace");

struct Rgb {
  int r, g, b;
};

// Each window has its own background, so a single pixel tells which window was painted there.
const ImVec4 kExplorerBg(0.16f, 0.24f, 0.36f, 1.0f);
const ImVec4 kEditorBg(0.12f, 0.12f, 0.12f, 1.0f);
const ImVec4 kOutputBg(0.30f, 0.20f, 0.10f, 1.0f);
const ImVec4 kNotesBg(0.10f, 0.28f, 0.14f, 1.0f);

// Adding 0.5 before the truncating cast rounds to the nearest value: 0.16 gives 40.8, then 41.3,
// and so 41.
Rgb ToRgb(const ImVec4& c) {
  return {static_cast<int>(c.x * 255 + 0.5f), static_cast<int>(c.y * 255 + 0.5f), static_cast<int>(c.z * 255 + 0.5f)};
}

// `top` drawn with its alpha over the opaque `below`.
Rgb Over(const ImVec4& top, const ImVec4& below) {
  const float a = top.w;
  return ToRgb(ImVec4(top.x * a + below.x * (1 - a), top.y * a + below.y * (1 - a), top.z * a + below.z * (1 - a), 1));
}

class DockTreeGui : public ::testing::Test {
 protected:
  // A skip or failed assertion returns from here early, yet TearDown still runs, so it tests the
  // pointers. The OpenGL context must be current before the renderer is initialised, and the ImGui
  // context must exist before the style is changed or the tree installed.
  void SetUp() override {
    if (!glfwInit()) GTEST_SKIP() << "no display for GLFW";
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    // macOS gives a 3.2 core context only when forward compatibility is requested.
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    window_ = glfwCreateWindow(kWidth, kHeight, "dock", nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    glfwMakeContextCurrent(window_);
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Without a settings file no saved layout can be loaded, so the layout comes from BuildLayout
    // alone.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    ImGui::StyleColorsDark();
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowBorderSize = 0;
    style.TabRounding = 0;
    style.TabBarBorderSize = 1;
    style.Colors[ImGuiCol_WindowBg].w = 1.0f;  // an opaque host, so expected colours are exact
    ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 150"));
    tree_.Install(context_);
  }

  // The renderer releases its OpenGL objects while both contexts still exist; only then do the
  // ImGui context, the window and GLFW go. The tree is a member, so it outlives the ImGui context
  // it was installed in.
  void TearDown() override {
    if (context_) {
      ImGui_ImplOpenGL3_Shutdown();
      ImGui::DestroyContext(context_);
    }
    if (window_) glfwDestroyWindow(window_);
    glfwTerminate();
  }

  // The sidebar, bottom and right of the workbench in small: a side node and a bottom node
  // without menu or close buttons, the central node with the editor and a second tab.
  void BuildLayout() {
    tree_.AddNode(kDockId, DockNodeFlags_DockSpace);
    tree_.SetNodePos(kDockId, ImVec2(0, 0));
    tree_.SetNodeSize(kDockId, ImVec2(kWidth, kHeight));
    // With a 2-pixel separator, 898 pixels remain across: 0.26 of them rounds to 233 for the side,
    // leaving 665. Splitting that remainder downwards shares 598 pixels as 179 for the bottom and
    // 419 for the central node.
    const DockSplit side = tree_.SplitNode(kDockId, ImGuiDir_Left, 0.26f);
    const DockSplit bottom = tree_.SplitNode(side.opposite, ImGuiDir_Down, 0.3f);
    for (ImGuiID id : {side.atDir, bottom.atDir}) {
      DockNode* node = tree_.GetNode(id);
      node->SetLocalFlags(node->LocalFlags | DockNodeFlags_NoCloseButton | DockNodeFlags_NoWindowMenuButton);
    }
    tree_.DockWindow("Explorer###explorer", side.atDir);
    tree_.DockWindow("Output###output", bottom.atDir);
    tree_.DockWindow("main.cpp###editor", bottom.opposite);
    tree_.DockWindow("Notes###notes", bottom.opposite);
    tree_.Finish(kDockId);
    outputNode_ = bottom.atDir;
  }

  // The colour and padding are pushed for Begin only and popped before any content. A non-null
  // `open` also marks the document as unsaved. End runs even when Begin returns false, whereas
  // EndAmendTabBar runs only after a successful BeginAmendTabBar.
  void Window(const char* name, const ImVec4& bg, bool* open, const char* const* lines, int count) {
    ImGui::PushStyleColor(ImGuiCol_WindowBg, bg);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 6));
    const bool shown = tree_.Begin(name, open, open ? ImGuiWindowFlags_UnsavedDocument : 0);
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    if (shown)
      for (int i = 0; i < count; ++i) ImGui::TextUnformatted(lines[i]);
    if (shown && std::string(name) == "Output###output" && tree_.BeginAmendTabBar(outputNode_)) {
      tree_.TabBarButton("Max###maximize");
      tree_.TabBarButton("...###tool-menu");
      tree_.EndAmendTabBar();
    }
    tree_.End();
  }

  // The host and its DockSpace come before the docked windows, which are then begun into nodes
  // already laid out for this frame. The fixed time step keeps the result independent of how fast
  // the test runs.
  void Frame() {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(kWidth, kHeight);
    io.DeltaTime = 1.0f / 60.0f;
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("DockHost##view:dockhost", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::PopStyleVar();
    // Clear title colours add no layer of their own, so the test can work out its expected tab
    // colour from the tab and host background alone.
    ImGui::PushStyleColor(ImGuiCol_TitleBg, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_TitleBgActive, ImVec4(0, 0, 0, 0));
    tree_.DockSpace(kDockId);
    ImGui::PopStyleColor(2);
    ImGui::End();
    static const char* const explorer[] = {"src/", "  main.cpp", "  dock/", "    DockTree.cpp", "tests/"};
    static const char* const editor[] = {"int main() {", "  return 0;", "}"};
    static const char* const output[] = {"[12:00:01] build started", "[12:00:03] 3 targets up to date"};
    static const char* const notes[] = {"A second tab of the central node."};
    Window("Explorer###explorer", kExplorerBg, nullptr, explorer, 5);
    Window("main.cpp###editor", kEditorBg, &editorOpen_, editor, 3);
    Window("Notes###notes", kNotesBg, nullptr, notes, 1);
    Window("Output###output", kOutputBg, nullptr, output, 2);
    ImGui::Render();
    int w = 0, h = 0;
    glfwGetFramebufferSize(window_, &w, &h);
    glViewport(0, 0, w, h);
    glClearColor(1, 0, 1, 1);  // magenta shows wherever nothing was drawn
    glClear(GL_COLOR_BUFFER_BIT);
    // No buffer swap follows, because the back buffer's contents are undefined after one and Shot
    // still has to read them.
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  }

  // `down` is 1 to press, 0 to release, and -1 to leave the button as it is, which keeps a drag
  // going across calls.
  void Mouse(ImVec2 pos, int down = -1) {
    ImGui::GetIO().AddMousePosEvent(pos.x, pos.y);
    if (down >= 0) ImGui::GetIO().AddMouseButtonEvent(0, down == 1);
    Frame();
  }

  // Reads the frame just rendered and writes it as `name`.png into the shot folder.
  std::vector<uint8_t> Shot(const std::string& name) {
    std::vector<uint8_t> rgb = ReadFramebufferRgb(0, 0, kWidth, kHeight);
    const std::string path = (shots_ / (name + ".png")).string();
    EXPECT_TRUE(WritePng(path, kWidth, kHeight, rgb)) << path;
    if (const char* keep = std::getenv("DRELK_TEST_SHOT_DIR")) {
      std::filesystem::create_directories(keep);
      // Overwriting lets a repeated run reuse the same folder; by default copy_file reports an
      // existing target as an error.
      std::filesystem::copy_file(path, std::filesystem::path(keep) / (name + ".png"),
                                 std::filesystem::copy_options::overwrite_existing);
    }
    return rgb;
  }

  // Rows run from the top with three bytes per pixel, so point (10, 2) starts at (2 * 900 + 10) *
  // 3 = 5430. The point must lie inside the 900 x 600 image, as nothing checks it here.
  static Rgb At(const std::vector<uint8_t>& rgb, ImVec2 p) {
    const std::size_t i = (static_cast<std::size_t>(p.y) * kWidth + static_cast<std::size_t>(p.x)) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
  static void ExpectColor(const std::vector<uint8_t>& rgb, ImVec2 p, Rgb want, const char* what) {
    const Rgb got = At(rgb, p);
    EXPECT_NEAR(got.r, want.r, 2) << what << " at " << p.x << "," << p.y;
    EXPECT_NEAR(got.g, want.g, 2) << what << " at " << p.x << "," << p.y;
    EXPECT_NEAR(got.b, want.b, 2) << what << " at " << p.x << "," << p.y;
  }
  // A point near the bottom-right corner of a window's content, away from its text.
  ImVec2 ContentCorner(const char* name) {
    // The window must have been begun in an earlier frame, since the lookup finds nothing before
    // that.
    const ImRect r = tree_.FindWindowByName(name)->ContentRect;
    return ImVec2(r.Max.x - 6, r.Max.y - 6);
  }

  GLFWwindow* window_ = nullptr;
  ImGuiContext* context_ = nullptr;
  DockTree tree_;
  ImGuiID outputNode_ = 0;
  bool editorOpen_ = true;
  // Must stay declared before `shots_`, whose initialiser reads it; members are initialised in
  // declaration order.
  test::TempDir dir_;
  std::filesystem::path shots_ = dir_.path();
};

TEST_F(DockTreeGui, ThreeDockedWindowsDragAndDrop) {
  BuildLayout();
  // A node that held no window when it was laid out takes no room in that frame, so the layout
  // needs more than one frame to settle.
  for (int i = 0; i < 4; ++i) Frame();
  const std::vector<uint8_t> layout = Shot("dock-layout");
  // Each window paints its own colour inside its node; the tree paints the separators and strips.
  ExpectColor(layout, ContentCorner("Explorer###explorer"), ToRgb(kExplorerBg), "explorer content");
  ExpectColor(layout, ContentCorner("main.cpp###editor"), ToRgb(kEditorBg), "editor content");
  ExpectColor(layout, ContentCorner("Output###output"), ToRgb(kOutputBg), "output content");
  DockNode* side = tree_.GetWindowDockNode("Explorer###explorer");
  ASSERT_NE(side, nullptr);
  const ImVec4* colors = ImGui::GetStyle().Colors;
  // One pixel past the side node's edge falls within the 2-pixel separator.
  ExpectColor(layout, ImVec2(side->Pos.x + side->Size.x + 1, 300), Over(colors[ImGuiCol_Separator], colors[ImGuiCol_WindowBg]),
              "separator");
  const DockedWindow* notes = tree_.FindWindowByName("Notes###notes");
  ASSERT_NE(notes, nullptr);
  EXPECT_TRUE(notes->Hidden);
  // Sampled close to the tab's lower left corner to stay off its label.
  ExpectColor(layout, ImVec2(notes->TabRect.Min.x + 3, notes->TabRect.Max.y - 4),
              Over(colors[ImGuiCol_TabDimmed], colors[ImGuiCol_WindowBg]), "unselected tab");
  // Nothing is left undrawn.
  for (int y = 0; y < kHeight; y += 7)
    for (int x = 0; x < kWidth; x += 7) {
      // Every seventh pixel each way gives 129 x 86 samples. The fatal assertion stops at the
      // first bad one instead of reporting thousands.
      const Rgb p = At(layout, ImVec2(static_cast<float>(x), static_cast<float>(y)));
      ASSERT_FALSE(p.r == 255 && p.g == 0 && p.b == 255) << "undrawn pixel at " << x << "," << y;
    }

  // Drag the second tab of the central node onto its right edge zone.
  DockNode* central = tree_.FindCentralNode(kDockId);
  const ImVec2 grab = notes->TabRect.GetCenter();
  // With the central node at x 235 and 665 wide, the drop point is x 880, 20 pixels inside its
  // right edge and halfway down.
  const ImVec2 drop(central->Pos.x + central->Size.x - 20, central->Pos.y + central->Size.y * 0.5f);
  Mouse(grab);
  Mouse(grab, 1);
  // The button stays down from here until the release, and the middle point takes the pointer off
  // the tab before it reaches the edge zone.
  Mouse(ImVec2(grab.x + 40, grab.y + 40));
  Mouse(drop);
  Mouse(drop);
  ASSERT_TRUE(tree_.IsDraggingTab());
  const std::vector<uint8_t> dragging = Shot("dock-dragging");
  const Rgb previewPixel = At(dragging, ImVec2(drop.x - 40, drop.y + 60));
  // The grabbed tab became the one shown; the preview lies over the right half of it.
  const Rgb shown = ToRgb(kNotesBg);
  // The notes background has blue 36, so the preview must lift it above 76. The sample at x 840
  // lies well inside the right half, which starts near 567.
  EXPECT_GT(previewPixel.b, shown.b + 40) << "the drop preview covers the right half";
  const Rgb leftOfPreview = At(dragging, ImVec2(central->Pos.x + 20, drop.y + 60));
  EXPECT_NEAR(leftOfPreview.b, shown.b, 2) << "the left half stays as it was";

  Mouse(drop, 0);
  Mouse(drop);
  Frame();
  const std::vector<uint8_t> dropped = Shot("dock-dropped");
  DockNode* notesNode = tree_.GetWindowDockNode("Notes###notes");
  // Looked up again because the drop splits the node: the central role passes to a child, and the
  // earlier pointer would refer to the parent.
  central = tree_.FindCentralNode(kDockId);
  ASSERT_TRUE(notesNode && central);
  EXPECT_NE(notesNode, central);
  // The new node has to begin at the central node's right edge or beyond, with two pixels of
  // slack.
  EXPECT_GE(notesNode->Pos.x, central->Pos.x + central->Size.x - 2);
  ExpectColor(dropped, ContentCorner("Notes###notes"), ToRgb(kNotesBg), "notes in its new node");
  ExpectColor(dropped, ContentCorner("main.cpp###editor"), ToRgb(kEditorBg), "editor keeps the central node");
}

}  // namespace
}  // namespace drelk
