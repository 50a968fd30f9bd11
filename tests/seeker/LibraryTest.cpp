// The built libseeker.so as a plug-in loads it: by path, through its exports only.
#include <gtest/gtest.h>

#include <algorithm>
#include <dlfcn.h>
#include <sstream>

#include "SeekerFixture.h"
#include "support/LibraryPaths.h"

namespace fs = std::filesystem;

namespace seeker::test {
namespace {

// The whole list is compared, so an additional export fails the test just as a missing one does.
TEST(SeekerLibrary, ExportsExactlyTheThirteenFunctions) {
  const drelk::test::ProgramResult nm = drelk::test::RunProgram({"/usr/bin/nm", "-D", "--defined-only", ::drelk::test::SeekerLibraryPath()});
  ASSERT_EQ(nm.exitCode, 0) << nm.err;
  std::vector<std::string> names;
  std::istringstream lines(nm.out);
  for (std::string line; std::getline(lines, line);) {
    // A line of nm ends in the symbol name, as in "0000000000001234 T ss_query". With no space at
    // all, rfind gives npos, and adding one wraps to 0, which keeps the whole line.
    const std::size_t space = line.rfind(' ');
    std::string name = line.substr(space + 1);
    // nm may append a symbol version after "@"; it is cut off so that the bare names compare.
    if (const std::size_t at = name.find('@'); at != std::string::npos) name.resize(at);
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  const std::vector<std::string> expected = {
      "ss_cancel",          "ss_create",     "ss_destroy",    "ss_error",         "ss_query",
      "ss_query_destroy",   "ss_query_directory", "ss_query_kind", "ss_query_metadata", "ss_query_path",
      "ss_query_poll",      "ss_start",      "ss_status"};
  EXPECT_EQ(names, expected) << nm.out;
}

TEST(SeekerLibrary, IndexesReloadsFromTheCacheAndAnswersQueries) {
  // RTLD_NOW resolves the library's undefined functions during loading, so a missing dependency
  // fails here and not at some later call. RTLD_LOCAL keeps its symbols out of the lookups of
  // other libraries.
  void* library = dlopen(::drelk::test::SeekerLibraryPath(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  Api api;
  ASSERT_TRUE(LoadApi(library, api));
  {
    drelk::test::TempDir tmp;
    const fs::path root = tmp / "docs";
    // The literal with the euro sign is split before "c" because "c" is a hexadecimal digit and
    // would otherwise be read as part of the escape.
    MakeTree(root, {"Annual Report.pdf", "notes/a.txt", "notes/a.txt.bak", "notes/B.txt", "notes/b.txt",
                    "a\xe2\x82\xac" "c", "readme.md", "sub/deep/readme.md"});
    const std::string r = root.string();
    const std::string cache = (tmp / "cache/idx.bin").string();
    // The pass number doubles as the expected fromCache value. Each pass has a new context, so the
    // cache file is all that carries over; nothing in this test creates its folder beforehand.
    for (uint32_t pass = 0; pass < 2; ++pass) {
      Context context(api);
      const IndexStatus s = context.Build(r, cache);
      ASSERT_EQ(s.status, 2u) << context.Error();
      EXPECT_EQ(s.fromCache, pass) << "the second start reads the cache the first one wrote";
      // Eight files plus the folders "notes", "sub" and "sub/deep".
      EXPECT_EQ(s.entries, 11u);
      struct Case {
        const char* pattern;
        uint32_t mode, kind;
        std::vector<std::string> names;  // below the root
      };
      // Mode 0 compares the last path component, so "notes" finds just the folder. Mode 1 compares
      // the whole path and finds the files inside as well. It also sees the path of the temporary
      // folder, so a plain word that occurs there would match every entry.
      const std::vector<Case> cases = {
          {"report", 0, 0, {"/Annual Report.pdf"}},
          {"report", 2, 0, {}},
          {"notes", 0, 0, {"/notes"}},
          {"notes", 1, 0, {"/notes", "/notes/a.txt", "/notes/a.txt.bak", "/notes/B.txt", "/notes/b.txt"}},
          {"*.txt", 0, 0, {"/notes/a.txt", "/notes/B.txt", "/notes/b.txt"}},
          {"a?c", 0, 0, {"/a\xe2\x82\xac" "c"}},
          {"*/readme.md", 1, 1, {"/readme.md", "/sub/deep/readme.md"}},
          {"*/sub/*/readme.md", 1, 0, {"/sub/deep/readme.md"}},
          {"", 0, 2, {"/notes", "/sub", "/sub/deep"}},
      };
      for (const Case& c : cases) {
        const Answer answer = Search(api, context, c.pattern, c.mode, c.kind, 1000);
        std::vector<std::string> expected;
        for (const std::string& n : c.names) expected.push_back(r + n);
        EXPECT_EQ(answer.Paths(), expected) << c.pattern << " mode " << c.mode << " pass " << pass;
        EXPECT_EQ(answer.state.matches, expected.size());
        EXPECT_EQ(answer.state.partial, 0u);
      }
      // The folder query folds case as the index query does, so "b.TXT" finds both spellings.
      // "a.txt.bak" is not a hit, as "b.txt" does not occur in it.
      const Answer listing = SearchFolder(api, r + "/notes", "b.TXT", 0, 0, 10);
      EXPECT_EQ(listing.Paths(), (std::vector<std::string>{r + "/notes/B.txt", r + "/notes/b.txt"}));
    }
  }
  // Unloading comes last: the contexts of the loop have ended with their scope, and their clean-up
  // still calls into the library.
  dlclose(library);
}

}  // namespace
}  // namespace seeker::test
