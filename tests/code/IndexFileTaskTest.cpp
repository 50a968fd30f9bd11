/*
 * Runs IndexFileTask, which takes one file into the snapshot of an indexing pass, on real files in
 * a temporary folder. PassFixture owns the state the task's context works on: the current and
 * previous snapshots, the records set aside for lack of room, and the counters. A test writes
 * files, calls Index for their keys and reads the outcome from that state; NextPass turns the
 * current results into the previous ones, so that the next call can show what is reused. The
 * remaining tests cover refused files, the limits at their exact edges and cancellation.
 */
#include "code/IndexFileTask.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "code/AnalysisFixtures.h"
#include "code/ContentHash.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;

// The .json rules set nothing but a lexer, and LanguagesAndExtensions expects a file under them to
// get no record.
IndexLanguages Languages() {
  const LanguageRules c = fixture::CxxRules();
  LanguageRules json;
  json.lexer = 4;
  return {{".cpp", c}, {".h", c}, {".json", json}};
}

// One pass's context over a temporary workspace, with the previous pass's snapshot.
struct PassFixture {
  test::TempDir root;
  IndexLanguages languages = Languages();
  IndexSnapshot previous;
  IndexSnapshot snapshot;
  SetAsideRecords set_aside;
  SetAsideRecords previous_set_aside;
  IndexStatus statistics;
  bool cancelled = false;
  // The predicate holds a pointer to this fixture, so the fixture has to stay where it was built.
  CancelPredicate cancel = [this] { return cancelled; };
  // The context works on the members above rather than on copies. It is therefore declared after
  // them, and NextPass assigns to them in place instead of building a new context.
  IndexFileContext context{cancel, snapshot, languages, previous, set_aside, previous_set_aside, statistics, {}, 0, {}, {}, nullptr, 1};

  void Index(const std::string& key, bool via_include = false) { IndexFileTask(context, root / key, key, via_include); }
  // The next pass: this one's snapshot becomes the previous one.
  void NextPass() {
    previous = snapshot;
    previous_set_aside = set_aside;
    snapshot = IndexSnapshot{};
    // Must follow the copy above, or the next pass could not find the records set aside in this
    // one.
    set_aside.clear();
    statistics = IndexStatus{};
    context.byte_total = 0;
    // Without this a key handled in the last pass would be passed over in the new one, as the
    // second Index call in the first test shows.
    context.started.clear();
    context.done.clear();
  }
  // A reason that never occurred has no entry in the map and counts as 0.
  uint64_t Count(const std::string& reason) const {
    const auto found = snapshot.issue_counts.find(reason);
    return found == snapshot.issue_counts.end() ? 0 : found->second;
  }
};

// Line breaks give an exact size and declare nothing, so byte limits can be met without using up
// symbols.
void WriteSized(const fs::path& path, size_t size) { test::WriteFile(path, std::string(size, '\n')); }

TEST(IndexFileTask, AnalysesReusesAndCountsProgress) {
  PassFixture pass;
  test::WriteFile(pass.root / "a.cpp", "#include \"a.h\"\nint helper();\nint main() { return helper(); }\n");
  pass.Index("a.cpp");
  // A second call for the same key in one pass must change nothing: discovered, analyzed and done
  // all stay at 1.
  pass.Index("a.cpp");
  ASSERT_TRUE(pass.snapshot.files.contains("a.cpp"));
  const auto record = pass.snapshot.files.at("a.cpp");
  EXPECT_EQ(record->includes, std::vector<std::string>{"a.h"});
  EXPECT_EQ(record->size, fs::file_size(pass.root / "a.cpp"));
  EXPECT_FALSE(record->symbols.empty());
  EXPECT_EQ(pass.snapshot.symbols, record->symbols.size());
  EXPECT_EQ(pass.statistics.analyzed, 1u);
  EXPECT_EQ(pass.statistics.discovered, 1u);
  EXPECT_EQ(pass.statistics.done, 1u);

  // Unchanged: the same record object, not read again.
  pass.NextPass();
  pass.Index("a.cpp");
  EXPECT_EQ(pass.snapshot.files.at("a.cpp"), record);
  EXPECT_EQ(pass.statistics.reused, 1u);
  EXPECT_EQ(pass.statistics.analyzed, 0u);

  // Touched with the same bytes: read and hashed, symbols kept without analysis.
  pass.NextPass();
  // Five seconds is enough for the times to differ even where the file system stores them
  // coarsely.
  const auto later = fs::last_write_time(pass.root / "a.cpp") + std::chrono::seconds(5);
  fs::last_write_time(pass.root / "a.cpp", later);
  pass.Index("a.cpp");
  const auto touched = pass.snapshot.files.at("a.cpp");
  // The new time needs a new record, since the old one is still shared with the previous snapshot.
  EXPECT_NE(touched, record);
  EXPECT_NE(touched->mtime, record->mtime);
  EXPECT_EQ(touched->symbols, record->symbols);
  EXPECT_EQ(pass.statistics.reused, 1u);
  EXPECT_EQ(pass.statistics.analyzed, 0u);
}

// An analysis made ahead is taken only for the bytes it was made of: the task reads the file
// again, and bytes of the same size that differ are analysed anew and hashed as they are.
TEST(IndexFileTask, AnalysisMadeAheadIsTakenOnlyForTheSameBytes) {
  PassFixture pass;
  const std::string made_of = "int a;\n";
  // The symbol and include named ahead do not occur in the content, so their presence in a record
  // proves it came from the prepared analysis and not from analysing the file.
  const auto ahead = [&](const std::string& content) {
    PreparedAnalysis prepared;
    prepared.content = content;
    prepared.hash = ContentHashHex(content);
    prepared.includes = {"ahead.h"};
    prepared.symbols.emplace_back().name = "ahead";
    return prepared;
  };
  PreparedAnalyses prepared;
  pass.context.prepared = &prepared;
  // Both texts are seven bytes long, so size cannot tell them apart. Each is offered an analysis
  // made of the first.
  for (const std::string disk : {"int a;\n", "int b;\n"}) {
    const std::string key = disk == made_of ? "same.cpp" : "other.cpp";
    test::WriteFile(pass.root / key, disk);
    prepared.emplace(key, ahead(made_of));
    pass.Index(key);
    const IndexFile& record = *pass.snapshot.files.at(key);
    EXPECT_EQ(record.hash, ContentHashHex(disk)) << key;
    ASSERT_EQ(record.symbols.size(), 1u) << key;
    EXPECT_EQ(record.symbols[0].name, disk == made_of ? "ahead" : "b") << key;
    EXPECT_EQ(record.includes, disk == made_of ? std::vector<std::string>{"ahead.h"} : std::vector<std::string>{});
  }
  // The context points to a local that is destroyed before the fixture.
  pass.context.prepared = nullptr;
}

TEST(IndexFileTask, LanguagesAndExtensions) {
  PassFixture pass;
  // The four files have the same content, so the name alone decides what happens to them. MAIN.CPP
  // is taken under the rules for .cpp, whatever its letter case.
  for (const char* name : {"MAIN.CPP", "noext", "data.json", "notes.txt"}) test::WriteFile(pass.root / name, "int x;\n");
  pass.Index("MAIN.CPP");
  pass.Index("noext");
  pass.Index("data.json");
  pass.Index("notes.txt", true);
  EXPECT_TRUE(pass.snapshot.files.contains("MAIN.CPP"));
  EXPECT_FALSE(pass.snapshot.files.contains("noext"));
  EXPECT_FALSE(pass.snapshot.files.contains("data.json"));
  // Only notes.txt is counted: it was reached through an include, while noext and data.json were
  // passed over silently.
  EXPECT_EQ(pass.Count("unsupported_include_language"), 1u);
  EXPECT_EQ(pass.snapshot.issue_samples.size(), 1u);
  // A name without extension is accepted when an include leads to it, and the earlier refusal in
  // this pass does not block it.
  pass.Index("noext", true);
  EXPECT_TRUE(pass.snapshot.files.contains("noext"));
}

TEST(IndexFileTask, WhatCannotBeReadIsAnError) {
  PassFixture pass;
  test::WriteFile(pass.root / "real.cpp", "int x;\n");
  // The link's target is a readable source file, so the link itself is the reason for the error.
  fs::create_symlink(pass.root / "real.cpp", pass.root / "link.cpp");
  fs::create_directory(pass.root / "folder.cpp");
  ASSERT_EQ(::mkfifo((pass.root / "fifo.cpp").c_str(), 0600), 0);
  for (const char* key : {"link.cpp", "folder.cpp", "fifo.cpp", "missing.cpp"}) pass.Index(key);
  EXPECT_EQ(pass.Count("unreadable_file"), 4u);
  EXPECT_EQ(pass.statistics.errors, 4u);
  EXPECT_TRUE(pass.snapshot.files.empty());
  // Failed files count as done too.
  EXPECT_EQ(pass.statistics.done, 4u);

  // Grown between the look and the read.
  SetBeforeIndexReadForTesting([](const fs::path& path) { std::ofstream(path, std::ios::app) << "int y;\n"; });
  pass.Index("real.cpp");
  // The hook is not tied to this fixture and would go on changing files in later tests.
  SetBeforeIndexReadForTesting({});
  EXPECT_EQ(pass.Count("file_changed_or_unreadable"), 1u);
  EXPECT_EQ(pass.statistics.errors, 5u);
  EXPECT_FALSE(pass.snapshot.files.contains("real.cpp"));
}

TEST(IndexFileTask, SizeAndByteLimits) {
  PassFixture pass;
  // 4194304 bytes (4 MiB) is the largest size accepted; one byte more is skipped and marks the
  // pass as limited, but is not an error.
  WriteSized(pass.root / "max.cpp", 4194304);
  WriteSized(pass.root / "over.cpp", 4194305);
  pass.Index("max.cpp");
  pass.Index("over.cpp");
  EXPECT_TRUE(pass.snapshot.files.contains("max.cpp"));
  EXPECT_FALSE(pass.snapshot.files.contains("over.cpp"));
  EXPECT_EQ(pass.Count("file_size_limit"), 1u);
  EXPECT_EQ(pass.statistics.skipped, 1u);
  EXPECT_TRUE(pass.statistics.limited);
  // The refused file adds nothing to the total.
  EXPECT_EQ(pass.context.byte_total, 4194304u);

  // 60 MiB admitted before: a 4 MiB file fills the budget exactly, one more byte is refused.
  pass.NextPass();
  pass.context.byte_total = kIndexPassByteLimit - 4194304;
  WriteSized(pass.root / "one.cpp", 1);
  test::WriteFile(pass.root / "empty.cpp", "");
  // max.cpp has a record from the previous pass, and its bytes are still charged to this one. That
  // fills the budget, so one.cpp is refused while empty.cpp, which needs no bytes, gets in.
  pass.Index("max.cpp");
  pass.Index("one.cpp");
  pass.Index("empty.cpp");
  EXPECT_EQ(pass.context.byte_total, kIndexPassByteLimit);
  EXPECT_TRUE(pass.snapshot.files.contains("max.cpp"));
  EXPECT_FALSE(pass.snapshot.files.contains("one.cpp"));
  EXPECT_TRUE(pass.snapshot.files.contains("empty.cpp"));
  EXPECT_EQ(pass.Count("workspace_byte_limit"), 1u);
}

TEST(IndexFileTask, FileAndSymbolLimits) {
  PassFixture pass;
  test::WriteFile(pass.root / "a.cpp", "int a;\nint b;\nvoid f() {}\n");
  test::WriteFile(pass.root / "b.cpp", "int c;\n");
  // One empty record under 9999 keys is enough, because the limit counts keys. a.cpp becomes the
  // 10000th and b.cpp finds no room.
  auto filler = std::make_shared<IndexFile>();
  for (int i = 0; i < 9999; ++i) pass.snapshot.files.emplace("f" + std::to_string(i), filler);
  pass.Index("a.cpp");
  EXPECT_EQ(pass.snapshot.files.size(), 10000u);
  pass.Index("b.cpp");
  EXPECT_EQ(pass.Count("workspace_file_or_symbol_limit"), 1u);
  EXPECT_TRUE(pass.statistics.limited);

  // Symbols: one short of the budget takes a file of one symbol, not one of two, which is
  // set aside and taken from there, unread, in the next pass.
  const size_t a_symbols = pass.snapshot.files.at("a.cpp")->symbols.size();
  ASSERT_GE(a_symbols, 2u);
  ASSERT_EQ(pass.snapshot.symbols, a_symbols);
  pass.NextPass();
  // For a file of three symbols this starts at 249,998, and taking it would give 250,001.
  pass.snapshot.symbols = 250000 - a_symbols + 1;
  pass.Index("a.cpp");
  EXPECT_EQ(pass.Count("workspace_symbol_limit"), 1u);
  ASSERT_TRUE(pass.set_aside.contains("a.cpp"));
  pass.snapshot.symbols = 249999;
  pass.Index("b.cpp");
  EXPECT_EQ(pass.snapshot.symbols, 250000u);
  test::WriteFile(pass.root / "c.cpp", "int d;\n");
  // The budget is already full here, so c.cpp is refused under another reason than a.cpp, which
  // met a budget with some room left.
  pass.Index("c.cpp");
  EXPECT_EQ(pass.Count("workspace_file_or_symbol_limit"), 1u);
  const auto kept = pass.set_aside.at("a.cpp");
  pass.NextPass();
  pass.Index("a.cpp");
  // The previous snapshot has no a.cpp, so this record can only come from those set aside.
  const IndexFile& taken = *pass.snapshot.files.at("a.cpp");
  EXPECT_EQ(taken.symbols.size(), a_symbols);
  EXPECT_EQ(taken.symbols, kept->Unpack()->symbols);
  EXPECT_EQ(taken.hash, kept->Head().hash);
  EXPECT_EQ(pass.statistics.reused, 1u);
  EXPECT_EQ(pass.statistics.analyzed, 0u);
}

TEST(IndexFileTask, CancelledPassLeavesNoTrace) {
  PassFixture pass;
  test::WriteFile(pass.root / "a.cpp", "int a;\n");
  pass.cancelled = true;
  pass.Index("a.cpp");
  EXPECT_TRUE(pass.snapshot.files.empty());
  // Not even discovered or done has moved.
  EXPECT_EQ(pass.statistics, IndexStatus{});
}

TEST(IndexFileTask, OutsideFilesKeepOnlyQualifiedSymbols) {
  PassFixture pass;
  test::WriteFile(pass.root / "out.h", "namespace n { int f(); }\nvoid g() { int local = 0; }\n");
  // An absolute key marks the file as one outside the workspace, although it lies in the temporary
  // root.
  const std::string key = (pass.root / "out.h").string();
  IndexFileTask(pass.context, pass.root / "out.h", key, true);
  ASSERT_TRUE(pass.snapshot.files.contains(key));
  for (const Symbol& symbol : pass.snapshot.files.at(key)->symbols) EXPECT_FALSE(symbol.qualified_name.empty());
}

}  // namespace
}  // namespace drelk
