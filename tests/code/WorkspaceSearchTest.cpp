#include "code/search/WorkspaceSearch.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <sstream>
#include <thread>

#include "code/ContentHash.h"
#include "code/search/SearchScan.h"
#include "platform/Utf8.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

namespace stdfs = std::filesystem;

// `readers` 0 lets the search pick how many threads read the files.
SearchResult Search(const SearchRequest& request, unsigned readers = 0) {
  WorkspaceSearch search(readers);
  search.Start(request);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    if (auto result = search.TakeResult()) return *result;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ADD_FAILURE() << "no result";
  return {};
}

std::vector<std::string> Where(const SearchResult& r, const std::string& root) {
  std::vector<std::string> out;
  for (const SearchMatch& m : r.matches)
    out.push_back(m.path.substr(root.size() + 1) + ":" + std::to_string(m.line) + ":" + std::to_string(m.begin));
  return out;
}

TEST(WorkspaceTextSearch, FindsLiteralTextWithinTheRules) {
  test::TempDir dir;
  const std::string root = stdfs::canonical(dir.path()).string();
  auto put = [&](const std::string& name, const std::string& bytes) {
    stdfs::create_directories((stdfs::path(root) / name).parent_path());
    test::WriteFile(stdfs::path(root) / name, bytes);
  };
  put("a.txt", "aaaa\r\nxabab\r\n");
  put("Build/skip.txt", "aaaa");
  put("CMAKE-BUILD-Release/skip.txt", "aaaa");
  put(".git/skip.txt", "aaaa");
  put("src/build", "aa");  // a file named build is searched
  put("bin.txt", std::string("aa\0", 3));
  put("exact.txt", "aa" + std::string(1048574, ' '));
  put("over.txt", "aa" + std::string(1048575, ' '));
  put("u16.txt", std::string("\xFF\xFE" "a\0a\0", 6));
  stdfs::create_directory_symlink(root + "/src", root + "/link");
  put("node_modules/open.txt", "aa");
  put("open.txt", "on disk");
  put("build", "stale: xaa");  // unsaved: the open document's text is searched, not these bytes
  SearchRequest request;
  request.id = 7;
  request.query = "aa";
  request.case_sensitive = true;
  request.folders = {root, root};  // listed twice, searched once
  request.open_documents = {{root + "/open.txt", "edited aa"}, {root + "/node_modules/open.txt", "aa"},
                            {root + "/build", "aa aa"}};
  SearchResult r = Search(request);
  EXPECT_EQ(r.id, 7u);
  EXPECT_EQ(r.error, "");
  EXPECT_FALSE(r.limited);
  std::vector<std::string> where = Where(r, root);
  std::sort(where.begin(), where.end());
  EXPECT_EQ(where, (std::vector<std::string>{"a.txt:0:0", "a.txt:0:2", "build:0:0", "build:0:3", "exact.txt:0:0",
                                             "open.txt:0:7", "src/build:0:0", "u16.txt:0:0"}));
  EXPECT_EQ(r.skipped, 2u);  // the binary file and the one over 1 MiB
  // Open documents come first, in key order; their file is not searched again. A document
  // whose own name is skipped ("build") is not one of them: the walk reaches it and searches
  // its editor text.
  ASSERT_GE(r.matches.size(), 3u);
  EXPECT_EQ(r.matches[0].path, root + "/open.txt");
  EXPECT_EQ(r.matches[0].content_hash, ContentHashHex("edited aa"));
  for (const SearchMatch& m : r.matches) {
    if (m.path == root + "/build") {
      EXPECT_EQ(m.content_hash, ContentHashHex("aa aa"));
    }
  }

  request.query = "ab";
  request.folders = {root};
  request.open_documents.clear();
  r = Search(request);
  EXPECT_EQ(Where(r, root), (std::vector<std::string>{"a.txt:1:6", "a.txt:1:8"}));
  EXPECT_EQ(r.matches[0].text, "xabab");  // no carriage return in the line

  SearchRequest folded;
  folded.query = "Foo";
  folded.root = root;
  put("f.txt", "FOO foo \xC3\x89 \xC3\xA9");
  EXPECT_EQ(Search(folded).matches.size(), 2u);
  folded.query = "\xC3\x89";
  EXPECT_EQ(Search(folded).matches.size(), 1u);
  folded.query = "";
  const SearchResult empty = Search(folded);
  EXPECT_TRUE(empty.matches.empty());
  EXPECT_EQ(empty.files, 0u);
  EXPECT_EQ(empty.error, "");
  EXPECT_EQ(Search(SearchRequest{}).error, "No workspace is open.");
}

// A folder the user cannot open is counted as skipped and the files after it are still
// searched; a chain deeper than the walk's bound is cut there (limited) without holding a
// descriptor per level, so a low descriptor limit does not end the walk.
TEST(WorkspaceTextSearch, AClosedFolderOrADeepChainHidesNothingElse) {
  test::TempDir dir;
  const std::string root = stdfs::canonical(dir.path()).string() + "/ws";
  for (int i = 0; i < 300; ++i) {
    stdfs::create_directories(root + "/d" + std::to_string(i));
    test::WriteFile(root + "/d" + std::to_string(i) + "/f.txt", "needle");
  }
  stdfs::create_directories(root + "/closed");
  test::WriteFile(root + "/closed/f.txt", "needle");
  std::string deep = root + "/chain";
  for (int i = 0; i < 300; ++i) deep += "/c";
  stdfs::create_directories(deep);
  test::WriteFile(deep + "/f.txt", "needle");
  test::WriteFile(root + "/chain/c/f.txt", "needle");
  stdfs::permissions(dir.path(), stdfs::perms(0755));
  stdfs::permissions(root, stdfs::perms(0755));
  stdfs::permissions(root + "/closed", stdfs::perms(0000));
  const int status = test::RunInChild([&] {
    // As another user, for whom the folder is closed, with a low descriptor limit.
    if (::geteuid() == 0 && ::setuid(65534) != 0) return 90;
    struct rlimit files {128, 128};
    if (::setrlimit(RLIMIT_NOFILE, &files) != 0) return 91;
    SearchRequest request;
    request.query = "needle";
    request.root = root;
    const SearchResult r = Search(request, 1);
    if (r.error != "") return 92;
    if (r.matches.size() != 301) return 93;  // the 300 folders and the shallow end of the chain
    if (r.skipped != 1) return 94;
    if (!r.limited) return 95;
    return 0;
  });
  EXPECT_EQ(status, 0);
  stdfs::permissions(root + "/closed", stdfs::perms(0700));
}

// A folder that cannot be walked names why in `error` (the last such folder's reason) while
// the other folders are still searched; an open document reached through a link is counted
// as skipped and not searched, in its editor text or otherwise.
TEST(WorkspaceTextSearch, AnUnreadableFolderOrALinkedDocumentLeavesTheRest) {
  test::TempDir dir;
  const std::string base = stdfs::canonical(dir.path()).string();
  const std::string root = base + "/ws";
  stdfs::create_directories(root + "/real");
  test::WriteFile(root + "/real/a.txt", "needle");
  test::WriteFile(base + "/file.txt", "needle");
  stdfs::create_directory_symlink(root + "/real", root + "/via");
  SearchRequest request;
  request.query = "needle";
  request.folders = {base + "/missing", root, base + "/file.txt"};
  request.open_documents = {{root + "/via/a.txt", "needle needle"}};
  const SearchResult r = Search(request);
  EXPECT_EQ(r.error, "Cannot read workspace: " + std::generic_category().message(ENOTDIR));
  ASSERT_EQ(r.matches.size(), 1u);
  EXPECT_EQ(r.matches[0].path, root + "/real/a.txt");
  EXPECT_EQ(r.skipped, 1u);
  EXPECT_FALSE(r.limited);

  request.folders = {base + "/missing"};
  EXPECT_EQ(Search(request).error, "Cannot read workspace: " + std::generic_category().message(ENOENT));
}

TEST(WorkspaceTextSearch, PreviewsAndLimits) {
  test::TempDir dir;
  const std::string root = stdfs::canonical(dir.path()).string();
  test::WriteFile(dir / "long.txt", std::string(550, 'x') + "needle" + std::string(44, 'y'));
  test::WriteFile(dir / "utf.txt", std::string(511, 'x') + "\xC3\xA9 needle");
  std::string many;
  for (int i = 0; i < 2500; ++i) many += "hit\n";
  SearchRequest request;
  request.root = root;
  request.query = "needle";
  SearchResult r = Search(request);
  ASSERT_EQ(r.matches.size(), 2u);
  for (const SearchMatch& m : r.matches) {
    if (m.path == root + "/long.txt") {
      EXPECT_EQ(m.text.size(), 512u);
      EXPECT_EQ(m.text.find("needle"), std::string::npos);
    } else {
      EXPECT_EQ(m.text, std::string(511, 'x'));
    }
  }
  test::WriteFile(dir / "many.txt", many);
  request.query = "hit";
  r = Search(request);
  EXPECT_EQ(r.matches.size(), 2000u);
  EXPECT_TRUE(r.limited);
  EXPECT_EQ(r.matches[1999].line, 1999u);
}

// Several matches on one line share its number and preview; the next line's match takes its
// own, also after a query that spans a line feed.
TEST(WorkspaceTextSearch, MatchesOnOneLineShareItsPreview) {
  test::TempDir dir;
  const std::string root = stdfs::canonical(dir.path()).string();
  const std::string longLine = "ab " + std::string(600, 'x') + "ab";
  test::WriteFile(dir / "f.txt", "ab ab\nxx ab\n" + longLine + "\n\nab");
  struct Case {
    std::string query;
    std::vector<std::string> expected;  // line:begin:preview
  };
  const Case cases[] = {
      {"ab", {"0:0:ab ab", "0:3:ab ab", "1:9:xx ab", "2:12:" + longLine.substr(0, 512), "2:615:" + longLine.substr(0, 512),
              "4:619:ab"}},
      {"b\nx", {"0:4:ab ab"}},
      {"\n", {"0:5:ab ab", "1:11:xx ab", "2:617:" + longLine.substr(0, 512), "3:618:"}}};
  for (const Case& c : cases) {
    SearchRequest request;
    request.root = root;
    request.query = c.query;
    request.case_sensitive = true;
    for (unsigned readers : {1u, 4u}) {
      std::vector<std::string> found;
      for (const SearchMatch& m : Search(request, readers).matches)
        found.push_back(std::to_string(m.line) + ":" + std::to_string(m.begin) + ":" + m.text);
      EXPECT_EQ(found, c.expected) << c.query;
    }
  }
}

// Build output walked before the sources: 70 MiB of object files, a zero byte in their header,
// must not use up the 64 MiB budget that bounds the text searched. A binary file costs what was
// read to tell, so one whose only zero byte ends it costs as much as text: those reach the limit.
TEST(WorkspaceTextSearch, BinaryFilesDoNotPushSourcesOutOfTheBudget) {
  test::TempDir dir;
  const std::string root = stdfs::canonical(dir.path()).string();
  stdfs::create_directories(dir / "src");
  for (int i = 0; i < 150; ++i) test::WriteFile(dir / "src" / ("s" + std::to_string(i) + ".c"), "#include \"tmux.h\"\n");
  const std::size_t kObject = 1000 * 1024;  // 72 of them: 70.3 MiB
  std::string header(kObject, 'x'), trailer(kObject, 'x'), text(kObject, 'x');
  header.replace(0, 8, std::string("\x7f" "ELF\x02\x01\x01\0", 8));
  trailer.back() = '\0';
  struct Case {
    const char* name;
    const std::string* bytes;
    bool limited;
  };
  for (const Case& c : {Case{"header", &header, false}, Case{"trailer", &trailer, true}, Case{"text", &text, true}}) {
    const stdfs::path objects = dir / c.name;
    stdfs::create_directories(objects);
    for (int i = 0; i < 72; ++i) test::WriteFile(objects / ("o" + std::to_string(i) + ".o"), *c.bytes);
    SearchRequest request;
    request.query = "tmux.h";
    request.case_sensitive = true;
    request.folders = {objects.string(), root + "/src"};
    for (unsigned readers : {1u, 4u}) {
      const SearchResult r = Search(request, readers);
      EXPECT_EQ(r.limited, c.limited) << c.name << " readers " << readers;
      if (c.limited) {
        EXPECT_LT(r.matches.size(), 150u) << c.name;
      } else {
        EXPECT_EQ(r.matches.size(), 150u) << c.name << " readers " << readers;
        EXPECT_EQ(r.files, 150u) << c.name;
        EXPECT_EQ(r.skipped, 72u) << c.name;
      }
    }
    stdfs::remove_all(objects);
  }
}

TEST(WorkspaceTextSearch, StartsCancelsAndSupersedes) {
  test::TempDir dir;
  for (int i = 0; i < 200; ++i) test::WriteFile(dir / ("f" + std::to_string(i)), "word");
  WorkspaceSearch search;
  SearchRequest first;
  first.id = 1, first.root = dir.str(), first.query = "word";
  SearchRequest second = first;
  second.id = 2;
  search.Start(first);
  search.Start(second);
  std::optional<SearchResult> result;
  for (int i = 0; i < 3000 && !result; ++i, std::this_thread::sleep_for(std::chrono::milliseconds(5))) result = search.TakeResult();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->id, 2u);
  EXPECT_EQ(result->matches.size(), 200u);
  EXPECT_FALSE(search.Status().running);
  search.Start(first);
  search.Cancel();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(search.TakeResult().has_value());
  EXPECT_EQ(search.Status().id, 0u);
  search.Start(second);
  if (search.CancelIfRunning(2)) {
    EXPECT_TRUE(search.Status().cancelled);
    EXPECT_EQ(search.Status().id, 2u);
  }
  EXPECT_FALSE(search.CancelIfRunning(99));
}

// The callback comes once per finished run, after its result can be taken; a superseded run
// calls nothing, so a waiting poll is woken only for a result it will find.
TEST(WorkspaceTextSearch, AFinishedRunCallsBackWithItsResultReady) {
  test::TempDir dir;
  for (int i = 0; i < 50; ++i) test::WriteFile(dir / ("f" + std::to_string(i)), "word");
  WorkspaceSearch search;
  std::mutex mutex;
  std::condition_variable called;
  std::vector<std::optional<SearchResult>> seen;
  search.SetFinishedCallback([&] {
    std::optional<SearchResult> result = search.TakeResult();
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back(std::move(result));
    called.notify_all();
  });
  SearchRequest request;
  request.id = 1, request.root = dir.str(), request.query = "word";
  search.Start(request);
  request.id = 2;
  search.Start(request);
  std::unique_lock<std::mutex> lock(mutex);
  ASSERT_TRUE(called.wait_for(lock, std::chrono::seconds(30), [&] {
    return !seen.empty() && seen.back().has_value() && seen.back()->id == 2;
  }));
  for (const std::optional<SearchResult>& result : seen) {
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->matches.size(), 50u);
  }
  lock.unlock();
  search.SetFinishedCallback(nullptr);
}

// The search hands files to several readers; what it finds must not depend on how many.
std::string Describe(const SearchResult& r) {
  std::ostringstream out;
  out << "files=" << r.files << " skipped=" << r.skipped << " limited=" << r.limited << " error=" << r.error << "\n";
  for (const SearchMatch& m : r.matches)
    out << m.path << ":" << m.line << ":" << m.begin << "-" << m.end << " " << m.content_hash << " [" << m.text << "]\n";
  return out.str();
}

// A tree with every kind of file the search treats differently, many times over so that
// several readers really share the work.
void MakeTree(const std::string& root) {
  auto put = [&](const std::string& name, const std::string& bytes) {
    stdfs::create_directories((stdfs::path(root) / name).parent_path());
    test::WriteFile(stdfs::path(root) / name, bytes);
  };
  std::string big;
  while (big.size() <= 1048576) big += "word filler text\n";
  for (int d = 0; d < 6; ++d) {
    const std::string dir = "d" + std::to_string(d) + "/";
    for (int i = 0; i < 30; ++i) {
      std::string text;
      for (int k = 0; k < i; ++k) text += "line " + std::to_string(k) + (k % 3 ? " Word" : " nothing") + "\r\n";
      put(dir + "crlf" + std::to_string(i) + ".txt", text);
      put(dir + "lf" + std::to_string(i) + ".c", "int word;\nWORD x;\n" + std::string(static_cast<std::size_t>(i), 'y'));
    }
    put(dir + "utf16.txt", std::string("\xFF\xFE" "w\0o\0r\0d\0\r\0\n\0W\0O\0R\0D\0", 22));
    put(dir + "big.txt", big);
    put(dir + "binary.bin", std::string("word\0word", 9));
    put(dir + "lonecr.txt", "wo\rrd word\rline\r\nend\r");
    put(dir + "latin1.txt", "caf\xE9 word\r\n");
    put(dir + "bom8.txt", "\xEF\xBB\xBFword\r\nword");
    put(dir + "long.txt", std::string(600, 'x') + "word" + "\xC3\xA9");
  }
}

TEST(WorkspaceSearchReaders, OneReaderAndManyFindTheSame) {
  test::TempDir dir;
  const std::string root = stdfs::canonical(dir.path()).string();
  MakeTree(root);
  struct Case {
    std::string query;
    bool caseSensitive;
  };
  const Case cases[] = {{"word", true}, {"word", false}, {"Word", true}, {"rd\nw", false}, {"d\nli", true},
                        {"e", false},   {"\xC3\xA9", true}, {"nowhere", false}, {"\r", true}};
  for (const Case& c : cases) {
    SearchRequest request;
    request.id = 3;
    request.query = c.query;
    request.case_sensitive = c.caseSensitive;
    request.folders = {root + "/d1", root, root + "/d0"};
    request.open_documents = {{root + "/d2/lf3.c", "edited word\r\nWord"}};
    const SearchResult one = Search(request, 1);
    EXPECT_EQ(one.error, "");
    // The binary and the large file of each folder, unless the match limit came first.
    if (!one.limited) {
      EXPECT_EQ(one.files, 390u) << c.query;
      EXPECT_EQ(one.skipped, 12u) << c.query;
    }
    for (unsigned readers : {2u, 4u, 8u})
      EXPECT_EQ(Describe(one), Describe(Search(request, readers))) << "query " << c.query << " readers " << readers;
  }
}

TEST(WorkspaceSearchReaders, LimitsStopAtTheSameFileWithManyReaders) {
  test::TempDir dir;
  const std::string root = stdfs::canonical(dir.path()).string();
  MakeTree(root);
  SearchRequest request;
  request.query = "e";  // thousands of matches: the match limit ends the run part way
  request.root = root;
  const SearchResult one = Search(request, 1);
  EXPECT_TRUE(one.limited);
  EXPECT_EQ(one.matches.size(), 2000u);
  for (unsigned readers : {3u, 6u}) EXPECT_EQ(Describe(one), Describe(Search(request, readers)));
}

// Readers that run ahead stop holding findings past a bound, all but the one whose file is
// taken next; many files with matches reach that bound before the match limit ends the run.
TEST(WorkspaceSearchReaders, ReadersHeldBackByTheirFindingsStillFinishTheRun) {
  test::TempDir dir;
  const std::string root = stdfs::canonical(dir.path()).string();
  // A large file first, slow to finish (its one match needs the whole text hashed), while the
  // other readers go on with hundreds of small files of 200 matches each.
  std::string slow;
  while (slow.size() < 1040000) slow += "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n";
  slow += "e\n";
  stdfs::create_directories(stdfs::path(root) / "slow");
  stdfs::create_directories(stdfs::path(root) / "many");
  test::WriteFile(stdfs::path(root) / "slow" / "large.txt", slow);
  std::string full;
  for (int i = 0; i < 200; ++i) full += "e\n";
  for (int i = 0; i < 600; ++i) test::WriteFile(stdfs::path(root) / "many" / ("f" + std::to_string(i)), full);
  SearchRequest request;
  request.query = "e";
  request.folders = {root + "/slow", root + "/many"};
  const SearchResult one = Search(request, 1);
  EXPECT_TRUE(one.limited);
  EXPECT_EQ(one.matches.size(), 2000u);
  for (unsigned readers : {2u, 8u}) EXPECT_EQ(Describe(one), Describe(Search(request, readers)));
}

// Files ruled out on their raw bytes must be exactly those whose decoded text has no match.
TEST(WorkspaceSearchReaders, RawBytePrefilterAgreesWithTheDecodedText) {
  test::TempDir dir;
  const std::string root = stdfs::canonical(dir.path()).string();
  struct Case {
    std::string bytes, query;
    bool caseSensitive;
  };
  const Case cases[] = {
      {"ab\r\ncd", "b\nc", true},        {"ab\rcd", "b\nc", true},      {"ab\rcd", "bc", true},
      {"xAbC", "abc", false},             {"xAbC", "abc", true},          {"aAaA", "aa", false},
      {"\xEF\xBB\xBF" "ab", "ab", true},  {"caf\xE9 ab", "ab", true},    {"ab\r", "b\n", true},
      {"AAAAAAAAb", "ab", false},         {"bBbBa", "ba", false},         {"tail a", "a", true}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = root + "/f" + std::to_string(n++);
    test::WriteFile(path, c.bytes);
    std::string text;
    ASSERT_TRUE(DecodeSearchText(c.bytes, text));
    const std::string hay = c.caseSensitive ? text : LowercaseAscii(text);
    const std::string needle = c.caseSensitive ? c.query : LowercaseAscii(c.query);
    std::vector<uint64_t> expected;
    for (std::size_t pos = hay.find(needle); pos != std::string::npos; pos = hay.find(needle, pos + needle.size()))
      expected.push_back(pos);
    SearchRequest request;
    request.query = c.query;
    request.case_sensitive = c.caseSensitive;
    request.open_documents = {};
    request.folders = {root};
    for (unsigned readers : {1u, 4u}) {
      const SearchResult r = Search(request, readers);
      std::vector<uint64_t> found;
      for (const SearchMatch& m : r.matches) {
        if (m.path != path) continue;
        found.push_back(m.begin);
        EXPECT_EQ(m.content_hash, ContentHashHex(text));
      }
      EXPECT_EQ(found, expected) << "bytes " << c.bytes << " query " << c.query << " readers " << readers;
    }
  }
}

// The needle scan looks at sixteen places at a time: at every alignment and near every end it
// must find what a plain search of the folded text finds, and fold nothing but ASCII letters
// (bytes one case bit away from a letter, such as '@', '[' or 0xE1, stay themselves).
TEST(WorkspaceSearchReaders, NeedleScanAgreesWithAPlainSearch) {
  const std::string needles[] = {"a", "@", "ab", "a@", "[z", "xy", "abc", "zzz", "aXa", "a\xC3\xA9", "longer needle text"};
  const std::string fillers[] = {"xxxxxxxx", "aAaA@[`{", "AB\xE1\xC1" "ab@a", "zZzZ" "Zzzz", "\xC3\xA9 abc ["};
  for (const std::string& raw : needles) {
    for (bool caseSensitive : {true, false}) {
      const std::string needle = caseSensitive ? raw : LowercaseAscii(raw);
      for (const std::string& filler : fillers) {
        for (std::size_t before : {0u, 1u, 14u, 15u, 16u, 17u, 31u, 40u}) {
          for (std::size_t after : {0u, 1u, 15u, 16u, 33u}) {
            std::string hay;
            while (hay.size() < before) hay += filler;
            hay.resize(before);
            std::string upper = raw;
            for (char& c : upper) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
            hay += caseSensitive ? raw : upper;
            for (std::size_t k = 0; k < after; ++k) hay += filler[k % filler.size()];
            const std::string folded = caseSensitive ? hay : LowercaseAscii(hay);
            for (std::size_t from : {std::size_t{0}, before / 2, before, before + 1}) {
              EXPECT_EQ(FindLiteral(hay, needle, caseSensitive, from), folded.find(needle, from))
                  << "needle " << raw << " filler " << filler << " before " << before << " after " << after
                  << " from " << from << " case " << caseSensitive;
            }
          }
        }
      }
    }
  }
}

// The quick check decides which files skip the decoder, so it must agree with the decoder's
// own, at every boundary of the encoding and wherever a sequence starts within a word or a
// block of 32 bytes.
TEST(WorkspaceSearchReaders, QuickUtf8CheckAgreesWithTheStrictOne) {
  const std::string sequences[] = {
      "a",        "\x7F",       "\xC2\x80", "\xC1\xBF",  "\xDF\xBF",  "\xE0\xA0\x80",  "\xE0\x9F\xBF",
      "\xED\x9F\xBF",  "\xED\xA0\x80",  "\xEF\xBF\xBF",  "\xF0\x90\x80\x80", "\xF0\x8F\xBF\xBF",
      "\xF4\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\x80",  "\xC3",  "\xE2\x82",
      "\xE2\x28\xA1",  "\xC3\xA9\xC3",  "\xFF"};
  for (const std::string& sequence : sequences) {
    for (std::size_t before : {0u, 3u, 7u, 8u, 13u, 31u, 32u, 45u}) {
      for (std::size_t after : {0u, 1u, 9u, 40u}) {
        const std::string bytes = std::string(before, 'x') + sequence + std::string(after, 'y');
        EXPECT_EQ(IsStrictUtf8Fast(bytes), platform::IsValidUtf8(bytes)) << before << " " << after << " " << sequence;
      }
    }
  }
}

}  // namespace
}  // namespace drelk
