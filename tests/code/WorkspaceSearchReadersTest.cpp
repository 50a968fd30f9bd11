// The search hands files to several readers; what it finds must not depend on how many.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "code/ContentHash.h"
#include "code/search/SearchScan.h"
#include "code/search/WorkspaceSearch.h"
#include "platform/Utf8.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

namespace stdfs = std::filesystem;

// Each call builds its own WorkspaceSearch, so no run sees another's state. Start leaves the work
// to the search, and TakeResult is polled every 2 ms until it yields a value. After 60 seconds the
// test is marked failed, but an empty result is returned and the caller goes on with it.
SearchResult SearchWith(unsigned readers, const SearchRequest& request) {
  WorkspaceSearch search(readers);
  search.Start(request);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    if (auto result = search.TakeResult()) return *result;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ADD_FAILURE() << "no result";
  return {};
}

// Flattens a result into one string, so a single comparison covers the counters and the matches.
// Matches are written in the order they are held, so the same findings in another order compare as
// different. The request id is left out.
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
  // At 17 bytes a line, the loop stops at 1048577 bytes, one byte over the 1 MiB up to which a
  // file is searched.
  std::string big;
  while (big.size() <= 1048576) big += "word filler text\n";
  for (int d = 0; d < 6; ++d) {
    const std::string dir = "d" + std::to_string(d) + "/";
    for (int i = 0; i < 30; ++i) {
      std::string text;
      for (int k = 0; k < i; ++k) text += "line " + std::to_string(k) + (k % 3 ? " Word" : " nothing") + "\r\n";
      // For i = 0 the text is empty, and that file still counts as searched.
      put(dir + "crlf" + std::to_string(i) + ".txt", text);
      put(dir + "lf" + std::to_string(i) + ".c", "int word;\nWORD x;\n" + std::string(static_cast<std::size_t>(i), 'y'));
    }
    // The explicit length keeps the zero bytes: 2 for the mark, 8 for "word", 4 for the line end
    // and 8 for "WORD" make 22.
    put(dir + "utf16.txt", std::string("\xFF\xFE" "w\0o\0r\0d\0\r\0\n\0W\0O\0R\0D\0", 22));
    put(dir + "big.txt", big);
    put(dir + "binary.bin", std::string("word\0word", 9));
    put(dir + "lonecr.txt", "wo\rrd word\rline\r\nend\r");
    put(dir + "latin1.txt", "caf\xE9 word\r\n");
    put(dir + "bom8.txt", "\xEF\xBB\xBFword\r\nword");
    // The match starts at byte 600, past the 512 bytes a preview holds.
    put(dir + "long.txt", std::string(600, 'x') + "word" + "\xC3\xA9");
  }
}

TEST(WorkspaceSearchReaders, OneReaderAndManyFindTheSame) {
  test::TempDir dir;
  // Links in the temporary path are resolved first, because an open document reached through a
  // link is skipped instead of searched.
  const std::string root = stdfs::canonical(dir.path()).string();
  MakeTree(root);
  struct Case {
    std::string query;
    bool caseSensitive;
  };
  // The queries with a line feed match across CRLF line ends only if those are decoded to a single
  // line feed.
  const Case cases[] = {{"word", true}, {"word", false}, {"Word", true}, {"rd\nw", false}, {"d\nli", true},
                        {"e", false},   {"\xC3\xA9", true}, {"nowhere", false}, {"\r", true}};
  for (const Case& c : cases) {
    SearchRequest request;
    request.id = 3;
    request.query = c.query;
    request.case_sensitive = c.caseSensitive;
    // d1 and d0 also lie inside root, so the walk meets their files twice but must report them
    // once.
    request.folders = {root + "/d1", root, root + "/d0"};
    request.open_documents = {{root + "/d2/lf3.c", "edited word\r\nWord"}};
    const SearchResult one = SearchWith(1, request);
    EXPECT_EQ(one.error, "");
    // The binary and the large file of each folder, unless the match limit came first.
    if (!one.limited) {
      // Each of the six folders holds 67 files, 60 from the inner loop and 7 special ones. Two of
      // those are skipped, which leaves 65 * 6 = 390 searched and 2 * 6 = 12 skipped. The open
      // document stands in for its file, so it adds nothing.
      EXPECT_EQ(one.files, 390u) << c.query;
      EXPECT_EQ(one.skipped, 12u) << c.query;
    }
    for (unsigned readers : {2u, 4u, 8u})
      EXPECT_EQ(Describe(one), Describe(SearchWith(readers, request))) << "query " << c.query << " readers " << readers;
  }
}

TEST(WorkspaceSearchReaders, LimitsStopAtTheSameFileWithManyReaders) {
  test::TempDir dir;
  const std::string root = stdfs::canonical(dir.path()).string();
  MakeTree(root);
  SearchRequest request;
  request.query = "e";  // thousands of matches: the match limit ends the run part way
  request.root = root;
  // Each folder has 435 matches in its CRLF files and 2 in lonecr.txt, so the tree holds 6 * 437 =
  // 2622, well over the limit of 2000.
  const SearchResult one = SearchWith(1, request);
  EXPECT_TRUE(one.limited);
  EXPECT_EQ(one.matches.size(), 2000u);
  // The file counters are compared too, so files that readers took up beyond the stopping point
  // must not show in the result.
  for (unsigned readers : {3u, 6u}) EXPECT_EQ(Describe(one), Describe(SearchWith(readers, request)));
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
    // Files of earlier cases stay in the folder and are searched again, which is why matches are
    // filtered by path below.
    const std::string path = root + "/f" + std::to_string(n++);
    test::WriteFile(path, c.bytes);
    std::string text;
    ASSERT_TRUE(DecodeSearchText(c.bytes, text));
    const std::string hay = c.caseSensitive ? text : LowercaseAscii(text);
    const std::string needle = c.caseSensitive ? c.query : LowercaseAscii(c.query);
    std::vector<uint64_t> expected;
    // Matches do not overlap: "aa" in the folded "aaaa" is found at 0 and 2, not at 1. The needle
    // must not be empty, or the position would never advance.
    for (std::size_t pos = hay.find(needle); pos != std::string::npos; pos = hay.find(needle, pos + needle.size()))
      expected.push_back(pos);
    SearchRequest request;
    request.query = c.query;
    request.case_sensitive = c.caseSensitive;
    request.open_documents = {};
    request.folders = {root};
    for (unsigned readers : {1u, 4u}) {
      const SearchResult r = SearchWith(readers, request);
      std::vector<uint64_t> found;
      for (const SearchMatch& m : r.matches) {
        if (m.path != path) continue;
        // Offsets count bytes of the decoded text, not of the file, so they compare directly with
        // the positions found in `hay`; ASCII folding keeps the length.
        found.push_back(m.begin);
        EXPECT_EQ(m.content_hash, ContentHashHex(text));
      }
      EXPECT_EQ(found, expected) << "bytes " << c.bytes << " query " << c.query << " readers " << readers;
    }
  }
}

// The quick check decides which files skip the decoder, so it must agree with the decoder's
// own, at every boundary of the encoding and wherever a sequence starts within a word.
TEST(WorkspaceSearchReaders, QuickUtf8CheckAgreesWithTheStrictOne) {
  // Valid and invalid neighbours stand side by side: C1 BF is overlong while C2 80 is the first
  // two-byte form, ED A0 80 is a surrogate just after ED 9F BF, and F4 90 80 80 lies just past
  // U+10FFFF.
  const std::string sequences[] = {
      "a",        "\x7F",       "\xC2\x80", "\xC1\xBF",  "\xDF\xBF",  "\xE0\xA0\x80",  "\xE0\x9F\xBF",
      "\xED\x9F\xBF",  "\xED\xA0\x80",  "\xEF\xBF\xBF",  "\xF0\x90\x80\x80", "\xF0\x8F\xBF\xBF",
      "\xF4\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\x80",  "\xC3",  "\xE2\x82",
      "\xE2\x28\xA1",  "\xC3\xA9\xC3",  "\xFF"};
  for (const std::string& sequence : sequences) {
    // With 7 bytes before it, a two-byte sequence straddles the border between the first and
    // second eight-byte word.
    for (std::size_t before : {0u, 3u, 7u, 8u, 13u}) {
      // With nothing after it, a cut-off sequence such as E2 82 meets the end of the input;
      // otherwise it meets a 'y', which cannot continue it.
      for (std::size_t after : {0u, 1u, 9u}) {
        const std::string bytes = std::string(before, 'x') + sequence + std::string(after, 'y');
        EXPECT_EQ(IsStrictUtf8Fast(bytes), platform::IsValidUtf8(bytes)) << before << " " << after << " " << sequence;
      }
    }
  }
}

}  // namespace
}  // namespace drelk
