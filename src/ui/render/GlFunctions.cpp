/*
 * Keeps one process-wide table of OpenGL pointers, filled through GLFW and read through Gl(), and
 * compiles shaders with it. LoadGlFunctions has to run with a context current before
 * CompileGlShader, which calls through the table without testing its members.
 */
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
// An entry already found is kept, so repeated calls look up just the null ones.
#define DRELK_GL_LOAD(type, member, name)                                              \
  if (!gl.member) gl.member = reinterpret_cast<type>(glfwGetProcAddress(#name)); \
  complete = complete && gl.member != nullptr;
  DRELK_GL_FUNCTIONS(DRELK_GL_LOAD)
#undef DRELK_GL_LOAD
  return complete;
}

const GlFunctions& Gl() { return Table(); }

GLuint CompileGlShader(GLenum type, const char* header, const char* source, std::string* log) {
  const GlFunctions& gl = Gl();
  GLuint shader = gl.CreateShader(type);
  const GLchar* parts[2] = {header, source};
  // Null lengths make GL read both strings up to their terminating zero.
  gl.ShaderSource(shader, 2, parts, nullptr);
  gl.CompileShader(shader);
  GLint ok = GL_FALSE;
  gl.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok == GL_TRUE) return shader;
  if (log) {
    char text[1024] = {};
    gl.GetShaderInfoLog(shader, sizeof text, nullptr, text);
    *log = text;
  }
  gl.DeleteShader(shader);
  return 0;
}

}  // namespace drelk
