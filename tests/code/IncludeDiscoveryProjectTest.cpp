// Include resolution and namespace context through the real index service over trees on
// disk, with the system's own C++ headers as the outside include folders.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "code/AnalysisFixtures.h"
#include "code/IncludeDiscovery.h"
#include "code/IndexStorage.h"
#include "code/WorkspaceIndex.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;

// One rule set serves three extensions; a .txt file therefore has no language here.
IndexLanguages CLanguages() {
  const LanguageRules c = fixture::CxxRules();
  return {{".cpp", c}, {".h", c}, {".c", c}};
}

void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  test::WriteFile(path, bytes);
}

// A reason that never occurred has no entry and counts as zero.
uint64_t Count(const IndexSnapshot& s, const std::string& reason) {
  const auto found = s.issue_counts.find(reason);
  return found == s.issue_counts.end() ? 0 : found->second;
}

bool HasIssue(const IndexSnapshot& s, const std::string& file, const std::string& include, const std::string& reason) {
  for (const IndexIssue& issue : s.issue_samples) {
    if (issue == IndexIssue{file, include, reason}) return true;
  }
  return false;
}

// Runs a real index and turns its background scans into blocking steps: once the constructor or
// Again returns without a failure, the snapshot comes from a finished scan. A timeout is only
// recorded, since an ASSERT cannot be used in a constructor, so tests still check the snapshot
// pointer before using it.
class Service {
 public:
  explicit Service(const fs::path& root, const std::string& storage = "") {
    // The storage directory is set before Start so that the first scan already has it.
    if (!storage.empty()) index_.SetStorageDirectory(storage);
    index_.Start(root.string(), CLanguages(), IncludeSettings{});
    EXPECT_TRUE(test::WaitFor([&] { return index_.Status().scans >= 1; }, 120));
  }
  void Again() {
    // The count is read before the request; read afterwards, it could already include the
    // requested scan, and the wait would then need one more that nobody asked for.
    const uint64_t scans = index_.Status().scans;
    index_.RequestRescan();
    EXPECT_TRUE(test::WaitFor([&] { return index_.Status().scans > scans; }, 120));
  }
  std::shared_ptr<const IndexSnapshot> Snapshot() const { return index_.Snapshot(); }
  IndexStatus Status() const { return index_.Status(); }

 private:
  WorkspaceIndex index_{1};
};

TEST(IncludeResolutionProject, SystemHeaderWorkspaceHeaderAndCompanions) {
  test::TempDir ws;
  test::TempDir data;
  // The variable is set before ExternalIndexDirectory is called, so the stored index goes to the
  // temporary directory and not to the user's own data.
  ASSERT_EQ(::setenv("XDG_DATA_HOME", data.path().c_str(), 1), 0);
  const std::string storage = ExternalIndexDirectory();
  // The three includes take different routes: a system folder, the including file's own directory,
  // and a discovered vendor folder. Nothing includes widget.cpp or widget.c; they are expected
  // because they share the directory and stem of widget.h.
  Write(ws / "src/main.cpp", "#include <vector>\n#include \"util.h\"\n#include \"w/widget.h\"\nint main();\n");
  Write(ws / "src/util.h", "int util();\n");
  Write(ws / "vendor/w/widget.h", "struct Widget;\n");
  Write(ws / "vendor/w/widget.cpp", "#include \"widget.h\"\nint widget_cpp;\n");
  Write(ws / "vendor/w/widget.c", "int widget_c;\n");
  Write(ws / "vendor/w/widget.txt", "not code\n");
  Service index(ws.path(), storage);
  const auto snapshot = index.Snapshot();
  ASSERT_TRUE(snapshot);
  std::string vector_key;
  for (const auto& [key, record] : snapshot->files) {
    // The directory between prefix and file name varies with the installed library, so the key is
    // searched for and then reused below.
    if (key.starts_with("/usr/include/c++/") && key.ends_with("/vector")) vector_key = key;
  }
  EXPECT_FALSE(vector_key.empty());
  for (const char* key : {"src/util.h", "vendor/w/widget.h", "vendor/w/widget.cpp", "vendor/w/widget.c"}) {
    EXPECT_EQ(snapshot->files.count(key), 1u) << key;
  }
  EXPECT_TRUE(index.Status().ready);
  const auto stored = nlohmann::json::parse(test::ReadFile(fs::path(storage) / "external.json"));
  // The surrounding quotes make this match a complete JSON string and not a part of a longer path.
  EXPECT_NE(stored.dump().find("\"" + vector_key + "\""), std::string::npos);
  ::unsetenv("XDG_DATA_HOME");
}

TEST(IncludeResolutionProject, LinksLetterCaseAndBadSpellings) {
  test::TempDir outside;
  Write(outside / "secret.h", "int secret_from_outside();\n");
  test::TempDir ws;
  Write(ws / "a.h", "int a();\n");
  // A.h is a link out of the workspace, while a.h is a real file. The include must neither follow
  // the link nor settle for the name in the other letter case.
  ASSERT_EQ(::symlink((outside / "secret.h").c_str(), (ws / "A.h").c_str()), 0);
  Write(ws / "real/r.h", "int r();\n");
  ASSERT_EQ(::symlink((ws / "real").c_str(), (ws / "linked").c_str()), 0);
  // From the root, "../common/x.h" climbs out of the workspace and is refused; the same spelling
  // in src/a.cpp leads to common/x.h and resolves.
  Write(ws / "main.cpp", "#include \"A.h\"\n#include \"linked/r.h\"\n#include \"caf\xe9.h\"\n#include \"../common/x.h\"\n");
  Write(ws / "src/a.cpp", "#include \"../common/x.h\"\n");
  Write(ws / "common/x.h", "int x();\n");
  Service index(ws.path());
  const auto snapshot = index.Snapshot();
  ASSERT_TRUE(snapshot);
  // Unresolved includes are reported as issues and do not keep the index from being ready.
  EXPECT_TRUE(index.Status().ready);
  EXPECT_TRUE(HasIssue(*snapshot, "main.cpp", "A.h", "include_not_found_or_disallowed"));
  EXPECT_TRUE(HasIssue(*snapshot, "main.cpp", "linked/r.h", "include_not_found_or_disallowed"));
  EXPECT_TRUE(HasIssue(*snapshot, "main.cpp", "caf\xe9.h", "include_not_found_or_disallowed"));
  EXPECT_TRUE(HasIssue(*snapshot, "main.cpp", "../common/x.h", "include_not_found_or_disallowed"));
  EXPECT_FALSE(HasIssue(*snapshot, "src/a.cpp", "../common/x.h", "include_not_found_or_disallowed"));
  for (const auto& [key, record] : snapshot->files) {
    EXPECT_FALSE(key.starts_with(outside.path().string())) << key;
    EXPECT_NE(key, "A.h");
    for (const Symbol& s : record->symbols) EXPECT_NE(s.name, "secret_from_outside");
  }
}

TEST(IncludeResolutionProject, AmbiguousCatalogueNames) {
  test::TempDir ws;
  // x/y.h exists below two discovered folders, so neither may be picked; ax/z.h exists once and
  // resolves.
  Write(ws / "main.cpp", "#include \"x/y.h\"\n#include \"ax/z.h\"\n");
  Write(ws / "vendor/x/y.h", "int y1();\n");
  Write(ws / "third-party/x/y.h", "int y2();\n");
  Write(ws / "vendor/ax/z.h", "int z();\n");
  Service index(ws.path());
  const auto snapshot = index.Snapshot();
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(HasIssue(*snapshot, "main.cpp", "x/y.h", "ambiguous_include"));
  EXPECT_EQ(snapshot->files.count("vendor/x/y.h"), 0u);
  EXPECT_EQ(snapshot->files.count("vendor/ax/z.h"), 1u);
  // An ambiguous include is reported under its own reason only, not as missing too.
  EXPECT_EQ(Count(*snapshot, "include_not_found_or_disallowed"), 0u);
}

// Null means either that the file is not in the snapshot or that it has no such symbol. The
// pointer leads into a record of the snapshot, so the caller must keep that snapshot alive while
// using it.
const Symbol* Find(const IndexSnapshot& s, const std::string& key, const std::string& qualified) {
  const auto found = s.files.find(key);
  if (found == s.files.end()) return nullptr;
  for (const Symbol& symbol : found->second->symbols) {
    if (symbol.qualified_name == qualified) return &symbol;
  }
  return nullptr;
}

// An empty result stands both for an absent file and for a record without a context.
std::string Context(const IndexSnapshot& s, const std::string& key) {
  const auto found = s.files.find(key);
  return found == s.files.end() ? "" : found->second->namespace_context;
}

TEST(NamespaceContextProject, MacrosFromAHeaderShapeTheSource) {
  test::TempDir ws;
  // The opening brace sits inside the macro, so f can land in foo only if the header's definition
  // reaches the analysis of src.cpp.
  Write(ws / "ns.h", "#define NS_BEGIN namespace foo {\n#define NS_END }\n");
  Write(ws / "src.cpp", "#include \"ns.h\"\nNS_BEGIN void f(); NS_END\n");
  Write(ws / "plain.cpp", "int plain();\n");
  Service index(ws.path());
  auto snapshot = index.Snapshot();
  ASSERT_TRUE(snapshot);
  EXPECT_NE(Find(*snapshot, "src.cpp", "foo::f"), nullptr);
  const std::string used = Context(*snapshot, "src.cpp");
  EXPECT_TRUE(used.starts_with("used:")) << used;
  // The form is "used:", sixteen characters, a separator and sixteen more, 38 in all.
  EXPECT_EQ(used.size(), 5 + 16 + 1 + 16u);
  EXPECT_TRUE(Context(*snapshot, "plain.cpp").starts_with("unused:"));

  index.Again();  // nothing changed: nothing analysed, the same contexts
  EXPECT_EQ(index.Status().analyzed, 0u);
  EXPECT_EQ(Context(*index.Snapshot(), "src.cpp"), used);

  Write(ws / "plain.cpp", "int plain();\nint more();\n");  // unrelated: the closure stays
  index.Again();
  snapshot = index.Snapshot();
  EXPECT_EQ(index.Status().analyzed, 1u);
  EXPECT_NE(Find(*snapshot, "src.cpp", "foo::f"), nullptr);
  // Offset 22 is 5 + 16 + 1, the start of the second part. Only that part must survive an
  // unrelated edit; the first is not compared.
  EXPECT_EQ(Context(*snapshot, "src.cpp").substr(22), used.substr(22));

  Write(ws / "ns.h", "#define NS_BEGIN namespace bar {\n#define NS_END }\n");  // the macro itself
  index.Again();
  snapshot = index.Snapshot();
  EXPECT_NE(Find(*snapshot, "src.cpp", "bar::f"), nullptr);
  EXPECT_NE(Context(*snapshot, "src.cpp").substr(22), used.substr(22));
}

}  // namespace
}  // namespace drelk

namespace drelk {
namespace {

// One pass's phases by hand, so the symbol total can be set right below the budget.
struct Phase {
  test::TempDir root;
  IndexLanguages languages = CLanguages();
  IndexSnapshot previous, snapshot;
  SetAsideRecords set_aside, previous_set_aside;
  IndexStatus statistics;
  CancelPredicate cancel = [] { return false; };
  IndexFileContext context{cancel, snapshot, languages, previous, set_aside, previous_set_aside, statistics, {}, 0, {}, {}, nullptr, 1};

  Phase() {
    Write(root / "ns.h", "#define NS_BEGIN namespace foo {\n#define NS_END }\n");
    Write(root / "src.cpp", "#include \"ns.h\"\nNS_BEGIN void f(); NS_END\n");
    snapshot.root = root.path().string();
    // This first pass analyses each file without the macros of its includes; Refresh then supplies
    // them.
    for (const char* key : {"ns.h", "src.cpp"}) IndexFileTask(context, root / key, key, false);
  }
  // Runs the namespace-context phase with the snapshot total moved by `offset` from what it is.
  void Refresh(int64_t offset) {
    // The offset can be negative, so the sum is formed in signed numbers.
    snapshot.symbols = static_cast<uint64_t>(static_cast<int64_t>(snapshot.symbols) + offset);
    IncludeContext include{IncludeConfigurationFingerprint(snapshot), ContextSensitiveNames(snapshot)};
    RefreshNamespaceContexts(context, snapshot.root, include);
  }
};

TEST(NamespaceContext, SymbolBudget) {
  // The probe measures the symbol count before and after a refresh, so the budget sums below need
  // no fixed numbers.
  Phase probe;
  const uint64_t before = probe.snapshot.files.at("src.cpp")->symbols.size();
  probe.Refresh(0);
  const uint64_t after = probe.snapshot.files.at("src.cpp")->symbols.size();
  // Confirms that the refresh really changes the symbols; without that, an accepted and a refused
  // analysis would look alike.
  EXPECT_NE(probe.snapshot.files.at("src.cpp")->symbols, Phase().snapshot.files.at("src.cpp")->symbols);
  for (const int64_t spare : {0, -1}) {
    // Refresh alters the snapshot, so each round starts from a new object.
    Phase pass;
    // If after is smaller than before, the unsigned difference wraps, and the cast to int64_t
    // restores the intended negative value.
    const uint64_t total = pass.snapshot.symbols;
    // The analysis would bring the total to 250000 (accepted) or 250001 (refused).
    pass.Refresh(static_cast<int64_t>(250000 - total - (after - before)) - spare);
    const auto& record = *pass.snapshot.files.at("src.cpp");
    if (spare == 0) {
      EXPECT_EQ(pass.snapshot.symbols, 250000u);
      EXPECT_TRUE(record.namespace_context.starts_with("used:"));
      EXPECT_EQ(record.symbols.size(), after);
      EXPECT_FALSE(pass.statistics.limited);
    } else {
      // The starting total is 250001 less the difference between after and before, and a refusal
      // leaves it there, so this also relies on the two counts being equal.
      EXPECT_EQ(pass.snapshot.symbols, 250001u);  // the total stays as it was
      EXPECT_TRUE(record.namespace_context.starts_with("limit:"));
      // A refused record keeps the symbols of its first pass, which a fresh Phase reproduces.
      EXPECT_EQ(record.symbols, Phase().snapshot.files.at("src.cpp")->symbols);
      EXPECT_TRUE(pass.statistics.limited);
      // ns.h mentions its own macro, so it is refused as well.
      EXPECT_EQ(pass.snapshot.issue_counts["namespace_context_symbol_limit"], 2u);
    }
  }
}

// The budget is taken in key order whatever the number of threads: the same records refused,
// the same total and the same issues.
TEST(NamespaceContext, SymbolBudgetWithSeveralThreads) {
  const uint64_t before = Phase().snapshot.files.at("src.cpp")->symbols.size();
  Phase probe;
  probe.Refresh(0);
  const uint64_t after = probe.snapshot.files.at("src.cpp")->symbols.size();
  for (const int64_t spare : {0, -1, -2}) {
    Phase one, many;
    many.context.parse_workers = 4;
    for (Phase* pass : {&one, &many}) {
      // Each pass is moved to the same starting total, so the number of workers is the only thing
      // that differs between them.
      pass->Refresh(static_cast<int64_t>(250000 - pass->snapshot.symbols - (after - before)) - spare);
    }
    EXPECT_EQ(one.snapshot.symbols, many.snapshot.symbols) << spare;
    EXPECT_EQ(one.snapshot.issue_counts, many.snapshot.issue_counts) << spare;
    EXPECT_EQ(one.snapshot.issue_samples, many.snapshot.issue_samples) << spare;
    EXPECT_EQ(one.statistics, many.statistics) << spare;
    for (const auto& [key, record] : one.snapshot.files) {
      EXPECT_EQ(record->namespace_context, many.snapshot.files.at(key)->namespace_context) << key << " " << spare;
      EXPECT_EQ(record->symbols, many.snapshot.files.at(key)->symbols) << key << " " << spare;
    }
  }
}

TEST(NamespaceContext, ConfigurationFingerprint) {
  Phase one, two;
  const std::string h = IncludeConfigurationFingerprint(one.snapshot);
  EXPECT_EQ(h.size(), 16u);
  two.snapshot.root = one.snapshot.root;  // keys, hashes and includes are what count
  EXPECT_EQ(IncludeConfigurationFingerprint(two.snapshot), h);
  // The record is copied before editing, and the copy then replaces it in the map. Because edited
  // still points to the stored record, the later change to its include needs no second assignment.
  auto edited = std::make_shared<IndexFile>(*one.snapshot.files.at("src.cpp"));
  edited->includes.push_back("caf\xe9.h");
  one.snapshot.files["src.cpp"] = edited;
  const std::string with_raw = IncludeConfigurationFingerprint(one.snapshot);
  EXPECT_NE(with_raw, h);
  // Neither byte is valid UTF-8 here. Were both turned into the same replacement character before
  // hashing, the two spellings would give one fingerprint.
  edited->includes.back() = "caf\xe8.h";
  EXPECT_NE(IncludeConfigurationFingerprint(one.snapshot), with_raw);
  one.snapshot.automatic_discovery = false;
  EXPECT_NE(IncludeConfigurationFingerprint(one.snapshot), with_raw);
}

TEST(NamespaceContext, ChangedSourceAndUnusedFiles) {
  Phase pass;
  Write(pass.root / "plain.cpp", "int plain();\n");
  IndexFileTask(pass.context, pass.root / "plain.cpp", "plain.cpp", false);
  // The constructor has already indexed src.cpp, so the text on disk no longer matches its record
  // when the refresh reads it.
  Write(pass.root / "src.cpp", "changed after the walk\n");
  pass.Refresh(0);
  EXPECT_EQ(pass.snapshot.issue_counts["namespace_context_source_changed"], 1u);
  // The changed file is left without a context, while plain.cpp is still handled normally in the
  // same refresh.
  EXPECT_EQ(pass.snapshot.files.at("src.cpp")->namespace_context, "");
  EXPECT_TRUE(pass.snapshot.files.at("plain.cpp")->namespace_context.starts_with("unused:"));
}

}  // namespace
}  // namespace drelk
