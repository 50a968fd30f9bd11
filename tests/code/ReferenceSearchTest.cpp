/*
 * Runs the reference search over small workspaces written to disk and indexed by the real index. A
 * workspace test writes files, calls Index() to take a snapshot, builds a request from a
 * document's own analysis, then starts the search and polls for its result. Where several files
 * matter, results are compared as "file:line" strings with lines counted from 0. Further tests
 * feed AppendReferences and a request without a snapshot directly, so they need no files.
 */
#include "code/search/ReferenceSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "AnalysisFixtures.h"
#include "code/IncludedSymbols.h"
#include "code/WorkspaceIndex.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::WaitFor;
using test::WriteFile;

// The .txt entry carries default-constructed rules, so a test can put a file with a known
// extension but no C++ rules beside the sources.
IndexLanguages Languages() {
  const LanguageRules cxx = fixture::CxxRules();
  LanguageRules text;
  return {{".cpp", cxx}, {".h", cxx}, {".txt", text}};
}

// A workspace written to disk and indexed by the real index; the snapshot is what the editor
// would hand over.
struct Indexed {
  TempDir dir;
  std::shared_ptr<const IndexSnapshot> snapshot;

  // Valid only after Index(), since the root comes from the snapshot; the paths in the search's
  // results start with this same spelling of it.
  std::string Path(const std::string& rel) const { return (fs::path(snapshot->root) / rel).generic_string(); }
  void Write(const std::string& rel, const std::string& text) { WriteFile(dir.path() / rel, text); }
  // The snapshot is shared, so it outlives the local index that made it. Waiting for one counted
  // scan keeps a snapshot from being taken too early; if the wait times out, the assertion only
  // leaves this function and snapshot stays null.
  void Index() {
    WorkspaceIndex index(1);
    index.Start(dir.str(), Languages(), {});
    ASSERT_TRUE(WaitFor([&] { return index.Status().scans >= 1; }));
    snapshot = index.Snapshot();
  }
  std::string Read(const std::string& rel) const { return test::ReadFile(dir.path() / rel); }

  // The request the editor builds for the declaration of `name` in the document `rel`,
  // resolved from its own analysis over the index's imports.
  ReferenceRequest RequestFrom(const std::string& rel, const std::string& name, bool definition) const {
    ReferenceRequest request;
    request.id = 7;
    request.path = Path(rel);
    request.text = Read(rel);
    request.index_snapshot = snapshot;
    request.languages = Languages();
    const auto imports = CollectIncludedSymbols(*snapshot, request.path, request.text, {});
    const AnalysisResult analysis = Analyze(request.text, fixture::CxxRules(), {}, kAnalysisFull, imports);
    for (const Symbol& s : analysis.symbols) {
      // An imported symbol carries the file it came from, while one of this document has an empty
      // file. A definition must be the document's own; a plain declaration may also come from an
      // include.
      if (s.name == name && s.is_definition == definition && (s.file.empty() || !definition)) {
        request.declaration = s;
        if (request.declaration.file.empty()) request.declaration.file = request.path;
        return request;
      }
    }
    ADD_FAILURE() << "no declaration of " << name << " in " << rel;
    return request;
  }
};

ReferenceResult RunSearch(ReferenceSearch& search, ReferenceRequest request) {
  search.Start(std::move(request));
  std::optional<ReferenceResult> result;
  EXPECT_TRUE(WaitFor([&] { return (result = search.TakeResult()).has_value(); }));
  return result ? std::move(*result) : ReferenceResult{};
}

std::vector<std::string> Files(const Indexed& w, const ReferenceResult& result) {
  std::vector<std::string> out;
  const std::string root = w.snapshot->root + "/";
  // Nothing is sorted here, so the comparisons in the tests also fix the order of the result: by
  // path, then by position.
  for (const Reference& r : result.references) out.push_back(r.path.substr(root.size()) + ":" + std::to_string(r.line));
  return out;
}

constexpr const char* kHeader = "#pragma once\nint add(int a, int b);\nint other();\n";
constexpr const char* kSource = "#include \"math.h\"\n\nint add(int a, int b) { return a + b; }\n";
constexpr const char* kMain = "#include \"math.h\"\nint main() {\n  return add(1, 2) + add(3, 4);\n}\n";

TEST(ReferenceSearch, FunctionFoundFromHeaderAndFromDefinition) {
  Indexed w;
  w.Write("math.h", kHeader);
  w.Write("math.cpp", kSource);
  w.Write("main.cpp", kMain);
  w.Write("notes.txt", "add add add\n");   // not C or C++: passed over
  w.Write("unrelated.cpp", "int x;\n");   // no "add" in it
  w.Index();
  ReferenceSearch search;

  const std::vector<std::string> all{"main.cpp:2", "main.cpp:2", "math.cpp:2", "math.h:1"};
  const ReferenceResult from_header = RunSearch(search, w.RequestFrom("math.h", "add", false));
  EXPECT_EQ(Files(w, from_header), all);
  EXPECT_FALSE(from_header.incomplete);
  EXPECT_EQ(from_header.request.id, 7u);
  ASSERT_EQ(from_header.references.size(), 4u);
  const Reference& call = from_header.references[0];
  EXPECT_EQ(call.line_text, "  return add(1, 2) + add(3, 4);");
  EXPECT_EQ(w.Read("main.cpp").substr(call.begin, call.end - call.begin), "add");

  const ReferenceResult from_definition = RunSearch(search, w.RequestFrom("math.cpp", "add", true));
  EXPECT_EQ(Files(w, from_definition), all);
  EXPECT_FALSE(from_definition.incomplete);
}

TEST(ReferenceSearch, TwoDefinitionsGiveNeither) {
  Indexed w;
  w.Write("math.h", kHeader);
  // Two bodies of the same function in sources that do not see the header: only the unique
  // definition joins a declaration, so neither is taken for the header's function.
  w.Write("a.cpp", "int add(int a, int b) { return a + b; }\n");
  w.Write("b.cpp", "int add(int a, int b) { return b + a; }\n");
  w.Write("main.cpp", kMain);
  w.Index();
  ReferenceSearch search;
  const ReferenceResult result = RunSearch(search, w.RequestFrom("math.h", "add", false));
  EXPECT_EQ(Files(w, result), (std::vector<std::string>{"main.cpp:2", "main.cpp:2", "math.h:1"}));
  EXPECT_FALSE(result.incomplete);

  // With one of them gone the other one is the definition and is found.
  Indexed one;
  one.Write("math.h", kHeader);
  one.Write("a.cpp", "int add(int a, int b) { return a + b; }\n");
  one.Index();
  EXPECT_EQ(Files(one, RunSearch(search, one.RequestFrom("math.h", "add", false))),
            (std::vector<std::string>{"a.cpp:0", "math.h:1"}));
}

TEST(ReferenceSearch, StaleOrUnsavedFilesMakeTheResultIncomplete) {
  Indexed w;
  w.Write("math.h", kHeader);
  w.Write("math.cpp", kSource);
  w.Write("main.cpp", kMain);
  w.Write("upper.H", "#include \"math.h\"\nint z = add(0, 0);\n");
  w.Write("noext", "#include \"math.h\"\nint y = add(0, 0);\n");
  w.Index();
  ReferenceSearch search;
  ReferenceRequest request = w.RequestFrom("math.h", "add", false);
  request.languages[".h"] = fixture::CxxRules();  // ".H" is looked up as ".h"

  const ReferenceResult fresh = RunSearch(search, request);
  EXPECT_FALSE(fresh.incomplete);
  const auto files = Files(w, fresh);
  EXPECT_NE(std::find(files.begin(), files.end(), "math.cpp:2"), files.end());
  // Checked only when the snapshot lists the file, so the test does not depend on whether the
  // index takes in this name.
  if (w.snapshot->files.count("upper.H")) {
    EXPECT_NE(std::find(files.begin(), files.end(), "upper.H:1"), files.end());
  }
  if (w.snapshot->files.count("noext")) {
    EXPECT_NE(std::find(files.begin(), files.end(), "noext:1"), files.end());
  }

  // A file changed on disk after indexing is not searched.
  w.Write("main.cpp", std::string(kMain) + "// edited\n");
  // The request still holds the snapshot from before the edit, so main.cpp no longer matches what
  // was indexed. Its references are dropped although the appended comment has not moved them.
  const ReferenceResult changed = RunSearch(search, request);
  EXPECT_TRUE(changed.incomplete);
  for (const std::string& f : Files(w, changed)) EXPECT_NE(f.rfind("main.cpp", 0), 0u) << f;

  // An indexed file with unsaved changes is left out the same way.
  request.unsaved_paths = {w.Path("math.cpp")};
  const ReferenceResult unsaved = RunSearch(search, request);
  EXPECT_TRUE(unsaved.incomplete);
  for (const std::string& f : Files(w, unsaved)) EXPECT_NE(f.rfind("math.cpp", 0), 0u) << f;

  // The declaration's own file unsaved: the editor empties the qualified name, and only the
  // document's occurrences come back.
  ReferenceRequest own = w.RequestFrom("math.h", "add", false);
  own.unsaved_paths = {own.declaration.file};
  own.declaration.qualified_name.clear();
  const ReferenceResult local = RunSearch(search, own);
  EXPECT_TRUE(local.incomplete);
  EXPECT_EQ(Files(w, local), (std::vector<std::string>{"math.h:1"}));
}

TEST(ReferenceSearch, TenThousandReferencesAtMost) {
  Indexed w;
  w.Write("math.h", kHeader);
  std::string uses = "#include \"math.h\"\nvoid many() {\n";
  // One call more than the cap of 10000, so the result is cut and must say so through incomplete.
  for (int i = 0; i < 10001; ++i) uses += " add(1, 2);\n";
  uses += "}\n";
  w.Write("uses.cpp", uses);
  w.Index();
  ReferenceSearch search;
  ReferenceRequest request = w.RequestFrom("math.h", "add", false);
  request.declaration.occurrences.clear();  // every reference must come from the indexed file
  const ReferenceResult result = RunSearch(search, request);
  EXPECT_EQ(result.references.size(), 10000u);
  EXPECT_TRUE(result.incomplete);
}

TEST(ReferenceSearch, AppendReferencesLines) {
  const std::string long_line(5000, 'x');
  const std::string text = "ab\r\ncd\n" + long_line + "\nlast";
  ReferenceResult result;
  // Of six ranges four are kept: the empty {3, 3} and the one ending past the text are dropped
  // without setting incomplete. Only a line feed ends a line, so "ab\r" keeps its CR. {7, 8} lies
  // in the 5000-byte line, whose text is cut to 4096.
  ReferenceSearch::AppendReferences(result, "/f.cpp", text,
                                    {{0, 2}, {4, 6}, {3, 3}, {7, 8}, {text.size() - 4, text.size()},
                                     {text.size() - 1, text.size() + 1}});
  ASSERT_EQ(result.references.size(), 4u);
  EXPECT_EQ(result.references[0].line_text, "ab\r");
  EXPECT_EQ(result.references[1].line_text, "cd");
  EXPECT_EQ(result.references[1].line, 1u);
  EXPECT_EQ(result.references[2].line_text.size(), 4096u);
  EXPECT_EQ(result.references[3].line_text, "last");
  EXPECT_EQ(result.references[3].line, 3u);
  EXPECT_FALSE(result.incomplete);
}

TEST(ReferenceSearch, LifecycleWithoutSnapshot) {
  ReferenceSearch search;
  EXPECT_FALSE(search.TakeResult());
  // A default request has no snapshot and no occurrences, yet a result must still arrive, empty
  // and not marked incomplete.
  const ReferenceResult empty = RunSearch(search, ReferenceRequest{});
  EXPECT_TRUE(empty.references.empty());
  EXPECT_FALSE(empty.incomplete);
  EXPECT_EQ(empty.request.declaration.kind, kTokenVariable);

  // The same range through two symbols of the document is one reference.
  ReferenceRequest request;
  request.path = "/doc.cpp";
  request.text = "int v; int w = v;\n";
  request.declaration.name = "v";
  // Four ranges become three: the second {4, 5} is dropped as an exact duplicate, and the rest
  // come back in the order {4, 5}, {4, 6}, {15, 16}.
  request.declaration.occurrences = {{4, 5}, {15, 16}, {4, 5}, {4, 6}};
  const ReferenceResult twice = RunSearch(search, request);
  ASSERT_EQ(twice.references.size(), 3u);
  EXPECT_EQ(twice.references[0].end, 5u);
  EXPECT_EQ(twice.references[1].end, 6u);  // overlapping ranges stay separate

  search.Start(request);
  // After Cancel() the result of the started search must not come out, whether or not the search
  // had already finished.
  search.Cancel();
  EXPECT_FALSE(search.TakeResult());
}

}  // namespace
}  // namespace drelk
