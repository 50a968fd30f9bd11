// A pass analyses its listed files on several threads; the snapshot it stores must be the
// one a single thread makes, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "code/IndexSnapshot.h"
#include "code/WorkspaceIndex.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;

IndexLanguages CxxLanguages() {
  LanguageRules c;
  c.lexer = 2;
  c.keywords = {"int", "void", "struct", "namespace", "return", "inline", "typedef", "class"};
  c.builtin_types = {"int", "void", "char"};
  c.type_declarations = {"struct", "class", "union", "enum"};
  c.line_comment = "//";
  c.block_comment_start = "/*";
  c.block_comment_stop = "*/";
  return {{".cpp", c}, {".h", c}, {".c", c}};
}

// Headers that open namespaces through macros and include each other, sources that use
// them, and files the index leaves out or reads as text it cannot parse.
void MakeTree(const fs::path& root) {
  fs::create_directories(root / "inc");
  fs::create_directories(root / "src");
  test::WriteFile(root / "inc/ns.h", "#pragma once\n#define BEGIN_NS namespace lib {\n#define END_NS }\ntypedef void VOID_T;\n");
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    std::string header = "#pragma once\n#include \"ns.h\"\n";
    if (i > 0) header += "#include \"h" + std::to_string(i - 1) + ".h\"\n";
    if (i % 7 == 3) header += "#include <vector>\n#include \"missing" + n + ".h\"\n";
    header += "BEGIN_NS\nstruct S" + n + " { int f" + n + "; };\nint g" + n + "(VOID_T);\nEND_NS\n";
    header += "namespace plain" + n + " { class C" + n + " {}; inline int h() { return " + n + "; } }\n";
    test::WriteFile(root / ("inc/h" + n + ".h"), header);
    test::WriteFile(root / ("src/m" + n + ".cpp"),
                    "#include \"../inc/h" + n + ".h\"\nusing namespace lib;\nint use" + n + "() { S" + n +
                        " s; return s.f" + n + " + g" + n + "(); }\n");
  }
  test::WriteFile(root / "src/crlf.c", "int crlf(void);\r\nstruct T { int a; };\r\n");
  test::WriteFile(root / "src/broken.cpp", "namespace { struct { int ( ;\n");
  test::WriteFile(root / "notes.txt", "not code\n");
}

// Starts indexing `root` on `workers` threads and waits until a pass has published its files.
std::unique_ptr<WorkspaceIndex> StartAndWait(const fs::path& root, unsigned workers, bool automatic, int seconds) {
  auto index = std::make_unique<WorkspaceIndex>(1);
  index->SetParseWorkers(workers);
  IncludeSettings settings;
  settings.automatic_discovery = automatic;
  index->Start(root.string(), CxxLanguages(), settings);
  EXPECT_TRUE(test::WaitFor([&] {
    const IndexStatus status = index->Status();
    return status.ready && !status.scanning && status.files > 0;
  }, seconds)) << "files " << index->Status().files << " errors " << index->Status().errors << " skipped "
               << index->Status().skipped << " ready " << index->Status().ready << " scans " << index->Status().scans;
  return index;
}

// Indexes `root` from a stored snapshot of `stored` ("" for none) and gives what it stores.
std::string IndexFrom(const fs::path& root, const std::string& stored, unsigned workers, bool automatic) {
  if (stored.empty()) {
    fs::remove_all(root / ".drelk");
  } else {
    test::WriteFile(root / ".drelk/index/snapshot.json", stored);
  }
  const std::unique_ptr<WorkspaceIndex> index = StartAndWait(root, workers, automatic, 120);
  EXPECT_FALSE(index->Status().cache_error);
  return test::ReadFile(root / ".drelk/index/snapshot.json");
}

std::string IndexOnce(const fs::path& root, unsigned workers, bool automatic) {
  return IndexFrom(root, "", workers, automatic);
}

TEST(WorkspaceIndexWorkers, OneWorkerAndManyStoreTheSameSnapshot) {
  test::TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  MakeTree(root);
  for (bool automatic : {false, true}) {
    const std::string one = IndexOnce(root, 1, automatic);
    ASSERT_GT(one.size(), 1000u);
    EXPECT_NE(one.find("\"S39\""), std::string::npos);
    EXPECT_NE(one.find("\"used:"), std::string::npos);  // sources read again with their headers' macros
    for (unsigned workers : {2u, 4u, 7u})
      EXPECT_EQ(one, IndexOnce(root, workers, automatic)) << "workers " << workers << " automatic " << automatic;
  }
}

// Headers without an extension, which only following includes brings in: they are analysed
// ahead a round at a time while the includes are followed, each round finding the next ones
// through chains of ten, with companion sources beside some of them.
TEST(WorkspaceIndexWorkers, FilesReachedOnlyThroughIncludesGiveWhatOneWorkerGives) {
  test::TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  MakeTree(root);
  fs::create_directories(root / "wrap");
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    std::string header = "#pragma once\n#include \"../inc/ns.h\"\n";
    if (i % 10 != 9) header += "#include \"w" + std::to_string(i + 1) + "\"\n";
    header += "BEGIN_NS\nstruct W" + n + " { int w" + n + "(VOID_T); };\nEND_NS\n";
    test::WriteFile(root / ("wrap/w" + n), header);
    if (i % 25 == 0) test::WriteFile(root / ("wrap/w" + n + ".cpp"), "int w" + n + "_body() { return " + n + "; }\n");
  }
  for (int i = 0; i < 30; ++i) {
    const std::string n = std::to_string(i);
    test::WriteFile(root / ("src/r" + n + ".cpp"), "#include \"../wrap/w" + std::to_string(i * 10) +
                                                   "\"\nusing namespace lib;\nint r" + n + "() { return 0; }\n");
  }
  for (bool automatic : {false, true}) {
    const std::string one = IndexOnce(root, 1, automatic);
    EXPECT_NE(one.find("\"wrap/w299\""), std::string::npos);
    EXPECT_NE(one.find("\"lib::W299\""), std::string::npos);
    for (unsigned workers : {2u, 6u}) EXPECT_EQ(one, IndexOnce(root, workers, automatic)) << "workers " << workers;
  }
}

// Headers that the namespace-context phase reads again and whose declarations change there,
// reached from many sources through two includers each; and a stored record whose includes
// are not its text's (same bytes by its hash), which the phase must still read as one worker
// does. Each analysis may only start once the files before it that it reaches are done.
TEST(WorkspaceIndexWorkers, SharedHeadersAndStaleStoredIncludesGiveWhatOneWorkerGives) {
  test::TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  MakeTree(root);
  test::WriteFile(root / "inc/base.h",
                  "#pragma once\n#include \"ns.h\"\nBEGIN_NS\nstruct Base { int b; };\nEND_NS\n");
  for (const std::string side : {"left", "right"}) {
    test::WriteFile(root / ("inc/" + side + ".h"),
                    "#pragma once\n#include \"base.h\"\nusing namespace lib;\nBEGIN_NS\nstruct " + side +
                        " : Base { int " + side + "_f(VOID_T); };\ntypedef Base " + side + "_base;\nEND_NS\n");
  }
  for (int i = 0; i < 30; ++i) {
    const std::string n = std::to_string(i);
    test::WriteFile(root / ("src/d" + n + ".cpp"), "#include \"../inc/left.h\"\n#include \"../inc/right.h\"\nBEGIN_NS\n"
                                                   "int d" + n + "(left& l, right& r) { return l.b + r.b; }\nEND_NS\n");
  }
  for (bool automatic : {false, true}) {
    const std::string one = IndexOnce(root, 1, automatic);
    EXPECT_NE(one.find("\"lib::d29\""), std::string::npos);
    EXPECT_NE(one.find("\"lib::left\""), std::string::npos);
    for (unsigned workers : {3u, 8u}) EXPECT_EQ(one, IndexOnce(root, workers, automatic)) << "workers " << workers;

    // Both analysed again: base.h's declarations change, and left.h's stored includes no
    // longer lead to base.h; left.h must still be analysed after base.h, with its new ones.
    nlohmann::json stored = nlohmann::json::parse(one);
    int edited = 0;
    for (nlohmann::json& file : stored["files"]) {
      if (file["path"] == "inc/left.h") {
        file["includes"] = nlohmann::json::array({"ns.h"});
        file["namespace_context"] = "";
        ++edited;
      } else if (file["path"] == "inc/base.h") {
        file["symbols"] = nlohmann::json::array();
        file["namespace_context"] = "";
        ++edited;
      }
    }
    ASSERT_EQ(edited, 2);
    const std::string stale = IndexFrom(root, stored.dump(), 1, automatic);
    EXPECT_NE(stale, one);
    for (unsigned workers : {3u, 8u}) {
      EXPECT_EQ(stale, IndexFrom(root, stored.dump(), workers, automatic)) << "workers " << workers;
    }
  }
}

// What a pass that hits the symbol budget shows: the snapshot it stores, the records it sets
// aside for the next pass, and its counters (a second pass reusing those included).
struct LimitedPass {
  std::string stored;
  std::vector<std::string> set_aside;
  IndexStatus first;
  IndexStatus second;
};

LimitedPass IndexPastTheBudget(const fs::path& root, unsigned workers, bool automatic) {
  fs::remove_all(root / ".drelk");
  LimitedPass out;
  std::mutex mutex;
  WorkspaceIndex index(1);
  index.SetParseWorkers(workers);
  index.SetPassHookForTesting([&](IndexPassWork& work) {
    std::lock_guard lock(mutex);
    if (!out.set_aside.empty()) return;
    for (const auto& [key, record] : work.records)
      out.set_aside.push_back(key + " " + std::to_string(record->SymbolCount()));
    std::sort(out.set_aside.begin(), out.set_aside.end());
  });
  IncludeSettings settings;
  settings.automatic_discovery = automatic;
  index.Start(root.string(), CxxLanguages(), settings);
  const auto settled = [&](uint64_t scans) {
    return test::WaitFor([&] {
      const IndexStatus status = index.Status();
      return status.ready && !status.scanning && status.scans >= scans;
    }, 240);
  };
  EXPECT_TRUE(settled(1));
  out.first = index.Status();
  out.stored = test::ReadFile(root / ".drelk/index/snapshot.json");
  index.RequestRescan();
  EXPECT_TRUE(settled(2));
  out.second = index.Status();
  return out;
}

// Files of many declarations fill the symbol budget part way through the listing; after that
// a large file is set aside and a small one still fits. Analysing ahead on several threads
// must keep and set aside exactly what the task alone does.
TEST(WorkspaceIndexWorkers, PassPastTheSymbolBudgetKeepsWhatOneWorkerKeeps) {
  test::TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  fs::create_directories(root / "big");
  const auto declarations = [](const std::string& name, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "int " + name + "_" + std::to_string(i) + "(void);\n";
    return text;
  };
  for (int i = 0; i < 30; ++i) {
    const std::string n = std::to_string(i);
    test::WriteFile(root / ("big/b" + n + ".h"), declarations("b" + n, i % 3 == 0 ? 2000 : 13000));
    test::WriteFile(root / ("small" + n + ".c"), declarations("s" + n, 40 + i));
  }
  test::WriteFile(root / "big/notes.txt", "not code\n");
  for (bool automatic : {false, true}) {
    const LimitedPass one = IndexPastTheBudget(root, 1, automatic);
    ASSERT_TRUE(one.first.limited);
    ASSERT_FALSE(one.set_aside.empty());
    EXPECT_GT(one.first.symbols, kIndexMaxSymbols - 13000);
    EXPECT_GT(one.second.reused, 0u);
    for (unsigned workers : {2u, 5u}) {
      const LimitedPass many = IndexPastTheBudget(root, workers, automatic);
      EXPECT_EQ(one.stored, many.stored) << "workers " << workers << " automatic " << automatic;
      EXPECT_EQ(one.set_aside, many.set_aside) << "workers " << workers;
      EXPECT_TRUE(one.first == many.first) << "analysed " << one.first.analyzed << " / " << many.first.analyzed;
      EXPECT_TRUE(one.second == many.second) << "reused " << one.second.reused << " / " << many.second.reused;
    }
  }
}

// Files the namespace-context phase reads again before a header whose own outcome there
// changes what they declare: read before it in key order, they must see its record as it was,
// however soon the header's analysis is done on another thread. The readers first wait for a
// large file they include, while the header and what it includes could already be analysed;
// a slow file before the last reader holds up the applier. The last reader's stored includes
// are not its text's, so which records it reads is only known in its turn.
TEST(WorkspaceIndexWorkers, RecordsReadBeforeTheirTurnAreReadAsTheyWere) {
  test::TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  fs::create_directories(root / "inc");
  const auto declarations = [](const std::string& name, int count) {
    std::string text = "// BEGIN_NS\n";
    for (int i = 0; i < count; ++i) text += "int " + name + "_" + std::to_string(i) + "(void);\n";
    return text;
  };
  test::WriteFile(root / "inc/0slow.h", declarations("slow", 20000));
  // Without the macros T is lib::T only once z.h is read again; `x` needs lib::T.
  const std::string reader = "#include \"z.h\"\n// BEGIN_NS\nusing namespace lib;\nlib::T * x;\nT * y;\n";
  for (int i = 0; i < 20; ++i) {
    test::WriteFile(root / ("inc/a" + std::to_string(10 + i) + ".h"), "#include \"0slow.h\"\n" + reader);
  }
  for (int i = 0; i < 4; ++i) {
    test::WriteFile(root / ("inc/b" + std::to_string(i) + ".h"),
                    "#include \"0slow.h\"\n" + declarations("b" + std::to_string(i), 5000));
  }
  test::WriteFile(root / "inc/d.h", reader);
  test::WriteFile(root / "inc/ns.h", "#pragma once\n#define BEGIN_NS namespace lib {\n#define END_NS }\n");
  test::WriteFile(root / "inc/z.h", "#pragma once\n#include \"ns.h\"\nBEGIN_NS\nstruct T { int t; };\nEND_NS\n");
  test::WriteFile(root / "inc/zz.h", reader);
  const std::string one = IndexOnce(root, 1, false);
  nlohmann::json stored = nlohmann::json::parse(one);
  const auto names_of = [&](const std::string& key) {
    std::set<std::string> names;
    for (const nlohmann::json& file : stored["files"]) {
      if (file["path"] != key) continue;
      for (const nlohmann::json& symbol : file["symbols"]) names.insert(symbol[0].get<std::string>());
    }
    return names;
  };
  EXPECT_EQ(names_of("inc/a29.h"), std::set<std::string>{"y"});
  EXPECT_EQ(names_of("inc/zz.h"), (std::set<std::string>{"x", "y"}));
  for (unsigned workers : {2u, 5u}) EXPECT_EQ(one, IndexOnce(root, workers, false)) << "workers " << workers;

  // Every file read again, from a z.h of no symbols and a d.h whose includes lead nowhere.
  int edited = 0;
  for (nlohmann::json& file : stored["files"]) {
    file["namespace_context"] = "";
    if (file["path"] == "inc/z.h") {
      file["symbols"] = nlohmann::json::array();
      ++edited;
    } else if (file["path"] == "inc/d.h") {
      file["includes"] = nlohmann::json::array();
      ++edited;
    }
  }
  ASSERT_EQ(edited, 2);
  const std::string stale = IndexFrom(root, stored.dump(), 1, false);
  EXPECT_EQ(nlohmann::json::parse(stale)["files"].size(), stored["files"].size());
  for (unsigned workers : {2u, 5u}) {
    EXPECT_EQ(stale, IndexFrom(root, stored.dump(), workers, false)) << "workers " << workers;
  }
}

// What one pass publishes, as records to compare: a snapshot this large is not stored.
struct PublishedPass {
  std::shared_ptr<const IndexSnapshot> snapshot;
  IndexStatus status;
};

PublishedPass PublishOnce(const fs::path& root, unsigned workers, bool automatic) {
  fs::remove_all(root / ".drelk");
  const std::unique_ptr<WorkspaceIndex> index = StartAndWait(root, workers, automatic, 240);
  return {index->Snapshot(), index->Status()};
}

// The records of `snapshot` that differ from `other`'s, by key; "" when none does.
std::string FirstDifference(const IndexSnapshot& snapshot, const IndexSnapshot& other) {
  if (snapshot.files.size() != other.files.size()) return "file count";
  for (auto x = snapshot.files.begin(), y = other.files.begin(); x != snapshot.files.end(); ++x, ++y) {
    const IndexFile& a = *x->second;
    const IndexFile& b = *y->second;
    if (x->first != y->first || a.namespace_context != b.namespace_context || a.limited != b.limited ||
        a.hash != b.hash || a.includes != b.includes || a.symbols != b.symbols) {
      return x->first;
    }
  }
  if (snapshot.symbols != other.symbols) return "symbol total";
  if (snapshot.issue_counts != other.issue_counts) return "issue counts";
  if (snapshot.issue_samples != other.issue_samples) return "issue samples";
  return "";
}

// Per-file indexing leaves the budget a little room; reading the headers again with their
// `void` alias then gives most of them a thousand more symbols, so the namespace-context
// phase fills the budget part way through and refuses the files after that which grow (not
// those that keep their count). Outcomes analysed and written ahead on several threads must
// come to what one worker keeps, also for the files that wait for others through chains of
// includes.
TEST(WorkspaceIndexWorkers, NamespaceContextPastTheSymbolBudgetKeepsWhatOneWorkerKeeps) {
  test::TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  fs::create_directories(root / "inc");
  test::WriteFile(root / "inc/ns.h", "#pragma once\ntypedef void VOID_T;\n");
  for (int i = 0; i < 30; ++i) {
    const std::string n = std::to_string(i);
    std::string header = "#pragma once\n#include \"ns.h\"\n";
    if (i % 5 != 0) header += "#include \"h" + std::to_string(i - 1) + ".h\"\n";
    for (int k = 0; k < 8000; ++k) header += "int h" + n + "_" + std::to_string(k) + "(void);\n";
    // Declarations that only the alias makes readable; or only a mention of it.
    const int pointers = i % 4 == 1 ? 0 : 1000;
    if (pointers == 0) header += "// no VOID_T here\n";
    for (int k = 0; k < pointers; ++k) header += "VOID_T *p" + n + "_" + std::to_string(k) + ";\n";
    test::WriteFile(root / ("inc/h" + n + ".h"), header);
  }
  const auto context_of = [](const PublishedPass& pass, const std::string& key) {
    return pass.snapshot->files.at(key)->namespace_context;
  };
  for (bool automatic : {false}) {
    const PublishedPass one = PublishOnce(root, 1, automatic);
    ASSERT_TRUE(one.status.limited);
    ASSERT_EQ(one.snapshot->files.size(), 31u);
    EXPECT_TRUE(context_of(one, "inc/h19.h").starts_with("used:"));
    EXPECT_TRUE(context_of(one, "inc/h2.h").starts_with("limit:"));  // the first one refused
    EXPECT_TRUE(context_of(one, "inc/h21.h").starts_with("used:"));  // keeps its count, so it fits
    EXPECT_TRUE(context_of(one, "inc/h28.h").starts_with("limit:"));
    EXPECT_EQ(one.snapshot->issue_counts.count("namespace_context_symbol_limit"), 1u);
    for (unsigned workers : {2u, 5u}) {
      const PublishedPass many = PublishOnce(root, workers, automatic);
      EXPECT_EQ(FirstDifference(*one.snapshot, *many.snapshot), "") << "workers " << workers << " automatic " << automatic;
      EXPECT_TRUE(one.status == many.status) << "analysed " << one.status.analyzed << " / " << many.status.analyzed;
    }
  }
}

}  // namespace
}  // namespace drelk
