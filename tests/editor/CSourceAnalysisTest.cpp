// Plain C through the basic analysis and the workspace index with the system's own headers:
// a struct tag used in a source and defined in its header is where go to definition lands,
// and valid C (C library calls, errno, members, jump labels) carries no unresolved mark.
#include <gtest/gtest.h>

#include <filesystem>

#include "LanguageFixtures.h"
#include "code/PathForms.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

void AddCLanguage(LanguageRegistry& registry, const std::string& key) {
  test::AddCppLanguage(registry, key);
  LanguageRules& rules = registry.rules[key];
  rules.keywords = {"int", "void", "return", "struct", "if", "else", "const", "char", "goto", "unsigned",
                    "long", "sizeof", "extern", "static", "typedef", "union", "enum"};
  rules.builtin_types = {"int", "char", "void", "long", "unsigned", "short", "signed", "double", "float"};
  registry.definitions[key].keywords = rules.keywords;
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

}  // namespace
}  // namespace drelk
