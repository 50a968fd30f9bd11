/*
 * These tests drive Workspace against real folders in a temporary directory. A test usually writes
 * the workspace settings file by hand, has the shared SettingsStore reload it, builds a Workspace
 * over that store, and then looks at three things: the list from Folders(), the JSON on disk, and
 * the payloads the fixture collected from "workspace.folders_changed". A successful change must
 * show in all three, while a refused or needless one must leave the file bytes and the event list
 * as they were. The last test checks the path helpers on their own, since every expected value
 * here is a canonical path.
 */
#include "services/Workspace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "base/EventBus.h"
#include "services/AtomicSave.h"
#include "services/SettingsStore.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace drelk {
namespace {

// Member order matters. The subscription is declared last, so it is destroyed first, before the
// bus it belongs to and the vector its callback appends to. The temporary directory is declared
// first and outlives the rest.
class WorkspaceTest : public ::testing::Test {
 protected:
  // Only the folder ".drelk" is created, not a settings file. Tests of refused calls rely on this
  // when they assert that the file still does not exist.
  WorkspaceTest() {
    base = CanonicalFolderPath(dir.str());  // the temp folder itself may sit behind a link
    root = base + "/root";
    fs::create_directories(root + "/.drelk");
    settings.Load("", SettingsFile());
    subscription = events.Subscribe("workspace.folders_changed", [this](const json& payload) { published.push_back(payload); });
  }

  std::string SettingsFile() const { return WorkspaceSettingsPath(root); }
  std::string Folder(const std::string& name) {
    fs::create_directories(base + "/" + name);
    return base + "/" + name;
  }
  // Writes the workspace file by hand, as an editor would, and has the store pick it up.
  void Store(const json& layer) {
    // A failed ASSERT leaves only this helper. The calling test goes on, so its later expectations
    // may then fail as well.
    test::WriteFile(SettingsFile(), layer.dump());
    std::string error;
    ASSERT_TRUE(settings.Reload(&error)) << error;
  }
  json OnDisk() const { return json::parse(test::ReadFile(SettingsFile())); }

  test::TempDir dir;
  std::string base;
  std::string root;
  SettingsStore settings;
  EventBus events;
  std::vector<json> published;
  EventBus::Subscription subscription;
};

TEST_F(WorkspaceTest, RootAloneWithoutAUsableList) {
  // The root is passed with a trailing "/." to show that root() and the fallback list give the
  // canonical form.
  Workspace ws(settings, events, root + "/.");
  EXPECT_EQ(ws.root(), root);
  EXPECT_EQ(ws.Folders(), std::vector<std::string>{root});
  // Four layers without a list: no workspace key, a workspace that is not an object, no folders
  // key, and folders that is a string. Asking to start empty makes no difference here, because
  // "startup" counts only once there is a list.
  for (const json& layer : {json::object(), json{{"workspace", 5}}, json{{"workspace", {{"startup", "empty"}}}},
                            json{{"workspace", {{"folders", "x"}, {"startup", "empty"}}}}}) {
    Store(layer);
    EXPECT_EQ(ws.Folders(), std::vector<std::string>{root}) << layer.dump();
  }
  // An empty list falls back to the root unless "startup" is exactly "empty"; the value "other"
  // behaves as if absent.
  Store({{"workspace", {{"folders", json::array()}}}});
  EXPECT_EQ(ws.Folders(), std::vector<std::string>{root});
  Store({{"workspace", {{"folders", json::array()}, {"startup", "other"}}}});
  EXPECT_EQ(ws.Folders(), std::vector<std::string>{root});
  // A list whose elements are all unusable counts as an empty one, so "startup" applies and the
  // result has no folder at all.
  Store({{"workspace", {{"folders", json::array({5, ""})}, {"startup", "empty"}}}});
  EXPECT_TRUE(ws.Folders().empty());
  // The user layer has no say over the folders.
  EXPECT_TRUE(published.empty());
}

TEST_F(WorkspaceTest, SpellingsOfOneFolderGiveOneEntry) {
  const std::string real = Folder("real");
  fs::create_directory_symlink(real, base + "/alias");
  Folder("other");
  // Eight spellings give one entry. For "alias/../real" the link is followed first, giving
  // base/real, then ".." leads back to base and "real" down again.
  Store({{"workspace",
          {{"folders", json::array({base + "/alias", real + "/.", real + "/", base + "/other/../real", base + "//real",
                                    base + "/alias/../real", real, base + "/alias/."})}}}});
  Workspace ws(settings, events, root);
  EXPECT_EQ(ws.Folders(), std::vector<std::string>{real});
}

TEST_F(WorkspaceTest, OnlyUsableElementsAreKept) {
  const std::string a = Folder("a");
  // Nothing of this path exists, so "." and "sub/.." are removed by text alone, which leaves base
  // + "/gone".
  const std::string gone = base + "/gone/./sub/..";
  // Dropped are the number, the empty string, the null, the nested array (even though it holds a
  // good path) and the string with a NUL. That string needs its explicit length 3, or it would end
  // at "x".
  Store({{"workspace", {{"folders", json::array({5, "", nullptr, a, json::array({a}), gone,
                                                 std::string("x\0y", 3)})}}}});
  Workspace ws(settings, events, root);
  // A folder that no longer exists is still listed, canonicalised lexically.
  EXPECT_EQ(ws.Folders(), (std::vector<std::string>{a, base + "/gone"}));
}

TEST_F(WorkspaceTest, NamesAreCaseSensitiveAndBackslashIsACharacter) {
  // This needs a case-sensitive file system; elsewhere "proj" and "Proj" would be one folder.
  const std::string lower = Folder("proj");
  const std::string upper = Folder("Proj");
  const std::string slashed = Folder("back\\slash");
  Store({{"workspace", {{"folders", json::array({lower, upper, slashed})}}}});
  Workspace ws(settings, events, root);
  EXPECT_EQ(ws.Folders(), (std::vector<std::string>{lower, upper, slashed}));
}

TEST_F(WorkspaceTest, AtMost32Folders) {
  json stored = json::array();
  // Forty folders are stored and the first 32 in stored order count, so index 31 is the last one
  // listed.
  for (int i = 0; i < 40; ++i) stored.push_back(Folder("f" + std::to_string(i)));
  Store({{"workspace", {{"folders", stored}}}});
  Workspace ws(settings, events, root);
  const auto folders = ws.Folders();
  ASSERT_EQ(folders.size(), 32u);
  EXPECT_EQ(folders.front(), stored[0]);
  EXPECT_EQ(folders.back(), stored[31]);

  // The bytes of the file are compared after all three calls, so neither the refusals nor the
  // successful no-op may rewrite it, not even with equal content.
  const std::string before = test::ReadFile(SettingsFile());
  std::string error;
  EXPECT_FALSE(ws.AddFolder(Folder("extra"), error));
  EXPECT_EQ(error, "Workspace supports up to 32 folders");
  // One that is already present (the 35th stored is beyond the cap, so it is not).
  EXPECT_TRUE(ws.AddFolder(stored[3], error));
  EXPECT_FALSE(ws.AddFolder(stored[35], error));
  EXPECT_EQ(test::ReadFile(SettingsFile()), before);
  EXPECT_TRUE(published.empty());
}

TEST_F(WorkspaceTest, AddToTheFallbackStoresRootThenFolder) {
  Workspace ws(settings, events, root);
  const std::string a = Folder("a");
  std::string error;
  ASSERT_TRUE(ws.AddFolder(a + "/", error)) << error;
  // The root was in effect only as the fallback. It is stored ahead of the new folder, since a
  // list holding just the new one would drop the root from the workspace.
  const json expected = json::array({root, a});
  EXPECT_EQ(OnDisk(), json({{"workspace", {{"folders", expected}}}}));
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0], json({{"folders", expected}}));
  EXPECT_EQ(ws.Folders(), (std::vector<std::string>{root, a}));
}

TEST_F(WorkspaceTest, AddingAnAliasChangesNothing) {
  const std::string real = Folder("real");
  fs::create_directory_symlink(real, base + "/alias");
  Store({{"workspace", {{"folders", json::array({real})}, {"note", "kept"}}}});
  Workspace ws(settings, events, root);
  const std::string before = test::ReadFile(SettingsFile());
  std::string error;
  // Each spelling resolves to the stored folder, so the call succeeds without a save, without an
  // event and without touching the error text.
  for (const std::string& spelling : {base + "/alias", base + "/alias/", real + "/../real/.", real}) {
    EXPECT_TRUE(ws.AddFolder(spelling, error)) << spelling;
  }
  EXPECT_EQ(test::ReadFile(SettingsFile()), before);
  EXPECT_TRUE(published.empty());
  EXPECT_TRUE(error.empty());

  // A new folder keeps the other keys of the workspace object.
  const std::string b = Folder("b");
  ASSERT_TRUE(ws.AddFolder(b, error)) << error;
  EXPECT_EQ(OnDisk(), json({{"workspace", {{"folders", {real, b}}, {"note", "kept"}}}}));
}

TEST_F(WorkspaceTest, AddRefusesWhatIsNotAFolder) {
  Workspace ws(settings, events, root);
  test::WriteFile(base + "/file.txt", "x");
  std::string error;
  EXPECT_FALSE(ws.AddFolder(base + "/file.txt", error));
  EXPECT_EQ(error, "Folder does not exist");
  EXPECT_FALSE(ws.AddFolder(base + "/missing", error));
  EXPECT_EQ(error, "Folder does not exist");
  EXPECT_FALSE(ws.AddFolder(base + "/file.txt/sub", error));  // ENOTDIR counts as missing
  EXPECT_EQ(error, "Folder does not exist");
  EXPECT_FALSE(ws.AddFolder("", error));
  EXPECT_EQ(error, "Choose a valid path");
  EXPECT_FALSE(ws.AddFolder(std::string("a\0b", 3), error));
  EXPECT_EQ(error, "Choose a valid path");
  // The text is cleared so that a non-empty value below can come only from the next call.
  // AddFolder reports a path that is not UTF-8 through this text, whereas RemoveFolder lets the
  // exception out.
  error.clear();
  EXPECT_FALSE(ws.AddFolder(base + "/\xff", error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(published.empty());
  EXPECT_FALSE(fs::exists(SettingsFile()));
}

TEST_F(WorkspaceTest, HeldSaveLockFailsWithoutEvent) {
  Workspace ws(settings, events, root);
  // While this lock is held, both ways of saving fail. The list, the session flag and the events
  // must then stay unchanged, so a change may take effect only after its save succeeded.
  SaveLock other = AcquireSaveLock(SettingsFile(), 0);
  ASSERT_TRUE(other.held());
  std::string error;
  EXPECT_FALSE(ws.AddFolder(Folder("a"), error));
  EXPECT_EQ(error, "Another drelk window is still writing " + SettingsFile());
  EXPECT_FALSE(ws.Close(&error));
  EXPECT_EQ(error, "Another drelk window is still writing " + SettingsFile());
  EXPECT_TRUE(published.empty());
  EXPECT_FALSE(ws.emptiedThisSession());
  EXPECT_EQ(ws.Folders(), std::vector<std::string>{root});
  EXPECT_FALSE(fs::exists(SettingsFile()));
}

TEST_F(WorkspaceTest, RemoveStoresTheRestEvenWhenNothingMatched) {
  const std::string a = Folder("a");
  const std::string b = Folder("b");
  fs::create_directory_symlink(a, base + "/alias");
  Workspace ws(settings, events, root);
  std::string error;
  ASSERT_TRUE(ws.RemoveFolder(base + "/nothing-here", &error)) << error;
  EXPECT_EQ(OnDisk()["workspace"]["folders"], json::array({root}));  // the fallback root made explicit
  ASSERT_EQ(published.size(), 1u);

  // The repeated a is no obstacle: removing it below leaves just b. With the removal that matched
  // nothing, this makes three saves and three events.
  ASSERT_TRUE(ws.SetFolders({a, b, a}));
  ASSERT_TRUE(ws.RemoveFolder(base + "/alias/", &error)) << error;  // any spelling of an existing folder
  EXPECT_EQ(OnDisk()["workspace"]["folders"], json::array({b}));
  EXPECT_EQ(published.back(), json({{"folders", {b}}}));
  EXPECT_EQ(published.size(), 3u);

  // A path that is not UTF-8 raises once it meets an entry it differs from.
  EXPECT_THROW(ws.RemoveFolder("\xff"), std::system_error);
}

TEST_F(WorkspaceTest, EmptiedListLastsForTheSession) {
  const std::string a = Folder("a");
  Store({{"workspace", {{"folders", json::array({a})}}}});
  {
    // This list is empty on disk and "startup" is not set, so only the flag held in this Workspace
    // keeps the root from coming back. Adding a folder clears the flag, and closing empties the
    // list again.
    Workspace ws(settings, events, root);
    std::string error;
    ASSERT_TRUE(ws.RemoveFolder(a, &error)) << error;
    EXPECT_TRUE(ws.emptiedThisSession());
    EXPECT_TRUE(ws.Folders().empty());
    EXPECT_EQ(published.back(), json({{"folders", json::array()}}));
    ASSERT_TRUE(ws.AddFolder(a, error)) << error;
    EXPECT_FALSE(ws.emptiedThisSession());
    EXPECT_EQ(ws.Folders(), std::vector<std::string>{a});
    ASSERT_TRUE(ws.Close(&error)) << error;
    EXPECT_TRUE(ws.Folders().empty());
  }
  // After a restart the root comes back, unless the workspace asks to start empty.
  SettingsStore restarted;
  restarted.Load("", SettingsFile());
  EXPECT_EQ(Workspace(restarted, events, root).Folders(), std::vector<std::string>{root});
  std::string error;
  // The stored empty list has to survive this patch, because "startup" without a list gives the
  // root.
  ASSERT_TRUE(restarted.PatchWorkspace({{"workspace", {{"startup", "empty"}}}}, &error)) << error;
  EXPECT_TRUE(Workspace(restarted, events, root).Folders().empty());
}

TEST_F(WorkspaceTest, SubscribersRunInsideTheCall) {
  Workspace ws(settings, events, root);
  std::vector<std::string> seen;
  // The handler calls Folders() on the same object during the event. It must see the new list, so
  // the event has to come after the change, and the call must not block on itself.
  auto inner = events.Subscribe("workspace.folders_changed", [&](const json&) { seen = ws.Folders(); });
  const std::string a = Folder("a");
  ASSERT_TRUE(ws.SetFolders({a}));
  EXPECT_EQ(seen, std::vector<std::string>{a});
}

TEST(CanonicalFolderPath, Forms) {
  test::TempDir dir;
  const std::string base = CanonicalFolderPath(dir.str());
  fs::create_directory(base + "/real");
  fs::create_directory_symlink(base + "/real", base + "/link");
  EXPECT_EQ(CanonicalFolderPath(base + "/link/"), base + "/real");
  EXPECT_EQ(CanonicalFolderPath(base + "/link/../real/./"), base + "/real");
  // For a missing folder the dots and the final slash are resolved by text: "none/./x/../" becomes
  // "none".
  EXPECT_EQ(CanonicalFolderPath(base + "/none/./x/../"), base + "/none");
  EXPECT_EQ(CanonicalFolderPath(base + "/real/we\\ird"), base + "/real/we\\ird");
  EXPECT_EQ(CanonicalFolderPath("/"), "/");
  const std::string cwd = fs::current_path().string();
  EXPECT_EQ(CanonicalFolderPath("."), CanonicalFolderPath(cwd));
  EXPECT_THROW(CanonicalFolderPath(""), std::runtime_error);
  // The byte c3 opens a two-byte UTF-8 sequence, but 28 is no continuation byte.
  EXPECT_THROW(CanonicalFolderPath("\xc3\x28"), std::system_error);

  // Missing folders can still be compared; equality then rests on their canonical paths.
  EXPECT_TRUE(SameFolder("/no/such/a", "/no/such/a"));
  EXPECT_FALSE(SameFolder("/no/such/a", "/no/such/b"));
  EXPECT_TRUE(SameFolder(base + "/link", base + "/real/"));
  EXPECT_FALSE(SameFolder(base + "/real", base));
  EXPECT_THROW(SameFolder("\xff", base), std::system_error);
}

}  // namespace
}  // namespace drelk
