// drelk.settings over a settings store on real files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "lua/PluginTestHost.h"
#include "ui/fonts/FontCatalog.h"

namespace drelk {
namespace {

using nlohmann::json;
using test::PluginHost;

// A plug-in host that counts the settings.changed events on its bus, so that a test can tell a
// change that is announced from one that is silent. The handler also checks that the payload is
// null: listeners learn that something changed and must read the new values themselves.
struct SettingsHost : PluginHost {
  SettingsHost() {
    subscription = host->bus.Subscribe("settings.changed", [this](const json& payload) {
      ++published;
      EXPECT_TRUE(payload.is_null());
    });
  }
  int published = 0;
  // A member of the derived struct, so it is destroyed before the PluginHost base and thus while
  // the bus it came from still exists.
  EventBus::Subscription subscription;
};

TEST(ApiSettingsTest, GetFallsBackOnMissingAndNull) {
  SettingsHost s;
  test::WriteFile(s.UserSettingsFile(), R"({"editor": {"fontSize": 15}, "nothing": null, "list": [1, "two"]})");
  // The file was written after the host had been built, so the store has to be told to load it.
  s.settings.Load(s.UserSettingsFile(), s.WorkspaceSettingsFile());
  // A null in the file counts as missing and gives the fallback. So does a path that goes on past
  // a plain value: editor.fontSize is 15 and has nothing called deeper inside it. With no fallback
  // the answer is nil.
  s.host->Run(R"lua(
    assert(drelk.settings.get('missing.key', 5) == 5)
    assert(drelk.settings.get('nothing', 'fallback') == 'fallback')
    assert(drelk.settings.get('editor.fontSize', 1) == 15)
    assert(drelk.settings.get('editor.fontSize.deeper', 'x') == 'x')
    local list = drelk.settings.get('list')
    assert(list[1] == 1 and list[2] == 'two')
    assert(drelk.settings.get('missing') == nil)
  )lua");
}

TEST(ApiSettingsTest, UpdateWithTextOrTableRoundTripsThroughTheStore) {
  SettingsHost s;
  // A patch may be JSON text or a Lua table, and both take the same way into the store. The second
  // call overwrites 16 with 17, which shows that the table form really was applied. On success the
  // message is nil, not an empty string.
  s.host->Run(R"lua(
    local ok, message = drelk.settings.update('user', '{"ui": {"fontSize": 16}}')
    assert(ok == true and message == nil, message)
    ok, message = drelk.settings.update('user', { ui = { fontSize = 17 } })
    assert(ok == true and message == nil, message)
    assert(drelk.settings.get('ui.fontSize') == 17)
    assert(drelk.settings.get_layer('user').ui.fontSize == 17)
  )lua");
  EXPECT_EQ(s.published, 2);
  // The file and the layer in memory are checked separately, because an update has to change both.
  EXPECT_EQ(json::parse(test::ReadFile(s.UserSettingsFile()))["ui"]["fontSize"], 17);
  EXPECT_EQ(s.settings.userLayer()["ui"]["fontSize"], 17);
}

TEST(ApiSettingsTest, RefusedUpdatesPublishNothing) {
  SettingsHost s;
  // Each refusal comes back as a value and a message and does not raise. The third patch is
  // well-formed JSON with a known key, so it is refused for its value alone.
  s.host->Run(R"lua(
    local ok, message = drelk.settings.update('user', 'not json')
    assert(ok == false and message == 'Settings patch must be an object.', message)
    ok, message = drelk.settings.update('global', {})
    assert(ok == false and message == 'Unknown settings scope')
    ok, message = drelk.settings.update('user', { ui = { textAntialiasing = 'blurry' } })
    assert(ok == false and message == 'ui.textAntialiasing must be subpixel or grayscale.', message)
    local layer, problem = drelk.settings.get_layer('machine')
    assert(layer == nil and problem == 'Unknown settings scope')
  )lua");
  EXPECT_EQ(s.published, 0);
}

TEST(ApiSettingsTest, EmptyTableIsAnEmptyObjectPatch) {
  SettingsHost s;
  // An empty Lua table could be read as an array or as an object. It must become an object here,
  // since a patch that is not one is refused. Even this empty patch is announced once.
  s.host->Run("assert(drelk.settings.update('workspace', {}))");
  EXPECT_EQ(s.published, 1);
  EXPECT_TRUE(json::parse(test::ReadFile(s.WorkspaceSettingsFile())).is_object());
}

TEST(ApiSettingsTest, SetWritesTheWorkspaceLayerSilently) {
  SettingsHost s;
  // Puts a different theme in the user layer, so that the merged result shows the workspace layer
  // winning while the user layer keeps its own value.
  ASSERT_TRUE(s.settings.PatchUser({{"theme", "user-theme"}}));
  s.host->Run(R"lua(
    drelk.settings.set('theme', 'workspace-theme')
    drelk.settings.set('editor.tabSize', 3)
    assert(drelk.settings.get('theme') == 'workspace-theme')
    local all = drelk.settings.get_all()
    assert(all.theme == 'workspace-theme' and all.editor.tabSize == 3)
    assert(drelk.settings.get_layer('user').theme == 'user-theme')
    assert(drelk.settings.get_layer('workspace').editor.tabSize == 3)
  )lua");
  // Neither set nor the direct PatchUser call announces anything, unlike update. Code that needs
  // listeners to react cannot rely on set.
  EXPECT_EQ(s.published, 0);
  // The dotted key was split into nested objects on its way to the file: editor.tabSize is stored
  // as tabSize inside editor.
  EXPECT_EQ(json::parse(test::ReadFile(s.WorkspaceSettingsFile()))["editor"]["tabSize"], 3);
}

TEST(ApiSettingsTest, ReloadReadsTheFilesAgain) {
  SettingsHost s;
  // Writing the file changes nothing in memory. The script sees nil for the theme until reload()
  // reads the file.
  test::WriteFile(s.UserSettingsFile(), R"({"theme": "from-disk"})");
  s.host->Run(R"lua(
    assert(drelk.settings.get('theme') == nil)
    assert(drelk.settings.reload() == true)
    assert(drelk.settings.get('theme') == 'from-disk')
  )lua");
  EXPECT_EQ(s.published, 1);
  // A file that does not parse leaves the values loaded earlier in place, reports the line and
  // announces nothing, so the count stays at 1.
  test::WriteFile(s.UserSettingsFile(), "{ broken");
  s.host->Run(R"lua(
    local ok, message = drelk.settings.reload()
    assert(ok == false and message:find('line 1', 1, true), message)
    assert(drelk.settings.get('theme') == 'from-disk')
  )lua");
  EXPECT_EQ(s.published, 1);
}

// Hostile depths through the real host: refused with the message, the file byte for byte as
// it was, and the store still writable afterwards.
TEST(ApiSettingsTest, DeepKeysPatchesAndTextsAreRefusedCleanly) {
  SettingsHost s;
  // Gives the workspace file some content before the cases run, so that comparing it before and
  // after a refusal means something.
  s.host->Run("assert(drelk.settings.set('start', 1) == nil)");
  struct Case {
    std::string call;  // Lua expression giving ok, message
    bool accepted;
  };
  // The key is a number of 'a.' pieces followed by z, so the count put in for %d is one less than
  // the pieces wanted: 511 repeats make a key of 512 pieces.
  const std::string setKey = "drelk.settings.set(string.rep('a.', %d) .. 'z', 1)";
  auto keyOf = [&](int pieces) {
    std::string call = setKey;
    call.replace(call.find("%d"), 2, std::to_string(pieces - 1));
    return call;
  };
  // The outer object is one level, so levels - 1 arrays go inside it: patchOf(100) is one object
  // around 99 arrays.
  auto patchOf = [](int levels) {
    return "drelk.settings.update('workspace', '{\"a\":' .. string.rep('[', " + std::to_string(levels - 1) +
           ") .. string.rep(']', " + std::to_string(levels - 1) + ") .. '}')";
  };
  // The limit of 512 is inclusive, and the depth of key and value is added up: 500 pieces holding
  // 20 nested tables make 520 and are refused, though either alone would pass. The texts with
  // 100000 open brackets are never closed, yet the depth is what gets reported. The last case
  // returns true and a second value, to show that two results alone do not mean a refusal.
  const std::vector<Case> cases = {
      {keyOf(100), true},
      {keyOf(511), true},
      {keyOf(512), true},
      {keyOf(5000), false},
      {"drelk.settings.set(string.rep('b.', 499) .. 'z', (function() local t = 1; for i = 1, 20 do t = {t} end; "
       "return t end)())",
       false},
      {patchOf(100), true},
      {patchOf(600), false},
      {"drelk.settings.update('user', '{\"a\":' .. string.rep('[', 100000))", false},
      {"json.parse(string.rep('[', 100000))", false},
      {"json.parse(string.rep('[', 512) .. string.rep(']', 512)) ~= nil, 'parsed'", true},
  };
  for (const Case& c : cases) {
    // Read again for each case, because the accepted ones before it have changed the workspace
    // file.
    const std::string workspace = test::ReadFile(s.WorkspaceSettingsFile());
    const std::string user = test::ReadFile(s.UserSettingsFile());
    // Keeps the number of results in n, since a table cannot tell a trailing nil from no result at
    // all.
    s.host->Run("local function pack(...) return {n = select('#', ...), ...} end result = pack(" + c.call + ")");
    sol::table result = s.host->lua.view()["result"];
    const sol::object first = result[1];
    // A successful set also gives nil first, so nil alone does not mean a refusal. It takes at
    // least two results, the first of them nil or false.
    const bool refused = result.get<int>("n") >= 2 && (first == sol::lua_nil || (first.is<bool>() && !first.as<bool>()));
    EXPECT_EQ(!refused, c.accepted) << c.call;
    if (c.accepted) continue;
    const sol::object message = result[2];
    ASSERT_TRUE(message.is<std::string>()) << c.call;
    EXPECT_NE(message.as<std::string>().find("too deeply nested (more than 512 levels)"), std::string::npos)
        << c.call << ": " << message.as<std::string>();
    EXPECT_EQ(test::ReadFile(s.WorkspaceSettingsFile()), workspace) << c.call;
    EXPECT_EQ(test::ReadFile(s.UserSettingsFile()), user) << c.call;
  }
  // After all the refusals the store must still accept a value, and reload must be able to parse
  // the files that the accepted cases left behind.
  s.host->Run(R"lua(
    assert(drelk.settings.set('later', 2) == nil)
    assert(drelk.settings.get('later') == 2)
    assert(drelk.settings.reload())
  )lua");
}

TEST(ApiSettingsTest, PathsAndFonts) {
  SettingsHost s;
  s.host->Run("paths = drelk.settings.paths()");
  sol::table paths = s.host->lua.view()["paths"];
  EXPECT_EQ(paths["user"].get<std::string>(), s.UserSettingsFile());
  EXPECT_EQ(paths["workspace"].get<std::string>(), s.WorkspaceSettingsFile());
  // The defaults are a flat table whose keys contain the dot, so 'ui.fontSize' is one string and
  // there is no nested ui table.
  s.host->Run(R"lua(
    local defaults = drelk.settings.font_defaults()
    assert(defaults['ui.fontSize'] == 13 and defaults['editor.fontSize'] == 14)
    assert(defaults.ui == nil)
  )lua");
}

TEST(ApiSettingsTest, FontFamiliesListTheInstalledFonts) {
  const std::string sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  const std::string mono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
  if (!std::filesystem::exists(sans) || !std::filesystem::exists(mono)) GTEST_SKIP() << "needs fonts-dejavu-core";
  // The font catalogue is process-wide: a child of its own sees only these two fonts.
  test::TempDir scratch;
  std::filesystem::create_directories(scratch / "fonts");
  // Links let the folder hold exactly these two fonts without copying them.
  for (const std::string& file : {sans, mono}) {
    std::filesystem::create_symlink(file, scratch / "fonts" / std::filesystem::path(file).filename());
  }
  const int rc = test::RunInChild([&] {
    // Keeps the child away from the user's own cache directory. This and the font folders are set
    // before the host is built and the families are asked for.
    setenv("XDG_CACHE_HOME", (scratch / "cache").c_str(), 1);
    SetFontFolders({(scratch / "fonts").string()});
    SettingsHost s;
    s.host->Run(R"lua(
      local families = drelk.settings.font_families()
      assert(#families == 2, #families)
      assert(families[1].name == 'DejaVu Sans' and families[1].monospace == false, families[1].name)
      assert(families[2].name == 'DejaVu Sans Mono' and families[2].monospace == true, families[2].name)
    )lua");
    // A failed check inside the child is recorded in the child's memory alone, so it has to travel
    // to the parent as an exit code.
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(rc, 0);
}

}  // namespace
}  // namespace drelk
