/*
 * Checks how settings are read, validated, merged, patched and written back, using real files in a
 * temporary folder. A store starts empty and memory-only; Load gives it a user and a workspace
 * file, whose layers merge into the effective settings that Find and the font readers look at.
 * Load skips a damaged file and logs it, while Reload and the patches hand their error text back.
 * The log is shared by the whole process, so the fixture clears it before each test and the tests
 * count its entries. Further tests use child processes for locking, killed writers, missing
 * permissions and changed environment variables.
 */
#include "services/SettingsStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <thread>

#include <signal.h>

#include "base/Logger.h"
#include "services/AtomicSave.h"
#include "services/JsonLimits.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace drelk {
namespace {

// Filters the process-wide log by level and substring, keeping log order. Callers compare the size
// as well as the text, so a message logged twice fails a test just as a missing one does.
std::vector<std::string> ErrorsContaining(const std::string& needle) {
  std::vector<std::string> found;
  for (const LogEntry& e : Logger::Instance().Recent())
    if (e.level == kLogError && e.text.find(needle) != std::string::npos) found.push_back(e.text);
  return found;
}

// The mask drops the file type bits and keeps the permission, setuid, setgid and sticky bits. The
// struct starts zeroed, so a path that cannot be examined yields 0 and fails the comparison.
mode_t ModeOf(const fs::path& p) {
  struct stat st{};
  stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Directory iteration has no defined order, so the names are sorted to be compared with a fixed
// list. A leftover temporary file would appear as an extra name.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Neither "config" nor "ws/.drelk" exists at the start. A test that puts a file there first has to
// create the folder itself; the others rely on the store to do so.
class SettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { Logger::Instance().Clear(); }

  std::string UserFile() const { return (dir / "config/settings.json").string(); }
  std::string WorkspaceFile() const { return (dir / "ws/.drelk/settings.json").string(); }
  // Not part of SetUp, because many tests must place their files before the store first reads
  // them, and some need a store that was never loaded.
  void Load() { store.Load(UserFile(), WorkspaceFile()); }

  // Declared before the store, so the folder outlives it: members are destroyed in reverse order.
  test::TempDir dir;
  SettingsStore store;
};

TEST_F(SettingsStoreTest, NeitherFileExists) {
  Load();
  EXPECT_EQ(store.userLayer(), json::object());
  EXPECT_EQ(store.workspaceLayer(), json::object());
  EXPECT_EQ(store.effective(), json::object());
  // With nothing configured the built-in sizes apply: 13 for the interface, 14 for editor and
  // terminal.
  const FontSizes sizes = ReadFontSizes(&store);
  EXPECT_EQ(sizes.ui, 13.0f);
  EXPECT_EQ(sizes.editor, 14.0f);
  EXPECT_EQ(sizes.terminal, 14.0f);
  std::string error;
  // A missing file counts as an empty layer, not as a read error, so a reload succeeds too.
  EXPECT_TRUE(store.Reload(&error)) << error;
  EXPECT_FALSE(fs::exists(dir / "config"));  // reading creates nothing
}

// No Load here: both layers are empty objects, and a lookup gives nullptr instead of failing.
TEST_F(SettingsStoreTest, EmptyConstructedStore) {
  EXPECT_EQ(store.effective(), json::object());
  EXPECT_TRUE(store.userPath().empty());
  EXPECT_EQ(store.Find("editor.fontSize"), nullptr);
}

// One document and the exact message expected for it. Since the wording is compared in full, a
// changed message in the validator needs the same change here.
struct ValidationCase {
  json document;
  std::string message;  // empty: accepted
};

TEST(ValidateSettings, Table) {
  // Strings and lists built exactly at their limits: 256 bytes for a font name, 4096 for a path,
  // 256 directories. The table accepts these and rejects the same values made one longer.
  const std::string name256(256, 'f');
  const std::string path4096(4096, 'p');
  json dirs256 = json::array();
  for (int i = 0; i < 256; ++i) dirs256.push_back("/inc/" + std::to_string(i));
  json dirs257 = dirs256;
  dirs257.push_back("/inc/x");
  const std::string fontRange = ".fontSize must be between 8 and 72 (plugins: 0 inherits).";
  const std::string dirsArray = "editor.extraIncludeDirectories must be an array of at most 256 paths.";
  const std::string dirsStrings = "editor.extraIncludeDirectories entries must be strings.";
  const std::string dirsPaths = "editor.extraIncludeDirectories paths must contain 1-4096 bytes without NUL or newlines.";

  // In these initializers the outer braces are the case, the next ones a JSON object and the inner
  // ones its key and value. A bare {} in place of a document would not say whether an object or an
  // array is meant, hence json::object() and json::array(). Rows with two faults fix the order of
  // the checks: {"", 5} reports the empty path, {"/ok", 5, ""} the number.
  const std::vector<ValidationCase> cases = {
      {json::object(), ""},
      {5, "Settings JSON must be an object."},
      {json::array(), "Settings JSON must be an object."},
      {nullptr, "Settings JSON must be an object."},
      {{{"ui", nullptr}}, "ui must be an object."},
      {{{"editor", json::array()}}, "editor must be an object."},
      {{{"terminal", 3}}, "terminal must be an object."},
      {{{"theme", 5}, {"plugins", "x"}}, ""},  // keys the store does not know are not examined
      // fontFamily
      {{{"ui", {{"fontFamily", name256}}}}, ""},
      {{{"ui", {{"fontFamily", ""}}}}, ""},
      {{{"ui", {{"fontFamily", nullptr}}}}, ""},
      {{{"ui", {{"fontFamily", name256 + "f"}}}}, "ui.fontFamily must be a family name (up to 256 bytes)."},
      {{{"editor", {{"fontFamily", std::string("a\0b", 3)}}}}, "editor.fontFamily must be a family name (up to 256 bytes)."},
      {{{"terminal", {{"fontFamily", 12}}}}, "terminal.fontFamily must be a family name (up to 256 bytes)."},
      // fontSize: type test, then range test; 0 inherits except for ui
      {{{"ui", {{"fontSize", 8}}}}, ""},
      {{{"ui", {{"fontSize", 72}}}}, ""},
      {{{"ui", {{"fontSize", 12.5}}}}, ""},
      {{{"ui", {{"fontSize", 0}}}}, "ui" + fontRange},
      {{{"editor", {{"fontSize", 0}}}}, ""},
      {{{"terminal", {{"fontSize", 0.0}}}}, ""},
      {{{"editor", {{"fontSize", 7.5}}}}, "editor" + fontRange},
      {{{"editor", {{"fontSize", 72.5}}}}, "editor" + fontRange},
      {{{"terminal", {{"fontSize", -1}}}}, "terminal" + fontRange},
      {{{"editor", {{"fontSize", std::numeric_limits<double>::infinity()}}}}, "editor" + fontRange},
      {{{"editor", {{"fontSize", nullptr}}}}, ""},
      {{{"ui", {{"fontSize", true}}}}, "ui.fontSize must be a number."},
      {{{"editor", {{"fontSize", "14"}}}}, "editor.fontSize must be a number."},
      // choices, exact and case-sensitive
      {{{"editor", {{"renderWhitespace", "none"}}}}, ""},
      {{{"editor", {{"renderWhitespace", "indentation"}}}}, ""},
      {{{"editor", {{"renderWhitespace", "all"}}}}, ""},
      {{{"editor", {{"renderWhitespace", "All"}}}}, "editor.renderWhitespace must be none, indentation, or all."},
      {{{"editor", {{"renderWhitespace", 1}}}}, "editor.renderWhitespace must be none, indentation, or all."},
      {{{"editor", {{"renderLineEndings", "all"}}}}, ""},
      {{{"editor", {{"renderLineEndings", "some"}}}}, "editor.renderLineEndings must be none or all."},
      {{{"editor", {{"diagnostics", "off"}}}}, ""},
      {{{"editor", {{"diagnostics", false}}}}, "editor.diagnostics must be on or off."},
      {{{"ui", {{"textAntialiasing", "grayscale"}}}}, ""},
      {{{"ui", {{"textAntialiasing", "greyscale"}}}}, "ui.textAntialiasing must be subpixel or grayscale."},
      {{{"editor", {{"highlightLog", "on"}}}}, ""},
      {{{"editor", {{"highlightLog", "ON"}}}}, "editor.highlightLog must be on or off."},
      {{{"editor", {{"includeDiscovery", "explicit"}}}}, ""},
      {{{"editor", {{"includeDiscovery", json::array()}}}}, "editor.includeDiscovery must be automatic or explicit."},
      // include directories: the first bad entry decides
      {{{"editor", {{"extraIncludeDirectories", dirs256}}}}, ""},
      {{{"editor", {{"extraIncludeDirectories", json::array({path4096})}}}}, ""},
      {{{"editor", {{"extraIncludeDirectories", dirs257}}}}, dirsArray},
      {{{"editor", {{"extraIncludeDirectories", "/inc"}}}}, dirsArray},
      {{{"editor", {{"extraIncludeDirectories", json::array({5})}}}}, dirsStrings},
      {{{"editor", {{"extraIncludeDirectories", json::array({""})}}}}, dirsPaths},
      {{{"editor", {{"extraIncludeDirectories", json::array({path4096 + "p"})}}}}, dirsPaths},
      {{{"editor", {{"extraIncludeDirectories", json::array({"a\nb"})}}}}, dirsPaths},
      {{{"editor", {{"extraIncludeDirectories", json::array({"a\rb"})}}}}, dirsPaths},
      {{{"editor", {{"extraIncludeDirectories", json::array({std::string("a\0b", 3)})}}}}, dirsPaths},
      {{{"editor", {{"extraIncludeDirectories", json::array({"/ok", 5, ""})}}}}, dirsStrings},
      {{{"editor", {{"extraIncludeDirectories", json::array({"", 5})}}}}, dirsPaths},
      // order: sections ui, editor, terminal with their font rows, then the other rows
      {{{"ui", {{"fontSize", 0}}}, {"editor", nullptr}}, "ui" + fontRange},
      {{{"editor", {{"renderWhitespace", "x"}, {"fontSize", 99}}}}, "editor" + fontRange},
      {{{"editor", {{"diagnostics", "x"}}}, {"terminal", {{"fontSize", 0.5}}}}, "terminal" + fontRange},
      {{{"editor", {{"fontFamily", 1}, {"fontSize", true}}}}, "editor.fontFamily must be a family name (up to 256 bytes)."},
      {{{"editor", {{"diagnostics", "x"}, {"renderLineEndings", "x"}}}}, "editor.renderLineEndings must be none or all."},
      {{{"editor", {{"highlightLog", "x"}}}, {"ui", {{"textAntialiasing", "x"}}}}, "ui.textAntialiasing must be subpixel or grayscale."},
  };
  for (const ValidationCase& c : cases) {
    // A marker that no validator message equals: if it is still there after an accepted document,
    // success left the caller's string alone.
    std::string message = "(unset)";
    const bool ok = ValidateSettings(c.document, &message);
    EXPECT_EQ(ok, c.message.empty()) << c.document.dump();
    // The message pointer is optional, and leaving it out must not change the verdict.
    EXPECT_EQ(ValidateSettings(c.document), ok) << c.document.dump();
    if (!c.message.empty()) { EXPECT_EQ(message, c.message) << c.document.dump(); }
    else EXPECT_EQ(message, "(unset)");
  }
}

TEST_F(SettingsStoreTest, WriterFormat) {
  fs::create_directories(dir / "config");
  test::WriteFile(UserFile(),
                  "{\"zeta\": 1, \"alpha\": {\"b\": 0.1, \"a\": [1, 2.5, \"x\"]}, \"Upper\": 1.0, "
                  "\"name\": \"Grüße, 世界\", \"big\": 18446744073709551615, \"neg\": -3, \"e\": 1e300}");
  Load();
  std::string error;
  // Adding a single key rewrites the whole file, so this one patch shows the full output format.
  // Keys come out in byte order, which puts "Upper" before "added" because capitals sort before
  // small letters. 1.0 stays a float, 18446744073709551615 (the largest unsigned 64-bit value)
  // keeps every digit, and non-ASCII text is not escaped.
  ASSERT_TRUE(store.PatchUser({{"added", true}}, &error)) << error;
  const std::string expected =
      "{\n"
      "  \"Upper\": 1.0,\n"
      "  \"added\": true,\n"
      "  \"alpha\": {\n"
      "    \"a\": [\n"
      "      1,\n"
      "      2.5,\n"
      "      \"x\"\n"
      "    ],\n"
      "    \"b\": 0.1\n"
      "  },\n"
      "  \"big\": 18446744073709551615,\n"
      "  \"e\": 1e+300,\n"
      "  \"name\": \"Grüße, 世界\",\n"
      "  \"neg\": -3,\n"
      "  \"zeta\": 1\n"
      "}\n";
  EXPECT_EQ(test::ReadFile(UserFile()), expected);
  // The layer in memory has to agree with the file: 0.1 comes back as the same double, and 1.0 has
  // not turned into an integer.
  EXPECT_EQ(store.userLayer()["alpha"]["b"].get<double>(), 0.1);
  EXPECT_TRUE(store.userLayer()["Upper"].is_number_float());
}

TEST_F(SettingsStoreTest, NewFilesArePrivateAndNoTemporaryRemains) {
  Load();
  // The first write also has to create the missing "config" folder, with access for the owner
  // alone, as settings may hold tokens.
  store.SetUserValue("secret.token", "abc");
  EXPECT_EQ(ModeOf(dir / "config"), 0700u);
  EXPECT_EQ(ModeOf(UserFile()), 0600u);
  // The lock file stays behind after a write and is expected here; a third name would be a
  // leftover temporary file.
  EXPECT_EQ(Names(dir / "config"), (std::vector<std::string>{"settings.json", "settings.json.lock"}));
  std::string error;
  ASSERT_TRUE(store.PatchWorkspace({{"theme", "light"}}, &error)) << error;
  // Two folder levels are missing here, and both must come out private, not just the innermost.
  EXPECT_EQ(ModeOf(dir / "ws"), 0700u);
  EXPECT_EQ(ModeOf(dir / "ws/.drelk"), 0700u);
  EXPECT_EQ(ModeOf(WorkspaceFile()), 0600u);

  // An existing file keeps the mode its owner gave it.
  fs::permissions(UserFile(), fs::perms(0644));
  // This second write finds the file at 0644 and must carry that mode over instead of applying the
  // 0600 meant for new files.
  store.SetUserValue("secret.token", "def");
  EXPECT_EQ(ModeOf(UserFile()), 0644u);
  EXPECT_EQ(store.userLayer()["secret"]["token"], "def");
}

TEST_F(SettingsStoreTest, CorruptFileIsLoggedOnceAndLeftAlone) {
  fs::create_directories(dir / "config");
  const std::string corrupt = "{\n  \"token\": \"hunter2-secret\",\n  \"x\": \n";
  test::WriteFile(UserFile(), corrupt);
  Load();
  EXPECT_EQ(store.userLayer(), json::object());
  const auto logged = ErrorsContaining("settings file corrupt, skipped: ");
  ASSERT_EQ(logged.size(), 1u);
  // rfind with start position 0 can only match at the beginning, so comparing it with 0 is a
  // starts-with test. The parser's own wording after the prefix is left open.
  EXPECT_EQ(logged[0].rfind("settings file corrupt, skipped: " + UserFile() + " (line 4, column 1: ", 0), 0u) << logged[0];
  EXPECT_NE(logged[0].find("syntax error"), std::string::npos) << logged[0];
  EXPECT_EQ(logged[0].find("hunter2"), std::string::npos) << logged[0];
  EXPECT_EQ(test::ReadFile(UserFile()), corrupt);

  std::string error;
  EXPECT_FALSE(store.Reload(&error));
  EXPECT_EQ(error.rfind(UserFile() + ": line 4, column 1: ", 0), 0u) << error;
  // Reload reports through its error string and does not log, so the entry from Load is still the
  // only one.
  EXPECT_EQ(ErrorsContaining("settings file corrupt").size(), 1u);

  // Neither a set nor a patch writes over the damaged file.
  store.SetUserValue("editor.fontSize", 16);
  EXPECT_FALSE(store.PatchUser({{"a", 1}}, &error));
  EXPECT_EQ(error.rfind(UserFile() + ": line 4", 0), 0u) << error;
  // Exactly one entry: the refused set logs its error, while the refused patch only returns it.
  EXPECT_EQ(ErrorsContaining("settings: " + UserFile() + ": line 4").size(), 1u);
  EXPECT_EQ(test::ReadFile(UserFile()), corrupt);
  EXPECT_EQ(store.userLayer(), json::object());
}

TEST(ParseSettingsText, ErrorsNameThePlaceAndTheKindOnly) {
  struct Case {
    std::string text;
    std::string prefix;
    std::string kind;
  };
  // Columns count from 1 and point at where the parser stopped. In {"a": 1e400} the number spans
  // columns 7 to 11 and the error names its last digit; in {"a": 1,} column 9 is the brace after
  // the comma. An unterminated string is reported one past the end: 28 characters give column 29.
  const std::vector<Case> cases = {
      {"{\"a\": 1e400}", "line 1, column 11: ", "number out of range of a double"},
      {"{\"a\": 1,}", "line 1, column 9: ", "syntax error"},
      {"{\"key\": \"unterminated secret", "line 1, column 29: ", "missing closing quote"},
      {"// comment\n{}", "line 1, column 1: ", "syntax error"},
      {"\xEF\xBB\xBF{\n \"a\": tru}", "line 2, column 10: ", "invalid literal"},
      {"{\"a\": \"\xff\"}", "line 1, column 8: ", "ill-formed UTF-8"},
      {"", "line 1, column 1: ", "unexpected end of input"},
      {"{} {}", "line 1, column 4: ", "expected end of input"},
  };
  for (const Case& c : cases) {
    // A sentinel: a failed parse must leave the caller's document as it was, so that callers can
    // keep using the old value.
    json doc = "unchanged";
    std::string error;
    EXPECT_FALSE(ParseSettingsText(c.text, doc, error)) << c.text;
    EXPECT_EQ(doc, "unchanged");
    EXPECT_EQ(error.rfind(c.prefix, 0), 0u) << c.text << " -> " << error;
    EXPECT_NE(error.find(c.kind), std::string::npos) << c.text << " -> " << error;
    // The JSON library's own messages quote the offending text after "last read". The three checks
    // here make sure that neither that excerpt nor a value from the file gets into the error.
    EXPECT_EQ(error.find("last read"), std::string::npos) << error;
    EXPECT_EQ(error.find("secret"), std::string::npos) << error;
    EXPECT_EQ(error.find("1e400"), std::string::npos) << error;
  }
  json doc;
  std::string error;
  // A leading UTF-8 byte order mark is skipped, as some editors write one.
  ASSERT_TRUE(ParseSettingsText("\xEF\xBB\xBF{\"a\": [1, {\"b\": null}]}", doc, error)) << error;
  EXPECT_EQ(doc, json::parse(R"({"a": [1, {"b": null}]})"));

  // Far past the limit on purpose: the error names column 513, the first bracket too many, and not
  // the end of the text.
  const std::string deep(100000, '[');
  EXPECT_FALSE(ParseSettingsText(deep, doc, error));
  EXPECT_EQ(error, "line 1, column 513: too deeply nested (more than 512 levels)");
  // The other side of the limit: 512 levels exactly are still accepted.
  std::string fine;
  for (int i = 0; i < 512; ++i) fine += "[";
  for (int i = 0; i < 512; ++i) fine += "]";
  EXPECT_TRUE(ParseSettingsText(fine, doc, error)) << error;
}

TEST_F(SettingsStoreTest, NumberBeyondDoubleAtStartUp) {
  fs::create_directories(dir / "config");
  // 1e400 is well-formed JSON but beyond the largest double, about 1.8e308. Load treats the file
  // like a damaged one and leaves the whole layer empty, not just this key.
  test::WriteFile(UserFile(), "{\"editor\": {\"fontSize\": 1e400}}");
  Load();
  EXPECT_EQ(store.userLayer(), json::object());
  ASSERT_EQ(ErrorsContaining("settings file corrupt, skipped: " + UserFile()).size(), 1u);
  std::string error;
  EXPECT_FALSE(store.Reload(&error));
  EXPECT_NE(error.find("number out of range of a double"), std::string::npos) << error;
}

TEST_F(SettingsStoreTest, NonObjectWorkspaceFileHidesEverythingUntilReload) {
  fs::create_directories(dir / "ws/.drelk");
  fs::create_directories(dir / "config");
  test::WriteFile(UserFile(), "{\"theme\": \"light\"}");
  // Valid JSON, but not an object. Load does not validate and keeps the 5 as the workspace layer;
  // merged over the user layer it replaces everything there, so even "theme" from the user file
  // can't be found.
  test::WriteFile(WorkspaceFile(), "5");
  Load();
  EXPECT_EQ(store.workspaceLayer(), 5);
  EXPECT_EQ(store.effective(), 5);
  EXPECT_EQ(store.Find("theme"), nullptr);
  EXPECT_EQ(GetString(store, "theme", "dark"), "dark");

  std::string error;
  // Reload does validate, so it refuses the very file that Load took.
  EXPECT_FALSE(store.Reload(&error));
  EXPECT_EQ(error, "Settings JSON must be an object.");
  // Once the workspace file is an object again, the user's theme shows through: it was hidden, not
  // lost.
  test::WriteFile(WorkspaceFile(), "{}");
  ASSERT_TRUE(store.Reload(&error)) << error;
  EXPECT_EQ(GetString(store, "theme", "dark"), "light");
}

TEST_F(SettingsStoreTest, EffectiveMergesKeyByKey) {
  fs::create_directories(dir / "ws/.drelk");
  fs::create_directories(dir / "config");
  test::WriteFile(UserFile(), R"({"editor": {"fontFamily": "Mono", "extraIncludeDirectories": ["/a", "/b"]}, "theme": "u"})");
  // The byte order mark needs its own ordinary literal, since escapes are not processed inside a
  // raw string; the compiler joins the two.
  test::WriteFile(WorkspaceFile(), "\xEF\xBB\xBF" R"({"editor": {"fontSize": 18, "extraIncludeDirectories": ["/c"]}})");
  Load();
  EXPECT_EQ(*store.Find("editor.fontSize"), 18);
  EXPECT_EQ(GetString(store, "editor.fontFamily", ""), "Mono");
  // Arrays are not merged element by element: the workspace list replaces the user's two
  // directories.
  EXPECT_EQ(*store.Find("editor.extraIncludeDirectories"), json::array({"/c"}));
  EXPECT_EQ(GetString(store, "theme", ""), "u");
  EXPECT_EQ(store.Find("editor.missing"), nullptr);
  // "theme" holds a string, and a path that leads on through a non-object finds nothing instead of
  // failing.
  EXPECT_EQ(store.Find("theme.sub"), nullptr);
  EXPECT_EQ(GetString(store, "editor.fontSize", "dflt"), "dflt");  // not a string
  // Two keys from the user file and two from the workspace file, one of them shared, make three.
  EXPECT_EQ(store.Find("editor")->size(), 3u);
}

TEST_F(SettingsStoreTest, FindSplitsAtEveryDot) {
  // Two dots in a row enclose an empty piece, which is a real key: "a..b" is the path "a", "",
  // "b". Setting and finding must split alike or a stored value could not be read back.
  store.SetUserValue("a..b", 1);  // empty path: memory only
  EXPECT_EQ(store.userLayer(), json::parse(R"({"a": {"": {"b": 1}}})"));
  EXPECT_EQ(*store.Find("a..b"), 1);
  // A set stores null as a value, where a patch would remove the key. Find therefore returns a
  // pointer to null and not nullptr, and callers have to tell the two apart.
  store.SetUserValue("n", nullptr);
  ASSERT_NE(store.Find("n"), nullptr);
  EXPECT_TRUE(store.Find("n")->is_null());
  EXPECT_EQ(GetString(store, "n", "d"), "d");
}

TEST(SetDottedValue, ReplacesNonObjectsOnTheWay) {
  json doc = {{"a", 5}, {"keep", true}};
  // The 5 under "a" can't hold children, so an object takes its place and its old value is lost;
  // the neighbouring key is untouched.
  SetDottedValue(doc, "a.b.c", 1);
  EXPECT_EQ(doc, json::parse(R"({"a": {"b": {"c": 1}}, "keep": true})"));
  SetDottedValue(doc, "a.b.d", json::array({1}));
  EXPECT_EQ(doc["a"]["b"], json::parse(R"({"c": 1, "d": [1]})"));
  // The last piece overwrites whatever is there, even an object with children.
  SetDottedValue(doc, "a", "x");
  EXPECT_EQ(doc["a"], "x");
}

TEST_F(SettingsStoreTest, RejectedSetLeavesFileAndLayer) {
  fs::create_directories(dir / "ws/.drelk");
  const std::string original = "{\"editor\": {\"diagnostics\": \"on\"}}";
  test::WriteFile(WorkspaceFile(), original);
  Load();
  // The change is validated before anything is written, so a refusal shows up in three places: one
  // log entry, an unchanged file and an unchanged layer.
  store.SetWorkspaceValue("editor.renderWhitespace", "boundary");
  EXPECT_EQ(ErrorsContaining("settings: rejected").size(), 1u);
  EXPECT_EQ(ErrorsContaining("settings: rejected editor.renderWhitespace: editor.renderWhitespace must be none, "
                             "indentation, or all.")
                .size(),
            1u);
  EXPECT_EQ(test::ReadFile(WorkspaceFile()), original);
  EXPECT_EQ(store.Find("editor.renderWhitespace"), nullptr);

  // A file that is already invalid takes the change unvalidated.
  test::WriteFile(WorkspaceFile(), "{\"editor\": {\"diagnostics\": \"maybe\"}}");
  // Refusing here would block every change until the old fault was mended by hand, even changes to
  // other keys. The bad value is therefore written, and the count below confirms that no second
  // rejection was logged.
  store.SetWorkspaceValue("editor.renderWhitespace", "boundary");
  EXPECT_EQ(json::parse(test::ReadFile(WorkspaceFile())),
            json::parse(R"({"editor": {"diagnostics": "maybe", "renderWhitespace": "boundary"}})"));
  EXPECT_EQ(GetString(store, "editor.renderWhitespace", ""), "boundary");
  EXPECT_EQ(ErrorsContaining("settings: rejected").size(), 1u);
}

TEST_F(SettingsStoreTest, SetAppliesTheChangeToTheFileOnDisk) {
  Load();
  store.SetUserValue("layout.sidebarRatio", 0.25);
  fs::create_directories(dir / "config");
  // Another window changed the file meanwhile: its key survives this window's change.
  test::WriteFile(UserFile(), R"({"layout": {"sidebarRatio": 0.25}, "theme": "other"})");
  // The set reads the file again and changes that, not its own copy from the first set. Writing
  // the old copy would drop the other window's "theme".
  store.SetUserValue("layout.rightVisible", false);
  EXPECT_EQ(json::parse(test::ReadFile(UserFile())),
            json::parse(R"({"layout": {"rightVisible": false, "sidebarRatio": 0.25}, "theme": "other"})"));
  // After a write the layer matches the whole file, so the other window's change becomes visible
  // here without a reload.
  EXPECT_EQ(store.userLayer(), json::parse(test::ReadFile(UserFile())));
  EXPECT_EQ(GetString(store, "theme", ""), "other");
}

TEST_F(SettingsStoreTest, WorkspacePatch) {
  fs::create_directories(dir / "ws/.drelk");
  test::WriteFile(WorkspaceFile(), R"({"theme": "t", "editor": {"fontFamily": "Mono"}})");
  Load();
  std::string error;
  // In a patch, null removes a key and an object is merged into the one there: "theme" goes,
  // "fontSize" is added and "fontFamily" stays.
  ASSERT_TRUE(store.PatchWorkspace({{"theme", nullptr}, {"editor", {{"fontSize", 20}}}}, &error)) << error;
  EXPECT_EQ(json::parse(test::ReadFile(WorkspaceFile())), json::parse(R"({"editor": {"fontFamily": "Mono", "fontSize": 20}})"));
  EXPECT_EQ(store.Find("theme"), nullptr);

  const std::string before = test::ReadFile(WorkspaceFile());
  // What gets validated is the merged result. A failure must leave the file byte for byte the same
  // and the layer at 20.
  EXPECT_FALSE(store.PatchWorkspace({{"editor", {{"fontSize", 99}}}}, &error));
  EXPECT_EQ(error, "editor.fontSize must be between 8 and 72 (plugins: 0 inherits).");
  EXPECT_EQ(test::ReadFile(WorkspaceFile()), before);
  EXPECT_EQ(*store.Find("editor.fontSize"), 20);

  EXPECT_FALSE(store.PatchWorkspace(json::array({1}), &error));
  EXPECT_EQ(error, "Settings patch must be an object.");
  // Passing no error pointer is allowed, and the refusal then shows in the return value alone.
  EXPECT_FALSE(store.PatchWorkspace({{"editor", "flat"}}));  // no error text wanted
  EXPECT_EQ(test::ReadFile(WorkspaceFile()), before);
}

TEST_F(SettingsStoreTest, InvalidUtf8IsNeverWritten) {
  Load();
  store.PatchUser({{"ok", 1}});
  const std::string before = test::ReadFile(UserFile());
  std::string error;
  // The bytes ff and fe occur nowhere in UTF-8. The patch is refused as a whole before the file is
  // touched.
  EXPECT_FALSE(store.PatchUser({{"bad", "\xff\xfe"}}, &error));
  EXPECT_EQ(error, "Settings values must be valid UTF-8 text.");
  // c0 af is an overlong encoding of "/", which strict UTF-8 forbids, so a check that merely
  // looked at lead and continuation bytes would let it through.
  store.SetUserValue("also.bad", "a\xc0\xafz");
  EXPECT_EQ(ErrorsContaining("settings: Settings values must be valid UTF-8 text.").size(), 1u);
  EXPECT_EQ(test::ReadFile(UserFile()), before);
  EXPECT_EQ(store.userLayer(), json::parse(R"({"ok": 1})"));
}

TEST_F(SettingsStoreTest, HeldLockFailsPatchAndSet) {
  fs::create_directories(dir / "ws/.drelk");
  test::WriteFile(WorkspaceFile(), "{}");
  Load();
  // Held until the end of the test. It is taken in the same process as the store, so the lock has
  // to conflict between two holders in one process as well as between windows.
  SaveLock other = AcquireSaveLock(WorkspaceFile(), 0);
  ASSERT_TRUE(other.held());
  std::string error;
  EXPECT_FALSE(store.PatchWorkspace({{"theme", "x"}}, &error));
  EXPECT_EQ(error, "Another drelk window is still writing " + WorkspaceFile());
  // A set that can't get the lock does not fall back to memory: the value is missing from the
  // layer too, as the last check shows.
  store.SetWorkspaceValue("theme", "x");
  EXPECT_EQ(ErrorsContaining("settings: Another drelk window is still writing " + WorkspaceFile()).size(), 1u);
  EXPECT_EQ(test::ReadFile(WorkspaceFile()), "{}");
  EXPECT_EQ(store.Find("theme"), nullptr);
}

TEST_F(SettingsStoreTest, EmptyPathKeepsChangesInMemory) {
  store.Load("", "");
  // With an empty path a set still works, in memory for the life of the store, whereas a patch
  // fails below because it has no file to write.
  store.SetUserValue("editor.fontSize", 20);
  EXPECT_EQ(*store.Find("editor.fontSize"), 20);
  store.SetUserValue("editor.fontSize", 200);  // still validated
  EXPECT_EQ(*store.Find("editor.fontSize"), 20);
  std::string error;
  EXPECT_FALSE(store.PatchUser({{"theme", "x"}}, &error));
  EXPECT_EQ(error, "Settings path is empty.");
  EXPECT_EQ(store.userLayer(), json::parse(R"({"editor": {"fontSize": 20}})"));
  EXPECT_FALSE(store.PatchWorkspace({{"theme", "x"}}, &error));
  EXPECT_EQ(error, "Settings path is empty.");
}

TEST_F(SettingsStoreTest, ReloadValidatesBothFilesBeforeReplacing) {
  fs::create_directories(dir / "ws/.drelk");
  fs::create_directories(dir / "config");
  test::WriteFile(UserFile(), R"({"theme": "one"})");
  Load();
  test::WriteFile(UserFile(), R"({"theme": "two"})");
  test::WriteFile(WorkspaceFile(), R"({"ui": {"fontSize": 0}})");
  std::string error;
  // The user file is fine by itself, but the workspace file is not, so neither is adopted and the
  // theme stays "one". Replacing the layers one at a time would leave half of a failed reload in
  // place.
  EXPECT_FALSE(store.Reload(&error));
  EXPECT_EQ(error, "ui.fontSize must be between 8 and 72 (plugins: 0 inherits).");
  EXPECT_EQ(GetString(store, "theme", ""), "one");
  test::WriteFile(WorkspaceFile(), R"({"ui": {"fontSize": 16}})");
  ASSERT_TRUE(store.Reload(&error)) << error;
  EXPECT_EQ(GetString(store, "theme", ""), "two");
  EXPECT_EQ(ReadFontSizes(&store).ui, 16.0f);
}

TEST_F(SettingsStoreTest, SpecialFilesAreNotRead) {
  fs::create_directories(dir / "config");
  // Opening a FIFO for reading normally waits for a writer, and none comes here. A store that
  // opened it like a regular file would hang the start of the program.
  ASSERT_EQ(mkfifo(UserFile().c_str(), 0600), 0);
  Load();  // must not block on the FIFO
  EXPECT_EQ(store.userLayer(), json::object());
  std::string error;
  EXPECT_FALSE(store.Reload(&error));
  EXPECT_EQ(error, "Cannot read settings: " + UserFile());
  fs::remove(UserFile());
  // A directory under the file's name gets the same error as the FIFO.
  fs::create_directory(UserFile());
  EXPECT_FALSE(store.Reload(&error));
  EXPECT_EQ(error, "Cannot read settings: " + UserFile());
}

TEST_F(SettingsStoreTest, UnwritableFolderKeepsEverything) {
  fs::create_directories(dir / "config");
  test::WriteFile(UserFile(), R"({"theme": "a"})");
  // The modes are widened so that the other user can reach and read the file; otherwise the
  // failure would come from reading, and the test would not show what a refused write does.
  fs::permissions(dir.path(), fs::perms(0755));
  fs::permissions(dir / "config", fs::perms(0755));
  fs::permissions(UserFile(), fs::perms(0644));
  // The child's outcome travels back as its exit code: 1 for a patch that went through, 2 for an
  // unexpected error text, 3 for a changed layer. -1 means that the user could not be switched.
  const int rc = test::RunAsUnprivileged([&] {
    // The folder and file stay root's: the unprivileged child can read but not replace.
    SettingsStore s;
    s.Load(UserFile(), "");
    std::string error;
    if (s.PatchUser({{"theme", "b"}}, &error)) return 1;
    // Two messages are accepted, as the refusal may come from creating the lock file or from
    // writing the settings.
    if (error != "Cannot open lock file: " + UserFile() + ".lock" && error != "Cannot write settings: " + UserFile())
      return 2;
    return GetString(s, "theme", "") == "a" ? 0 : 3;
  });
  if (rc == -1) GTEST_SKIP() << "needs root to drop to an unprivileged user";
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(test::ReadFile(UserFile()), R"({"theme": "a"})");
}

// The plain merge used for layering. Objects combine at any depth, while arrays, scalars and
// mismatched types are replaced by the source. A null overwrites and stays, unlike in a patch,
// where it deletes.
TEST(DeepMerge, Table) {
  struct Case {
    const char* target;
    const char* source;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {R"({})", R"({})", R"({})"},
      {R"({"a": 1})", R"({"b": 2})", R"({"a": 1, "b": 2})"},
      {R"({"a": {"x": 1, "y": 2}})", R"({"a": {"y": 3, "z": 4}})", R"({"a": {"x": 1, "y": 3, "z": 4}})"},
      {R"({"a": {"b": {"c": 1, "d": 2}}})", R"({"a": {"b": {"d": 5}}})", R"({"a": {"b": {"c": 1, "d": 5}}})"},
      {R"({"a": [1, 2, 3]})", R"({"a": [9]})", R"({"a": [9]})"},
      {R"({"a": {"x": 1}})", R"({"a": 5})", R"({"a": 5})"},
      {R"({"a": 5})", R"({"a": {"x": 1}})", R"({"a": {"x": 1}})"},
      {R"({"a": 1})", R"({"a": null})", R"({"a": null})"},
      {R"(7)", R"({"a": 1})", R"({"a": 1})"},
      {R"({"a": 1})", R"(7)", R"(7)"},
      {R"({"a": 1})", R"([1])", R"([1])"},
  };
  for (const Case& c : cases) {
    json target = json::parse(c.target);
    DeepMerge(target, json::parse(c.source));
    EXPECT_EQ(target, json::parse(c.expected)) << c.target << " <- " << c.source;
  }
}

// Goes from reading one size, with its fallback and limits, to how the three sizes depend on each
// other.
TEST_F(SettingsStoreTest, FontSizes) {
  struct Case {
    json value;  // of editor.fontSize; "absent" leaves the key out
    float expected;
  };
  // Read with default 14 and inherited size 13. A missing key or a value that is not a number
  // gives 14; zero and negative numbers inherit 13; other numbers are held between 8 and 72, so 4
  // becomes 8, 100 becomes 72 and 12.5 is kept.
  const std::vector<Case> cases = {
      {"absent", 14.0f}, {nullptr, 14.0f}, {16, 16.0f},     {12.5, 12.5f}, {0, 13.0f},
      {-4, 13.0f},       {4, 8.0f},        {100, 72.0f},    {"20", 14.0f}, {true, 14.0f},
      {json::object(), 14.0f}, {json::array({20}), 14.0f},
  };
  fs::create_directories(dir / "config");
  for (const Case& c : cases) {
    // Loaded files are not validated, so the reader sees every kind of value.
    test::WriteFile(UserFile(), c.value == "absent" ? "{}" : json{{"editor", {{"fontSize", c.value}}}}.dump());
    SettingsStore s;
    s.Load(UserFile(), "");
    EXPECT_EQ(ReadFontSize(&s, "editor.fontSize", 14.0f, 13.0f), c.expected) << c.value.dump();
  }
  EXPECT_EQ(ReadFontSize(nullptr, "ui.fontSize", 13.0f, 13.0f), 13.0f);
  // The default goes through the same rule as a stored value: a default of 0 inherits, here 11,
  // and so does NaN, which must not reach the caller as a size.
  EXPECT_EQ(ReadFontSize(nullptr, "x", 0.0f, 11.0f), 11.0f);
  EXPECT_EQ(ReadFontSize(nullptr, "x", std::nanf(""), 11.0f), 11.0f);

  struct Trio {
    const char* settings;
    float ui, editor, terminal;
  };
  // An editor size of 0 follows the interface, and the terminal follows the editor's final size
  // when its own is missing, zero or not a number. With ui 15 and editor 0 both resolve to 15,
  // while editor 20 alone gives 13, 20, 20. The interface has nothing above it, so its 0 falls
  // back to 13.
  const std::vector<Trio> trios = {
      {R"({})", 13, 14, 14},
      {R"({"ui": {"fontSize": 15}})", 15, 14, 14},
      {R"({"ui": {"fontSize": 15}, "editor": {"fontSize": 0}})", 15, 15, 15},
      {R"({"editor": {"fontSize": 20}})", 13, 20, 20},
      {R"({"editor": {"fontSize": 20}, "terminal": {"fontSize": 0}})", 13, 20, 20},
      {R"({"editor": {"fontSize": 20}, "terminal": {"fontSize": 10}})", 13, 20, 10},
      {R"({"ui": {"fontSize": 0}, "editor": {"fontSize": 0}})", 13, 13, 13},
      {R"({"terminal": {"fontSize": "big"}})", 13, 14, 14},
  };
  for (const Trio& t : trios) {
    fs::create_directories(dir / "config");
    test::WriteFile(UserFile(), t.settings);
    SettingsStore s;
    s.Load(UserFile(), "");
    const FontSizes sizes = ReadFontSizes(&s);
    EXPECT_EQ(sizes.ui, t.ui) << t.settings;
    EXPECT_EQ(sizes.editor, t.editor) << t.settings;
    EXPECT_EQ(sizes.terminal, t.terminal) << t.settings;
  }
  const FontSizes none = ReadFontSizes(nullptr);
  EXPECT_EQ(none.ui, 13.0f);
  EXPECT_EQ(none.terminal, 14.0f);
}

TEST(NormalizeSettingsPath, AbsoluteAndLexical) {
  const std::string cwd = fs::current_path().string();
  EXPECT_EQ(NormalizeSettingsPath(""), "");
  // The path is resolved as text, without looking at the disk: "b/.." cancels out although no such
  // folder exists, and a relative path is placed under the current folder.
  EXPECT_EQ(NormalizeSettingsPath("a/./b/../c.json"), cwd + "/a/c.json");
  EXPECT_EQ(NormalizeSettingsPath("/x//y/./z.json"), "/x/y/z.json");
  EXPECT_EQ(NormalizeSettingsPath("/x/we\\ird.json"), "/x/we\\ird.json");  // a backslash is a name character
}

TEST(SettingsLocations, FollowTheConfigurationFolder) {
  EXPECT_EQ(WorkspaceSettingsPath("/w/proj"), "/w/proj/.drelk/settings.json");
  // Run in a child so that the changed environment variable does not carry over into the tests
  // that follow.
  const int rc = test::RunInChild([] {
    setenv("XDG_CONFIG_HOME", "/tmp/cfg-home", 1);
    return UserSettingsPath() == "/tmp/cfg-home/drelk/settings.json" ? 0 : 1;
  });
  EXPECT_EQ(rc, 0);
}

// Two windows patching one file at the same moment: the lock serialises each
// read-change-write, so no update is lost.
TEST_F(SettingsStoreTest, TwoProcessesLoseNoUpdate) {
  fs::create_directories(dir / "config");
  test::WriteFile(UserFile(), "{}");
  // A starting gate: both children block on reading this pipe until the parent closes the write
  // end, so that their patches overlap instead of running one after the other.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> children;
  for (int who = 0; who < 2; ++who) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child inherits a copy of the write end. While that copy is open the read below would
      // never see the end of the pipe, and the child would wait for itself.
      close(go[1]);
      char c;
      if (read(go[0], &c, 1) != 0) _exit(3);  // released when the parent closes its end
      SettingsStore s;
      s.Load(UserFile(), "");
      for (int i = 0; i < 100; ++i) {
        // The keys of the two children never collide, so a missing one can only mean that a write
        // was overwritten by the other process.
        const std::string key = "p" + std::to_string(who) + "_" + std::to_string(i);
        for (;;) {
          std::string error;
          if (s.PatchUser({{key, i}}, &error)) break;
          // The lock poll is not fair: a refusal after the wait is retried.
          if (error.rfind("Another drelk window is still writing", 0) != 0) _exit(1);
        }
      }
      // _exit skips destructors, so the child does not remove the temporary folder that its
      // sibling and the parent still use, nor does it go on running the test suite.
      _exit(0);
    }
    children.push_back(pid);
  }
  close(go[0]);
  // With the last write end closed, read returns 0 in both children and they start.
  close(go[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  // Two children with 100 keys each: fewer than 200 would mean lost updates. The -1 in the loop
  // below stands for a missing key, since the stored numbers run from 0 to 99.
  const json result = json::parse(test::ReadFile(UserFile()));
  EXPECT_EQ(result.size(), 200u);
  for (int who = 0; who < 2; ++who)
    for (int i = 0; i < 100; ++i) EXPECT_EQ(result.value("p" + std::to_string(who) + "_" + std::to_string(i), -1), i);
  EXPECT_EQ(Names(dir / "config"), (std::vector<std::string>{"settings.json", "settings.json.lock"}));
}


// Wraps the number 1 in the given number of arrays; zero levels gives the bare number. json::array
// is spelled out because braces around a single JSON value may be taken as a copy, which would add
// no level.
json NestedArrays(std::size_t levels) {
  json value = 1;
  for (std::size_t i = 0; i < levels; ++i) value = json::array({std::move(value)});
  return value;
}

// Whatever the store writes, its reader takes back: one limit of 512 levels on every way in.
TEST_F(SettingsStoreTest, NothingDeeperThanTheReaderAcceptsIsWritten) {
  fs::create_directories(dir / "config");
  test::WriteFile(UserFile(), "{\"keep\": true}\n");
  Load();
  const std::string before = test::ReadFile(UserFile());
  std::string error;

  // The object is a level of its own, so 511 arrays under it make 512, the deepest document
  // allowed. Writing and reading back must both accept it.
  json doc = {{"a", NestedArrays(511)}};  // 512 levels with the top object
  EXPECT_EQ(JsonDepth(doc), 512u);
  ASSERT_TRUE(WriteSettingsFile((dir / "deep.json").string(), doc, error)) << error;
  json back;
  EXPECT_TRUE(ReadSettingsFile((dir / "deep.json").string(), back, error)) << error;
  // One more array makes 513. The write is aimed at the real user file, so the comparison with the
  // saved text further down also proves that this refusal left it alone.
  doc = {{"a", NestedArrays(512)}};
  EXPECT_FALSE(WriteSettingsFile(UserFile(), doc, error));
  EXPECT_EQ(error, "Settings JSON is too deeply nested (more than 512 levels).");

  EXPECT_FALSE(store.PatchUser({{"a", NestedArrays(600)}}, &error));
  EXPECT_EQ(error, "Settings patch is too deeply nested (more than 512 levels).");

  // One "a" and 511 times ".a" make a key of 512 pieces, each an object level. An empty array or
  // object as the value adds a level and makes 513, which is refused, while the number 1 adds none
  // and fits.
  std::string key = "a";
  for (int i = 1; i < 512; ++i) key += ".a";
  json target = json::object();
  EXPECT_FALSE(SetDottedValue(target, key, json::array(), &error));  // 512 pieces + 1
  EXPECT_EQ(error, "Settings key is too deeply nested (more than 512 levels).");
  EXPECT_EQ(target, json::object());
  EXPECT_FALSE(store.SetUserValue(key, json::object(), &error));
  EXPECT_EQ(test::ReadFile(UserFile()), before);
  // The free function only returns its error; the one entry comes from the store's set.
  EXPECT_EQ(ErrorsContaining("settings: Settings key is too deeply nested").size(), 1u);
  EXPECT_TRUE(store.SetUserValue(key, 1, &error)) << error;  // exactly 512
  // The file now holds a document at the full depth, and a further set has to read it back first.
  // If the reader's limit were lower than the writer's, the store could no longer change or reload
  // its own file.
  EXPECT_TRUE(store.SetUserValue("later", 2, &error)) << error;
  EXPECT_EQ(store.userLayer()["later"], 2);
  EXPECT_TRUE(store.Reload(&error)) << error;
}

// A writer killed at any moment leaves a complete file; its temporary file goes with the
// next write.
TEST_F(SettingsStoreTest, KilledWritersLeaveCompleteFilesAndNoTemporaries) {
  fs::create_directories(dir / "config");
  // Seeded from the process id, so that the moments of the kills differ between runs.
  std::srand(static_cast<unsigned>(getpid()));
  for (int round = 0; round < 12; ++round) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      SettingsStore s;
      s.Load(UserFile(), "");
      json big = json::array();
      // A long list makes each write take longer, which raises the chance that the kill lands in
      // the middle of one.
      for (int i = 0; i < 2000; ++i) big.push_back("entry " + std::to_string(i));
      // Endless on purpose: the child leaves this loop only through SIGKILL and so never goes on
      // into the parent's part of the test.
      for (int i = 0;; ++i) s.SetUserValue("list", json{{"n", i}, {"big", big}});
    }
    // Between 20 and 79 milliseconds, to hit the writer at different stages over the twelve
    // rounds.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + std::rand() % 60));
    kill(pid, SIGKILL);
    int status = 0;
    // Reaped before the file is read, so no writer is still at work and what is read is what the
    // kill left.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    json doc;
    std::string error;
    EXPECT_TRUE(ReadSettingsFile(UserFile(), doc, error)) << error;
  }
  Load();
  // An ordinary write after the kills must still get the lock, although its earlier holders died,
  // and must clear away what they left. The listing that follows would show a stray temporary
  // file.
  store.SetUserValue("after", true);
  EXPECT_EQ(Names(dir / "config"), (std::vector<std::string>{"settings.json", "settings.json.lock"}));
  EXPECT_EQ(store.userLayer()["after"], true);
}

}  // namespace
}  // namespace drelk
