// The subpixel text program: LCD glyph texels carry one coverage per colour channel; the
// fragment stage corrects them for gamma and contrast and hands them to the blender as the
// second source colour, so each channel of the text mixes with its own coverage.
#include <GLFW/glfw3.h>

#include <cstring>

#include "ui/render/OpenGl3Renderer.h"
#include "ui/render/PresentedFrame.h"
#include "ui/render/RendererData.h"

namespace drelk {
namespace {

using render_detail::Data;
using render_detail::Extra;
using render_detail::RendererData;


// A texture coordinate u below 0 marks an LCD glyph texel at -1 - u. Everything else drawn
// with the atlas (emoji, icons, shapes on the white texels) gets exactly the stock colour
// and alpha, with its alpha as the coverage of all three channels.
const char* const kFragmentSource =
    "uniform sampler2D Texture;\n"
    "uniform vec4 GammaRatios;\n"
    "uniform float EnhancedContrast;\n"
    "in vec2 Frag_UV;\n"
    "in vec4 Frag_Color;\n"
    "out vec4 Out_Color;\n"
    "out vec4 Out_Coverage;\n"
    "void main() {\n"
    "  bool lcd = Frag_UV.x < 0.0;\n"
    "  vec2 uv = lcd ? vec2(-Frag_UV.x - 1.0, Frag_UV.y) : Frag_UV;\n"
    "  vec4 texel = texture(Texture, uv);\n"
    "  float alpha = Frag_Color.a * texel.a;\n"
    "  if (lcd) {\n"
    "    vec3 f = Frag_Color.rgb;\n"
    "    vec3 c = texel.rgb * texel.a;\n"
    "    float lightness = 0.30 * f.r + 0.59 * f.g + 0.11 * f.b;\n"
    "    float k = EnhancedContrast * clamp(4.0 * (0.75 - lightness), 0.0, 1.0);\n"
    "    c = c * (k + 1.0) / (c * k + 1.0);\n"
    "    c = c + c * (1.0 - c) * ((GammaRatios.x * f + GammaRatios.y) * c + (GammaRatios.z * f + GammaRatios.w));\n"
    "    vec3 coverage = clamp(c, 0.0, 1.0) * Frag_Color.a;\n"
    "    if (Frag_Color.a < 1.0)\n"
    "      coverage = vec3(0.2126 * coverage.r + 0.7152 * coverage.g + 0.0722 * coverage.b);\n"
    "    Out_Color = vec4(f, alpha);\n"
    "    Out_Coverage = vec4(coverage, alpha);\n"
    "  } else {\n"
    "    Out_Color = Frag_Color * texel;\n"
    "    Out_Coverage = vec4(alpha);\n"
    "  }\n"
    "}\n";

bool HasExtension(const char* wanted) {
  GLint count = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  for (GLint i = 0; i < count; ++i) {
    const char* name = reinterpret_cast<const char*>(Extra().GetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
    if (name && std::strcmp(name, wanted) == 0) return true;
  }
  return false;
}

bool BuildSubpixelProgram(RendererData& bd) {
  if (bd.glVersion < 300) return false;
  // Dual-source blending is core from 3.3 on; before that only the extension offers it.
  if (bd.glVersion < 330 && !HasExtension("GL_ARB_blend_func_extended")) return false;
  render_detail::ExtraGl& extra = Extra();
  extra.BindAttribLocation = reinterpret_cast<PFNGLBINDATTRIBLOCATIONPROC>(glfwGetProcAddress("glBindAttribLocation"));
  extra.BindFragDataLocationIndexed =
      reinterpret_cast<PFNGLBINDFRAGDATALOCATIONINDEXEDPROC>(glfwGetProcAddress("glBindFragDataLocationIndexed"));
  extra.Uniform4fv = reinterpret_cast<PFNGLUNIFORM4FVPROC>(glfwGetProcAddress("glUniform4fv"));
  extra.Uniform1f = reinterpret_cast<PFNGLUNIFORM1FPROC>(glfwGetProcAddress("glUniform1f"));
  GLint dualSourceBuffers = 0;
  glGetIntegerv(GL_MAX_DUAL_SOURCE_DRAW_BUFFERS, &dualSourceBuffers);
  if (!extra.BindAttribLocation || !extra.BindFragDataLocationIndexed || !extra.Uniform4fv || !extra.Uniform1f ||
      dualSourceBuffers <= 0)
    return false;
  if (!bd.program && !ImGui_ImplOpenGL3_CreateDeviceObjects()) return false;

  const GlFunctions& gl = Gl();
  const char* header = bd.glVersion >= 320 ? "#version 150\n" : "#version 130\n";
  GLuint vs = CompileGlShader(GL_VERTEX_SHADER, header, render_detail::kDrawVertexShader);
  GLuint fs = CompileGlShader(GL_FRAGMENT_SHADER, header, kFragmentSource);
  if (!vs || !fs) {
    if (vs) gl.DeleteShader(vs);
    if (fs) gl.DeleteShader(fs);
    return false;
  }
  GLuint program = gl.CreateProgram();
  gl.AttachShader(program, vs);
  gl.AttachShader(program, fs);
  // The stock program's attribute locations, so one vertex layout serves both programs.
  extra.BindAttribLocation(program, bd.attribPosition, "Position");
  extra.BindAttribLocation(program, bd.attribUV, "UV");
  extra.BindAttribLocation(program, bd.attribColor, "Color");
  extra.BindFragDataLocationIndexed(program, 0, 0, "Out_Color");
  extra.BindFragDataLocationIndexed(program, 0, 1, "Out_Coverage");
  gl.LinkProgram(program);
  gl.DetachShader(program, vs);
  gl.DetachShader(program, fs);
  gl.DeleteShader(vs);
  gl.DeleteShader(fs);
  GLint linked = GL_FALSE;
  gl.GetProgramiv(program, GL_LINK_STATUS, &linked);
  if (linked != GL_TRUE) {
    gl.DeleteProgram(program);
    return false;
  }
  bd.subpixelProgram = program;
  bd.subpixelLocProjMtx = gl.GetUniformLocation(program, "ProjMtx");
  bd.subpixelLocTexture = gl.GetUniformLocation(program, "Texture");
  bd.subpixelLocGammaRatios = gl.GetUniformLocation(program, "GammaRatios");
  bd.subpixelLocEnhancedContrast = gl.GetUniformLocation(program, "EnhancedContrast");
  return true;
}

}  // namespace

namespace render_detail {

void DeleteSubpixelProgram(RendererData& bd) {
  if (bd.subpixelProgram) Gl().DeleteProgram(bd.subpixelProgram);
  bd.subpixelProgram = 0;
}

}  // namespace render_detail

bool ImGui_ImplOpenGL3_SetSubpixelText(bool enable) {
  RendererData* bd = Data();
  if (!bd) return false;
  NoteDrawResourcesChanged();
  if (!enable) {
    render_detail::DeleteSubpixelProgram(*bd);
    return false;
  }
  return bd->subpixelProgram != 0 || BuildSubpixelProgram(*bd);
}

void ImGui_ImplOpenGL3_SetSubpixelGamma(const SubpixelGamma& gamma) {
  render_detail::Gamma() = gamma;
  NoteDrawResourcesChanged();
}

bool ImGui_ImplOpenGL3_SubpixelTextActive() {
  RendererData* bd = Data();
  return bd && bd->subpixelProgram != 0;
}

}  // namespace drelk
