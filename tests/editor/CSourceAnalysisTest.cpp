// Plain C through the basic analysis and the workspace index with the system's own headers:
// a struct tag used in a source and defined in its header is where go to definition lands,
// and valid C (C library calls, errno, members, jump labels) carries no unresolved mark.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "LanguageFixtures.h"
#include "support/CompilerFixtures.h"
#include "code/PathForms.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

void AddCLanguage(LanguageRegistry& registry, const std::string& key) {
  test::AddCppLanguage(registry, key);
  LanguageRules& rules = registry.rules[key];
  rules.keywords = {"int", "void", "return", "struct", "if", "else", "const", "char", "goto", "unsigned",
                    "long", "sizeof", "extern", "static", "typedef", "union", "enum", "switch", "case", "default"};
  // As the example languages plug-in lists them, FILE among the types.
  rules.builtin_types = {"int", "char", "void", "long", "unsigned", "short", "signed", "double", "float", "FILE"};
  registry.definitions[key].keywords = rules.keywords;
  registry.definitions[key].name = "C";
  ++registry.revision;
}

class CSourceAnalysisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AddCLanguage(registry, ".c");
    AddCLanguage(registry, ".h");
    service.languages = &registry;
  }
  std::string Open(const std::string& name) { return service.OpenDocument((root / name).string(), false); }
  DocumentRecord& Record(const std::string& id) { return *service.documents.FindById(id); }
  bool Ready(const std::string& id) {
    return test::TickUntil(
        service,
        [&] { return service.workspaceIndex->Status().ready && service.DocumentAnalysisStatus(id).ready; },
        120);
  }
  // The texts of the document's diagnostics.
  std::vector<std::string> Marked(const std::string& id) {
    std::vector<std::string> words;
    const std::string text = service.DocumentText(id);
    for (const Diagnostic& d : Record(id).language.analysis.diagnostics)
      words.push_back(text.substr(d.begin, d.end - d.begin));
    return words;
  }

  test::TempDir root;
  LanguageRegistry registry;
  EditorService service;
};

TEST_F(CSourceAnalysisTest, GoToDefinitionOfATagLandsOnItsBodyInTheHeader) {
  test::WriteFile(root / "proc.h", "#pragma once\nstruct tmuxproc;\nstruct peer {\n  struct tmuxproc *parent;\n};\n"
                                   "struct tmuxproc {\n  int pid;\n};\n");
  test::WriteFile(root / "main.c", "#include \"proc.h\"\nstatic struct tmuxproc *tp;\nint f(void) { return tp->pid; }\n"
                                   "struct local { int x; };\nint g(struct local *l) { return l->x; }\n");
  service.SetWorkspaceFolders({root.str()});
  const std::string main = Open("main.c");
  ASSERT_TRUE(Ready(main));

  // The tag in `struct tmuxproc *tp;`: the header's body, not the word in place.
  Record(main).editor->SetCursor({1, 18});
  ASSERT_TRUE(service.GoToDefinition()) << service.lastError;
  DocumentRecord* header = service.documents.FindByPath((root / "proc.h").string());
  ASSERT_NE(header, nullptr) << service.navigationStatus;
  EXPECT_EQ(service.documents.ActiveId(), header->id);
  EXPECT_EQ(header->editor->CursorPos().line, 5);
  EXPECT_EQ(header->editor->CursorPos().column, 7);

  // In the header, the forward declaration and the use in `peer` lead to the same body.
  for (const TextPos at : {TextPos{1, 8}, TextPos{3, 12}}) {
    header->editor->SetCursor(at);
    ASSERT_TRUE(Ready(header->id));
    ASSERT_TRUE(service.GoToDefinition()) << service.lastError << " at line " << at.line;
    EXPECT_EQ(header->editor->CursorPos().line, 5) << at.line;
  }

  // A tag defined in the same file; on the body's own name there is nowhere to go.
  service.ActivateDocument(main);
  Record(main).editor->SetCursor({4, 15});
  ASSERT_TRUE(service.GoToDefinition()) << service.lastError;
  EXPECT_EQ(Record(main).editor->CursorPos().line, 3);
  EXPECT_EQ(Record(main).editor->CursorPos().column, 7);
  EXPECT_FALSE(service.GoToDefinition());
  EXPECT_EQ(service.lastError, "The caret is on the only declaration found. No other declaration is indexed.");
  EXPECT_EQ(Record(main).editor->CursorPos().line, 3);
}

TEST_F(CSourceAnalysisTest, ValidCWithTheCLibraryCarriesNoUnresolvedMark) {
  test::WriteFile(root / "buffer.h",
                  "#pragma once\nstruct buffer {\n\tchar *data;\n\tunsigned long __attribute__((aligned(8))) size;\n};\n");
  test::WriteFile(root / "main.c",
                  "#include <errno.h>\n#include <stdlib.h>\n#include <string.h>\n#include \"buffer.h\"\n"
                  "#include <stdio.h>\n#include <unistd.h>\n#include <ctype.h>\n#include <sys/stat.h>\n#include <time.h>\n"
                  "static long report(const char *path) {\n"
                  "\tstruct stat sb;\n"
                  "\tif (stat(path, &sb) != 0 || strchr(path, 'x') == NULL) return -1;\n"
                  "\tfprintf(stderr, \"%d %c %ld\\n\", (int)getpid(), toupper(path[0]), (long)time(NULL));\n"
                  "\treturn (long)sb.st_size;\n"
                  "}\n"
                  "int copy(struct buffer *to, const struct buffer from) {\n"
                  "\tto->data = malloc(from.size);\n"
                  "\tif (to->data == 0) goto fail;\n"
                  "\tmemcpy(to->data, from.data, strlen(from.data));\n"
                  "\tto->size = from.size;\n"
                  "\treturn 0;\n"
                  "fail:\n"
                  "\tfree(to->data);\n"
                  "\treturn errno ? errno : EXIT_FAILURE;\n"
                  "}\n");
  service.SetWorkspaceFolders({root.str()});
  const std::string main = Open("main.c");
  ASSERT_TRUE(Ready(main));
  EXPECT_EQ(Marked(main), std::vector<std::string>{});

  // memcpy is indexed from the system's header, the aligned field from the workspace's.
  const auto snapshot = service.workspaceIndex->Snapshot();
  auto declared = [&](const std::string& key, const std::string& name, int32_t kind) {
    const auto file = snapshot->files.find(key);
    if (file == snapshot->files.end()) return false;
    for (const Symbol& s : file->second->symbols)
      if (s.name == name && s.kind == kind) return true;
    return false;
  };
  EXPECT_TRUE(declared(RelativePathKey(snapshot->root, "/usr/include/string.h"), "memcpy", kTokenFunction));
  EXPECT_TRUE(declared(RelativePathKey(snapshot->root, "/usr/include/stdlib.h"), "free", kTokenFunction));
  EXPECT_TRUE(declared(RelativePathKey(snapshot->root, "/usr/include/stdlib.h"), "EXIT_FAILURE", kTokenMacro));
  EXPECT_TRUE(declared("buffer.h", "size", kTokenField));

  // A misspelt call, an unknown member and a jump to no label are still marked.
  test::WriteFile(root / "bad.c", "#include <string.h>\nint h(char *s) {\n\tgoto nowhere;\n\treturn strlenn(s) + s->nomember;\n}\n");
  const std::string bad = Open("bad.c");
  ASSERT_TRUE(Ready(bad));
  EXPECT_EQ(Marked(bad), (std::vector<std::string>{"nowhere", "strlenn", "nomember"}));
}

TEST_F(CSourceAnalysisTest, CodeTheCompilerAcceptsCarriesNoMarkAndEveryDeclarationFormLeadsToItsDefinition) {
  test::WriteCompiled(root.path(), test::kCompiledCProject);
  service.SetWorkspaceFolders({root.str()});
  for (const auto& [name, text] : test::kCompiledCProject) {
    const std::string id = Open(name);
    ASSERT_TRUE(Ready(id)) << name;
    EXPECT_EQ(Marked(id), std::vector<std::string>{}) << name;
  }
  const std::string main = Open("main.c");
  ASSERT_TRUE(Ready(main));
  const std::string text = service.DocumentText(main);
  // Goes to the definition of the word at its `nth` place in main.c; answers where it landed.
  auto go = [&](const std::string& word, int nth = 0) -> std::string {
    service.ActivateDocument(main);
    std::size_t at = text.find(word);
    for (int k = 0; k < nth; ++k) at = text.find(word, at + 1);
    const TextPos pos = PositionOfOffset(text, at + 1, Record(main).editor->tab_size);
    Record(main).editor->SetCursor(pos);
    if (!service.GoToDefinition()) return "failed: " + service.lastError;
    const DocumentRecord* landed = service.documents.FindById(service.documents.ActiveId());
    return std::filesystem::path(landed->path).filename().string() + ":" +
           std::to_string(landed->editor->CursorPos().line) + ":" + std::to_string(landed->editor->CursorPos().column);
  };
  EXPECT_EQ(go("api_gettop"), "api.c:1:4");  // the prototype in parentheses leads on to the body
  EXPECT_EQ(go("my_assert"), "api.h:8:8");   // defined under both branches: the first
  EXPECT_EQ(go("getter", 1), "main.c:5:15");
  EXPECT_EQ(go("StkRel", 0), "state.h:4:39");
  EXPECT_EQ(go("FILE").substr(0, 7), "FILE.h:") << "stdio's typedef";

  // A tag named in a struct body with no body in view names the one the other header defines.
  const std::string lex = Open("lex.h");
  ASSERT_TRUE(Ready(lex));
  Record(lex).editor->SetCursor({3, 31});
  ASSERT_TRUE(service.GoToDefinition()) << service.lastError;
  const DocumentRecord* state = service.documents.FindByPath((root / "state.h").string());
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(service.documents.ActiveId(), state->id);
  EXPECT_EQ(state->editor->CursorPos().line, 3);
  EXPECT_EQ(state->editor->CursorPos().column, 7);

  // A C document hears of C when nothing resolves.
  service.ActivateDocument(main);
  Record(main).editor->SetCursor({21, 3});
  EXPECT_FALSE(service.GoToDefinition());
  EXPECT_EQ(service.lastError, "No resolved declaration at the caret. Basic analysis cannot resolve every C symbol.");
}

// One form per source, each checked by the compiler: none of them carries a mark.
TEST_F(CSourceAnalysisTest, EachDeclarationFormTheCompilerAcceptsCarriesNoMark) {
  const std::map<std::string, std::string> forms = {
      {"fnptr.c", "#include <stdlib.h>\ntypedef int (*Handler)(const char *name);\n"
                  "struct ops { const char *(*name)(void); Handler on; };\n"
                  "static char *(*lookup)(const char *) = getenv;\n"
                  "static int run (int (*cb)(int), struct ops *o) { return cb(1) + o->on(\"x\") + (o->name() != 0); }\n"
                  "int use (void) { return lookup(\"HOME\") != 0 && run(abs, 0); }\n"},
      {"labels.c", "int f (int k) {\n  switch (k) {\n  case 0: goto dflt;\n  default: dflt: again: if (k) { k--; goto again; }\n  }\n"
                   "  return k;\n}\n"},
      {"unions.c", "static union { int i; float f; } shared;\ntypedef union { long l; double d; } Value;\n"
                   "struct node { int kind; union { struct { int a, b; } pair; Value v; } u; struct node *next; };\n"
                   "static const struct { int left, right; } priority[] = { {1, 2}, {3, 4} };\n"
                   "int g (struct node *n) { Value x = n->u.v; shared.i = priority[0].left;\n"
                   "  return n->u.pair.a + n->next->kind + (int)x.l + (int)shared.f; }\n"},
      {"paste.c", "#include <float.h>\n#define floatatt(n) (DBL_##n)\n#define vmcase(l) L_##l:\n#define FIELDS int marked; int tt\n"
                  "struct obj { FIELDS; };\n"
                  "int h (struct obj *o) { int d = floatatt(MANT_DIG);\n  switch (o->tt) { vmcase(MOVE) if (d < 0) goto L_MOVE; return d; }\n"
                  "  return o->marked; }\n"},
      {"conditional.c", "#if 0\nthis is prose the compiler never reads\n#endif\n"
                        "#if defined(NEVER_DEFINED)\nint k = undeclared_here;\n#endif\n"
                        "#ifdef NEVER_DEFINED_EITHER\n#include <no/such/header.h>\nint z = from_that_header;\n#endif\n"
                        "int one (void) { return 1; }\n"},
      {"oldstyle.c", "#define OF(args) args\n#define local static\n#define ZEXPORT\n"
                     "#define printflike(a, b) __attribute__ ((format (printf, a, b)))\n"
                     "typedef struct state { int lookahead; } state;\ntypedef state *statep;\n"
                     "typedef int (*compress_func) OF((state *s, int flush));\n"
                     "local int fill OF((statep s, unsigned char *buf, unsigned size));\n"
                     "void printflike(1, 2) log_line (const char *fmt, ...);\n"
                     "static const compress_func table[1] = { 0 };\n"
                     "local int fill (s, buf, size)\n    statep s;\n    unsigned char *buf;\n    unsigned size;\n"
                     "{\n    log_line(\"%u\", size);\n    return s->lookahead + buf[0] + (table[0] != 0);\n}\n"
                     "int ZEXPORT run (void) { state st = {0}; unsigned char b[1] = {0}; return fill(&st, b, 1); }\n"
                     "void log_line (const char *fmt, ...) { (void)fmt; }\n"},
      // A header that includes nothing takes FACTOR from the file that includes it.
      {"frag.h", "static int twice (int v) { return v * FACTOR; }\n"},
      {"user.c", "#define FACTOR 2\n#include \"frag.h\"\nint use2 (void) { return twice(1); }\n"},
      // A header that relies on its includer for sys/queue.h and pid_t.
      {"ctx.h", "#include <stdint.h>\nstruct q { LIST_HEAD(, item) items; uint32_t n; pid_t owner; };\n"},
      {"ctxuser.c", "#include <sys/queue.h>\n#include <sys/types.h>\nstruct item { int v; };\n#include \"ctx.h\"\n"
                    "int cu (struct q *x) { return (int)x->n + (x->items.lh_first != 0); }\n"},
      {"arrays.c", "typedef int Row[4];\ntypedef struct { Row cells; int n; } Grid, *GridP;\n"
                   "int sum (GridP g) { Row r; r[0] = g->cells[0]; return r[0] + g->n; }\n"},
  };
  test::WriteCompiled(root.path(), forms);
  // What the compiler rejects is still marked past a header of the workspace that is complete.
  test::WriteFile(root / "wrong.c", "#include \"user.h\"\nint w (void) { return used(1) + nosuchname; }\n");
  test::WriteFile(root / "user.h", "#include <stdlib.h>\nint used (int k);\n");
  service.SetWorkspaceFolders({root.str()});
  for (const auto& [name, text] : forms) {
    const std::string id = Open(name);
    ASSERT_TRUE(Ready(id)) << name;
    EXPECT_EQ(Marked(id), std::vector<std::string>{}) << name;
  }
  const std::string wrong = Open("wrong.c");
  ASSERT_TRUE(Ready(wrong));
  EXPECT_EQ(Marked(wrong), std::vector<std::string>{"nosuchname"});
}

// In C++ the C library's functions and macros are in std as well, whichever header spelling
// brought them; the toolchain rule gives the C library's copy of those headers.
TEST_F(CSourceAnalysisTest, TheCLibraryInStdCarriesNoMarkInCpp) {
  // The C++ language as the example languages plug-in registers it: the library's headers
  // need its words.
  test::AddCppLanguage(registry, ".cpp");
  LanguageRules& rules = registry.rules[".cpp"];
  for (const char* word :
       {"auto", "break", "case", "const", "continue", "default", "do", "else", "enum", "extern", "for", "goto", "if",
        "inline", "register", "restrict", "return", "sizeof", "static", "struct", "switch", "typedef", "union",
        "volatile", "while", "_Static_assert", "NULL", "true", "false", "alignas", "alignof", "catch", "class",
        "concept", "constexpr", "consteval", "constinit", "const_cast", "co_await", "co_return", "co_yield",
        "decltype", "delete", "dynamic_cast", "explicit", "export", "final", "friend", "mutable", "namespace", "new",
        "noexcept", "nullptr", "operator", "override", "private", "protected", "public", "reinterpret_cast",
        "requires", "static_assert", "static_cast", "template", "this", "throw", "try", "typeid", "typename",
        "using", "virtual"})
    rules.keywords.insert(word);
  for (const char* word : {"void", "char", "short", "int", "long", "float", "double", "signed", "unsigned", "bool",
                           "_Bool", "size_t", "ssize_t", "ptrdiff_t", "intptr_t", "uintptr_t", "off_t", "wchar_t",
                           "va_list", "int8_t", "int16_t", "int32_t", "int64_t", "uint8_t", "uint16_t", "uint32_t",
                           "uint64_t", "FILE", "char8_t", "char16_t", "char32_t"})
    rules.builtin_types.insert(word);
  rules.type_declarations = {"struct", "union", "enum", "typedef", "class"};
  rules.qualified_names = {{"std", kTokenNamespace}};
  registry.definitions[".cpp"].keywords = rules.keywords;
  registry.rules[".h"] = rules;
  ++registry.revision;
  ++registry.revision;
  const std::map<std::string, std::string> files = {
      {"a.cpp", "#include <cstdlib>\n#include <cmath>\nint main() { double d = std::sqrt(2.0) + std::abs(-3);\n"
                "  return std::isnan(d) ? 1 : 0; }\n"},
      {"b.cpp", "#include <stdlib.h>\n#include <math.h>\nint main() { return std::abs(-1) + (std::isnan(std::sqrt(1.0)) ? 1 : 0); }\n"},
  };
  test::WriteCompiled(root.path(), files, "g++");
  service.SetWorkspaceFolders({root.str()});
  for (const auto& [name, text] : files) {
    const std::string id = Open(name);
    ASSERT_TRUE(Ready(id)) << name;
    EXPECT_EQ(Marked(id), std::vector<std::string>{}) << name;
  }
}

}  // namespace
}  // namespace drelk
