#include "ui/render/GlFunctions.h"

#include <GLFW/glfw3.h>

namespace drelk {
namespace {

GlFunctions& Table() {
  static GlFunctions table;
  return table;
}

}  // namespace

bool LoadGlFunctions() {
  GlFunctions& gl = Table();
  bool complete = true;
#define DRELK_GL_LOAD(type, member, name)                                              \
  if (!gl.member) gl.member = reinterpret_cast<type>(glfwGetProcAddress(#name)); \
  complete = complete && gl.member != nullptr;
  DRELK_GL_FUNCTIONS(DRELK_GL_LOAD)
#undef DRELK_GL_LOAD
  return complete;
}

const GlFunctions& Gl() { return Table(); }

}  // namespace drelk
