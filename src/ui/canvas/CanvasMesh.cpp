/*
 * Draws depth-tested triangles in the middle of Dear ImGui's own rendering. AddCanvasMesh stores
 * the vertices in a process-wide queue and puts a callback into the draw list; when the renderer
 * reaches that command, DrawCanvasMeshBatch uploads and draws the batch. The GL program is built
 * on the first draw, because only then is a context sure to be in use. Batches must outlive the
 * rendering of their frame, so they are discarded when a batch for another frame or context
 * arrives, or at shutdown.
 */
#include "ui/canvas/CanvasMesh.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <deque>
#include <string>

#include "base/Logger.h"
#include "imgui_internal.h"
#include "ui/render/GlFunctions.h"

namespace drelk {
namespace {

struct Batch {
  std::vector<MeshVertex> vertices;
  ImGuiViewport* viewport = nullptr;
};

// Entry points this renderer looks up by name itself.
struct MeshGl {
  void(GLAPIENTRY* DepthMask)(GLboolean) = nullptr;
  void(GLAPIENTRY* DepthFunc)(GLenum) = nullptr;
  void(GLAPIENTRY* ClearDepth)(GLclampd) = nullptr;
  void(GLAPIENTRY* DrawArrays)(GLenum, GLint, GLsizei) = nullptr;
  void(GLAPIENTRY* GetFloatv)(GLenum, GLfloat*) = nullptr;
  PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC GetFramebufferAttachmentParameteriv = nullptr;
};

struct MeshState {
  // A deque keeps each batch's address while more are appended: draw commands point at them.
  std::deque<Batch> batches;
  // Together with ownerFrame this names the frame the queued batches belong to; a mismatch in
  // AddCanvasMesh empties the queue.
  ImGuiContext* ownerContext = nullptr;
  int ownerFrame = -1;
  MeshGl gl;
  GLuint program = 0, vertexArray = 0, vertexBuffer = 0;
  GLint positionLocation = -1, colorLocation = -1, projectionLocation = -1;
  bool setupFailed = false;
  bool limitWarned = false;
};

MeshState& State() {
  static MeshState state;
  return state;
}

constexpr const char* kVertexSource = R"(
uniform mat4 Projection;
in vec3 Position;
in vec4 Color;
out vec4 Ink;
void main() {
  gl_Position = Projection * vec4(Position.xy, 0.0, 1.0);
  // With w at 1: the depth of a perspective projection whose near plane is at 1 and whose far
  // plane is at infinity (z = 1 maps to -1, z = 2 to 0, larger z towards 1).
  gl_Position.z = 1.0 - 2.0 / Position.z;
  Ink = Color;
}
)";

constexpr const char* kFragmentSource = R"(
in vec4 Ink;
out vec4 OutColor;
void main() {
  OutColor = Ink;
}
)";

GLuint CompileShader(GLenum stage, const char* source) {
  std::string log;
  GLuint shader = CompileGlShader(stage, "#version 130\n", source, &log);
  if (!shader) LogError("canvas mesh shader: " + log);
  return shader;
}

template <typename Fn>
void Lookup(Fn& fn, const char* name) {
  // Needs a current OpenGL context. A null result is stored as it is and tested in SetUpProgram.
  fn = reinterpret_cast<Fn>(glfwGetProcAddress(name));
}

bool SetUpProgram() {
  MeshState& s = State();
  if (s.program) return true;
  if (s.setupFailed) return false;
  // Set in advance so that every early return below leaves it true: later draws then stop at once
  // instead of repeating the attempt and its log line each frame. Only full success or
  // ShutdownCanvasMesh clears it.
  s.setupFailed = true;

  Lookup(s.gl.DepthMask, "glDepthMask");
  Lookup(s.gl.DepthFunc, "glDepthFunc");
  Lookup(s.gl.ClearDepth, "glClearDepth");
  Lookup(s.gl.DrawArrays, "glDrawArrays");
  Lookup(s.gl.GetFloatv, "glGetFloatv");
  Lookup(s.gl.GetFramebufferAttachmentParameteriv, "glGetFramebufferAttachmentParameteriv");
  const bool loaded = LoadGlFunctions();
  // Stays 0 when the size cannot be queried, which then fails the 16-bit minimum below.
  GLint depthBits = 0;
  if (s.gl.GetFramebufferAttachmentParameteriv)
    s.gl.GetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH, GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE,
                                             &depthBits);
  if (!s.gl.DepthMask || !s.gl.DepthFunc || !s.gl.ClearDepth || !s.gl.DrawArrays || !s.gl.GetFloatv ||
      !s.gl.GetFramebufferAttachmentParameteriv || !loaded || depthBits < 16) {
    LogError("canvas mesh: a desktop OpenGL context with a depth buffer is required");
    return false;
  }

  const GlFunctions& gl = Gl();
  const GLuint vertex = CompileShader(GL_VERTEX_SHADER, kVertexSource);
  const GLuint fragment = CompileShader(GL_FRAGMENT_SHADER, kFragmentSource);
  // One stage may have compiled although the other did not, so each is released on its own.
  if (!vertex || !fragment) {
    if (vertex) gl.DeleteShader(vertex);
    if (fragment) gl.DeleteShader(fragment);
    return false;
  }
  const GLuint program = gl.CreateProgram();
  gl.AttachShader(program, vertex);
  gl.AttachShader(program, fragment);
  gl.LinkProgram(program);
  // An attached shader is only marked here and goes away with the program, so this is valid
  // whether or not the link succeeded.
  gl.DeleteShader(vertex);
  gl.DeleteShader(fragment);
  GLint linked = 0;
  gl.GetProgramiv(program, GL_LINK_STATUS, &linked);
  if (!linked) {
    char log[1024] = {};
    gl.GetProgramInfoLog(program, sizeof log, nullptr, log);
    LogError(std::string("canvas mesh link: ") + log);
    gl.DeleteProgram(program);
    return false;
  }

  s.program = program;
  s.positionLocation = gl.GetAttribLocation(program, "Position");
  s.colorLocation = gl.GetAttribLocation(program, "Color");
  s.projectionLocation = gl.GetUniformLocation(program, "Projection");
  gl.GenBuffers(1, &s.vertexBuffer);
  gl.GenVertexArrays(1, &s.vertexArray);
  s.setupFailed = false;
  return true;
}

}  // namespace

void AddCanvasMesh(ImDrawList* drawList, std::vector<MeshVertex>&& vertices) {
  // Taking the contents before any check leaves the caller's vector empty on every path, also when
  // the batch is refused. The clear is needed because a moved-from vector has no guaranteed
  // content.
  std::vector<MeshVertex> taken = std::move(vertices);
  vertices.clear();
  if (taken.empty() || !drawList) return;
  MeshState& s = State();
  ImGuiContext* context = ImGui::GetCurrentContext();
  const int frame = context ? ImGui::GetFrameCount() : -1;
  if (context != s.ownerContext || frame != s.ownerFrame) {
    // The batches of an earlier frame have been rendered by now.
    s.batches.clear();
    s.ownerContext = context;
    s.ownerFrame = frame;
  }
  // The 65th batch of a frame is dropped without a callback. The warning flag is never cleared, so
  // the message appears once per process and not every frame.
  if (static_cast<int>(s.batches.size()) >= kCanvasMeshBatchLimit) {
    if (!s.limitWarned) {
      s.limitWarned = true;
      LogWarn("canvas mesh: frame batch limit reached");
    }
    return;
  }
  Batch& batch = s.batches.emplace_back();
  batch.vertices = std::move(taken);
  // Without a context there is no viewport, and the callback returns early on the null pointer.
  batch.viewport = context ? ImGui::GetMainViewport() : nullptr;
  drawList->AddCallback(&DrawCanvasMeshBatch, &batch);
  // The callback leaves blending, culling, the program and the buffer bindings changed; this
  // command makes the renderer set up its own state again before the next ImGui triangles.
  drawList->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

void DrawCanvasMeshBatch(const ImDrawList*, const ImDrawCmd* command) {
  const auto* batch = static_cast<const Batch*>(command->UserCallbackData);
  if (!batch || !batch->viewport) return;
  // The draw data supplies display position, size and framebuffer scale; it is read at draw time
  // because it is not filled in yet when the batch is queued.
  const ImDrawData* data = &static_cast<ImGuiViewportP*>(batch->viewport)->DrawDataP;
  if (!data->Valid || data->DisplaySize.x <= 0 || data->DisplaySize.y <= 0) return;
  if (!SetUpProgram()) return;
  MeshState& s = State();
  const GlFunctions& gl = Gl();

  const int fbw = static_cast<int>(data->DisplaySize.x * data->FramebufferScale.x);
  const int fbh = static_cast<int>(data->DisplaySize.y * data->FramebufferScale.y);
  const ImVec4& clip = command->ClipRect;
  // Turns the clip rectangle from display coordinates into framebuffer pixels and keeps it inside
  // the framebuffer. With a display position of 0 and a scale of 2, a clip from 10 to 110 becomes
  // 20 to 220.
  const int minX = std::clamp(static_cast<int>((clip.x - data->DisplayPos.x) * data->FramebufferScale.x), 0, fbw);
  const int minY = std::clamp(static_cast<int>((clip.y - data->DisplayPos.y) * data->FramebufferScale.y), 0, fbh);
  const int maxX = std::clamp(static_cast<int>((clip.z - data->DisplayPos.x) * data->FramebufferScale.x), 0, fbw);
  const int maxY = std::clamp(static_cast<int>((clip.w - data->DisplayPos.y) * data->FramebufferScale.y), 0, fbh);
  if (maxX <= minX || maxY <= minY) return;

  // The depth and scissor settings are saved here and put back at the end by hand.
  GLboolean depthMask = GL_TRUE;
  GLint depthFunc = GL_LESS;
  GLint scissorBox[4] = {};
  GLfloat depthClear = 1.0f;
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
  glGetIntegerv(GL_DEPTH_FUNC, &depthFunc);
  glGetIntegerv(GL_SCISSOR_BOX, scissorBox);
  s.gl.GetFloatv(GL_DEPTH_CLEAR_VALUE, &depthClear);
  const GLboolean depthTest = glIsEnabled(GL_DEPTH_TEST);
  const GLboolean scissorTest = glIsEnabled(GL_SCISSOR_TEST);

  glEnable(GL_SCISSOR_TEST);
  // OpenGL counts rows from the bottom. In a framebuffer 600 high, a clip from row 100 to 300
  // starts at 600 - 300 = 300 and is 200 high.
  glScissor(minX, fbh - maxY, maxX - minX, maxY - minY);
  glEnable(GL_DEPTH_TEST);
  // The depth mask must be on before the clear, since glClear writes no depth while it is off. The
  // scissor box limits the clear to this canvas, so each batch starts with fresh depth and the
  // rest of the window keeps its values.
  s.gl.DepthMask(GL_TRUE);
  // At equal depth the later triangle wins, so vertex order settles ties.
  s.gl.DepthFunc(GL_LEQUAL);
  s.gl.ClearDepth(1.0);
  glClear(GL_DEPTH_BUFFER_BIT);
  glDisable(GL_BLEND);
  glDisable(GL_CULL_FACE);
  gl.UseProgram(s.program);
  gl.BindVertexArray(s.vertexArray);
  gl.BindBuffer(GL_ARRAY_BUFFER, s.vertexBuffer);

  const float L = data->DisplayPos.x, R = L + data->DisplaySize.x;
  const float T = data->DisplayPos.y, B = T + data->DisplaySize.y;
  // Stored column by column. It maps the display rectangle to -1..1 with y turned over: for a
  // width of 800 from 0, x = 400 gives 1 - 1 = 0, and the top edge gives y = 1. The third column
  // has no effect, as the shader sets z itself.
  const float projection[16] = {
      2.0f / (R - L),    0.0f,              0.0f,  0.0f,  //
      0.0f,              2.0f / (T - B),    0.0f,  0.0f,  //
      0.0f,              0.0f,              -1.0f, 0.0f,  //
      (R + L) / (L - R), (T + B) / (B - T), 0.0f,  1.0f,
  };
  gl.UniformMatrix4fv(s.projectionLocation, 1, GL_FALSE, projection);

  const auto bytes = static_cast<GLsizeiptr>(batch->vertices.size() * sizeof(MeshVertex));
  gl.BufferData(GL_ARRAY_BUFFER, bytes, batch->vertices.data(), GL_STREAM_DRAW);
  // A location is -1 when the linked program has no such active attribute.
  if (s.positionLocation >= 0) {
    gl.EnableVertexAttribArray(static_cast<GLuint>(s.positionLocation));
    gl.VertexAttribPointer(static_cast<GLuint>(s.positionLocation), 3, GL_FLOAT, GL_FALSE, sizeof(MeshVertex),
                           reinterpret_cast<const void*>(0));
  }
  if (s.colorLocation >= 0) {
    gl.EnableVertexAttribArray(static_cast<GLuint>(s.colorLocation));
    // The colour follows three 4-byte floats, hence offset 12. Normalising turns the bytes 0..255
    // into 0..1, as the shader expects.
    gl.VertexAttribPointer(static_cast<GLuint>(s.colorLocation), 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(MeshVertex),
                           reinterpret_cast<const void*>(12));
  }
  // 16 is the vertex size the header asserts, so this is the vertex count: 36 vertices are 576
  // bytes, and 576 / 16 = 36.
  s.gl.DrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(bytes / 16));

  s.gl.DepthMask(depthMask);
  s.gl.DepthFunc(static_cast<GLenum>(depthFunc));
  s.gl.ClearDepth(depthClear);
  if (!depthTest) glDisable(GL_DEPTH_TEST);
  glScissor(scissorBox[0], scissorBox[1], scissorBox[2], scissorBox[3]);
  if (!scissorTest) glDisable(GL_SCISSOR_TEST);
}

void ShutdownCanvasMesh() {
  MeshState& s = State();
  // GL is touched only if an object exists, so a call before the first draw, or a second call,
  // makes no GL call.
  if (s.program || s.vertexArray || s.vertexBuffer) {
    const GlFunctions& gl = Gl();
    if (s.vertexArray) gl.DeleteVertexArrays(1, &s.vertexArray);
    if (s.vertexBuffer) gl.DeleteBuffers(1, &s.vertexBuffer);
    if (s.program) gl.DeleteProgram(s.program);
  }
  s.vertexArray = s.vertexBuffer = s.program = 0;
  s.positionLocation = s.colorLocation = s.projectionLocation = -1;
  // Gives a new context its own attempt after an earlier set-up failure.
  s.setupFailed = false;
  s.batches.clear();
  s.ownerContext = nullptr;
  s.ownerFrame = -1;
}

}  // namespace drelk
