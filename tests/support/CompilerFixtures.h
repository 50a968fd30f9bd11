#pragma once
// Sources the tests hand to the compiler before they assert what the analysis makes of them:
// a small C project in the common declaration forms, every source accepted by gcc -Wall.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/TestSupport.h"

namespace drelk::test {

// A small C project in the common declaration forms, each file accepted by the compiler.
inline const std::map<std::string, std::string> kCompiledCProject = {
    {"api.h",
     "#ifndef API_H\n#define API_H\n#include <stdio.h>\n#include <stdlib.h>\ntypedef struct State State;\n"
     "int (api_gettop) (State *L);\n#define HEADER int marked; int tt\n"
     "#if defined(CHECKS)\n#define my_assert(c) ((void)((c) || (abort(), 0)))\n#else\n#define my_assert(c) ((void)(c))\n#endif\n"
     "#endif\n"},
    {"state.h",
     "#ifndef STATE_H\n#define STATE_H\n#include \"api.h\"\nstruct State { int top; };\n"
     "typedef union { int *p; long offset; } StkRel;\ntypedef struct Obj { HEADER; } Obj;\n"
     "typedef struct UpVal { union { int *p; long offset; } v; } UpVal;\n#endif\n"},
    {"lex.h", "#ifndef LEX_H\n#define LEX_H\n#include \"api.h\"\ntypedef struct Lex2 { struct State *L; } Lex2;\n"
              "int lexer (Lex2 *x);\n#endif\n"},
    {"lex.c", "#include \"lex.h\"\nint lexer (Lex2 *x) { struct State *s = x->L; return s != 0; }\n"},
    {"api.c", "#include \"state.h\"\nint api_gettop (State *L) { return L->top; }\n"},
    {"main.c",
     "#include \"state.h\"\n"
     "struct Match {\n  struct { const char *init; long len; } capture[4];\n  int level;\n};\n"
     "static char *(*getter)(const char *name);\n"
     "static void setsig (void (*handler)(int)) { handler(1); }\n"
     "static int pick (int k) {\n  switch (k) {\n    case 1: goto dflt;\n    default: dflt: return 2;\n  }\n}\n"
     "int main (void) {\n"
     "  StkRel r; Obj o; UpVal u; struct Match m; State s;\n"
     "  FILE *f = stdout;\n"
     "  r.offset = 1; o.marked = 0; u.v.offset = 2; m.capture[0].len = 3; m.level = 0; s.top = 0;\n"
     "  getter = &getenv;\n"
     "  my_assert(r.offset == 1);\n"
     "  setsig(0);\n"
     "  fprintf(f, \"%d\\n\", pick(1) + api_gettop(&s) + (int)(o.marked + u.v.offset + m.capture[0].len));\n"
     "  return 0;\n"
     "}\n"},
};

// Writes the files and has the compiler check every source of them first.
inline void WriteCompiled(const std::filesystem::path& root, const std::map<std::string, std::string>& files,
                   const std::string& compiler = "gcc") {
  for (const auto& [name, text] : files) WriteFile(root / name, text);
  for (const auto& [name, text] : files) {
    if (name.ends_with(".h")) continue;
    const ProgramResult checked = RunProgram({"/usr/bin/" + compiler, "-Wall", "-Werror", "-fsyntax-only", name}, {}, root.string());
    ASSERT_EQ(checked.exitCode, 0) << name << ": " << checked.err;
  }
}

}  // namespace drelk::test
