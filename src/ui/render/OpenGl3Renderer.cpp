/*
 * Draws ImGui's output with OpenGL 3 and keeps the textures ImGui asks for in step with their GL
 * copies. Init stores a RendererData in the current ImGui context, NewFrame builds the program and
 * buffers when they are missing, and RenderDrawData uploads textures, saves the GL state, draws
 * each list and puts the state back. With a subpixel program present, font-atlas commands go
 * through it with dual-source blending, and the vertices of LCD glyphs are marked on their way to
 * the GPU. Calls need the matching ImGui and GL contexts current.
 */
#include "ui/render/OpenGl3Renderer.h"

#include <GLFW/glfw3.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "ui/render/RendererData.h"

namespace drelk {
namespace render_detail {

// One table for the process, unlike RendererData, which belongs to an ImGui context. Entries the
// renderer can do without stay null and are tested where they are used.
ExtraGl& Extra() {
  static ExtraGl extra;
  return extra;
}

// Null without a current ImGui context, and also before Init or after Shutdown, so callers can use
// it to tell whether the renderer is set up.
RendererData* Data() {
  return ImGui::GetCurrentContext() ? static_cast<RendererData*>(ImGui::GetIO().BackendRendererUserData) : nullptr;
}

const char* const kDrawVertexShader =
    "uniform mat4 ProjMtx;\n"
    "in vec2 Position;\n"
    "in vec2 UV;\n"
    "in vec4 Color;\n"
    "out vec2 Frag_UV;\n"
    "out vec4 Frag_Color;\n"
    "void main() {\n"
    "  Frag_UV = UV;\n"
    "  Frag_Color = Color;\n"
    "  gl_Position = ProjMtx * vec4(Position.xy, 0.0, 1.0);\n"
    "}\n";

// Shared by all contexts. SetupRenderState uploads the values each time it runs, so a change shows
// from the next frame drawn.
SubpixelGamma& Gamma() {
  static SubpixelGamma gamma;
  return gamma;
}

}  // namespace render_detail

namespace {

using render_detail::Data;
using render_detail::Extra;
using render_detail::ExtraGl;
using render_detail::RendererData;

// Fills an empty slot and leaves a found one alone, so a second Init for another ImGui context
// costs no new lookup.
template <typename T>
void LoadEntry(T& slot, const char* name) {
  if (!slot) slot = reinterpret_cast<T>(glfwGetProcAddress(name));
}


const char* const kFragmentShader =
    "uniform sampler2D Texture;\n"
    "in vec2 Frag_UV;\n"
    "in vec4 Frag_Color;\n"
    "out vec4 Out_Color;\n"
    "void main() {\n"
    "  Out_Color = Frag_Color * texture(Texture, Frag_UV.st);\n"
    "}\n";

GLuint CompileShader(GLenum type, const char* header, const char* source) {
  std::string log;
  GLuint shader = CompileGlShader(type, header, source, &log);
  if (!shader) std::fprintf(stderr, "renderer: shader compile failed with %s%s\n", header, log.c_str());
  return shader;
}

// Clearing the ID matters as much as deleting the texture: UpdateTexture asserts that a texture to
// be created has no ID yet.
void DestroyTexture(ImTextureData* tex) {
  GLuint id = static_cast<GLuint>(static_cast<intptr_t>(tex->TexID));
  glDeleteTextures(1, &id);
  tex->SetTexID(ImTextureID_Invalid);
  tex->SetStatus(ImTextureStatus_Destroyed);
}

// Searches the whole list because an atlas can hold several textures at once, for instance an old
// one still drawn from after the atlas has grown.
bool IsFontTexture(ImTextureID id) {
  for (ImTextureData* tex : ImGui::GetIO().Fonts->TexList)
    if (tex->TexID == id) return true;
  return false;
}

// Sets everything the draw loop relies on. It runs at the start of a frame and again when a draw
// list asks for a reset after a callback has changed GL state, so it must not depend on what was
// set before.
void SetupRenderState(RendererData& bd, ImDrawData* drawData, int fbWidth, int fbHeight, GLuint vao) {
  const GlFunctions& gl = Gl();
  glEnable(GL_BLEND);
  gl.BlendEquation(GL_FUNC_ADD);
  gl.BlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_STENCIL_TEST);
  glEnable(GL_SCISSOR_TEST);
  // Primitive restart is a GL 3.1 capability; naming it on an older context would raise a GL
  // error.
  if (bd.glVersion >= 310) glDisable(GL_PRIMITIVE_RESTART);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);

  bool clipOriginLowerLeft = true;
  // With an upper-left clip origin the vertical axis is mirrored, so top and bottom are swapped
  // below to keep the picture upright.
  if (bd.hasClipOrigin) {
    GLint origin = 0;
    glGetIntegerv(GL_CLIP_ORIGIN, &origin);
    clipOriginLowerLeft = origin != GL_UPPER_LEFT;
  }
  glViewport(0, 0, fbWidth, fbHeight);
  const float L = drawData->DisplayPos.x, R = drawData->DisplayPos.x + drawData->DisplaySize.x;
  float T = drawData->DisplayPos.y, B = drawData->DisplayPos.y + drawData->DisplaySize.y;
  if (!clipOriginLowerLeft) std::swap(T, B);
  // Column-major, mapping ImGui's display rectangle to clip space. For a display at 0,0 of 800 by
  // 600, x = 0 and 800 become -1 and 1, while y = 0 and 600 become 1 and -1. DisplayPos need not
  // be zero, as with a secondary viewport placed elsewhere on the desktop.
  const float ortho[4][4] = {
      {2.0f / (R - L), 0.0f, 0.0f, 0.0f},
      {0.0f, 2.0f / (T - B), 0.0f, 0.0f},
      {0.0f, 0.0f, -1.0f, 0.0f},
      {(R + L) / (L - R), (T + B) / (B - T), 0.0f, 1.0f},
  };
  // Uniforms are stored per program and set on the one in use, so each program is made current in
  // turn. The plain one comes last and stays active for commands that do not switch.
  if (bd.subpixelProgram) {
    gl.UseProgram(bd.subpixelProgram);
    gl.Uniform1i(bd.subpixelLocTexture, 0);
    gl.UniformMatrix4fv(bd.subpixelLocProjMtx, 1, GL_FALSE, &ortho[0][0]);
    if (Extra().Uniform4fv && Extra().Uniform1f) {
      Extra().Uniform4fv(bd.subpixelLocGammaRatios, 1, render_detail::Gamma().ratios);
      Extra().Uniform1f(bd.subpixelLocEnhancedContrast, render_detail::Gamma().enhancedContrast);
    }
  }
  gl.UseProgram(bd.program);
  gl.Uniform1i(bd.locTexture, 0);
  gl.UniformMatrix4fv(bd.locProjMtx, 1, GL_FALSE, &ortho[0][0]);
  // A sampler object left on unit 0 would override the filter and wrap modes set on the textures
  // themselves.
  if (bd.glVersion >= 330 && Extra().BindSampler) Extra().BindSampler(0, 0);

  // The vertex array comes first because it records the element buffer binding and the attribute
  // setup that follow. Each attribute pointer also captures the array buffer bound at that moment.
  // Both programs draw with these pointers, so the subpixel program must read the attributes at
  // the plain program's locations.
  gl.BindVertexArray(vao);
  gl.BindBuffer(GL_ARRAY_BUFFER, bd.vbo);
  gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, bd.ebo);
  gl.EnableVertexAttribArray(bd.attribPosition);
  gl.EnableVertexAttribArray(bd.attribUV);
  gl.EnableVertexAttribArray(bd.attribColor);
  gl.VertexAttribPointer(bd.attribPosition, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert),
                         reinterpret_cast<const void*>(offsetof(ImDrawVert, pos)));
  gl.VertexAttribPointer(bd.attribUV, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert),
                         reinterpret_cast<const void*>(offsetof(ImDrawVert, uv)));
  // Normalised, so a colour byte of 255 reaches the shader as 1.0.
  gl.VertexAttribPointer(bd.attribColor, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(ImDrawVert),
                         reinterpret_cast<const void*>(offsetof(ImDrawVert, col)));
}

// The vertices of a list as uploaded: when LCD glyphs are on the atlas texture, a copy in
// which the quads sampling them carry the marker u' = -1 - u, so the subpixel program can
// tell them from everything else drawn with the same texture.
const ImDrawVert* VerticesToUpload(RendererData& bd, const ImDrawList* list) {
  // The mask must already describe this frame's atlas; RenderDrawData updates it before the first
  // list is uploaded. The returned pointer may lead into a scratch buffer that the next call
  // overwrites, which is fine for glBufferData since it copies at once.
  const ImTextureID lcdTexture = bd.lcdMask.Texture();
  if (!bd.subpixelProgram || lcdTexture == ImTextureID_Invalid) return list->VtxBuffer.Data;
  bool copied = false;
  for (const ImDrawCmd& cmd : list->CmdBuffer) {
    if (cmd.UserCallback || cmd.GetTexID() != lcdTexture) continue;
    // The copy is made on the first command that uses the LCD texture, so lists without one are
    // uploaded straight from ImGui's buffer.
    if (!copied) {
      bd.markedVertices.resize(list->VtxBuffer.Size);
      std::memcpy(bd.markedVertices.Data, list->VtxBuffer.Data, sizeof(ImDrawVert) * static_cast<size_t>(list->VtxBuffer.Size));
      copied = true;
    }
    for (unsigned i = 0; i < cmd.ElemCount; ++i) {
      const unsigned v = cmd.VtxOffset + list->IdxBuffer.Data[cmd.IdxOffset + i];
      // Reads the untouched list, not the copy. A quad names two of its four vertices twice, and
      // marking a marked value would undo it: 0.25 becomes -1.25, and -1.25 would become 0.25
      // again. A marked u is at most -1, which no ordinary atlas coordinate reaches, even at u =
      // 0.
      const ImVec2 uv = list->VtxBuffer.Data[v].uv;
      if (bd.lcdMask.Covers(uv.x, uv.y)) bd.markedVertices.Data[v].uv.x = -1.0f - uv.x;
    }
  }
  return copied ? bd.markedVertices.Data : list->VtxBuffer.Data;
}

}  // namespace

bool ImGui_ImplOpenGL3_Init(const char* glslVersion) {
  ImGuiIO& io = ImGui::GetIO();
  IM_ASSERT(io.BackendRendererUserData == nullptr && "renderer already initialised");
  LoadGlFunctions();
  ExtraGl& extra = Extra();
  LoadEntry(extra.GetStringi, "glGetStringi");
  LoadEntry(extra.BlendEquationSeparate, "glBlendEquationSeparate");
  LoadEntry(extra.BindSampler, "glBindSampler");
  LoadEntry(extra.DrawElementsBaseVertex, "glDrawElementsBaseVertex");
  // Leaves before anything is allocated or registered, so a failed Init leaves the ImGui context's
  // renderer fields as they were.
  if (!Gl().CreateProgram || !extra.GetStringi || !extra.BlendEquationSeparate) return false;

  auto* bd = IM_NEW(RendererData)();
  io.BackendRendererUserData = bd;
  io.BackendRendererName = "drelk_opengl3";
  GLint major = 0, minor = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  // Version 3.3 becomes 330, the form the version checks in this renderer compare against.
  bd->glVersion = major * 100 + minor * 10;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &bd->maxTextureSize);
  // The flag lets ImGui emit lists with more vertices than a 16-bit index can reach, by giving
  // commands a vertex offset. It is promised only when the base-vertex draw call that honours the
  // offset was found.
  if (bd->glVersion >= 320 && extra.DrawElementsBaseVertex) io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
  ImGuiPlatformIO& platformIo = ImGui::GetPlatformIO();
  // Keeps ImGui from growing the atlas beyond what the driver can hold.
  platformIo.Renderer_TextureMaxWidth = platformIo.Renderer_TextureMaxHeight = bd->maxTextureSize;

  // The line break is needed because this text is compiled directly in front of the shader source,
  // and a #version directive must end its own line.
  std::snprintf(bd->glslVersion, sizeof bd->glslVersion, "%s\n", glslVersion ? glslVersion : "#version 130");
  // Clip control is core from 4.5; older contexts may still offer it as an extension, which the
  // loop looks for.
  bd->hasClipOrigin = bd->glVersion >= 450;
  GLint extensions = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &extensions);
  for (GLint i = 0; i < extensions; ++i) {
    const char* name = reinterpret_cast<const char*>(extra.GetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
    if (name && std::strcmp(name, "GL_ARB_clip_control") == 0) bd->hasClipOrigin = true;
  }
  return true;
}

void ImGui_ImplOpenGL3_Shutdown() {
  RendererData* bd = Data();
  if (!bd) return;
  ImGuiIO& io = ImGui::GetIO();
  // Must come before the user data is cleared, since it finds the renderer through that pointer
  // and would otherwise return without freeing the GL objects.
  ImGui_ImplOpenGL3_DestroyDeviceObjects();
  io.BackendRendererName = nullptr;
  io.BackendRendererUserData = nullptr;
  io.BackendFlags &= ~(ImGuiBackendFlags_RendererHasVtxOffset | ImGuiBackendFlags_RendererHasTextures);
  IM_DELETE(bd);
}

void ImGui_ImplOpenGL3_NewFrame() {
  RendererData* bd = Data();
  IM_ASSERT(bd && "renderer not initialised");
  // A zero program means the device objects were never made or have been destroyed, so they are
  // built on the first frame and again after DestroyDeviceObjects.
  if (bd && !bd->program && !ImGui_ImplOpenGL3_CreateDeviceObjects()) IM_ASSERT(0 && "renderer device objects failed");
}

// Builds the plain program and the two buffers, then restores the bindings it found. On failure it
// frees the shaders or program made so far and leaves bd->program at zero.
bool ImGui_ImplOpenGL3_CreateDeviceObjects() {
  RendererData* bd = Data();
  if (!bd) return false;
  const GlFunctions& gl = Gl();
  GLint lastTexture = 0, lastArrayBuffer = 0, lastVertexArray = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &lastTexture);
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &lastArrayBuffer);
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &lastVertexArray);

  GLuint vs = CompileShader(GL_VERTEX_SHADER, bd->glslVersion, render_detail::kDrawVertexShader);
  GLuint fs = vs ? CompileShader(GL_FRAGMENT_SHADER, bd->glslVersion, kFragmentShader) : 0;
  if (!vs || !fs) {
    if (vs) gl.DeleteShader(vs);
    return false;
  }
  GLuint program = gl.CreateProgram();
  gl.AttachShader(program, vs);
  gl.AttachShader(program, fs);
  gl.LinkProgram(program);
  // GL keeps a deleted shader alive while it is attached, so detaching first lets both be freed
  // now; the linked program no longer needs them.
  gl.DetachShader(program, vs);
  gl.DetachShader(program, fs);
  gl.DeleteShader(vs);
  gl.DeleteShader(fs);
  GLint linked = GL_FALSE;
  gl.GetProgramiv(program, GL_LINK_STATUS, &linked);
  if (linked != GL_TRUE) {
    char log[1024] = {};
    gl.GetProgramInfoLog(program, sizeof log, nullptr, log);
    std::fprintf(stderr, "renderer: program link failed: %s\n", log);
    gl.DeleteProgram(program);
    return false;
  }
  bd->program = program;
  bd->locTexture = gl.GetUniformLocation(program, "Texture");
  bd->locProjMtx = gl.GetUniformLocation(program, "ProjMtx");
  bd->attribPosition = static_cast<GLuint>(gl.GetAttribLocation(program, "Position"));
  bd->attribUV = static_cast<GLuint>(gl.GetAttribLocation(program, "UV"));
  bd->attribColor = static_cast<GLuint>(gl.GetAttribLocation(program, "Color"));
  gl.GenBuffers(1, &bd->vbo);
  gl.GenBuffers(1, &bd->ebo);

  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(lastTexture));
  gl.BindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(lastArrayBuffer));
  gl.BindVertexArray(static_cast<GLuint>(lastVertexArray));
  return true;
}

void ImGui_ImplOpenGL3_DestroyDeviceObjects() {
  RendererData* bd = Data();
  if (!bd) return;
  const GlFunctions& gl = Gl();
  if (bd->vbo) gl.DeleteBuffers(1, &bd->vbo);
  if (bd->ebo) gl.DeleteBuffers(1, &bd->ebo);
  if (bd->program) gl.DeleteProgram(bd->program);
  // Zeroing the names makes a second call harmless and tells NewFrame to create the objects again.
  bd->vbo = bd->ebo = bd->program = 0;
  // A count of one means that no other ImGui context shares the texture; shared ones are left for
  // their remaining users.
  for (ImTextureData* tex : ImGui::GetPlatformIO().Textures)
    if (tex->RefCount == 1) DestroyTexture(tex);
  ImGui_ImplOpenGL3_SetSubpixelText(false);
}

// Carries out one pending request of ImGui's: create, upload changed regions, or destroy. Each
// finished request sets a new status, which tells ImGui that it was honoured. The caller's 2D
// texture binding is restored after an upload.
void ImGui_ImplOpenGL3_UpdateTexture(ImTextureData* tex) {
  if (tex->Status == ImTextureStatus_WantCreate || tex->Status == ImTextureStatus_WantUpdates) {
    // Other GL code in the context may have left a row length or alignment behind, which would
    // skew the rows read from ImGui's tightly packed pixels.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  }
  if (tex->Status == ImTextureStatus_WantCreate) {
    IM_ASSERT(tex->TexID == ImTextureID_Invalid && tex->BackendUserData == nullptr);
    IM_ASSERT(tex->Format == ImTextureFormat_RGBA32);
    GLint lastTexture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &lastTexture);
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, tex->Width, tex->Height, 0, GL_RGBA, GL_UNSIGNED_BYTE, tex->GetPixels());
    tex->SetTexID(static_cast<ImTextureID>(static_cast<intptr_t>(id)));
    tex->SetStatus(ImTextureStatus_OK);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(lastTexture));
  } else if (tex->Status == ImTextureStatus_WantUpdates) {
    // Only regions never used before are written, so drawing from the rest stays valid.
    GLint lastTexture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &lastTexture);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(static_cast<intptr_t>(tex->TexID)));
    // A region is a window into the full atlas image, so GL has to step by the atlas width: a
    // 10-pixel-wide region in a 512-wide atlas advances 512 pixels per row. The value is reset
    // afterwards for later uploads.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, tex->Width);
    for (const ImTextureRect& r : tex->Updates)
      glTexSubImage2D(GL_TEXTURE_2D, 0, r.x, r.y, r.w, r.h, GL_RGBA, GL_UNSIGNED_BYTE, tex->GetPixelsAt(r.x, r.y));
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    tex->SetStatus(ImTextureStatus_OK);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(lastTexture));
  } else if (tex->Status == ImTextureStatus_WantDestroy && tex->UnusedFrames > 0) {
    DestroyTexture(tex);
  }
}

// Clears the window and draws the current ImGui frame. Call it after ImGui::Render, because before
// that there is no draw data and RenderDrawData reads it at once.
void RenderFrameDrawData(int fbWidth, int fbHeight) {
  glViewport(0, 0, fbWidth, fbHeight);
  glClearColor(0.117f, 0.117f, 0.117f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

void ImGui_ImplOpenGL3_RenderDrawData(ImDrawData* drawData) {
  const int fbWidth = static_cast<int>(drawData->DisplaySize.x * drawData->FramebufferScale.x);
  const int fbHeight = static_cast<int>(drawData->DisplaySize.y * drawData->FramebufferScale.y);
  RendererData* bd = Data();
  // A minimised window has a zero-sized framebuffer. Texture requests then keep their status and
  // are served by a later frame.
  if (fbWidth <= 0 || fbHeight <= 0 || !bd) return;
  const GlFunctions& gl = Gl();
  const ExtraGl& extra = Extra();

  // Textures go first: commands ask for their texture ID while drawing, and a new texture has none
  // until it is created. The LCD mask follows, since it reads the atlas texture's ID and size.
  if (drawData->Textures)
    for (ImTextureData* tex : *drawData->Textures)
      if (tex->Status != ImTextureStatus_OK) ImGui_ImplOpenGL3_UpdateTexture(tex);
  if (bd->subpixelProgram) bd->lcdMask.Update(ImGui::GetIO().Fonts);

  GLint lastActiveTexture = 0, lastProgram = 0, lastTexture = 0, lastSampler = 0, lastArrayBuffer = 0, lastVao = 0;
  // The active unit is saved before switching to unit 0, so the texture and sampler read next are
  // those of unit 0, the one the renderer changes.
  glGetIntegerv(GL_ACTIVE_TEXTURE, &lastActiveTexture);
  gl.ActiveTexture(GL_TEXTURE0);
  glGetIntegerv(GL_CURRENT_PROGRAM, &lastProgram);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &lastTexture);
  if (bd->glVersion >= 330) glGetIntegerv(GL_SAMPLER_BINDING, &lastSampler);
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &lastArrayBuffer);
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &lastVao);
  GLint lastPolygonMode[2] = {}, lastViewport[4] = {}, lastScissor[4] = {};
  glGetIntegerv(GL_POLYGON_MODE, lastPolygonMode);
  glGetIntegerv(GL_VIEWPORT, lastViewport);
  glGetIntegerv(GL_SCISSOR_BOX, lastScissor);
  GLint lastSrcRgb = 0, lastDstRgb = 0, lastSrcAlpha = 0, lastDstAlpha = 0, lastEqRgb = 0, lastEqAlpha = 0;
  glGetIntegerv(GL_BLEND_SRC_RGB, &lastSrcRgb);
  glGetIntegerv(GL_BLEND_DST_RGB, &lastDstRgb);
  glGetIntegerv(GL_BLEND_SRC_ALPHA, &lastSrcAlpha);
  glGetIntegerv(GL_BLEND_DST_ALPHA, &lastDstAlpha);
  glGetIntegerv(GL_BLEND_EQUATION_RGB, &lastEqRgb);
  glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &lastEqAlpha);
  const GLboolean lastBlend = glIsEnabled(GL_BLEND), lastCull = glIsEnabled(GL_CULL_FACE),
                  lastDepth = glIsEnabled(GL_DEPTH_TEST), lastStencil = glIsEnabled(GL_STENCIL_TEST),
                  lastScissorTest = glIsEnabled(GL_SCISSOR_TEST);
  const GLboolean lastRestart = bd->glVersion >= 310 ? glIsEnabled(GL_PRIMITIVE_RESTART) : GL_FALSE;

  // A fresh vertex array per frame, as vertex arrays are not shared between contexts.
  GLuint vao = 0;
  gl.GenVertexArrays(1, &vao);
  SetupRenderState(*bd, drawData, fbWidth, fbHeight, vao);

  const ImVec2 clipOffset = drawData->DisplayPos, clipScale = drawData->FramebufferScale;
  for (const ImDrawList* list : drawData->CmdLists) {
    gl.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(list->VtxBuffer.Size) * static_cast<GLsizeiptr>(sizeof(ImDrawVert)),
                  VerticesToUpload(*bd, list), GL_STREAM_DRAW);
    gl.BufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(list->IdxBuffer.Size) * static_cast<GLsizeiptr>(sizeof(ImDrawIdx)),
                  list->IdxBuffer.Data, GL_STREAM_DRAW);
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      // Reset requests are a marker value and are handled here; other callbacks are called and may
      // change GL state, which stays changed for the following commands until a reset.
      if (cmd.UserCallback) {
        if (cmd.UserCallback == ImDrawCallback_ResetRenderState)
          SetupRenderState(*bd, drawData, fbWidth, fbHeight, vao);
        else
          cmd.UserCallback(list, &cmd);
        continue;
      }
      const ImVec2 clipMin((cmd.ClipRect.x - clipOffset.x) * clipScale.x, (cmd.ClipRect.y - clipOffset.y) * clipScale.y);
      const ImVec2 clipMax((cmd.ClipRect.z - clipOffset.x) * clipScale.x, (cmd.ClipRect.w - clipOffset.y) * clipScale.y);
      // Empty or inverted rectangles draw nothing, and a negative size would be a GL error in
      // glScissor.
      if (clipMax.x <= clipMin.x || clipMax.y <= clipMin.y) continue;
      // ImGui measures from the top and GL from the bottom. In a 600-pixel-high framebuffer, a
      // clip from y = 100 to 150 becomes a scissor box starting at 450 with height 50.
      glScissor(static_cast<int>(clipMin.x), static_cast<int>(static_cast<float>(fbHeight) - clipMax.y),
                static_cast<int>(clipMax.x - clipMin.x), static_cast<int>(clipMax.y - clipMin.y));
      const ImTextureID texture = cmd.GetTexID();
      if (bd->subpixelProgram) {
        if (IsFontTexture(texture)) {
          gl.UseProgram(bd->subpixelProgram);
          // Takes the blend factor from the shader's second output, one per colour channel, so
          // red, green and blue can be covered by different amounts. The alpha factors match the
          // plain mode. Both branches set program and blending every time, since the previous
          // command may have used the other.
          gl.BlendFuncSeparate(GL_SRC1_COLOR, GL_ONE_MINUS_SRC1_COLOR, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        } else {
          gl.UseProgram(bd->program);
          gl.BlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        }
      }
      glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(static_cast<intptr_t>(texture)));
      // GL expects a byte offset into the bound index buffer: index 300 with 16-bit indices is
      // byte 600.
      const void* indexOffset = reinterpret_cast<const void*>(static_cast<uintptr_t>(cmd.IdxOffset * sizeof(ImDrawIdx)));
      const GLenum indexType = sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
      // Without the base-vertex call Init does not announce vertex offsets, so ImGui leaves
      // VtxOffset at zero and the plain call reaches the same vertices.
      if (extra.DrawElementsBaseVertex)
        extra.DrawElementsBaseVertex(GL_TRIANGLES, static_cast<GLsizei>(cmd.ElemCount), indexType, indexOffset,
                                     static_cast<GLint>(cmd.VtxOffset));
      else
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(cmd.ElemCount), indexType, indexOffset);
    }
  }
  gl.DeleteVertexArrays(1, &vao);

  gl.UseProgram(static_cast<GLuint>(lastProgram));
  // Texture and sampler are restored while unit 0 is still active; only then is the caller's unit
  // selected again.
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(lastTexture));
  if (bd->glVersion >= 330 && extra.BindSampler) extra.BindSampler(0, static_cast<GLuint>(lastSampler));
  gl.ActiveTexture(static_cast<GLenum>(lastActiveTexture));
  gl.BindVertexArray(static_cast<GLuint>(lastVao));
  gl.BindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(lastArrayBuffer));
  // Colour and alpha may have had different equations, so they are restored separately even though
  // the renderer sets them together.
  extra.BlendEquationSeparate(static_cast<GLenum>(lastEqRgb), static_cast<GLenum>(lastEqAlpha));
  gl.BlendFuncSeparate(static_cast<GLenum>(lastSrcRgb), static_cast<GLenum>(lastDstRgb), static_cast<GLenum>(lastSrcAlpha),
                       static_cast<GLenum>(lastDstAlpha));
  auto restore = [](GLenum cap, GLboolean on) { on ? glEnable(cap) : glDisable(cap); };
  restore(GL_BLEND, lastBlend);
  restore(GL_CULL_FACE, lastCull);
  restore(GL_DEPTH_TEST, lastDepth);
  restore(GL_STENCIL_TEST, lastStencil);
  restore(GL_SCISSOR_TEST, lastScissorTest);
  if (bd->glVersion >= 310) restore(GL_PRIMITIVE_RESTART, lastRestart);
  glPolygonMode(GL_FRONT_AND_BACK, static_cast<GLenum>(lastPolygonMode[0]));
  glViewport(lastViewport[0], lastViewport[1], lastViewport[2], lastViewport[3]);
  glScissor(lastScissor[0], lastScissor[1], lastScissor[2], lastScissor[3]);
}

}  // namespace drelk
