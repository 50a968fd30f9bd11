#include "code/search/WorkspaceSearch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "code/ContentHash.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

namespace stdfs = std::filesystem;

SearchResult Search(SearchRequest request) {
  WorkspaceSearch search;
  search.Start(std::move(request));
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
  // Open documents come first, in key order; their file is not searched again.
  ASSERT_GE(r.matches.size(), 3u);
  EXPECT_EQ(r.matches[0].path, root + "/build");
  EXPECT_EQ(r.matches[2].path, root + "/open.txt");
  EXPECT_EQ(r.matches[2].content_hash, ContentHashHex("edited aa"));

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

}  // namespace
}  // namespace drelk
