#pragma once
// OpenGL entry points beyond version 1.1, shared by the renderer, the canvas meshes and the
// captures. Version 1.1 functions (textures, pixel store, reads, clears) are exported by the
// GL library itself and are called directly; everything newer must be looked up in the
// current context, which GLFW does for us. Add an entry to the list when a new one is needed.
#include <GL/gl.h>
#include <GL/glext.h>

#include <string>

namespace drelk {

#define DRELK_GL_FUNCTIONS(X)                                                              \
  X(PFNGLACTIVETEXTUREPROC, ActiveTexture, glActiveTexture)                                \
  X(PFNGLATTACHSHADERPROC, AttachShader, glAttachShader)                                   \
  X(PFNGLBINDBUFFERPROC, BindBuffer, glBindBuffer)                                         \
  X(PFNGLBINDVERTEXARRAYPROC, BindVertexArray, glBindVertexArray)                          \
  X(PFNGLBLENDEQUATIONPROC, BlendEquation, glBlendEquation)                                \
  X(PFNGLBLENDFUNCSEPARATEPROC, BlendFuncSeparate, glBlendFuncSeparate)                    \
  X(PFNGLBUFFERDATAPROC, BufferData, glBufferData)                                         \
  X(PFNGLCOMPILESHADERPROC, CompileShader, glCompileShader)                                \
  X(PFNGLCREATEPROGRAMPROC, CreateProgram, glCreateProgram)                                \
  X(PFNGLCREATESHADERPROC, CreateShader, glCreateShader)                                   \
  X(PFNGLDELETEBUFFERSPROC, DeleteBuffers, glDeleteBuffers)                                \
  X(PFNGLDELETEPROGRAMPROC, DeleteProgram, glDeleteProgram)                                \
  X(PFNGLDELETESHADERPROC, DeleteShader, glDeleteShader)                                   \
  X(PFNGLDELETEVERTEXARRAYSPROC, DeleteVertexArrays, glDeleteVertexArrays)                 \
  X(PFNGLDETACHSHADERPROC, DetachShader, glDetachShader)                                   \
  X(PFNGLENABLEVERTEXATTRIBARRAYPROC, EnableVertexAttribArray, glEnableVertexAttribArray)  \
  X(PFNGLGENBUFFERSPROC, GenBuffers, glGenBuffers)                                         \
  X(PFNGLGENVERTEXARRAYSPROC, GenVertexArrays, glGenVertexArrays)                          \
  X(PFNGLGETATTRIBLOCATIONPROC, GetAttribLocation, glGetAttribLocation)                    \
  X(PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC, GetFramebufferAttachmentParameteriv,     \
    glGetFramebufferAttachmentParameteriv)                                                 \
  X(PFNGLGETPROGRAMINFOLOGPROC, GetProgramInfoLog, glGetProgramInfoLog)                    \
  X(PFNGLGETPROGRAMIVPROC, GetProgramiv, glGetProgramiv)                                   \
  X(PFNGLGETSHADERINFOLOGPROC, GetShaderInfoLog, glGetShaderInfoLog)                       \
  X(PFNGLGETSHADERIVPROC, GetShaderiv, glGetShaderiv)                                      \
  X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation, glGetUniformLocation)                 \
  X(PFNGLLINKPROGRAMPROC, LinkProgram, glLinkProgram)                                      \
  X(PFNGLSHADERSOURCEPROC, ShaderSource, glShaderSource)                                   \
  X(PFNGLUNIFORM1IPROC, Uniform1i, glUniform1i)                                            \
  X(PFNGLUNIFORMMATRIX4FVPROC, UniformMatrix4fv, glUniformMatrix4fv)                       \
  X(PFNGLUSEPROGRAMPROC, UseProgram, glUseProgram)                                         \
  X(PFNGLVERTEXATTRIBPOINTERPROC, VertexAttribPointer, glVertexAttribPointer)

struct GlFunctions {
#define DRELK_GL_MEMBER(type, member, name) type member = nullptr;
  DRELK_GL_FUNCTIONS(DRELK_GL_MEMBER)
#undef DRELK_GL_MEMBER
};

// Looks up every entry point in the current context (GLFW must be initialised and a context
// current). True when all were found; a partial result keeps what was found, and a later
// call tries the missing ones again. Pointers found are valid for every context of the
// process on this platform.
bool LoadGlFunctions();

// The table filled by LoadGlFunctions; members are null until then.
const GlFunctions& Gl();

// Compiles `header` followed by `source`; 0 on failure, with the driver's log in `log` when
// given.
GLuint CompileGlShader(GLenum type, const char* header, const char* source, std::string* log = nullptr);

}  // namespace drelk
