#pragma once
// The renderer's record (one per ImGui context) and the entry points it loads itself,
// shared by the renderer's source files only.
#include "ui/render/GlFunctions.h"
#include "ui/render/LcdGlyphs.h"
#include "ui/render/SubpixelGamma.h"

namespace drelk::render_detail {

struct RendererData {
  int glVersion = 0;  // major * 100 + minor * 10
  char glslVersion[32] = {};
  GLuint program = 0;
  GLint locTexture = -1, locProjMtx = -1;
  GLuint attribPosition = 0, attribUV = 0, attribColor = 0;
  GLuint vbo = 0, ebo = 0;
  GLint maxTextureSize = 0;
  bool hasClipOrigin = false;

  GLuint subpixelProgram = 0;
  GLint subpixelLocProjMtx = -1;
  GLint subpixelLocTexture = -1;
  GLint subpixelLocGammaRatios = -1;
  GLint subpixelLocEnhancedContrast = -1;

  LcdTexelMask lcdMask;
  ImVector<ImDrawVert> markedVertices;  // grows to the largest list and stays
};

// Entry points beyond the shared table, looked up when needed and kept for the process.
struct ExtraGl {
  PFNGLGETSTRINGIPROC GetStringi = nullptr;
  PFNGLBLENDEQUATIONSEPARATEPROC BlendEquationSeparate = nullptr;
  PFNGLBINDSAMPLERPROC BindSampler = nullptr;
  PFNGLDRAWELEMENTSBASEVERTEXPROC DrawElementsBaseVertex = nullptr;
  PFNGLBINDATTRIBLOCATIONPROC BindAttribLocation = nullptr;
  PFNGLBINDFRAGDATALOCATIONINDEXEDPROC BindFragDataLocationIndexed = nullptr;
  PFNGLUNIFORM4FVPROC Uniform4fv = nullptr;
  PFNGLUNIFORM1FPROC Uniform1f = nullptr;
};
ExtraGl& Extra();

RendererData* Data();
SubpixelGamma& Gamma();
void DeleteSubpixelProgram(RendererData& data);

// The vertex stage of ImGui's draw data (position, UV, colour); both text programs use it.
extern const char* const kDrawVertexShader;

}  // namespace drelk::render_detail
