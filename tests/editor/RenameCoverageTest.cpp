// A basic rename never leaves the old name behind without saying so: the places the text holds
// the name (outside comments and strings) that the reference list misses are reported by the
// preview, an apply is refused with nothing written unless the caller allows it, and open
// documents changed in their buffers are named as unsaved. The C fixtures compile with gcc, and
// whatever the analysis finds, the rename either covers every place or refuses.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "LanguageFixtures.h"
#include "editor/RenameCoverage.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;

LanguageRules CRules() {
  LanguageRules rules;
  rules.lexer = kLexerCLike;
  rules.keywords = {"auto",   "break",  "case",   "const",  "continue", "default", "do",     "else",
                    "enum",   "extern", "for",    "goto",   "if",       "inline",  "return", "sizeof",
                    "static", "struct", "switch", "typedef", "union",   "while"};
  rules.builtin_types = {"void", "char", "short", "int", "long", "unsigned", "signed", "double", "float"};
  rules.type_declarations = {"struct", "union", "enum", "typedef"};
  rules.line_comment = "//";
  rules.block_comment_start = "/*";
  rules.block_comment_stop = "*/";
  return rules;
}

// The text with its marks taken out, and the places they mark: "@" before a place, "$" before
// one on a preprocessor line, "%" before a parameter of a function-like macro.
std::pair<std::string, std::vector<NamePlace>> Marked(const std::string& marked) {
  std::pair<std::string, std::vector<NamePlace>> out;
  for (char c : marked) {
    if (c == '@' || c == '$' || c == '%') out.second.push_back({out.first.size(), c != '@', c == '%'});
    else out.first += c;
  }
  return out;
}

TEST(WholeNamePlaces, FindTheNameAsAWholeIdentifierOutsideCommentsAndStrings) {
  LanguageRules lua;
  lua.lexer = kLexerLua;
  lua.line_comment = "--";
  lua.block_comment_start = "--[[";
  lua.block_comment_stop = "]]";
  const LanguageRules c = CRules();
  const struct {
    const char* name;
    std::string marked;
    const LanguageRules& rules;
  } cases[] = {
      {"a prototype and a call", "int @top(void);\nint x = @top();", c},
      {"longer names around it", "top_2 my_top top2 _top @top", c},
      {"comments and strings", "/* top */ // top\n\"top\" 'top' R\"x(top)x\" L\"top\" u8\"top\" @top", c},
      {"a comment left open", "@top /* top", c},
      {"an include in quotes", "#include \"top.h\"\n@top", c},
      {"headers in angle brackets", "#include <top.h>\n# include_next <sys/top.h>\n#import <top>\n@top", c},
      {"an include through a macro", "#include $top\n#include <top.h\n@top", c},
      {"a comparison on a directive", "#if A < $top\n#endif\n@top <@top> 1", c},
      {"a directive and its continuation", "#define X \\\n  $top\n@top", c},
      {"a continuation after CR LF", "#define X \\\r\n  $top\r\n@top", c},
      {"a directive after indentation", "  # define Y $top\nint @top;", c},
      {"a hash inside a line", "int a = b # @top\n", c},
      {"a multi-line comment inside a directive", "#define Z /*\n*/ $top\n@top", c},
      {"a string's line feed ends the directive", "#define S \"top\n@top", c},
      {"UTF-8 letters join the identifier", "\xc3\xa9top top\xc3\xa9 @top", c},
      {"a macro's parameter", "#define SQ(%top) ((%top) * (%top))\n@top", c},
      {"a parameter among others, continued", "#define F(a, %top) a + \\\n  %top\nint @top;", c},
      {"a macro that names it without taking it", "#define G(a) (a + $top)\n#define H ($top) $top\n", c},
      {"an object-like macro with a parenthesis", "#define K ($top)\n#undef $top\n", c},
      {"nothing", "int bottom;", c},
      {"Lua comments and strings, no directives", "-- top\n--[[ top ]] local @top = [[top]] .. 'top'\n#@top", lua},
  };
  for (const auto& row : cases) {
    const auto [text, places] = Marked(row.marked);
    EXPECT_EQ(WholeNamePlaces(text, "top", row.rules), places) << row.name;
  }
}

using test::FilesBelow;

// The number of places the text holds `name` outside comments and strings: what any rename
// of every use must change.
std::size_t PlacesIn(const std::map<std::string, std::string>& files, const std::string& name) {
  std::size_t count = 0;
  for (const auto& [path, text] : files) count += WholeNamePlaces(text, name, CRules()).size();
  return count;
}

class RenameCoverageTest : public ::testing::Test {
 public:
  void SetUp() override {
    for (const char* key : {".c", ".h"}) {
      test::AddCppLanguage(registry, key);
      registry.rules[key] = CRules();
    }
    service.languages = &registry;
  }
  // The workspace indexed and `file` open with its analysis ready.
  std::string Start(const std::string& file) {
    service.SetWorkspaceFolders({root.str()});
    const std::string id = service.OpenDocument((root / file).string(), false);
    EXPECT_TRUE(test::TickUntil(service, [&] {
      return service.workspaceIndex->Status().ready && !service.workspaceIndex->Status().scanning &&
             service.DocumentAnalysisStatus(id).ready;
    }));
    return id;
  }
  // The references of the name at the `occurrence`-th (from 0) place `needle` is written in the
  // open document; 0 when no list arrived.
  uint64_t SearchAt(const std::string& id, const std::string& needle, const std::string& name, int occurrence = 0) {
    const std::string text = service.DocumentText(id);
    std::size_t at = text.find(needle);
    for (int i = 0; i < occurrence && at != std::string::npos; ++i) at = text.find(needle, at + 1);
    if (at == std::string::npos) return 0;
    at += needle.find(name);
    const int line = static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n'));
    const std::size_t lineStart = text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
    service.documents.FindById(id)->editor->SetCursor({line, static_cast<int>(at - lineStart) + 1});
    const uint64_t list = service.FindReferences();
    const auto arrived = [&] { return service.references && service.references->requestId == list; };
    if (list == 0 || !test::TickUntil(service, arrived)) return 0;
    return list;
  }
  bool Compiles(const std::vector<std::string>& sources) {
    std::vector<std::string> argv = {"/usr/bin/gcc", "-Wall", "-Werror", "-fsyntax-only"};
    for (const std::string& source : sources) argv.push_back((root / source).string());
    const test::ProgramResult result = test::RunProgram(argv, {}, root.str());
    if (result.exitCode != 0) ADD_FAILURE() << result.err;
    return result.exitCode == 0;
  }
  void SaveDirty() {
    for (auto& record : service.documents) {
      if (record->dirty) {
        EXPECT_TRUE(service.SaveDocument(record->id)) << service.lastError;
      }
    }
  }
  bool NoBackup() const { return !fs::exists(root / ".drelk" / "rename-backup"); }

  test::TempDir root;
  LanguageRegistry registry;
  EditorService service;
};

// What the rename of `list` to `newName` does when the analysis may have missed places: the
// preview and the list together account for every place; places left make the apply refuse
// with every file as it was, and the override then writes what the list covers and nothing
// else. With no place left the apply goes through and the sources still compile.
void RenameWhateverTheAnalysisFound(RenameCoverageTest& t, uint64_t list, const std::string& oldName,
                                    const std::string& newName, const std::vector<std::string>& sources) {
  const auto before = FilesBelow(t.root.path());
  const std::size_t places = PlacesIn(before, oldName);
  ASSERT_GT(places, 0u);
  const EditorService::RenameResult preview = t.service.Rename(list, newName, false);
  ASSERT_TRUE(preview.ok) << preview.message;
  EXPECT_EQ(preview.occurrences + preview.unrenamed.size(), places) << preview.message;
  EXPECT_EQ(FilesBelow(t.root.path()), before);
  for (const ReferenceEntry& place : preview.unrenamed)
    EXPECT_EQ(before.at(place.file).substr(place.begin, place.end - place.begin), oldName) << place.file;
  if (preview.unrenamed.empty()) {
    const EditorService::RenameResult applied = t.service.Rename(list, newName, true);
    ASSERT_TRUE(applied.ok) << applied.message;
    t.SaveDirty();
    EXPECT_EQ(PlacesIn(FilesBelow(t.root.path()), oldName), 0u);
    EXPECT_TRUE(t.Compiles(sources));
    return;
  }
  const std::string count = std::to_string(preview.unrenamed.size());
  const std::string first =
      preview.unrenamed[0].file + ":" + std::to_string(preview.unrenamed[0].line + 1);
  EXPECT_EQ(preview.message.rfind(preview.unrenamed.size() == 1
                                      ? "1 more place holds the name and would not be renamed, at " + first + "."
                                      : count + " more places hold the name and would not be renamed, the first at " +
                                            first + ".",
                                  0),
            0u)
      << preview.message;

  const EditorService::RenameResult refused = t.service.Rename(list, newName, true);
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.message.find("would not be renamed"), std::string::npos) << refused.message;
  EXPECT_NE(refused.message.find("Nothing was changed."), std::string::npos) << refused.message;
  EXPECT_EQ(refused.unrenamed.size(), preview.unrenamed.size());
  EXPECT_EQ(refused.occurrences, 0u);
  EXPECT_TRUE(refused.files.empty());
  EXPECT_EQ(FilesBelow(t.root.path()), before);
  for (auto& record : t.service.documents)
    EXPECT_EQ(t.service.DocumentText(record->id), before.at(record->path)) << record->path;
  EXPECT_TRUE(t.NoBackup());
  EXPECT_TRUE(t.service.references);  // the list stays for the override

  const EditorService::RenameResult forced = t.service.Rename(list, newName, true, true);
  ASSERT_TRUE(forced.ok) << forced.message;
  EXPECT_EQ(forced.occurrences, preview.occurrences);
  EXPECT_NE(forced.message.find("not renamed"), std::string::npos) << forced.message;
  t.SaveDirty();
  // Exactly the places the preview reported still hold the old name.
  EXPECT_EQ(PlacesIn(FilesBelow(t.root.path()), oldName), preview.unrenamed.size());
  EXPECT_EQ(PlacesIn(FilesBelow(t.root.path()), newName), preview.occurrences);
}

// A function declared with its name in parentheses (the C way to keep a macro of the same name
// out) in a header, defined in one source and called in another; the name also stands in a
// comment and a string, which do not count.
TEST_F(RenameCoverageTest, AParenthesizedPrototypeIsRenamedWithEveryUseOrRefused) {
  test::WriteFile(root / "api.h",
                  "#ifndef API_H\n#define API_H\ntypedef struct State State;\n"
                  "/* api_gettop: the number of slots */\nint (api_gettop) (State *L);\n#endif\n");
  test::WriteFile(root / "api.c",
                  "#include \"api.h\"\nstruct State { int top; };\nint api_gettop (State *L) { return L->top; }\n");
  test::WriteFile(root / "main.c",
                  "#include <stdio.h>\n#include \"api.h\"\n"
                  "int count (State *s) {\n  puts(\"api_gettop\");\n  return api_gettop(s) + api_gettop(s);\n}\n");
  ASSERT_TRUE(Compiles({"api.c", "main.c"}));
  const std::string id = Start("api.c");
  const uint64_t list = SearchAt(id, "int api_gettop (", "api_gettop");
  ASSERT_NE(list, 0u) << service.lastError;
  EXPECT_EQ(PlacesIn(FilesBelow(root.path()), "api_gettop"), 4u);
  RenameWhateverTheAnalysisFound(*this, list, "api_gettop", "api_size", {"api.c", "main.c"});
}

// A struct tag and a typedef of the same name, the tag also named in prototypes of another
// header: renaming the tag either reaches every place of the name or is refused.
TEST_F(RenameCoverageTest, AStructTagWithATypedefOfTheSameNameIsRenamedWhollyOrRefused) {
  test::WriteFile(root / "state.h",
                  "#ifndef STATE_H\n#define STATE_H\ntypedef struct CallInfo CallInfo;\n"
                  "struct CallInfo {\n  int top;\n  struct CallInfo *previous;\n};\n#endif\n");
  test::WriteFile(root / "tm.h",
                  "#ifndef TM_H\n#define TM_H\nstruct CallInfo;\nint tm_depth (struct CallInfo *ci);\n#endif\n");
  test::WriteFile(root / "tm.c",
                  "#include \"state.h\"\n#include \"tm.h\"\n"
                  "int tm_depth (struct CallInfo *ci) {\n  CallInfo *up = ci->previous;\n"
                  "  return up ? 1 + tm_depth(up) : 0;\n}\n");
  ASSERT_TRUE(Compiles({"tm.c"}));
  const std::string id = Start("state.h");
  const uint64_t list = SearchAt(id, "struct CallInfo {", "CallInfo");
  ASSERT_NE(list, 0u) << service.lastError;
  RenameWhateverTheAnalysisFound(*this, list, "CallInfo", "CallFrame", {"tm.c"});
}

// A function named like a system header the file includes: the header name in angle brackets
// is no use of the function, so the apply goes through and leaves the include as it was.
TEST_F(RenameCoverageTest, AHeaderNameInAngleBracketsIsNoUseOfTheName) {
  const std::string main = "#include <limits.h>\nstatic int limits(void) { return INT_MAX; }\n"
                           "int main(void) { return limits() > 0 ? 0 : 1; }\n";
  test::WriteFile(root / "main.c", main);
  ASSERT_TRUE(Compiles({"main.c"}));
  const std::string id = Start("main.c");
  const uint64_t list = SearchAt(id, "int limits(", "limits");
  ASSERT_NE(list, 0u) << service.lastError;
  const EditorService::RenameResult preview = service.Rename(list, "bounds", false);
  ASSERT_TRUE(preview.ok) << preview.message;
  EXPECT_EQ(preview.occurrences, 2u);
  EXPECT_TRUE(preview.unrenamed.empty()) << preview.message;
  const EditorService::RenameResult applied = service.Rename(list, "bounds", true);
  ASSERT_TRUE(applied.ok) << applied.message;
  SaveDirty();
  EXPECT_EQ(test::ReadFile(root / "main.c"), "#include <limits.h>\nstatic int bounds(void) { return INT_MAX; }\n"
                                              "int main(void) { return bounds() > 0 ? 0 : 1; }\n");
  EXPECT_TRUE(Compiles({"main.c"}));
}

// A list that misses one use, as an analysis that cannot read a declaration form gives: the
// preview counts it and names where it is, the apply writes nothing, the override renames the
// rest, and the result names the open document that took the change unsaved.
TEST_F(RenameCoverageTest, AUseTheListMissesIsCountedAndStopsTheApply) {
  const std::string header = "#pragma once\nint scale(int value);\n";
  const std::string main = "#include \"util.h\"\nint main(void) {\n  int r = scale(2);\n  return scale(r);\n}\n";
  test::WriteFile(root / "util.h", header);
  test::WriteFile(root / "main.c", main);
  const std::string id = Start("main.c");
  const uint64_t list = SearchAt(id, "scale(2)", "scale");
  ASSERT_NE(list, 0u) << service.lastError;
  ASSERT_EQ(service.references->entries.size(), 3u);
  // The list loses the call on line 4.
  std::erase_if(service.references->entries, [](const ReferenceEntry& entry) { return entry.line == 3; });
  const std::string mainPath = (root / "main.c").string();

  EditorService::RenameResult result = service.Rename(list, "resize", false);
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.message, "1 more place holds the name and would not be renamed, at " + mainPath +
                                ":4. 1 open document would be changed in its buffer and left unsaved: " + mainPath +
                                ".");
  ASSERT_EQ(result.unrenamed.size(), 1u);
  EXPECT_EQ(result.unrenamed[0].file, mainPath);
  EXPECT_EQ(result.unrenamed[0].begin, main.find("scale(r)"));
  EXPECT_EQ(result.unrenamed[0].end, main.find("scale(r)") + 5);
  EXPECT_EQ(result.unrenamed[0].line, 3u);
  EXPECT_EQ(result.unrenamed[0].lineText, "  return scale(r);");
  EXPECT_EQ(result.unsaved, std::vector<std::string>{mainPath});

  result = service.Rename(list, "resize", true);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "1 more place holds the name and would not be renamed, at " + mainPath +
                                ":4. Nothing was changed.");
  EXPECT_TRUE(result.unsaved.empty());
  EXPECT_EQ(test::ReadFile(root / "util.h"), header);
  EXPECT_EQ(service.DocumentText(id), main);
  EXPECT_TRUE(NoBackup());

  result = service.Rename(list, "resize", true, true);
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.message, "1 more place holds the name and was not renamed, at " + mainPath +
                                ":4. 1 open document was changed in its buffer and left unsaved: " + mainPath + ".");
  EXPECT_EQ(result.unsaved, std::vector<std::string>{mainPath});
  EXPECT_EQ(test::ReadFile(root / "util.h"), "#pragma once\nint resize(int value);\n");
  EXPECT_EQ(service.DocumentText(id),
            "#include \"util.h\"\nint main(void) {\n  int r = resize(2);\n  return scale(r);\n}\n");
  EXPECT_EQ(test::ReadFile(root / "main.c"), main);  // in the buffer only, unsaved
  EXPECT_TRUE(service.documents.FindById(id)->dirty);
}

// A local's other places are its scope's: the same name in another function is another
// variable, and a macro of the file that names it counts, since renaming would break it.
TEST_F(RenameCoverageTest, ALocalCountsOnlyItsScopeAndTheFilesMacros) {
  const std::string source =
      "int first(int value) {\n  int total = value;\n  return total + value;\n}\n"
      "int second(int value) {\n  int total = value * 2;\n  return total;\n}\n";
  test::WriteFile(root / "one.c", source);
  const std::string id = Start("one.c");
  uint64_t list = SearchAt(id, "int total = value;", "total");
  ASSERT_NE(list, 0u) << service.lastError;
  EditorService::RenameResult result = service.Rename(list, "sum", false);
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.occurrences, 2u);
  EXPECT_TRUE(result.unrenamed.empty()) << result.message;
  list = SearchAt(id, "int second(int value)", "value");
  ASSERT_NE(list, 0u);
  result = service.Rename(list, "input", false);
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.occurrences, 2u);
  EXPECT_TRUE(result.unrenamed.empty()) << result.message;
  result = service.Rename(list, "input", true);
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(service.DocumentText(id),
            "int first(int value) {\n  int total = value;\n  return total + value;\n}\n"
            "int second(int input) {\n  int total = input * 2;\n  return total;\n}\n");
  ASSERT_TRUE(service.SaveDocument(id)) << service.lastError;

  service.ForceCloseDocument(id);
  // A macro's own parameter of the name is not the local.
  test::WriteFile(root / "one.c", "#define TWICE (total * 2)\n#define DOUBLE(total) ((total) * 2)\n" + source);
  const std::string again = Start("one.c");
  list = SearchAt(again, "int total = value;", "total");
  ASSERT_NE(list, 0u);
  result = service.Rename(list, "sum", false);
  ASSERT_TRUE(result.ok) << result.message;
  ASSERT_EQ(result.unrenamed.size(), 1u) << result.message;
  EXPECT_EQ(result.unrenamed[0].line, 0u);
}

// A macro's parameter is its directive's alone: its places there are all it has, continued
// lines included, and the same name in the function below is another variable.
TEST_F(RenameCoverageTest, AMacroParameterCountsTheDirectiveItStandsIn) {
  test::WriteFile(root / "sq.c", "#define SQ(x) ((x) * \\\n  (x))\nint f(int x) { return SQ(x); }\n");
  const std::string id = Start("sq.c");
  const uint64_t list = SearchAt(id, "SQ(x)", "x");
  ASSERT_NE(list, 0u) << service.lastError;
  ASSERT_EQ(service.references->symbol.kind, kTokenMacroParameter);
  EditorService::RenameResult result = service.Rename(list, "v", false);
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.occurrences + result.unrenamed.size(), 3u) << result.message;
  for (const ReferenceEntry& place : result.unrenamed) EXPECT_LT(place.line, 2u);
  // Without its continued line the list leaves exactly that place.
  std::erase_if(service.references->entries, [](const ReferenceEntry& entry) { return entry.line == 1; });
  const std::size_t kept = service.references->entries.size();
  result = service.Rename(list, "v", false);
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.occurrences, kept);
  EXPECT_EQ(result.occurrences + result.unrenamed.size(), 3u) << result.message;
  ASSERT_FALSE(result.unrenamed.empty());
  EXPECT_EQ(result.unrenamed.back().line, 1u);
}

// An indexed file that became a FIFO after the search holds no source: the comparison passes it
// over at once instead of waiting for a writer, and the rename goes through.
TEST_F(RenameCoverageTest, AFifoInPlaceOfAnIndexedFileIsPassedOver) {
  test::WriteFile(root / "util.h", "#pragma once\nint scale(int value);\n");
  test::WriteFile(root / "main.c", "#include \"util.h\"\nint main(void) { return scale(2); }\n");
  test::WriteFile(root / "other.c", "int other(void) { return 0; }\n");
  // Without the directory watcher the FIFO meets the comparison instead of a rescan.
  service.workspaceIndex = std::make_unique<WorkspaceIndex>(1);
  const std::string id = Start("main.c");
  const uint64_t list = SearchAt(id, "scale(2)", "scale");
  ASSERT_NE(list, 0u) << service.lastError;
  const std::set<std::string> files = [&] {
    std::set<std::string> out;
    for (const ReferenceEntry& entry : service.references->entries) out.insert(entry.file);
    return out;
  }();
  ASSERT_EQ(files.count((root / "other.c").string()), 0u) << "the fixture wants other.c outside the list";
  fs::remove(root / "other.c");
  ASSERT_EQ(::mkfifo((root / "other.c").c_str(), 0600), 0);
  const EditorService::RenameResult result = service.Rename(list, "resize", false);
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_TRUE(result.unrenamed.empty()) << result.message;
}

}  // namespace
}  // namespace drelk
