// Plug-in records, manifests and discovery.
#include <gtest/gtest.h>

#include <filesystem>

#include "lua/PluginTestHost.h"

namespace drelk {
namespace {

using test::LogCapture;
using test::PluginHost;

// Checks how plug-in directories turn into PluginRecords: which manifests load, what error text a
// rejected one gets, how the built-in and user roots merge, and how a selection pulls in
// dependencies. The tests write small plugin.lua files under a PluginHost's roots, call Scan, then
// read the records or the captured log. Files have to be written before the Scan that should see
// them, and a LogCapture has to exist before the call whose lines it checks. ManifestTest runs a
// table of single-manifest cases, while the other tests lay out their own directories or call the
// name and version helpers directly.
struct ManifestCase {
  const char* module;  // the text plugin.lua returns after "return "
  const char* error;   // empty: the load succeeds
};

// Names the case by its expectation in test listings.
void PrintTo(const ManifestCase& c, std::ostream* out) { *out << (c.error[0] ? c.error : "loads"); }

class ManifestTest : public ::testing::TestWithParam<ManifestCase> {};

// Each case runs in its own PluginHost, so one manifest cannot influence the next. The module text
// becomes the whole plugin.lua of a directory named p.
TEST_P(ManifestTest, LoadsOrFailsWithItsMessage) {
  PluginHost plugins;
  plugins.Write(plugins.BuiltinRoot(), "p", std::string("return ") + GetParam().module);
  plugins.Scan();
  // A rejected manifest must still leave a record, because the error is read from it. The
  // assertion stops the test before element 0 of an empty list is read.
  ASSERT_EQ(plugins.manager->plugins().size(), 1u);
  const PluginRecord& record = plugins.manager->plugins()[0];
  EXPECT_EQ(record.error, GetParam().error);
  // The flag and the text must agree: an empty error goes with load_failed false, any other text
  // with true.
  EXPECT_EQ(record.load_failed, std::string(GetParam().error) != "");
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ManifestTest,
    ::testing::Values(
        ManifestCase{"{ manifest = { live_files = { 'a.lua', 'lib/b.lua', 'sub/plugin.lua' } } }", ""},
        ManifestCase{"{ manifest = { live_files = { 'Plugin.LUA' } } }", "manifest.live_files: expected a relative Lua file"},
        ManifestCase{"{ manifest = { live_files = { '.lua' } } }", "manifest.live_files: expected a relative Lua file"},
        ManifestCase{"{ manifest = { live_files = { 5 } } }", "manifest.live_files: expected a relative Lua file"},
        ManifestCase{"{ manifest = { live_files = { 'PLUGIN.lua' } } }",
                     "manifest.live_files: only relative Lua paths except plugin.lua are allowed"},
        ManifestCase{"{ manifest = { live_files = { 'a//b.lua' } } }",
                     "manifest.live_files: only relative Lua paths except plugin.lua are allowed"},
        ManifestCase{"{ manifest = { live_files = { './a.lua' } } }",
                     "manifest.live_files: only relative Lua paths except plugin.lua are allowed"},
        ManifestCase{"{ manifest = { live_files = { '../a.lua' } } }",
                     "manifest.live_files: only relative Lua paths except plugin.lua are allowed"},
        ManifestCase{"{ manifest = { live_files = { 'C:x.lua' } } }",
                     "manifest.live_files: only relative Lua paths except plugin.lua are allowed"},
        ManifestCase{"{ manifest = { live_files = { '/abs.lua' } } }",
                     "manifest.live_files: only relative Lua paths except plugin.lua are allowed"},
        ManifestCase{"{ manifest = { live_files = { 'a\\\\b.lua' } } }",
                     "manifest.live_files: only relative Lua paths except plugin.lua are allowed"},
        ManifestCase{"{ manifest = { live_files = (function() local t = {} for i = 1, 65 do t[i] = 'f' .. i .. "
                     "'.lua' end return t end)() } }",
                     "manifest.live_files: too many files"},
        ManifestCase{"{ manifest = { live_files = 'a.lua' } }", "manifest.live_files must be an array"},
        ManifestCase{"{ manifest = { live_files = { 'a.lua', x = 'b.lua' } } }",
                     "manifest.live_files must be a dense array"},
        ManifestCase{"{ manifest = { display_name = ' \\t\\r\\n' } }", "manifest.display_name must be a nonempty string"},
        ManifestCase{"{ manifest = { display_name = 7 } }", "manifest.display_name must be a nonempty string"},
        ManifestCase{"{ manifest = { kind = 'widget' } }",
                     "manifest.kind must be app, tool, service, theme, language or example"},
        ManifestCase{"{ manifest = { kind = 'theme', description = { en = 'E', zh = 'Z' } } }", ""},
        ManifestCase{"{ manifest = { description = '  ' } }",
                     "manifest.description must be a string or a table of en/ko/zh strings with en"},
        ManifestCase{"{ manifest = { description = { ko = 'k' } } }",
                     "manifest.description must be a string or a table of en/ko/zh strings with en"},
        ManifestCase{"{ manifest = { description = { en = 'e', fr = 'f' } } }",
                     "manifest.description must be a string or a table of en/ko/zh strings"},
        ManifestCase{"{ manifest = { description = { en = ' ' } } }",
                     "manifest.description must be a string or a table of en/ko/zh strings"},
        ManifestCase{"{ manifest = { enablement = 'off' } }", "manifest.enablement must be enabled or disabled"},
        ManifestCase{"{ manifest = { activation = 'deferred' } }", "manifest.activation must be a table"},
        ManifestCase{"{ manifest = { activation = { priority = 3 } } }", "activation.mode must be deferred"},
        ManifestCase{"{ manifest = { activation = { mode = 'later' } } }", "activation.mode must be deferred"},
        ManifestCase{"{ manifest = { activation = { mode = 'deferred', priority = 50 } } }", ""},
        ManifestCase{"{ manifest = { activation = { mode = 'deferred', priority = 50.5 } } }",
                     "background activation priority must be an integer from 0 to 50"},
        ManifestCase{"{ manifest = { activation = { mode = 'deferred', priority = -1 } } }",
                     "background activation priority must be an integer from 0 to 50"},
        ManifestCase{"{ manifest = { activation = { mode = 'deferred', priority = 51 } } }",
                     "background activation priority must be an integer from 0 to 50"},
        ManifestCase{"{ manifest = { activation = { mode = 'deferred', priority = '5' } } }",
                     "background activation priority must be an integer from 0 to 50"},
        ManifestCase{"{ manifest = { min_drelk = '0.1' } }", ""},
        ManifestCase{"{ manifest = { min_drelk = '0.1.0.0' } }", ""},
        ManifestCase{"{ manifest = { min_drelk = '0.1.1' } }", "requires drelk >= 0.1.1 (host is 0.1.0)"},
        ManifestCase{"{ manifest = { min_drelk = '1' } }", "requires drelk >= 1 (host is 0.1.0)"},
        ManifestCase{"{ manifest = { name = '../x' } }",
                     "manifest.name must be a plugin directory name (letters, digits, -, _ and .)"},
        ManifestCase{"{ manifest = { name = 'has space' } }",
                     "manifest.name must be a plugin directory name (letters, digits, -, _ and .)"},
        ManifestCase{"5", "plugin.lua must return a table"},
        ManifestCase{"{ menus = {} }", "missing manifest table"},
        ManifestCase{"setmetatable({}, { __index = function() error('index refused', 0) end })", "index refused"}));

// Follows one manifest into its record, with some odd values mixed in that the load has to
// tolerate rather than reject.
TEST(PluginManagerTest, ManifestFieldsAreStored) {
  PluginHost plugins;
  // The unknown activation key, the numeric contributes and the string deactivate are deliberate:
  // none of them may make the load fail.
  plugins.Write(plugins.BuiltinRoot(), "folder", R"lua(
    return {
      menus = { { label = "x" } }, contributes = 42,
      activate = function() end, deactivate = "not a function",
      manifest = {
        name = "renamed", display_name = " Shown ", kind = "tool", description = "Text",
        enablement = "disabled", activation = { mode = "deferred", priority = 7, extra = true },
        dependencies = { "  core >= 1.2 ", 5, "x!=2", "  " },
      },
    })lua");
  plugins.Scan();
  // The lookup uses the manifest's name, not the directory's; the directory shows up again in dir
  // and manifest_path below.
  const PluginRecord& record = plugins.Record("renamed");
  EXPECT_EQ(record.error, "");
  // Surrounding spaces are kept as written, although a display name made of whitespace alone is
  // refused.
  EXPECT_EQ(record.display_name, " Shown ");
  EXPECT_EQ(record.kind, "tool");
  // A description given as a plain string is stored as the English entry, the one language a
  // description table must have.
  EXPECT_EQ(record.description.at("en"), "Text");
  EXPECT_FALSE(record.enabled_by_default);
  EXPECT_TRUE(record.deferred);
  EXPECT_EQ(record.background_priority, 7);
  // The manifest gives no version, so this is the default.
  EXPECT_EQ(record.version, "0.0.0");
  // Each string is cut down to the bare name: "  core >= 1.2 " gives core and "x!=2" gives x. The
  // number 5 is dropped, but the blank string stays as an empty name, so four entries become
  // three.
  EXPECT_EQ(record.dependencies, (std::vector<std::string>{"core", "x", ""}));
  EXPECT_TRUE(record.activate.valid());
  // A deactivate that is not a function reads as absent instead of failing the plug-in.
  EXPECT_FALSE(record.deactivate.valid());
  // contributes and menus are stored with the Lua type they came with, so code that reads them has
  // to check the type itself.
  EXPECT_EQ(record.contributes.type(), LUA_TNUMBER);
  EXPECT_EQ(record.menus.type(), LUA_TTABLE);
  EXPECT_EQ(record.dir, plugins.BuiltinRoot() + "/folder");
  EXPECT_EQ(record.manifest_path, plugins.BuiltinRoot() + "/folder/plugin.lua");
  EXPECT_EQ(record.source, "bundled");
}

// Four plug-ins fail in different ways, and each way has its own log form: a bad shape is an error
// naming the directory, an unmet host version is a warning naming the plug-in, and a syntax error
// is a Lua error naming the file.
TEST(PluginManagerTest, FailuresLogOnlyTheirOwnLines) {
  PluginHost plugins;
  plugins.Write(plugins.BuiltinRoot(), "number", "return 5");
  plugins.Write(plugins.BuiltinRoot(), "empty", "return {}");
  plugins.Write(plugins.BuiltinRoot(), "newer", "return { manifest = { min_drelk = '9' } }");
  plugins.Write(plugins.BuiltinRoot(), "syntax", "return {");
  LogCapture log;
  plugins.Scan();
  const std::string root = plugins.BuiltinRoot();
  EXPECT_TRUE(log.Has(kLogError, "plugin " + root + "/number: plugin.lua must return a table"));
  EXPECT_TRUE(log.Has(kLogError, "plugin " + root + "/empty: missing manifest table"));
  EXPECT_TRUE(log.Has(kLogWarn, "plugin newer skipped: requires drelk >= 9 (host is 0.1.0)"));
  // Only the prefix is fixed, since the rest is Lua's own message. The count of one also catches a
  // failure that is logged twice.
  EXPECT_EQ(log.WithPrefix("lua error in " + root + "/syntax/plugin.lua: ").size(), 1u);
  EXPECT_NE(plugins.Record("syntax").error.find("syntax/plugin.lua:1: "), std::string::npos) << plugins.Record("syntax").error;
  // Plug-ins that failed to load still count as found, which is why the total is 4.
  EXPECT_TRUE(log.Has(kLogInfo, "plugin scan: 4 found in " + root + " (4)"));
  // This line is written before the file runs, so it appears even for a plug-in that is then
  // rejected.
  EXPECT_EQ(log.WithPrefix("[http-diag] before load " + root + "/empty/plugin.lua").size(), 1u);
  // Failed loads must clean up after themselves: a value left on the Lua stack by any of the four
  // would show here.
  EXPECT_EQ(lua_gettop(plugins.host->lua.raw()), 0);
}

// Covers a name present in both roots, a user directory that lacks plugin.lua, dot directories on
// either side, and directories that hold no plug-in.
TEST(PluginManagerTest, ScanMergesTheTwoRoots) {
  PluginHost plugins;
  const std::string builtin = plugins.BuiltinRoot();
  const std::string user = plugins.UserRoot();
  // The user root has to be set before Scan for its directories to take part.
  plugins.manager->SetUserRoot(user);
  plugins.Write(builtin, "both", "return { manifest = { version = 'builtin' } }");
  plugins.Write(user, "both", "return { manifest = { version = 'user' } }");
  plugins.Write(builtin, "shadow", "return { manifest = { version = 'builtin' } }");
  // An empty user directory must not hide the bundled plug-in of the same name; the user copy wins
  // only when it has a plugin.lua.
  std::filesystem::create_directories(std::filesystem::path(user) / "shadow");  // no plugin.lua
  // Dot directories are treated differently by root: .cache in the user root is skipped, while
  // .dotted in the built-in root loads.
  plugins.Write(user, ".cache", "return { manifest = {} }");
  plugins.Write(builtin, ".dotted", "return { manifest = {} }");
  std::filesystem::create_directories(std::filesystem::path(builtin) / ".empty");
  std::filesystem::create_directories(std::filesystem::path(builtin) / "no-manifest");
  plugins.Write(user, "mine", "return { manifest = {} }");
  LogCapture log;
  // The expected counts are those after merging. The built-in root gives .dotted and shadow, the
  // user root gives both and mine, so the bundled copy of both is not counted.
  plugins.Scan();
  // Both roots are named with what each gave.
  EXPECT_TRUE(log.Has(kLogInfo, "plugin scan: 4 found in " + builtin + " (2), " + user + " (2)"));

  std::vector<std::string> names;
  for (const PluginRecord& record : plugins.manager->plugins()) names.push_back(record.name);
  // Records from the two roots come out as one list sorted by name, not root by root; the dot
  // sorts before the letters.
  EXPECT_EQ(names, (std::vector<std::string>{".dotted", "both", "mine", "shadow"}));
  EXPECT_EQ(plugins.Record("both").source, "user");
  EXPECT_EQ(plugins.Record("both").version, "user");
  EXPECT_EQ(plugins.Record("shadow").source, "bundled");
  EXPECT_EQ(plugins.Record("shadow").version, "builtin");
  EXPECT_EQ(plugins.Record("mine").source, "user");
}

// Without a selection a manifest may rename its plug-in freely. With one, the name must equal the
// directory.
TEST(PluginManagerTest, ManifestNameAndSelection) {
  PluginHost plugins;
  plugins.Write(plugins.BuiltinRoot(), "folder", "return { manifest = { name = 'other' } }");
  plugins.Scan();
  EXPECT_NE(plugins.manager->FindPlugin("other"), nullptr);
  EXPECT_EQ(plugins.manager->FindPlugin("folder"), nullptr);

  // Scanning again replaces the earlier records. A selection names directories, so the rename is
  // now an error and the failed record is kept under the directory name.
  plugins.Scan({"folder"});
  const PluginRecord& record = plugins.Record("folder");
  EXPECT_TRUE(record.load_failed);
  EXPECT_EQ(record.error, "selected plugin manifest name must match its directory: folder");
}

// Dependencies of selected plug-ins are loaded too, level by level, and anything else in the root
// is left out.
TEST(PluginManagerTest, SelectionPullsInDependenciesBreadthFirst) {
  PluginHost plugins;
  plugins.Write(plugins.BuiltinRoot(), "a", "return { manifest = { dependencies = { 'b', 'c' } } }");
  plugins.Write(plugins.BuiltinRoot(), "b", "return { manifest = { dependencies = { 'd' } } }");
  plugins.Write(plugins.BuiltinRoot(), "c", "return { manifest = {} }");
  plugins.Write(plugins.BuiltinRoot(), "d", "return { manifest = {} }");
  plugins.Write(plugins.BuiltinRoot(), "unrelated", "return { manifest = {} }");
  plugins.Scan({"a"});
  std::vector<std::string> names;
  for (const PluginRecord& record : plugins.manager->plugins()) names.push_back(record.name);
  // Loading a queues b and c, and b then queues d behind c. Going depth first would give a, b, d,
  // c instead.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "d"}));

  // The dependencies are taken in order: c is queued, '../x' is refused as a directory name and
  // ends the walk, so d is never loaded. The plug-in that named it is marked as failed.
  plugins.Write(plugins.BuiltinRoot(), "bad", "return { manifest = { dependencies = { 'c', '../x', 'd' } } }");
  plugins.Scan({"bad"});
  names.clear();
  for (const PluginRecord& record : plugins.manager->plugins()) names.push_back(record.name);
  EXPECT_EQ(names, (std::vector<std::string>{"bad", "c"}));
  EXPECT_EQ(plugins.Record("bad").error, "invalid selected plugin dependency directory: ../x");
  EXPECT_TRUE(plugins.Record("bad").load_failed);
}

TEST(PluginManagerTest, SelectionReportsWhatIsMissingOrInactive) {
  PluginHost plugins;
  plugins.Write(plugins.BuiltinRoot(), "broken", "return { manifest = { dependencies = { 'gone' } } }");
  plugins.Write(plugins.BuiltinRoot(), "fine", "return { manifest = {} }");
  // The three names cover a directory that does not exist, a plug-in whose dependency does not
  // exist, and one that works.
  plugins.Scan({"nosuch", "broken", "fine"});
  plugins.manager->ActivateAll();
  using Failure = std::pair<std::string, std::string>;
  // Failures follow the order of the selection. The name gone has a failed record too, but it was
  // not selected itself, so it appears only as the reason for broken.
  EXPECT_EQ(plugins.manager->SelectionFailures(),
            (std::vector<Failure>{{"nosuch", "plugin directory not found"}, {"broken", "missing dependency: gone"}}));
  EXPECT_TRUE(plugins.Record("gone").load_failed);
}

// No plug-in is written here, so there is no built-in root to read. The scan must come back with a
// warning and no records.
TEST(PluginManagerTest, MissingRootIsAWarningAndAnEmptyList) {
  PluginHost plugins;
  LogCapture log;
  plugins.Scan({"a"});
  EXPECT_TRUE(plugins.manager->plugins().empty());
  EXPECT_TRUE(log.Has(kLogWarn, "plugins dir missing: " + plugins.BuiltinRoot()));
  EXPECT_TRUE(log.WithPrefix("plugin scan:").empty());
  // The selected name is still reported, although no record exists for it. Using at() makes an
  // empty list throw rather than read out of bounds.
  EXPECT_EQ(plugins.manager->SelectionFailures().at(0).second, "plugin directory not found");
}

TEST(PluginManagerTest, NamesAndVersions) {
  // The name ends at the first comparison sign, with or without a space before it, and surrounding
  // whitespace is trimmed.
  EXPECT_EQ(DependencyName("  core!=2 "), "core");
  EXPECT_EQ(DependencyName("\tcore >= 1.2\n"), "core");
  EXPECT_EQ(DependencyName("lib<3"), "lib");
  // Parts compare as numbers, so 10 is above 9; comparing the text would give the opposite result.
  EXPECT_EQ(CompareVersions("1.10", "1.9"), 1);
  // Missing parts count as zero, so 1 and 1.0 are equal.
  EXPECT_EQ(CompareVersions("1.0", "1"), 0);
  // Text after a part's digits is ignored: "0-beta" reads as 0, which makes a beta equal to its
  // release.
  EXPECT_EQ(CompareVersions("0.1.0-beta", "0.1.0"), 0);
  EXPECT_EQ(CompareVersions("0.0.9", "0.1"), -1);
  EXPECT_EQ(ParseVersion(""), (std::vector<int32_t>{0}));
  // Split at the dots, " +3" gives 3, "x" has no digits and gives 0, "-2" keeps its sign, and
  // 99999999999 is clamped to INT32_MAX instead of wrapping.
  EXPECT_EQ(ParseVersion(" +3.x.-2.99999999999"), (std::vector<int32_t>{3, 0, -2, INT32_MAX}));
  // Dots are allowed anywhere; only the exact names "." and ".." are refused, as they would point
  // at the root itself or its parent.
  for (const char* good : {"a", "A-b_c.1", "..x", "x.."}) EXPECT_TRUE(IsPluginDirectoryName(good)) << good;
  for (const char* bad : {"", ".", "..", "a/b", "a b", "ü"}) EXPECT_FALSE(IsPluginDirectoryName(bad)) << bad;
}

}  // namespace
}  // namespace drelk
