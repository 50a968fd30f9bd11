// The control API's workspace path policy and listing on real folders, links and FIFOs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>

#include "base/EventBus.h"
#include "services/ControlDispatcher.h"
#include "support/NoEditor.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

using json = nlohmann::json;

// The code and message of the Failure that `body` throws, or "ok".
template <class F>
std::string Outcome(F body) {
  // Only a Failure becomes text, such as "forbidden: Unknown workspace folder". Other exceptions
  // pass through and fail the test that called it.
  try {
    body();
    return "ok";
  } catch (const Failure& f) {
    return f.code() + ": " + f.what();
  }
}

// A workspace on disk with two folders and one place outside them. The dispatcher starts with
// "one" alone; tests add "two" through SetWorkspaceRoots.
struct Workspace {
  test::TempDir dir;
  fs::path one;
  fs::path two;
  EventBus bus;
  std::unique_ptr<ControlDispatcher> d;
  Workspace() {
    // Resolved paths are compared with these, so both are made canonical first, in case the
    // temporary folder is itself reached through a link.
    one = fs::weakly_canonical(dir / "one");
    two = fs::weakly_canonical(dir / "two");
    fs::create_directories(one / "src/deep");
    fs::create_directories(two / "lib");
    fs::create_directories(dir / "outside");
    test::WriteFile(one / "src/main.c", "int main;\n");
    test::WriteFile(one / ".gitignore", "x\n");
    // The capitals show that the refused name is matched without regard to case. The file inside
    // really exists, so its refusal cannot come from a missing path.
    fs::create_directories(one / ".GIT");
    test::WriteFile(one / ".GIT/x", "x");
    test::WriteFile(two / "lib/a.txt", "a\n");
    test::WriteFile(dir / "outside/secret", "s\n");
    // The three links lead out of the workspace, to a folder inside it and to a file inside it.
    // All are refused, so a target within the workspace does not help.
    fs::create_symlink(dir / "outside", one / "out-link");
    fs::create_symlink(one / "src", one / "in-link");
    fs::create_symlink(one / "src/main.c", one / "last-link");
    d = std::make_unique<ControlDispatcher>(one.string(), test::NoDocuments(), bus);
  }
};

TEST(control_paths, ResolveWorkspacePathTable) {
  Workspace w;
  struct Case {
    std::string path;
    bool twoFolders;
    bool allowMissing;
    std::string outcome;  // "ok" or code: message
    fs::path resolved;    // when ok
  };
  const std::string relative = "forbidden: Expected a workspace-relative path";
  const std::string outside = "forbidden: Path is outside the public workspace";
  const std::string missing = "forbidden: Missing or symbolic-link path";
  const std::string unknown = "forbidden: Unknown workspace folder";
  // Folder 1 is reached by plain paths, so "@1" is unknown, while "@02" is read as 2. Any ".." is
  // refused, even in "src/../src/main.c", which would end up inside again. Names ending in a dot
  // or a space are refused as well. allowMissing covers the last name only: "src/new.c" passes
  // because "src" exists, "nope/new.c" does not.
  const std::vector<Case> cases = {
      {"", false, false, "ok", w.one},
      {".", false, false, "ok", w.one},
      {"src/main.c", false, false, "ok", w.one / "src/main.c"},
      {"./src/./main.c", false, false, "ok", w.one / "src/main.c"},
      {"src/", false, false, "ok", w.one / "src"},
      {"@1", true, false, unknown, {}},
      {"@2", true, false, "ok", w.two},
      {"@02/lib/a.txt", true, false, "ok", w.two / "lib/a.txt"},
      {"@3", true, false, unknown, {}},
      {"@100/x", true, false, unknown, {}},
      {"@2x", true, false, missing, {}},  // an ordinary name in folder 1
      {"@2", false, false, missing, {}},   // one folder: an ordinary name
      {"src/../src/main.c", false, false, outside, {}},
      {"..", false, false, outside, {}},
      {"../", false, false, outside, {}},
      {".GIT/x", false, false, outside, {}},
      {"src/.Drelk", false, false, outside, {}},
      {".gitignore", false, false, "ok", w.one / ".gitignore"},
      {"a.", false, false, outside, {}},
      {"a ", false, false, outside, {}},
      {"src\\main.c", false, false, relative, {}},
      {"c:x", false, false, relative, {}},
      {"/etc/passwd", false, false, relative, {}},
      {"out-link/secret", false, false, missing, {}},
      {"in-link/main.c", false, false, missing, {}},
      {"last-link", false, false, missing, {}},
      {"src/new.c", false, false, missing, {}},
      {"src/new.c", false, true, "ok", w.one / "src/new.c"},
      {"nope/new.c", false, true, missing, {}},
      {"@2/new.c", true, true, "ok", w.two / "new.c"},
  };
  for (const Case& c : cases) {
    // All rows share one dispatcher, so its folders are set again for each; otherwise a row would
    // inherit "@2" from the one before.
    w.d->SetWorkspaceRoots(c.twoFolders ? std::vector<std::string>{w.one.string(), w.two.string()}
                                        : std::vector<std::string>{w.one.string()});
    fs::path got;
    // When the call throws, the assignment never happens and the path stays empty, so it is
    // compared only for rows that expect "ok".
    EXPECT_EQ(Outcome([&] { got = w.d->ResolveWorkspacePath(c.path, c.allowMissing); }), c.outcome) << c.path;
    if (c.outcome == "ok") {
      EXPECT_EQ(got, c.resolved) << c.path;
    }
  }
  w.d->SetWorkspaceRoots({});
  EXPECT_EQ(Outcome([&] { w.d->ResolveWorkspacePath("src", false); }), "forbidden: No workspace folder is open");
  EXPECT_EQ(Outcome([&] { w.d->ResolveWorkspacePath("a:b", false); }), relative);  // syntax first
  EXPECT_EQ(w.d->primaryRoot(), w.one);  // kept when the workspace loses its folders
}

TEST(control_paths, ToWorkspacePathTable) {
  Workspace w;
  const fs::path nested = w.one / "src/deep";
  // The third folder lies inside the first. The fourth does not exist, yet it keeps its number,
  // and its ".." is folded away: "missing/y" is found in it as "@4/y".
  w.d->SetWorkspaceRoots({w.one.string(), w.two.string(), nested.string(), (w.dir / "gone/../missing").string()});
  ASSERT_EQ(w.d->roots().size(), 4u);
  // A later folder itself is written "@2/.", the first just ".". A path in no folder becomes
  // "../", which tells nothing of where it lies and which ResolveWorkspacePath refuses.
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {w.one, "."},
      {w.one / "src/main.c", "src/main.c"},
      {w.two, "@2/."},
      {w.two / "lib/a.txt", "@2/lib/a.txt"},
      {nested / "x", "src/deep/x"},  // the first folder that holds it wins
      {w.dir / "outside/secret", "../"},
      {w.dir / "missing/y", "@4/y"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(w.d->ToWorkspacePath(path), expected) << path;
  // The byte 0xFF cannot occur in UTF-8. The error is a std::range_error and not a Failure, so
  // Outcome would not turn it into text.
  EXPECT_THROW(w.d->ToWorkspacePath(w.one / "bad\xff"), std::range_error);
  // A path named in an answer resolves back to the same file.
  EXPECT_EQ(w.d->ResolveWorkspacePath(w.d->ToWorkspacePath(w.two / "lib/a.txt"), false), w.two / "lib/a.txt");
}

TEST(control_paths, ReadTextFileLimitsAndFileKinds) {
  Workspace w;
  // The limit is 256 * 1024 = 262144 bytes inclusive; the second file is one byte over.
  test::WriteFile(w.one / "exact", std::string(262144, 'a'));
  test::WriteFile(w.one / "over", std::string(262145, 'a'));
  ASSERT_EQ(::mkfifo((w.one / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(w.d->ReadTextFile(w.one / "exact").size(), 262144u);
  EXPECT_EQ(w.d->ReadTextFile(w.one / "src/main.c"), "int main;\n");
  EXPECT_EQ(Outcome([&] { w.d->ReadTextFile(w.one / "over"); }), "too_large: File exceeds 256 KiB");
  EXPECT_EQ(Outcome([&] { w.d->ReadTextFile(w.one / "src"); }), "invalid_argument: Expected a regular text file");
  EXPECT_EQ(Outcome([&] { w.d->ReadTextFile(w.one / "absent"); }), "invalid_argument: Expected a regular text file");
  // Opening a FIFO for reading normally waits for a writer, and there is none here. The read runs
  // on another thread so that the wait below can notice it hanging.
  auto fifo = std::async(std::launch::async, [&] { return Outcome([&] { w.d->ReadTextFile(w.one / "fifo"); }); });
  ASSERT_EQ(fifo.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "a FIFO blocked the read";
  EXPECT_EQ(fifo.get(), "invalid_argument: Expected a regular text file");

  // Checked, then swapped for a link to a file outside: the read does not follow it.
  const fs::path checked = w.d->ResolveWorkspacePath("src/main.c", false);
  // The path was resolved while it was a regular file, so this tests the read itself and not the
  // earlier check.
  fs::remove(checked);
  fs::create_symlink(w.dir / "outside/secret", checked);
  const std::string swapped = Outcome([&] { w.d->ReadTextFile(checked); });
  EXPECT_EQ(swapped, "io_error: Cannot read file");
  // Now the link is the parent folder and the last name is a regular file. Refusing links at the
  // last name alone would let this read through.
  fs::remove_all(w.one / "src");
  fs::create_symlink(w.dir / "outside", w.one / "src");
  EXPECT_EQ(Outcome([&] { w.d->ReadTextFile(w.one / "src/secret"); }), "io_error: Cannot read file");
}

TEST(control_paths, AFolderThatCannotBeCanonicalKeepsItsPlace) {
  Workspace w;
  const std::string bad = (w.one / std::string(300, 'x') / "y").string();  // a name too long to query
  // Makes sure the path really fails here; without that the test could pass without reaching the
  // case it is for.
  ASSERT_THROW(fs::weakly_canonical(bad), fs::filesystem_error);
  // The bad folder stands in the middle on purpose. If it were dropped, "two" would move up to
  // "@2" and "@3" would be unknown.
  w.d->SetWorkspaceRoots({w.one.string(), bad, w.two.string()});
  ASSERT_EQ(w.d->roots().size(), 3u);
  EXPECT_EQ(w.d->ResolveWorkspacePath("@3/lib/a.txt", false), w.two / "lib/a.txt");
}

TEST(control_listing, EntriesSortedAndRefusedOnesLeftOut) {
  Workspace w;
  const fs::path d = w.one / "list";
  fs::create_directories(d / "zeta");
  fs::create_directories(d / ".Drelk");
  // The last three names are ones the path rules refuse, so they are left out along with ".Drelk"
  // and the link. Each listed path can thus be passed back to the dispatcher.
  for (const char* name : {"alpha", "B.txt", "a.txt", "a", "back\\slash", "dot.", "bad\xff"}) test::WriteFile(d / name, "x");
  fs::create_symlink(w.dir / "outside", d / "link");
  w.d->SetWorkspaceRoots({w.one.string(), w.two.string()});
  const json result = w.d->ListWorkspaceDirectory({{"path", "list"}});
  std::vector<std::string> names;
  for (const json& e : result["entries"]) names.push_back(e["name"]);
  // Folders come first, then files in byte order: "B.txt" precedes "a" because capitals have lower
  // codes, and "a" precedes "a.txt" as its prefix.
  EXPECT_EQ(names, (std::vector<std::string>{"zeta", "B.txt", "a", "a.txt", "alpha"}));
  EXPECT_EQ(result["entries"][0], (json{{"name", "zeta"}, {"path", "list/zeta"}, {"directory", true}}));
  EXPECT_EQ(result["truncated"], false);

  const json second = w.d->ListWorkspaceDirectory({{"path", "@2"}});
  EXPECT_EQ(second["entries"], (json::array({{{"name", "lib"}, {"path", "@2/lib"}, {"directory", true}}})));
  // Without a path the first folder is listed.
  const json first = w.d->ListWorkspaceDirectory(json::object());
  bool sawSrc = false;
  for (const json& e : first["entries"]) sawSrc = sawSrc || e["path"] == "src";
  EXPECT_TRUE(sawSrc);
  EXPECT_EQ(Outcome([&] { w.d->ListWorkspaceDirectory({{"path", "src/main.c"}}); }),
            "invalid_argument: Expected directory");
  EXPECT_EQ(Outcome([&] { w.d->ListWorkspaceDirectory({{"path", "../x"}}); }),
            "forbidden: Path is outside the public workspace");
  EXPECT_EQ(Outcome([&] { w.d->ListWorkspaceDirectory({{"path", "nope"}}); }),
            "forbidden: Missing or symbolic-link path");
  EXPECT_EQ(Outcome([&] { w.d->ListWorkspaceDirectory({{"other", 1}}); }), "invalid_argument: Unknown parameter");
}

TEST(control_listing, StopsAfter1024EntriesExamined) {
  Workspace w;
  // A folder with exactly 1024 entries is complete; one more sets "truncated" while the list stays
  // at 1024.
  for (int count : {1024, 1025}) {
    const fs::path d = w.one / ("n" + std::to_string(count));
    fs::create_directories(d);
    for (int i = 0; i < count; ++i) test::WriteFile(d / ("f" + std::to_string(i)), "");
    json result = w.d->ListWorkspaceDirectory({{"path", d.filename().string()}});
    EXPECT_EQ(result["truncated"], count > 1024);
    EXPECT_EQ(result["entries"].size(), 1024u);
    // Refused entries still count.
    fs::create_directory(d / ".git");
    // The refused folder makes 1025 or 1026 entries, so both counts are now over the limit.
    result = w.d->ListWorkspaceDirectory({{"path", d.filename().string()}});
    EXPECT_EQ(result["truncated"], true);
    // The order in which a folder is read is not fixed. If ".git" is among the 1024 examined, 1023
    // entries remain, otherwise 1024, so only an upper bound can be checked.
    EXPECT_LT(result["entries"].size(), 1025u);
  }
}

}  // namespace
}  // namespace drelk
