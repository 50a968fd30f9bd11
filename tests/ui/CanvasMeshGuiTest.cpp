// Depth-tested canvas meshes drawn through Dear ImGui's OpenGL 3 renderer into a real window,
// checked pixel by pixel over a known background.
#include <gtest/gtest.h>

#include <algorithm>

#include "GlTestWindow.h"
#include "base/Logger.h"
#include "imgui.h"
#include "ui/render/OpenGl3Renderer.h"
#include "ui/canvas/CanvasMesh.h"

namespace drelk {
namespace {

constexpr ImU32 kRed = IM_COL32(255, 0, 0, 255), kGreen = IM_COL32(0, 255, 0, 255),
                kBlue = IM_COL32(0, 0, 255, 255), kWhite = IM_COL32(255, 255, 255, 255),
                kYellow = IM_COL32(255, 255, 0, 255);
const std::vector<int> kBackground = {51, 51, 51};

// Two triangles covering the rectangle (x0, y0)-(x1, y1) in display coordinates at depth z.
void Quad(std::vector<MeshVertex>& out, float x0, float y0, float x1, float y1, float z, ImU32 color) {
  const MeshVertex a{x0, y0, z, color}, b{x1, y0, z, color}, c{x1, y1, z, color}, d{x0, y1, z, color};
  out.insert(out.end(), {a, b, c, a, c, d});
}

int CountLogged(const std::string& text) {
  const auto recent = Logger::Instance().Recent();
  return static_cast<int>(std::count_if(recent.begin(), recent.end(), [&](const LogEntry& e) { return e.text == text; }));
}

// A window with a Dear ImGui context and the stock OpenGL 3 renderer, as the program runs them.
class MeshRig {
 public:
  explicit MeshRig(int depthBits = 24) : window_(320, 240, depthBits) {
    if (!window_) return;
    context_ = ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    renderer_ = ImGui_ImplOpenGL3_Init("#version 130");
  }
  ~MeshRig() {
    if (renderer_) ImGui_ImplOpenGL3_Shutdown();
    if (context_) ImGui::DestroyContext(context_);
  }
  bool ok() const { return window_ && renderer_; }

  // Runs one frame: `build` adds to the background draw list, then everything is rendered over
  // the grey background. Leaves the draw data of the frame in place.
  template <typename Build>
  void Frame(Build build) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(320, 240);
    io.DeltaTime = 1.0f / 60;
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    build(ImGui::GetBackgroundDrawList());
    ImGui::Render();
    glViewport(0, 0, 320, 240);
    glClearColor(0.2f, 0.2f, 0.2f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  }

  // The colour at display position (x, y) (y counted from the top).
  static std::vector<int> Pixel(int x, int y) {
    uint8_t p[4] = {};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, 240 - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    return {p[0], p[1], p[2]};
  }

 private:
  test::GlTestWindow window_;
  ImGuiContext* context_ = nullptr;
  bool renderer_ = false;
};

class CanvasMeshTest : public ::testing::Test {
 protected:
  void TearDown() override { ShutdownCanvasMesh(); }
};

TEST_F(CanvasMeshTest, TrianglesAreResolvedByDepth) {
  MeshRig rig;
  ASSERT_TRUE(rig.ok()) << test::GlTestWindow::LastError();
  rig.Frame([](ImDrawList* list) {
    std::vector<MeshVertex> mesh;
    Quad(mesh, 40, 40, 160, 160, 3, kRed);
    Quad(mesh, 100, 100, 220, 200, 2, kGreen);   // nearer: covers the red one
    Quad(mesh, 20, 120, 80, 220, 5, kBlue);      // farther: hidden where the red one is
    Quad(mesh, 240, 20, 300, 60, 4, kWhite);
    Quad(mesh, 270, 20, 300, 60, 4, kYellow);    // equal depth: the later one wins
    AddCanvasMesh(list, std::move(mesh));
    EXPECT_TRUE(mesh.empty());
  });
  EXPECT_EQ(MeshRig::Pixel(60, 60), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ(MeshRig::Pixel(130, 130), (std::vector<int>{0, 255, 0}));
  EXPECT_EQ(MeshRig::Pixel(200, 180), (std::vector<int>{0, 255, 0}));
  EXPECT_EQ(MeshRig::Pixel(30, 200), (std::vector<int>{0, 0, 255}));
  EXPECT_EQ(MeshRig::Pixel(60, 140), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ(MeshRig::Pixel(250, 40), (std::vector<int>{255, 255, 255}));
  EXPECT_EQ(MeshRig::Pixel(285, 40), (std::vector<int>{255, 255, 0}));
  EXPECT_EQ(MeshRig::Pixel(300, 220), kBackground);
  EXPECT_EQ(MeshRig::Pixel(10, 10), kBackground);
}

TEST_F(CanvasMeshTest, DrawsOnlyInsideTheCanvasClipRectangle) {
  MeshRig rig;
  ASSERT_TRUE(rig.ok()) << test::GlTestWindow::LastError();
  rig.Frame([](ImDrawList* list) {
    list->PushClipRect(ImVec2(50, 30), ImVec2(200, 100));
    std::vector<MeshVertex> mesh;
    Quad(mesh, 0, 0, 320, 240, 2, kGreen);
    AddCanvasMesh(list, std::move(mesh));
    list->PopClipRect();
    // Ordinary primitives after the batch draw with ImGui's own state again.
    list->AddRectFilled(ImVec2(250, 150), ImVec2(300, 200), kBlue);
  });
  EXPECT_EQ(MeshRig::Pixel(50, 30), (std::vector<int>{0, 255, 0}));
  EXPECT_EQ(MeshRig::Pixel(199, 99), (std::vector<int>{0, 255, 0}));
  EXPECT_EQ(MeshRig::Pixel(49, 50), kBackground);
  EXPECT_EQ(MeshRig::Pixel(100, 29), kBackground);
  EXPECT_EQ(MeshRig::Pixel(100, 100), kBackground);
  EXPECT_EQ(MeshRig::Pixel(200, 50), kBackground);
  EXPECT_EQ(MeshRig::Pixel(270, 170), (std::vector<int>{0, 0, 255}));
}

// The batch callback of the last frame's draw data.
const ImDrawCmd* FindBatch(const ImDrawList** owner) {
  const ImDrawData* data = ImGui::GetDrawData();
  for (const ImDrawList* list : data->CmdLists)
    for (const ImDrawCmd& cmd : list->CmdBuffer)
      if (cmd.UserCallback == &DrawCanvasMeshBatch) {
        *owner = list;
        return &cmd;
      }
  return nullptr;
}

struct DepthScissorState {
  GLboolean depthMask, depthTest, scissorTest;
  GLint depthFunc, box[4];
  GLfloat clear;
  static DepthScissorState Read() {
    DepthScissorState s{};
    glGetBooleanv(GL_DEPTH_WRITEMASK, &s.depthMask);
    s.depthTest = glIsEnabled(GL_DEPTH_TEST);
    s.scissorTest = glIsEnabled(GL_SCISSOR_TEST);
    glGetIntegerv(GL_DEPTH_FUNC, &s.depthFunc);
    glGetIntegerv(GL_SCISSOR_BOX, s.box);
    glGetFloatv(GL_DEPTH_CLEAR_VALUE, &s.clear);
    return s;
  }
  bool operator==(const DepthScissorState& o) const {
    return depthMask == o.depthMask && depthTest == o.depthTest && scissorTest == o.scissorTest &&
           depthFunc == o.depthFunc && std::equal(box, box + 4, o.box) && clear == o.clear;
  }
};

TEST_F(CanvasMeshTest, DepthAndScissorStateAreRestored) {
  MeshRig rig;
  ASSERT_TRUE(rig.ok()) << test::GlTestWindow::LastError();
  rig.Frame([](ImDrawList* list) {
    std::vector<MeshVertex> mesh;
    Quad(mesh, 10, 10, 60, 60, 2, kRed);
    AddCanvasMesh(list, std::move(mesh));
  });
  const ImDrawList* list = nullptr;
  const ImDrawCmd* batch = FindBatch(&list);
  ASSERT_NE(batch, nullptr);

  // Unusual values in every piece of state the batch touches, once with both tests enabled
  // and once with both disabled.
  for (bool enabled : {true, false}) {
    glDepthMask(GL_FALSE);
    glDepthFunc(GL_GREATER);
    glClearDepth(0.25);
    glScissor(1, 2, 3, 4);
    if (enabled) {
      glEnable(GL_DEPTH_TEST);
      glEnable(GL_SCISSOR_TEST);
    } else {
      glDisable(GL_DEPTH_TEST);
      glDisable(GL_SCISSOR_TEST);
    }
    glClearColor(0.2f, 0.2f, 0.2f, 1);
    glDisable(GL_SCISSOR_TEST);
    glClear(GL_COLOR_BUFFER_BIT);
    if (enabled) glEnable(GL_SCISSOR_TEST);
    const DepthScissorState before = DepthScissorState::Read();
    DrawCanvasMeshBatch(list, batch);
    EXPECT_TRUE(DepthScissorState::Read() == before) << "enabled=" << enabled;
    EXPECT_EQ(MeshRig::Pixel(30, 30), (std::vector<int>{255, 0, 0})) << "enabled=" << enabled;

    // Scrolled out of the framebuffer: nothing drawn, nothing changed.
    ImDrawCmd outside = *batch;
    outside.ClipRect = ImVec4(400, 300, 500, 400);
    glDisable(GL_SCISSOR_TEST);
    glClear(GL_COLOR_BUFFER_BIT);
    if (enabled) glEnable(GL_SCISSOR_TEST);
    DrawCanvasMeshBatch(list, &outside);
    EXPECT_TRUE(DepthScissorState::Read() == before);
    EXPECT_EQ(MeshRig::Pixel(30, 30), kBackground);
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(CanvasMeshTest, BatchLimitWarnsOncePerProcess) {
  MeshRig rig;
  ASSERT_TRUE(rig.ok()) << test::GlTestWindow::LastError();
  const std::string warning = "canvas mesh: frame batch limit reached";
  const int before = CountLogged(warning);
  auto frame = [&](ImU32 lastColor) {
    rig.Frame([&](ImDrawList* list) {
      for (int i = 0; i < kCanvasMeshBatchLimit; ++i) {
        std::vector<MeshVertex> mesh;
        Quad(mesh, static_cast<float>(i * 4), 0, static_cast<float>(i * 4 + 4), 20, 2, kGreen);
        AddCanvasMesh(list, std::move(mesh));
      }
      std::vector<MeshVertex> extra;
      Quad(extra, 0, 100, 100, 200, 2, lastColor);
      AddCanvasMesh(list, std::move(extra));
      EXPECT_TRUE(extra.empty());
    });
  };
  frame(kRed);
  EXPECT_EQ(MeshRig::Pixel(255, 10), (std::vector<int>{0, 255, 0}));  // the 64th batch
  EXPECT_EQ(MeshRig::Pixel(50, 150), kBackground);                    // the 65th was dropped
  EXPECT_EQ(CountLogged(warning) - before, before == 0 ? 1 : 0);
  const int afterFirst = CountLogged(warning);
  frame(kBlue);
  EXPECT_EQ(MeshRig::Pixel(50, 150), kBackground);
  EXPECT_EQ(CountLogged(warning), afterFirst) << "written once per process";
}

TEST_F(CanvasMeshTest, SetsUpAgainAfterShutdownInANewContext) {
  {
    MeshRig first;
    ASSERT_TRUE(first.ok()) << test::GlTestWindow::LastError();
    first.Frame([](ImDrawList* list) {
      std::vector<MeshVertex> mesh;
      Quad(mesh, 0, 0, 50, 50, 2, kRed);
      AddCanvasMesh(list, std::move(mesh));
    });
    EXPECT_EQ(MeshRig::Pixel(20, 20), (std::vector<int>{255, 0, 0}));
    ShutdownCanvasMesh();
  }
  MeshRig second;
  ASSERT_TRUE(second.ok()) << test::GlTestWindow::LastError();
  second.Frame([](ImDrawList* list) {
    std::vector<MeshVertex> mesh;
    Quad(mesh, 0, 0, 50, 50, 2, kBlue);
    AddCanvasMesh(list, std::move(mesh));
  });
  EXPECT_EQ(MeshRig::Pixel(20, 20), (std::vector<int>{0, 0, 255}));
}

// Entry points of framebuffer objects, looked up like the program's own.
template <typename Fn>
Fn Load(const char* name) {
  return reinterpret_cast<Fn>(glfwGetProcAddress(name));
}

TEST_F(CanvasMeshTest, WithoutADepthBufferMeshesAreSkippedAfterOneError) {
  MeshRig rig(0);
  ASSERT_TRUE(rig.ok()) << test::GlTestWindow::LastError();
  // The test display gives every window a depth buffer whatever is asked for, so the frames
  // are drawn into a framebuffer that has only a colour attachment.
  auto genFramebuffers = Load<PFNGLGENFRAMEBUFFERSPROC>("glGenFramebuffers");
  auto bindFramebuffer = Load<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer");
  auto deleteFramebuffers = Load<PFNGLDELETEFRAMEBUFFERSPROC>("glDeleteFramebuffers");
  auto genRenderbuffers = Load<PFNGLGENRENDERBUFFERSPROC>("glGenRenderbuffers");
  auto bindRenderbuffer = Load<PFNGLBINDRENDERBUFFERPROC>("glBindRenderbuffer");
  auto deleteRenderbuffers = Load<PFNGLDELETERENDERBUFFERSPROC>("glDeleteRenderbuffers");
  auto renderbufferStorage = Load<PFNGLRENDERBUFFERSTORAGEPROC>("glRenderbufferStorage");
  auto attach = Load<PFNGLFRAMEBUFFERRENDERBUFFERPROC>("glFramebufferRenderbuffer");
  auto status = Load<PFNGLCHECKFRAMEBUFFERSTATUSPROC>("glCheckFramebufferStatus");
  ASSERT_TRUE(genFramebuffers && bindFramebuffer && deleteFramebuffers && genRenderbuffers && bindRenderbuffer &&
              deleteRenderbuffers && renderbufferStorage && attach && status);
  GLuint framebuffer = 0, color = 0;
  genRenderbuffers(1, &color);
  bindRenderbuffer(GL_RENDERBUFFER, color);
  renderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 320, 240);
  genFramebuffers(1, &framebuffer);
  bindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  attach(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
  ASSERT_EQ(status(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));

  const std::string error = "canvas mesh: a desktop OpenGL context with a depth buffer is required";
  const int before = CountLogged(error);
  for (int frame = 0; frame < 3; ++frame)
    rig.Frame([](ImDrawList* list) {
      std::vector<MeshVertex> mesh;
      Quad(mesh, 0, 0, 50, 50, 2, kRed);
      AddCanvasMesh(list, std::move(mesh));
      list->AddRectFilled(ImVec2(100, 100), ImVec2(150, 150), kBlue);  // the rest still draws
    });
  EXPECT_EQ(CountLogged(error), before + 1);
  EXPECT_EQ(MeshRig::Pixel(20, 20), kBackground);
  EXPECT_EQ(MeshRig::Pixel(120, 120), (std::vector<int>{0, 0, 255}));
  bindFramebuffer(GL_FRAMEBUFFER, 0);
  deleteFramebuffers(1, &framebuffer);
  deleteRenderbuffers(1, &color);
  glGetError();  // the depth query against a framebuffer object is an error by design
}

}  // namespace
}  // namespace drelk
