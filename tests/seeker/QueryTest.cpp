// Matching, ordering and limits of queries, over entries made in memory, and queries of real
// indexes: their snapshot, their life after the context and the metadata of their results.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <map>
#include <random>
#include <thread>
#include <utility>
#include <sys/stat.h>

#include "Query.h"
#include "SeekerFixture.h"

namespace fs = std::filesystem;

namespace seeker::test {
namespace {

// Runs a query over `paths` (kind 2 for those ending in '/', which is dropped) on this thread,
// in chunks of five entries, so that matches also lie at the ends of chunks.
std::unique_ptr<Query> QueryOver(const std::vector<std::string>& paths, const std::string& pattern, uint32_t mode,
                                 uint32_t kind = 0, uint32_t limit = 1000) {
  auto query = std::make_unique<Query>();
  Chunk chunk;
  // Each path is copied because a trailing slash is removed from it. Paths must not be empty,
  // since back() needs a last character, and the path "/" reaches the query as an empty string of
  // kind folder.
  for (std::string p : paths) {
    const bool folder = p.back() == '/';
    if (folder) p.pop_back();
    AppendEntry(chunk, p, folder ? kKindFolder : kKindFile);
    // exchange hands the full chunk over and leaves an empty one in its place, ready for the next
    // five entries.
    if (chunk.size() == 5) query->chunks.push_back(std::make_shared<const Chunk>(std::exchange(chunk, Chunk())));
  }
  // When the number of paths is a multiple of five, the last chunk is empty at this point and is
  // not added.
  if (!chunk.empty()) query->chunks.push_back(std::make_shared<const Chunk>(std::move(chunk)));
  // The call returns when the query has ended, so callers can read status, matches and results
  // without waiting.
  RunQuery(*query, pattern, mode, kind, limit);
  return query;
}

std::vector<std::string> PathsOf(const std::unique_ptr<Query>& query) {
  std::vector<std::string> out;
  // Results are pointers to entries, not copies, so the paths are copied out while the query and
  // the chunks it holds are alive.
  for (const Entry* e : query->results) out.push_back(e->path);
  return out;
}

TEST(SeekerQuery, PatternModeAndSubjectTable) {
  struct Case {
    const char* pattern;
    uint32_t mode;
    const char* subject;
    bool matches;
  };
  const Case cases[] = {
      {"report", 0, "/docs/Annual Report.pdf", true},
      {"report", 2, "/docs/Annual Report.pdf", false},
      {"Report", 2, "/docs/Annual Report.pdf", true},
      {"REPORT", 0, "/docs/Annual Report.pdf", true},
      {"docs", 0, "/docs/a.txt", false},
      {"docs", 0, "/docs", true},
      {"docs", 1, "/docs/a.txt", true},
      {"", 0, "/x/anything", true},
      {"*.txt", 0, "/d/a.txt", true},
      {"*.txt", 0, "/d/a.txt.bak", false},
      {"*.TXT", 0, "/d/a.txt", true},
      {"*.TXT", 2, "/d/a.txt", false},
      {"a?c", 0, "/d/abc", true},
      {"a?c", 0, "/d/a\xe2\x82\xac" "c", true},
      {"a?c", 0, "/d/ac", false},
      {"a??c", 0, "/d/a\xe2\x82\xac" "c", false},
      {"a*", 0, "/d/a", true},
      {"*", 0, "/d/a", true},
      {"*", 1, "/", true},
      {"a*c", 0, "/d/a\xe2\x82\xac" "c", true},
      {"/*/readme.md", 1, "/a/b/readme.md", true},
      {"/*/readme.md", 0, "/a/b/readme.md", false},
      {"readme.md", 1, "/a/b/README.MD", true},
      {"*b*", 0, "/b/a", false},
      {"*b*", 1, "/b/a", true},
      {"?", 0, "/d/\xf0\x9f\x98\x80", true},
      {"\xc3\xa9t\xc3\xa9", 0, "/d/\xc3\xa9t\xc3\xa9.txt", true},
      {"\xc3\x89T\xc3\x89", 0, "/d/\xc3\xa9t\xc3\xa9.txt", false},  // only ASCII letters are folded
      {"a\\b", 0, "/d/a\\b", true},
      {"**a**", 0, "/d/xax", true},
      {"*a", 0, "/d/aab", false},
  };
  for (const Case& c : cases) {
    // With one subject per query, matches can only be 0 or 1.
    const auto query = QueryOver({c.subject}, c.pattern, c.mode);
    EXPECT_EQ(query->status.load(), kDone);
    EXPECT_EQ(query->matches, c.matches ? 1u : 0u) << c.pattern << " mode " << c.mode << " against " << c.subject;
  }
}

// The matching rules written plainly, character by character, for the tables below to
// compare with: '*' any run of characters, '?' one UTF-8 character, anything else itself.
std::vector<std::string> Characters(std::string_view text) {
  std::vector<std::string> out;
  // Each round takes one byte and then the bytes of the form 10xxxxxx that follow it. "a", the
  // euro sign and "c" are five bytes but come out as three pieces, which lets "?" be compared with
  // one piece.
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = 1;
    while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
    out.emplace_back(text.substr(i, n));
    i += n;
  }
  return out;
}

// Answers whether the pattern from piece i on covers the subject from piece j on. It tries every
// possibility by recursion, which is slow for patterns with many stars but easy to check by eye,
// and the names here are short.
bool ReferenceGlob(const std::vector<std::string>& p, std::size_t i, const std::vector<std::string>& s, std::size_t j) {
  // An exhausted pattern must meet an exhausted subject. This is why "*a" fails on "aab": after
  // each possible "a" there is still text left.
  if (i == p.size()) return j == s.size();
  if (p[i] == "*") {
    // The bound includes s.size(), so a star may take nothing or everything that is left; "a*"
    // matches "a" through k equal to j at the end.
    for (std::size_t k = j; k <= s.size(); ++k)
      if (ReferenceGlob(p, i + 1, s, k)) return true;
    return false;
  }
  if (j == s.size()) return false;
  return (p[i] == "?" || p[i] == s[j]) && ReferenceGlob(p, i + 1, s, j + 1);
}

bool ReferenceMatch(std::string pattern, std::string path, uint32_t mode) {
  if (!(mode & kCaseSensitive)) {
    pattern = FoldAscii(pattern);
    path = FoldAscii(path);
  }
  // Without a slash, rfind gives npos and adding one wraps to 0, so the whole text counts as the
  // name.
  if (!(mode & kMatchWholePath)) path = path.substr(path.rfind('/') + 1);
  // An empty pattern ends here too: find reports it at position 0, so it matches every path.
  if (pattern.find_first_of("*?") == std::string::npos) return path.find(pattern) != std::string::npos;
  return ReferenceGlob(Characters(pattern), 0, Characters(path), 0);
}

std::vector<std::string> ReferenceResults(const std::vector<std::string>& paths, const std::string& pattern,
                                          uint32_t mode) {
  std::vector<Entry> matched;
  for (const std::string& p : paths) {
    if (!ReferenceMatch(pattern, p, mode)) continue;
    // A new chunk for each path makes front() the entry just added.
    Chunk one;
    AppendEntry(one, p, kKindFile);
    matched.push_back(one.front());
  }
  // The order comes from OrdersBefore, the code's own comparison, so the tables built on this
  // check which paths match. The order itself is spelled out by hand in OrderKindAndLimit.
  std::sort(matched.begin(), matched.end(), [](const Entry& a, const Entry& b) { return OrdersBefore(a, b); });
  std::vector<std::string> out;
  for (const Entry& e : matched) out.push_back(e.path);
  return out;
}

// Names of many shapes: the same stem in several cases, dots, several-byte characters,
// literals that come back later in the name, names shorter than a pattern's letters.
std::vector<std::string> NameTable() {
  std::vector<std::string> paths;
  const char* names[] = {"libz.so.1", "libz.so", "LIBZ.SO.1.2", "libfoo.so.1.2.3", "so", ".so.", "a.so.b.so.c",
                         "notes.txt", "Notes.TXT", "notes.txt.bak", "n\xc3\xb8tes.txt", "\xe2\x82\xac.so.9",
                         "aaaaaaab", "abababab", "aab", "ab", "a", "x.so.x.so", "README.md", "readme.MD",
                         "report-2024.pdf", "report_2024.pdf", "r\xf0\x9f\x98\x80port.pdf", "so.so.so.", "..."};
  // Two of the folders contain ".so" themselves, to tell the modes apart: "*.so.*" matches
  // "/a/b.so.c/d/notes.txt" as a whole path but not by its name. With 25 names in 3 folders there
  // are 75 paths, well below the default limit, so no result is cut off.
  const char* folders[] = {"/usr/lib", "/Home/So.So", "/a/b.so.c/d"};
  for (const char* folder : folders)
    for (const char* name : names) paths.push_back(std::string(folder) + "/" + name);
  return paths;
}

TEST(SeekerQuery, QueriesAnswerWhatThePlainRulesSay) {
  const std::vector<std::string> paths = NameTable();
  const char* patterns[] = {
      // wildcards around a literal, the literal in several places, several literals
      "*.so.*", "*.so", "lib*.so.*", "*so*", "*.SO.*", "*.txt", "n?tes.txt", "*o?e*", "a*b", "*a*a*b", "*ab*ab*",
      "so.*", "*.*.*", "?.so.?", "*\xe2\x82\xac*", "r?port*", "*/*.so.*", "/usr/*", "*b.so.c*", "*.so.*.so*",
      // no literal at all
      "*", "?", "??", "*?*", "**", "?*?", "???????*",
      // plain text
      "so", ".so.", "SO", "txt", "", "ab", "port", "/lib/", "\xc3\xb8"};
  for (const char* pattern : patterns) {
    // These are all four combinations of the two flags, so each flag is tested with the other one
    // both off and on.
    for (uint32_t mode : {0u, kMatchWholePath, kCaseSensitive, kMatchWholePath | kCaseSensitive}) {
      const auto query = QueryOver(paths, pattern, mode);
      ASSERT_EQ(query->status.load(), kDone);
      const std::vector<std::string> expected = ReferenceResults(paths, pattern, mode);
      EXPECT_EQ(PathsOf(query), expected) << "'" << pattern << "' mode " << mode;
      EXPECT_EQ(query->matches, expected.size()) << "'" << pattern << "' mode " << mode;
    }
  }
}

TEST(SeekerQuery, IndexedTreeAnswersWhatThePlainRulesSay) {
  drelk::test::TempDir tmp;
  const fs::path root = tmp / "tree";
  std::vector<std::string> made;
  // The leading slash is dropped because MakeTree takes names relative to its root:
  // "/usr/lib/libz.so" becomes "usr/lib/libz.so" below the tree.
  for (const std::string& p : NameTable()) made.push_back(p.substr(1));  // below the root
  MakeTree(root, made);
  Context context;
  ASSERT_EQ(context.Build(root.string()).status, 2u);
  std::vector<std::string> paths;
  // The disk is listed again instead of reusing the names made above, because the index also holds
  // the folders in between, such as "usr" and "usr/lib". Like the index, the iterator leaves out
  // the root itself.
  for (const auto& item : fs::recursive_directory_iterator(root)) paths.push_back(item.path().string());
  for (const char* pattern : {"*.so.*", "*.SO*", "lib?.so*", "*", "n?tes.*", "so", "*/usr/*", "*a*b", "SO"}) {
    for (uint32_t mode : {0u, kMatchWholePath, kCaseSensitive, kMatchWholePath | kCaseSensitive}) {
      const Answer answer = Search(Api(), context, pattern, mode);
      ASSERT_EQ(answer.state.status, 1u);
      EXPECT_EQ(answer.Paths(), ReferenceResults(paths, pattern, mode)) << "'" << pattern << "' mode " << mode;
    }
  }
}

TEST(SeekerQuery, CancelStopsTheQueryBetweenNames) {
  // Set before the first name: nothing is matched.
  {
    Chunk chunk;
    for (int i = 0; i < 100; ++i) AppendEntry(chunk, "/c/n" + std::to_string(i) + ".so.1", kKindFile);
    Query query;
    query.chunks.push_back(std::make_shared<const Chunk>(std::move(chunk)));
    // Set before the run and on the same thread, so the outcome does not depend on timing,
    // although all 100 names would match.
    query.cancelRequested = true;
    RunQuery(query, "*.so.*", 0, 0, 1000);
    EXPECT_EQ(query.status.load(), kQueryCancelled);
    EXPECT_EQ(query.matches, 0u);
    EXPECT_TRUE(query.results.empty());
  }
  // Set while the query runs over names that each cost a full backtracking match: it ends as
  // cancelled, long before the names are through. A machine fast enough to finish first is
  // given more names.
  bool cancelled = false;
  // A name is 300 times "a" and then "b". From each start the 50 letters fit, "?" takes one more
  // and "c" then fails. Under the plain rules that is about 250 starts of some 52 comparisons
  // each, or 13,000 for a single name.
  const std::string slow = "*" + std::string(50, 'a') + "?c";  // tried at each of 300 places
  // The rounds use 20000, 40000, 80000 and 160000 names and stop at the first one that is
  // cancelled in time.
  for (std::size_t names = 20000; names <= 160000 && !cancelled; names *= 2) {
    Chunk chunk;
    for (std::size_t i = 0; i < names; ++i) AppendEntry(chunk, "/c/" + std::string(300, 'a') + "b", kKindFile);
    auto query = std::make_unique<Query>();
    query->chunks.push_back(std::make_shared<const Chunk>(std::move(chunk)));
    // The thread gets a plain pointer while the unique_ptr stays here, so the query must outlive
    // the thread; the join below sees to that.
    Query* running = query.get();
    query->thread = std::thread([running, slow] { RunQuery(*running, slow, 0, 0, 1000); });
    // Gives the thread time to get into the names. Without the pause the flag could be set before
    // the first one, which is the case already covered above.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The clock starts just before the request, so the bound applies to the reaction to it and not
    // to the run as a whole.
    const auto start = std::chrono::steady_clock::now();
    query->cancelRequested = true;
    query->thread.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 5.0);
    // Read after the join, when the status is final. No name contains a "c", so matches would be
    // zero either way and the status alone tells the two outcomes apart.
    cancelled = query->status.load() == kQueryCancelled;
    if (cancelled) {
      EXPECT_EQ(query->matches, 0u);
      EXPECT_TRUE(query->results.empty());
    } else {
      EXPECT_EQ(query->status.load(), kDone);
    }
  }
  EXPECT_TRUE(cancelled);
}

TEST(SeekerQuery, OrderKindAndLimit) {
  // Case is folded first, so "a.txt" comes before "B.txt" although "B" is the smaller byte. Names
  // equal after folding are ordered by their bytes, which puts "B.txt" before "b.txt".
  const auto cases = QueryOver({"/d/b.txt", "/d/B.txt", "/d/a.txt", "/d/A/", "/e/", "/d/a"}, "", 0);
  EXPECT_EQ(PathsOf(cases), (std::vector<std::string>{"/d/A", "/d/a", "/d/a.txt", "/d/B.txt", "/d/b.txt", "/e"}));

  // Three folders match and two are kept, so matches counts what was found before the limit. Whole
  // paths are ordered, not names: "/d/z" comes before "/e".
  const auto folders = QueryOver({"/d/b.txt", "/d/z/", "/d/a/", "/e/", "/d/c"}, "", 0, kKindFolder, 2);
  EXPECT_EQ(folders->matches, 3u);
  EXPECT_EQ(PathsOf(folders), (std::vector<std::string>{"/d/a", "/d/z"}));
  const auto files = QueryOver({"/d/b.txt", "/d/z/", "/d/c"}, "", 0, kKindFile);
  EXPECT_EQ(PathsOf(files), (std::vector<std::string>{"/d/b.txt", "/d/c"}));

  std::vector<std::string> many;
  // Starting at 100 gives all numbers three digits, so their order as text is also their order as
  // numbers.
  for (int i = 0; i < 25; ++i) many.push_back("/m/f" + std::to_string(100 + i) + ".log");
  many.push_back("/m/other.txt");
  // The fixed seed repeats the same shuffle in every run. It scatters the ten smallest names over
  // the chunks, so the first ten matches met are not simply the answer.
  std::shuffle(many.begin(), many.end(), std::mt19937(7));
  const auto limited = QueryOver(many, "*.log", 0, 0, 10);
  EXPECT_EQ(limited->matches, 25u);
  std::vector<std::string> smallest;
  for (int i = 0; i < 10; ++i) smallest.push_back("/m/f" + std::to_string(100 + i) + ".log");
  EXPECT_EQ(PathsOf(limited), smallest);
  // There is one metadata slot for each result returned, not one for each of the 25 matches.
  EXPECT_EQ(limited->metadata.size(), 10u);
}

// Such a query ends normally with status 1, and only partial reveals that there was no finished
// index behind it.
TEST(SeekerQuery, NeverStartedContextAnswersAnEmptyIncompleteIndex) {
  Context context;
  const Answer answer = Search(Api(), context, "");
  EXPECT_EQ(answer.state.status, 1u);
  EXPECT_EQ(answer.state.examined, 0u);
  EXPECT_EQ(answer.state.matches, 0u);
  EXPECT_EQ(answer.state.results, 0u);
  EXPECT_EQ(answer.state.partial, 1u);
  EXPECT_EQ(StatusOf(Api(), context).status, 0u);
}

TEST(SeekerQuery, QueryKeepsItsSnapshotAfterRebuildAndDestroy) {
  drelk::test::TempDir tmp;
  MakeTree(tmp.path(), {"one/Alpha.txt", "one/beta.txt", "two/gamma.txt"});
  SeekerContext* context = Api().create();
  ASSERT_EQ(Api().start(context, (tmp / "one").c_str(), "", 0), 1);
  // The first build has to be complete before the query is made; otherwise the snapshot could be
  // incomplete and partial would not be 0.
  ASSERT_EQ(WaitBuilt(Api(), context).status, 2u);
  SeekerQuery* query = Api().query(context, "a", 0, 0, 10);
  ASSERT_NE(query, nullptr);
  ASSERT_EQ(Api().start(context, (tmp / "two").c_str(), "", 0), 1);
  WaitBuilt(Api(), context);
  // The context goes away while the query is still held, so the query must keep the entries it
  // needs alive by itself.
  Api().destroy(context);
  const Answer answer = Finish(Api(), query);
  EXPECT_EQ(answer.state.status, 1u);
  EXPECT_EQ(answer.state.partial, 0u);
  // Two entries belong to the folder "one"; the rebuilt index of "two" has a single file, so a
  // count of 1 would give away the wrong index.
  EXPECT_EQ(answer.state.examined, 2u);
  EXPECT_EQ(answer.Paths(), (std::vector<std::string>{(tmp / "one/Alpha.txt").string(), (tmp / "one/beta.txt").string()}));
}

TEST(SeekerQuery, MetadataOfFilesFoldersLinksAndDeletedFiles) {
  drelk::test::TempDir tmp;
  const fs::path root = tmp / "m";
  MakeTree(root, {"sub/", "gone.txt"});
  drelk::test::WriteFile(root / "data.bin", std::string(1234, 'd'));
  fs::create_symlink(root / "data.bin", root / "link");
  // The second element is the modification time. Its fraction is one nanosecond short of the next
  // second, so the expected 1700000123 shows that the time is cut to whole seconds, not rounded.
  const timespec times[2] = {{1700000000, 0}, {1700000123, 999999999}};
  // The times are set after all files are made, because writing a file or adding one to a folder
  // would renew them.
  ASSERT_EQ(utimensat(AT_FDCWD, (root / "data.bin").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  ASSERT_EQ(utimensat(AT_FDCWD, (root / "sub").c_str(), times, 0), 0);
  Context context;
  ASSERT_EQ(context.Build(root.string()).status, 2u);
  // Removed after the build, so the index still has the entry. Its metadata nevertheless comes
  // back empty, which shows that it is not taken from what the build saw.
  fs::remove(root / "gone.txt");

  const Answer answer = Search(Api(), context, "");
  ASSERT_EQ(answer.results.size(), 4u);
  std::map<std::string, Result> by;
  for (const Result& r : answer.results) by[fs::path(r.path).filename().string()] = r;
  EXPECT_EQ(by["data.bin"].meta.size, 1234u);
  EXPECT_EQ(by["data.bin"].meta.modified, 1700000123);
  // The flags tell which fields are filled: 3 for a file with size and time, 2 for a folder or
  // link with a time but no size, and 0 when the file is gone.
  EXPECT_EQ(by["data.bin"].meta.flags, 3u);
  EXPECT_EQ(by["data.bin"].kind, 1u);
  EXPECT_EQ(by["sub"].meta.size, 0u);
  EXPECT_EQ(by["sub"].meta.modified, 1700000123);
  EXPECT_EQ(by["sub"].meta.flags, 2u);
  EXPECT_EQ(by["sub"].kind, 2u);
  EXPECT_EQ(by["link"].meta.flags, 2u) << "a link's own time, no size";
  EXPECT_EQ(by["link"].meta.size, 0u);
  EXPECT_EQ(by["gone.txt"].meta.flags, 0u);
  EXPECT_EQ(by["gone.txt"].meta.modified, 0);
  EXPECT_EQ(by["gone.txt"].meta.size, 0u);
}

}  // namespace
}  // namespace seeker::test
