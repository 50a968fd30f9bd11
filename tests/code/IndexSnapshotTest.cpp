/*
 * Checks the two JSON files that keep an index between runs: snapshot.json in the workspace's own
 * folder for records with relative keys, and external.json in a store folder for records with
 * absolute keys. MakeSymbol, MakeFile and SnapshotOf build records in memory, the write functions
 * store them, and the read functions return them or, when the document does not fit, an empty
 * result. Both files carry a format version and a language fingerprint that must match on reading,
 * and the snapshot carries its root as well. The tests also pin down when a file is left
 * untouched, which records are left out, and how the fingerprint and the namespace context text
 * behave.
 */
#include "code/IndexSnapshot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "code/AnalysisFixtures.h"
#include "code/IndexStorage.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Stands in for a language fingerprint and has the same 16 characters; a read must pass the value
// that was written.
const std::string kPrint = "0123456789abcdef";

// Ranges follow from begin and the name: f at 10 gets the name range 10 to 11 and the scope 10 to
// 13. Kinds 8, 12 and 15 fill the argument, macro and enumerator fields, while other kinds leave
// them at their empty values, so a mixed list covers both.
Symbol MakeSymbol(const std::string& name, int32_t kind, uint64_t begin) {
  Symbol s;
  s.name = name;
  s.kind = kind;
  s.begin = begin;
  s.end = begin + name.size();
  s.scope_begin = begin;
  s.scope_end = begin + name.size() + 2;
  s.container = "ns";
  s.qualified_name = "ns::" + name;
  s.type_text = "int";
  s.is_definition = true;
  s.is_unscoped_enumerator = kind == 15;
  s.signature = kind == 8 ? "(int a)" : "";
  s.min_args = kind == 8 ? 1 : -1;
  s.max_args = kind == 8 ? 1 : -1;
  s.macro_role = kind == 12 ? "ns" : "";
  return s;
}

// A record the reader accepts as it stands, provided the symbols' scopes end at or before the size
// of 1000. A test with larger offsets has to raise the size.
std::shared_ptr<IndexFile> MakeFile(const std::string& path, std::vector<Symbol> symbols = {}) {
  auto file = std::make_shared<IndexFile>();
  file->path = path;
  file->hash = "00ff00ff00ff00ff";
  // The part after the second colon must not be empty, or WriteExternalIndex would not store the
  // record.
  file->namespace_context = "used:1111222233334444:5555666677778888";
  file->mtime = 133000000000000000;
  file->size = 1000;
  file->limited = false;
  file->symbols = std::move(symbols);
  file->includes = {"a.h", "sys/b.h", "a.h"};
  return file;
}

// Keeps the symbol total in step with the records. The paths must differ, since a second record
// with the same path would replace the first while the symbols of both are counted.
IndexSnapshot SnapshotOf(const fs::path& root, std::initializer_list<std::shared_ptr<IndexFile>> files) {
  IndexSnapshot s;
  s.root = root.string();
  for (const auto& f : files) {
    s.files[f->path] = f;
    s.symbols += f->symbols.size();
  }
  return s;
}

const CancelPredicate kNever = [] { return false; };

fs::path SnapshotFile(const fs::path& root) { return root / ".drelk/index/snapshot.json"; }

// Both stored files are written straight from the records; their text is the compact dump of
// the JSON values the records make, byte for byte, escapes and numbers included.
TEST(IndexSnapshotTest, StoredTextIsTheCompactDumpOfTheRecordValues) {
  TempDir root;
  TempDir store;
  // Mixes quotes, backslashes, control bytes and UTF-8 characters of two, three and four bytes,
  // some of which JSON escapes and some of which it writes as they are.
  const std::string odd = "q\"b\\s/\b\f\n\r\t\x01\x1f\x7f caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80";
  Symbol tricky = MakeSymbol("t" + odd, 8, 7);
  tricky.container = odd;
  tricky.qualified_name = odd + "::t";
  tricky.type_text = odd;
  tricky.signature = "(" + odd + ")";
  tricky.macro_role = odd;
  tricky.min_args = -1;
  tricky.max_args = 2147483647;
  // The largest 64-bit value, to test how numbers are written. The reader would refuse a scope end
  // beyond the file's size, so this record is compared as text and not read back.
  tricky.scope_end = 18446744073709551615ull;
  auto inside = MakeFile("src/caf\xc3\xa9.cpp", {tricky, MakeSymbol("RED", 15, 80)});
  inside->namespace_context = odd;
  inside->includes = {odd, ""};
  // Times are signed, and a negative one must keep its sign.
  inside->mtime = -5;
  // Covers empty arrays for both symbols and includes.
  auto bare = MakeFile("b.h");
  bare->includes.clear();
  bare->limited = true;
  auto outside = MakeFile("/usr/include/caf\xc3\xa9.h", {tricky});
  const IndexSnapshot snapshot = SnapshotOf(root.path(), {inside, bare, outside});

  ASSERT_TRUE(WriteSnapshot(snapshot, kPrint, kNever));
  json files = json::array();
  // WriteIndexFile requires this argument; its value is not checked here.
  uint64_t estimate = 0;
  for (const auto& [key, file] : snapshot.files) {
    // The outside record has an absolute key and so must be missing from the workspace file.
    if (key.front() != '/') files.push_back(WriteIndexFile(key, *file, file->namespace_context, estimate));
  }
  // The json type keeps object keys sorted, so the dump runs files, language, root, version. Text
  // written directly has to follow the same order to match.
  json doc = {{"files", files}, {"language", kPrint}, {"root", root.str()}, {"version", kIndexFormatVersion}};
  EXPECT_EQ(ReadFile(SnapshotFile(root.path())), doc.dump());

  ExternalIndex external;
  WriteExternalIndex(store.str(), kPrint, snapshot, external, kNever);
  json stored = json::array({WriteIndexFile(outside->path, *outside, outside->namespace_context, estimate)});
  EXPECT_EQ(ReadFile(store.path() / "external.json"),
            json({{"files", stored}, {"language", kPrint}, {"version", kIndexFormatVersion}}).dump());
}

// A large snapshot is written in parts on several threads: the parts join to the same text,
// whatever number of records falls into the last part.
TEST(IndexSnapshotTest, StoredTextOfManyRecordsIsTheCompactDumpOfTheirValues) {
  const std::string odd = "q\"b\\s\n\x01 caf\xc3\xa9";
  // 64 and 320 are multiples of 64, 63 and 65 lie just beside one, and 700 leaves a remainder of
  // 60.
  for (const int count : {1, 63, 64, 65, 320, 700}) {
    TempDir root;
    IndexSnapshot snapshot;
    snapshot.root = root.str();
    for (int i = 0; i < count; ++i) {
      std::vector<Symbol> symbols;
      // Records hold 0 to 4 symbols, with plain and escaped names in turn: for i = 4 they are
      // numbered 0 to 3 and have kinds 8 to 11.
      for (int k = 0; k < i % 5; ++k) symbols.push_back(MakeSymbol((k % 2 ? odd : "s") + std::to_string(k), 8 + k, 7 * k));
      auto file = MakeFile("d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".h", std::move(symbols));
      // Every third record has a time of zero or below. The product stays within int, as 699 *
      // 1000003 is about 699 million.
      file->mtime = i % 3 == 0 ? -i : i * 1000003;
      file->limited = i % 4 == 0;
      snapshot.symbols += file->symbols.size();
      snapshot.files[file->path] = file;
    }
    ASSERT_TRUE(WriteSnapshot(snapshot, kPrint, kNever)) << count;
    json files = json::array();
    uint64_t estimate = 0;
    // The expected array follows the map's own order, not the order in which the records were
    // made.
    for (const auto& [key, file] : snapshot.files) files.push_back(WriteIndexFile(key, *file, file->namespace_context, estimate));
    json doc = {{"files", files}, {"language", kPrint}, {"root", root.str()}, {"version", kIndexFormatVersion}};
    EXPECT_EQ(ReadFile(SnapshotFile(root.path())), doc.dump()) << count;
  }
}

// A stored file that already holds the text is left as it is; one that holds more, less or
// other bytes is replaced.
TEST(IndexSnapshotTest, StoredFileIsReplacedOnlyWhenItsTextDiffers) {
  TempDir root;
  IndexSnapshot snapshot;
  snapshot.root = root.str();
  for (int i = 0; i < 300; ++i) {
    auto file = MakeFile("f" + std::to_string(i) + ".h", {MakeSymbol("s" + std::to_string(i), 8, 3)});
    snapshot.symbols += 1;
    snapshot.files[file->path] = file;
  }
  const fs::path stored = SnapshotFile(root.path());
  ASSERT_TRUE(WriteSnapshot(snapshot, kPrint, kNever));
  const std::string text = ReadFile(stored);
  // Renaming a new file over the old one changes the inode number, so an equal number shows that
  // no replacement took place.
  const auto inode = [&] {
    struct stat st{};
    EXPECT_EQ(::stat(stored.c_str(), &st), 0);
    return st.st_ino;
  };
  const ino_t first = inode();
  ASSERT_TRUE(WriteSnapshot(snapshot, kPrint, kNever));
  EXPECT_EQ(inode(), first);
  // The copy written along while comparing is gone.
  std::vector<std::string> names;
  // The whole folder is listed, so a leftover temporary file under any name would show.
  for (const auto& entry : fs::directory_iterator(stored.parent_path())) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"snapshot.json"});
  // Has the same length as the stored text with the byte in the middle overwritten, so comparing
  // sizes is not enough to notice it.
  const std::string middle = text.substr(0, text.size() / 2) + "x" + text.substr(text.size() / 2 + 1);
  // One byte too many, one too few, one changed, and an empty file: each must end up as the full
  // text again.
  for (const std::string& other : {text + " ", text.substr(0, text.size() - 1), middle, std::string()}) {
    WriteFile(stored, other);
    ASSERT_TRUE(WriteSnapshot(snapshot, kPrint, kNever));
    EXPECT_EQ(ReadFile(stored), text) << other.size();
  }
}

TEST(IndexSnapshotTest, WorkspaceAndExternalRoundTrip) {
  TempDir root;
  TempDir store;
  auto inside = MakeFile("src/a.cpp", {MakeSymbol("run", 8, 10), MakeSymbol("Size", 7, 40),
                                       MakeSymbol("MACRO", 12, 60), MakeSymbol("RED", 15, 80)});
  inside->limited = true;
  auto second = MakeFile("inc/\xc3\xa9t\xc3\xa9.h", {MakeSymbol("caf\xc3\xa9", 9, 5)});
  auto outside = MakeFile("/usr/include/x.h", {MakeSymbol("ext", 14, 3)});
  const IndexSnapshot snapshot = SnapshotOf(root.path(), {inside, second, outside});

  ASSERT_TRUE(WriteSnapshot(snapshot, kPrint, kNever));
  const std::string text = ReadFile(SnapshotFile(root.path()));
  // The text is one line without indentation.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_NE(text.find("\xc3\xa9t\xc3\xa9"), std::string::npos);  // written as it is, not escaped
  const json doc = json::parse(text);
  // The number is written out rather than taken from kIndexFormatVersion, so a change of the
  // format shows up here.
  EXPECT_EQ(doc["version"], 14);
  EXPECT_EQ(doc["root"], root.str());
  EXPECT_EQ(doc["language"], kPrint);
  EXPECT_EQ(doc["files"].size(), 2u);  // the external record is not the workspace's
  EXPECT_EQ(text.substr(0, 10), "{\"files\":[");

  const auto read = ReadSnapshot(root.path(), kPrint);
  // Revision 1 marks a snapshot that was read from disk; 0 means nothing usable was found.
  EXPECT_EQ(read->revision, 1u);
  EXPECT_EQ(read->root, root.str());
  // Four symbols from a.cpp and one from the header; the one in the outside record is not counted.
  EXPECT_EQ(read->symbols, 5u);
  ASSERT_EQ(read->files.size(), 2u);
  fixture::ExpectSameRecord(*read->files.at("src/a.cpp"), *inside);
  fixture::ExpectSameRecord(*read->files.at(second->path), *second);

  ExternalIndex external;
  WriteExternalIndex(store.str(), kPrint, snapshot, external, kNever);
  // The call also merges the outside record into the index in memory.
  EXPECT_EQ(external.size(), 1u);
  const ExternalIndex back = ReadExternalIndex(store.str(), kPrint);
  ASSERT_EQ(back.size(), 1u);
  fixture::ExpectSameRecord(*back.at("/usr/include/x.h"), *outside);
  // The external file names no root, unlike the workspace's own file.
  EXPECT_FALSE(json::parse(ReadFile(fs::path(store.str()) / "external.json")).contains("root"));

  // Another fingerprint, root or spelling of the root reads as nothing.
  EXPECT_EQ(ReadSnapshot(root.path(), "ffffffffffffffff")->files.size(), 0u);
  // The folder is the same, but the root is compared as text.
  EXPECT_EQ(ReadSnapshot(root.path() / ".", kPrint)->revision, 0u);
  EXPECT_TRUE(ReadExternalIndex(store.str(), "ffffffffffffffff").empty());
  EXPECT_TRUE(ReadExternalIndex("", kPrint).empty());
}

// Each case edits a valid stored document; every one must make the whole file read as empty,
// except those marked as accepted.
TEST(IndexSnapshotTest, ReadingRejectsBrokenDocuments) {
  TempDir root;
  const IndexSnapshot snapshot = SnapshotOf(root.path(), {MakeFile("a.cpp", {MakeSymbol("f", 8, 10)}),
                                                          MakeFile("b.h", {MakeSymbol("T", 7, 20)})});
  ASSERT_TRUE(WriteSnapshot(snapshot, kPrint, kNever));
  const json valid = json::parse(ReadFile(SnapshotFile(root.path())));

  struct Case {
    const char* what;
    // Changes the parsed document in place. Working on parsed values keeps the result well-formed
    // JSON, so a refusal is due to the content.
    std::function<void(json&)> edit;
    bool accepted;
  };
  // A symbol is stored as an array: 0 is the name, 1 the kind, 2 and 3 the name's begin and end, 4
  // and 5 the scope's, 9 a flag that must be a boolean, and 14 the last element. Both files have
  // size 1000, which is why a scope end of 1000 passes and 1001 does not, and a scope begin of 999
  // lies past the scope's end. Kinds 7 to 16 are the accepted range.
  const Case cases[] = {
      {"unchanged", [](json&) {}, true},
      {"version as text", [](json& d) { d["version"] = "14"; }, false},
      {"version as float", [](json& d) { d["version"] = 14.0; }, true},
      {"version 13", [](json& d) { d["version"] = 13; }, false},
      {"no files", [](json& d) { d.erase("files"); }, false},
      {"files not an array", [](json& d) { d["files"] = json::object(); }, false},
      {"limited as 0", [](json& d) { d["files"][0]["limited"] = 0; }, false},
      {"limited as text", [](json& d) { d["files"][0]["limited"] = "false"; }, false},
      {"kind 6", [](json& d) { d["files"][0]["symbols"][0][1] = 6; }, false},
      {"kind 17", [](json& d) { d["files"][0]["symbols"][0][1] = 17; }, false},
      {"kind 16", [](json& d) { d["files"][0]["symbols"][0][1] = 16; }, true},
      {"empty name", [](json& d) { d["files"][0]["symbols"][0][0] = ""; }, false},
      {"begin equals end", [](json& d) { d["files"][0]["symbols"][0][3] = d["files"][0]["symbols"][0][2]; }, false},
      {"scope end past size", [](json& d) { d["files"][0]["symbols"][0][5] = 1001; }, false},
      {"scope end at size", [](json& d) { d["files"][0]["symbols"][0][5] = 1000; }, true},
      {"scope reversed", [](json& d) { d["files"][0]["symbols"][0][4] = 999; }, false},
      {"short symbol", [](json& d) { d["files"][0]["symbols"][0].erase(14); }, false},
      {"flag as number", [](json& d) { d["files"][0]["symbols"][0][9] = 1; }, false},
      {"size over 4 MiB", [](json& d) { d["files"][0]["size"] = 4194305; }, false},
      {"short hash", [](json& d) { d["files"][0]["hash"] = "abc"; }, false},
      {"257 includes", [](json& d) { d["files"][0]["includes"] = std::vector<std::string>(257, "a.h"); }, false},
      {"256 includes", [](json& d) { d["files"][0]["includes"] = std::vector<std::string>(256, "a.h"); }, true},
      {"includes not strings", [](json& d) { d["files"][0]["includes"] = json::array({1}); }, false},
      {"symbols not an array", [](json& d) { d["files"][0]["symbols"] = json::object(); }, false},
      {"duplicate path", [](json& d) { d["files"][1]["path"] = d["files"][0]["path"]; }, false},
      {"absolute workspace path", [](json& d) { d["files"][0]["path"] = "/abs/a.cpp"; }, false},
      {"dot dot path", [](json& d) { d["files"][0]["path"] = "../a.cpp"; }, false},
      {"dot path", [](json& d) { d["files"][0]["path"] = "./a.cpp"; }, false},
      {"missing mtime", [](json& d) { d["files"][0].erase("mtime"); }, false},
      {"unknown key", [](json& d) { d["files"][0]["extra"] = 1; }, true},
  };
  for (const Case& c : cases) {
    // Every case starts from a new copy, so edits do not add up.
    json doc = valid;
    c.edit(doc);
    WriteFile(SnapshotFile(root.path()), doc.dump());
    const auto read = ReadSnapshot(root.path(), kPrint);
    // One bad record costs the good one beside it too: the count is 2 or 0, never 1.
    EXPECT_EQ(read->files.size(), c.accepted ? 2u : 0u) << c.what;
    EXPECT_EQ(read->revision, c.accepted ? 1u : 0u) << c.what;
  }
  WriteFile(SnapshotFile(root.path()), "{not json");
  EXPECT_EQ(ReadSnapshot(root.path(), kPrint)->revision, 0u);
  // The document after the comment is valid, so the comment alone makes it unreadable.
  WriteFile(SnapshotFile(root.path()), "// comment\n" + valid.dump());
  EXPECT_EQ(ReadSnapshot(root.path(), kPrint)->revision, 0u);
}

TEST(IndexSnapshotTest, RecordAndSymbolCaps) {
  TempDir root;
  // Builds the document by hand instead of through WriteSnapshot, so that it can hold more records
  // than the reader accepts.
  const auto build = [&](size_t records) {
    json files = json::array();
    uint64_t estimate = 0;
    for (size_t i = 0; i < records; ++i) {
      // The first argument becomes the stored path, so every record can be made from the same file
      // x.
      files.push_back(WriteIndexFile("f" + std::to_string(i) + ".h", *MakeFile("x"), "", estimate));
    }
    return json{{"version", 14}, {"root", root.str()}, {"language", kPrint}, {"files", files}};
  };
  // The folders are otherwise created by WriteSnapshot, which this test does not call.
  fs::create_directories(root / ".drelk/index");
  WriteFile(SnapshotFile(root.path()), build(10000).dump());
  EXPECT_EQ(ReadSnapshot(root.path(), kPrint)->files.size(), 10000u);
  WriteFile(SnapshotFile(root.path()), build(10001).dump());
  EXPECT_EQ(ReadSnapshot(root.path(), kPrint)->files.size(), 0u);

  // 20,000 symbols in one record pass; 250,000 in all pass, one more fails.
  IndexFile big = *MakeFile("big.h");
  // The default size of 1000 would not do: the last of the 20,000 symbols begins at 39,998 and its
  // scope ends at 40,001.
  big.size = 4194304;
  for (uint64_t i = 0; i < 20000; ++i) big.symbols.push_back(MakeSymbol("s", 9, i * 2));
  uint64_t estimate = 0;
  const json record = WriteIndexFile("big.h", big, "", estimate);
  // The third argument is the number of symbols already read: 230,000 + 20,000 reaches 250,000
  // exactly, and one more is refused.
  EXPECT_NE(ReadIndexFile(record, false, 230000), nullptr);
  EXPECT_EQ(ReadIndexFile(record, false, 230001), nullptr);
  // The 20,001st symbol breaks the limit per record, even though none were read before it.
  big.symbols.push_back(MakeSymbol("s", 9, 50000));
  EXPECT_EQ(ReadIndexFile(WriteIndexFile("big.h", big, "", estimate), false, 0), nullptr);
}

TEST(IndexSnapshotTest, ExternalKeysMustBeAbsoluteAndNormal) {
  uint64_t estimate = 0;
  // An external key must begin at the file system root and hold no dot parts or doubled slashes,
  // so that one file has one spelling.
  for (const char* bad : {"rel/x.h", "/usr/./x.h", "/usr/../x.h", "/usr//x.h", ""}) {
    EXPECT_EQ(ReadIndexFile(WriteIndexFile(bad, *MakeFile(bad), "", estimate), true, 0), nullptr) << bad;
  }
  EXPECT_NE(ReadIndexFile(WriteIndexFile("/usr/x.h", *MakeFile("/usr/x.h"), "", estimate), true, 0), nullptr);
  // The stored text, not the record's own namespace context, is what is written.
  EXPECT_EQ(WriteIndexFile("/usr/x.h", *MakeFile("/usr/x.h"), "limit:1", estimate)["namespace_context"], "limit:1");
}

TEST(IndexSnapshotTest, FoldersAndLinksAroundTheSnapshot) {
  TempDir elsewhere;
  // Gives each obstacle a workspace of its own and expects writing to fail and reading to find
  // nothing.
  const auto plantAndCheck = [&](const char* what, const std::function<void(const fs::path&)>& plant) {
    TempDir root;
    plant(root.path());
    const IndexSnapshot snapshot = SnapshotOf(root.path(), {MakeFile("a.cpp")});
    EXPECT_FALSE(WriteSnapshot(snapshot, kPrint, kNever)) << what;
    EXPECT_EQ(ReadSnapshot(root.path(), kPrint)->revision, 0u) << what;
  };
  plantAndCheck(".drelk is a file", [](const fs::path& r) { WriteFile(r / ".drelk", "mine"); });
  plantAndCheck(".drelk is a link", [&](const fs::path& r) { fs::create_directory_symlink(elsewhere.path(), r / ".drelk"); });
  // Nothing may have been written through the link into the folder it points to.
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));

  // A fresh workspace: reading creates nothing, the first write creates both folders.
  TempDir root;
  EXPECT_EQ(ReadSnapshot(root.path(), kPrint)->revision, 0u);
  // Reading must leave a workspace it knows nothing about unchanged.
  EXPECT_FALSE(fs::exists(root / ".drelk"));
  ASSERT_TRUE(WriteSnapshot(SnapshotOf(root.path(), {MakeFile("a.cpp")}), kPrint, kNever));

  // A linked snapshot file is not read; a linked external file is read through.
  fs::rename(SnapshotFile(root.path()), elsewhere / "snapshot.json");
  fs::create_symlink(elsewhere / "snapshot.json", SnapshotFile(root.path()));
  EXPECT_EQ(ReadSnapshot(root.path(), kPrint)->revision, 0u);

  TempDir store;
  ExternalIndex external;
  WriteExternalIndex(store.str(), kPrint, SnapshotOf(root.path(), {MakeFile("/opt/y.h")}), external, kNever);
  TempDir linked;
  fs::create_symlink(store / "external.json", linked / "external.json");
  EXPECT_EQ(ReadExternalIndex(linked.str(), kPrint).size(), 1u);

  // Superseded: nothing is written.
  TempDir other;
  // The predicate is true from the start, so the write has to give up before any snapshot file
  // appears.
  const CancelPredicate always = [] { return true; };
  EXPECT_FALSE(WriteSnapshot(SnapshotOf(other.path(), {MakeFile("a.cpp")}), kPrint, always));
  EXPECT_FALSE(fs::exists(SnapshotFile(other.path())));
}

TEST(IndexSnapshotTest, OneRecordWithInvalidUtf8SparesTheRest) {
  TempDir root;
  TempDir store;
  auto latin1 = MakeFile("bad.h", {MakeSymbol("M", 12, 4)});
  // In UTF-8 this byte has to be followed by others, so at the end of the text it cannot be stored
  // as JSON.
  latin1->symbols[0].macro_role = "caf\xe9";  // a Latin-1 macro body
  // Here the bad byte is in the path itself.
  auto badExternal = MakeFile("/opt/\xff.h");
  const IndexSnapshot snapshot =
      SnapshotOf(root.path(), {MakeFile("a.cpp"), latin1, MakeFile("z.h"), MakeFile("/opt/ok.h"), badExternal});
  ASSERT_TRUE(WriteSnapshot(snapshot, kPrint, kNever));
  const auto read = ReadSnapshot(root.path(), kPrint);
  // The writer leaves out bad.h and keeps its neighbours. It has to, because a reader that met one
  // broken record would drop the whole file.
  EXPECT_EQ(read->files.size(), 2u);
  EXPECT_TRUE(read->files.contains("a.cpp"));
  EXPECT_TRUE(read->files.contains("z.h"));

  ExternalIndex external;
  WriteExternalIndex(store.str(), kPrint, snapshot, external, kNever);
  EXPECT_EQ(external.size(), 2u);  // kept in memory, left out of the file
  const ExternalIndex back = ReadExternalIndex(store.str(), kPrint);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_TRUE(back.contains("/opt/ok.h"));
}

TEST(IndexSnapshotTest, ExternalIndexWritesOnlyChangedRecordsInUseOrder) {
  TempDir root;
  TempDir store;
  const fs::path file = store / "external.json";
  ExternalIndex external;
  // Known from before and not part of this workspace's snapshot. It must stay in the store, but
  // behind the records in use, although its path sorts before /z/used.h.
  external["/a/old.h"] = MakeFile("/a/old.h");
  auto used = MakeFile("/z/used.h");
  auto unresolved = MakeFile("/b/open.h");
  unresolved->namespace_context = "used:1234:";  // no closure fingerprint yet: not stored
  const IndexSnapshot snapshot = SnapshotOf(root.path(), {MakeFile("in.cpp"), used, unresolved});
  WriteExternalIndex(store.str(), kPrint, snapshot, external, kNever);
  const json doc = json::parse(ReadFile(file));
  ASSERT_EQ(doc["files"].size(), 2u);
  EXPECT_EQ(doc["files"][0]["path"], "/z/used.h");  // used by this workspace, so first
  EXPECT_EQ(doc["files"][1]["path"], "/a/old.h");
  // The record without a complete context is kept out of the index in memory as well as out of the
  // file.
  EXPECT_FALSE(external.contains("/b/open.h"));

  // Taken before the two calls that must not write: one with nothing new, one cancelled. The inode
  // is compared after both.
  struct stat before{};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  WriteExternalIndex(store.str(), kPrint, snapshot, external, kNever);  // nothing changed
  // The snapshot above still shares the original record, so the change is made to a copy.
  auto edited = std::make_shared<IndexFile>(*used);
  edited->mtime += 1;
  WriteExternalIndex(store.str(), kPrint, SnapshotOf(root.path(), {edited}), external, [] { return true; });
  struct stat after{};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(external.at("/z/used.h"), edited);  // merged though the write was called off

  // A snapshot with only external records writes an empty "files" array.
  TempDir onlyExternal;
  // The workspace file is still written, so the next read finds a valid snapshot with no records.
  ASSERT_TRUE(WriteSnapshot(SnapshotOf(onlyExternal.path(), {MakeFile("/x/y.h")}), kPrint, kNever));
  EXPECT_EQ(json::parse(ReadFile(SnapshotFile(onlyExternal.path())))["files"], json::array());
  // No storage folder: nothing is written anywhere.
  ExternalIndex none;
  WriteExternalIndex("", kPrint, snapshot, none, kNever);
  EXPECT_TRUE(none.empty());
}

TEST(IndexSnapshotTest, LanguageFingerprintIsStableAndSensitive) {
  LanguageRules c;
  c.lexer = 2;
  c.keywords = {"int", "return", "void", "while"};
  c.builtin_types = {"size_t"};
  c.line_comment = "//";
  c.block_comment_start = "/*";
  c.block_comment_stop = "*/";
  c.qualified_names = {{"std::vector", 7}};
  // The same keywords inserted in another order must not change the fingerprint.
  LanguageRules reordered = c;
  reordered.keywords = {"while", "void", "return", "int"};
  const IndexLanguages a = {{".c", c}, {".h", c}};
  IndexLanguages b;
  // Reverses the order of the extensions too, so neither order may have an influence.
  b.emplace(".h", reordered);
  b.emplace(".c", c);
  EXPECT_EQ(LanguageFingerprint(a), LanguageFingerprint(b));
  EXPECT_EQ(LanguageFingerprint(a).size(), 16u);

  // Edits the rules of .c alone, so a difference in one of the two extensions has to be enough.
  const auto changed = [&](const std::function<void(LanguageRules&)>& edit) {
    LanguageRules r = c;
    edit(r);
    return LanguageFingerprint({{".c", r}, {".h", c}});
  };
  const std::string base = LanguageFingerprint(a);
  EXPECT_NE(changed([](LanguageRules& r) { r.lexer = 3; }), base);
  EXPECT_NE(changed([](LanguageRules& r) { r.keywords.insert("goto"); }), base);
  EXPECT_NE(changed([](LanguageRules& r) { r.type_declarations.insert("struct"); }), base);
  EXPECT_NE(changed([](LanguageRules& r) { r.block_comment_stop = "**/"; }), base);
  // The name stays and only its number changes, so values count as well as keys.
  EXPECT_NE(changed([](LanguageRules& r) { r.qualified_names["std::vector"] = 8; }), base);
  // Leaving out an extension changes the fingerprint even though its rules equal those of the one
  // that stays.
  EXPECT_NE(LanguageFingerprint({{".c", c}}), base);
  // A keyword that is not valid UTF-8 makes the call throw instead of returning a fingerprint.
  EXPECT_ANY_THROW(changed([](LanguageRules& r) { r.keywords.insert("\xff"); }));
}

// The value is everything after the second colon of a text that starts with used: and may contain
// colons itself, so used:a:b:c gives b:c. The middle part may be empty, as in used::x. Without a
// second colon, or with another prefix, the value is empty.
TEST(IndexSnapshotTest, UsedContextValueTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"used:", ""},          {"used:abc", ""},        {"used:abc:", ""},  {"used:abc:def", "def"},
      {"used:a:b:c", "b:c"},  {"used::x", "x"},        {"unused:a:b", ""}, {"limit:abc", ""},
      {"", ""},               {"use", ""},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(UsedContextValue(text), value) << text;
}

}  // namespace
}  // namespace drelk
