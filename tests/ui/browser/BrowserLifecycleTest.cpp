// Starting and closing the helper: the URL, option and runtime rules, the session folder and
// what the stub is started with, and that nothing is left behind. Each test points the
// temporary folder at one of its own and checks that no session folder stays there.
#include <sys/stat.h>

#include <filesystem>

#include "BrowserTestSupport.h"
#include "platform/Random.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Common ground for the launch and close tests. The fixture's member redirects the temporary
// folder before a test body builds its rig, and it goes away only after TearDown. A rig local to
// the body is destroyed before TearDown runs, so the last check also covers what the surface's
// destructor leaves behind.
class browser_lifecycle : public ::testing::Test {
 protected:
  void TearDown() override {
    // Removing a session folder can outlast the call that closed the surface, so listing the
    // folders without this wait could catch one that is about to go.
    WaitForBrowserSessionRemovals();
    EXPECT_EQ(temp.SessionFolders(), std::vector<std::string>{});
  }
  test::OwnTempFolder temp;
};

// The match is case-sensitive and covers the whole text: a trailing space spoils about:blank. The
// view-source: prefix may wrap a web or file URL, but not about:blank or a second view-source:.
TEST_F(browser_lifecycle, UrlRule) {
  // The prefix has 8 characters, so this URL is exactly 16384 long and passes; the table's entry
  // with one more "a" is refused.
  const std::string longHttps = "https://" + std::string(16384 - 8, 'a');
  // The NUL case passes its length, 11, explicitly: ten characters of URL and then the NUL. Built
  // from the bare literal, the string would end before the NUL and be a valid URL.
  const std::pair<std::string, bool> cases[] = {
      {"about:blank", true},
      {"chrome://version", true},
      {"chrome://credits", true},
      {"chrome://settings", false},
      {"http://x", true},
      {"https://x/y?z", true},
      {"file:///tmp/a.html", true},
      {"HTTPS://x", false},
      {"About:blank", false},
      {"about:blank ", false},
      {"ftp://x", false},
      {"javascript:alert(1)", false},
      {"", false},
      {longHttps, true},
      {longHttps + "a", false},
      {"https://x/\ty", false},
      {"https://x/\ny", false},
      {"https://x/\ry", false},
      {std::string("https://x/\0y", 11), false},
      {"view-source:https://x", true},
      {"view-source:file:///a", true},
      {"view-source:about:blank", false},
      {"view-source:view-source:http://x", false},
      {"view-source:", false},
      {"view-source:http://x\t", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(IsAllowedUrl(url), allowed) << url.substr(0, 60);
}

// Each case pairs an error with the flags expected, and a refused case expects none. Field types
// and bypass text are checked even in direct mode, yet a junk server string passes there because
// only manual mode uses it.
TEST_F(browser_lifecycle, StartOptions) {
  const std::string server2048 = "http://" + std::string(2048 - 7, 'p');
  struct Case {
    json options;
    std::string error;
    std::vector<std::string> args;
  };
  // JSON objects keep their keys sorted, which decides the error when several keys are wrong: "a"
  // is named before "b", and a badly typed "mode" is found before the unknown "user".
  const std::vector<Case> cases = {
      {json::object(), "", {}},
      {{{"proxy", json::object()}}, "", {}},
      {json::array(), "Browser options must be an object.", {}},
      {"proxy", "Browser options must be an object.", {}},
      {{{"zoom", 1}, {"proxy", json::object()}}, "Unknown browser option: zoom", {}},
      {{{"a", 1}, {"b", 1}}, "Unknown browser option: a", {}},
      {{{"proxy", "direct"}}, "Browser proxy must be an object.", {}},
      {{{"proxy", {{"mode", "direct"}, {"server", 5}}}}, "Browser proxy fields must be strings.", {}},
      {{{"proxy", {{"user", "x"}, {"mode", 5}}}}, "Browser proxy fields must be strings.", {}},  // "mode" comes first
      {{{"proxy", {{"mode", "direct"}, {"user", "x"}}}}, "Unknown browser proxy field.", {}},
      {{{"proxy", {{"mode", "direct"}, {"bypass", "a\nb"}}}}, "Invalid browser proxy field.", {}},
      {{{"proxy", {{"mode", "direct"}, {"bypass", std::string(4097, 'b')}}}}, "Invalid browser proxy field.", {}},
      {{{"proxy", {{"mode", "system"}, {"server", "junk"}}}}, "", {}},
      {{{"proxy", {{"mode", "direct"}, {"server", "junk"}}}}, "", {"--no-proxy-server"}},
      {{{"proxy", {{"mode", "pac"}}}}, "Unknown browser proxy mode.", {}},
      {{{"proxy", {{"mode", "manual"}}}}, "Proxy server must use HTTP, HTTPS or SOCKS5 without credentials.", {}},
      {{{"proxy", {{"mode", "manual"}, {"server", "socks5://p:1080"}, {"bypass", "<local>"}}}},
       "",
       {"--proxy-server=socks5://p:1080", "--proxy-bypass-list=<local>"}},
      {{{"proxy", {{"mode", "manual"}, {"server", "https://p"}, {"bypass", ""}}}}, "", {"--proxy-server=https://p"}},
      {{{"proxy", {{"mode", "manual"}, {"server", server2048}}}}, "", {"--proxy-server=" + server2048}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args;
    EXPECT_EQ(ParseOptions(c.options, args), c.error) << c.options;
    EXPECT_EQ(args, c.args) << c.options;
  }
  // Credentials, a space, a missing scheme, an unsupported scheme and excess length all give the
  // same message.
  for (const std::string& server : std::vector<std::string>{"http://u:p@proxy", "http://a b", "proxy:8080", "socks4://p", server2048 + "p"}) {
    std::vector<std::string> args;
    EXPECT_EQ(ParseOptions({{"proxy", {{"mode", "manual"}, {"server", server}}}}, args),
              "Proxy server must use HTTP, HTTPS or SOCKS5 without credentials.")
        << server;
    EXPECT_TRUE(args.empty());
  }
}

TEST_F(browser_lifecycle, RuntimeCheck) {
  test::TempDir dir;
  // Taken from the system rather than spelled out, so the expected text follows the platform's
  // wording for a missing file.
  const std::string notFound = std::system_category().message(ENOENT);
  const fs::path folder = dir / "browser";
  fs::create_directories(folder);
  const std::string helper = (folder / "browser").string(), library = (folder / kBrowserRuntimeLibrary).string();
  EXPECT_EQ(CheckRuntime(""), "Browser runtime is disabled or no helper is configured (DRELK_BROWSER_HELPER=OFF).");
  // Both files are checked before answering: the helper comes first, then the library, joined by a
  // semicolon.
  EXPECT_EQ(CheckRuntime(helper), "Browser runtime unavailable: " + helper + " (" + notFound + "); " + library + " (" +
                                      notFound + ")");
  test::WriteFile(helper, "program");
  // Being there is not enough for the library; with no content it is still reported, now as the
  // only problem.
  test::WriteFile(library, "");
  EXPECT_EQ(CheckRuntime(helper), "Browser runtime unavailable: " + library + " (empty file)");
  test::WriteFile(library, "lib");
  EXPECT_EQ(CheckRuntime(helper), "");
  // Links are followed; a folder is not a file.
  fs::create_symlink(helper, dir / "alias");
  // With a copy here, a library is found whether it is sought beside the link or beside the link's
  // target.
  fs::copy_file(library, dir / kBrowserRuntimeLibrary);
  EXPECT_EQ(CheckRuntime((dir / "alias").string()), "");
  // The library does exist inside this folder, so only the helper path is reported, with its two
  // slashes kept as given.
  EXPECT_EQ(CheckRuntime(folder.string() + "//"), "Browser runtime unavailable: " + folder.string() +
                                                      "// (missing or not a regular file)");
  // This leaves the alias dangling. The error names the alias that was passed in, not the target
  // that vanished.
  fs::remove(helper);
  EXPECT_EQ(CheckRuntime((dir / "alias").string()),
            "Browser runtime unavailable: " + (dir / "alias").string() + " (" + notFound + ")");
}

TEST_F(browser_lifecycle, StartHandsTheStubItsSessionAndClosingRemovesEverything) {
  test::BrowserRig rig;
  // A bad URL or option is refused before anything is launched, hence the process id of 0 below.
  EXPECT_EQ(rig.surface->Start("ftp://x", json::object()), "Enter an http://, https:// or file:// URL.");
  EXPECT_EQ(rig.surface->Start("about:blank", {{"bad", 1}}), "Unknown browser option: bad");
  EXPECT_EQ(rig.f().process_id, 0u);
  ASSERT_EQ(rig.surface->Start("about:blank", {{"proxy", {{"mode", "direct"}}}}), "");
  // Two lines are needed before reading on: the stub's start record and the navigate message.
  ASSERT_TRUE(test::WaitFor([&] { return test::StubLog(rig.helper).size() >= 2; }));
  const std::vector<json> log = test::StubLog(rig.helper);
  const std::string folder = rig.f().session_dir;
  EXPECT_EQ(fs::path(folder).parent_path(), temp.path());
  // "drelk-browser-" is 14 characters long and 32 random ones follow it.
  EXPECT_EQ(fs::path(folder).filename().string().size(), 14u + 32u);
  EXPECT_EQ(log[0]["argv"], json({rig.helper, "--drelk-frame=" + folder + "/pixels", "--drelk-profile=" + folder + "/profile",
                                  "--no-proxy-server"}));
  EXPECT_EQ(log[0]["cwd"], fs::path(rig.helper).parent_path().string());
  // Compares raw text after the start record, so key order, spacing and the line end count, and
  // any extra message would fail the test.
  EXPECT_EQ(test::StubLogText(rig.helper).substr(test::StubLogText(rig.helper).find('\n') + 1),
            "{\"op\":\"navigate\",\"url\":\"about:blank\"}\n");
  struct stat info {};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  // The mask drops the file type bits. Session folder and pixel file must be open to their owner
  // alone.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((folder + "/pixels").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(rig.state()["available"], true);
  EXPECT_EQ(rig.state()["loading"], true);
  EXPECT_EQ(rig.state()["running"], false);
  EXPECT_TRUE(rig.Logged("info [browser] starting helper=" + rig.helper + "; cwd=" + fs::path(rig.helper).parent_path().string()));

  // Has the stub start a process of its own, to show that closing ends the helper's descendants
  // and not just the helper.
  ASSERT_TRUE(rig.Stub("child"));
  ASSERT_TRUE(test::WaitFor([&] { return rig.StubLogged("child"); }));
  int child = 0;
  for (const json& line : test::StubLog(rig.helper))
    if (line.value("stub", "") == "child") child = line["pid"];
  const int pid = log[0]["pid"];
  rig.surface->Close();
  // Close clears these fields before it returns, while the processes and the folder may take
  // longer, so those are polled for up to 20 seconds.
  EXPECT_EQ(rig.f().process_id, 0u);
  EXPECT_EQ(rig.f().session_dir, "");
  EXPECT_EQ(rig.f().frame_transport, nullptr);
  EXPECT_TRUE(test::WaitFor([&] { return test::ProcessGone(pid) && test::ProcessGone(child); }, 20));
  EXPECT_TRUE(test::WaitFor([&] { return !fs::exists(folder); }, 20));
  rig.surface->Close();  // twice is fine
  EXPECT_EQ(rig.state()["url"], "about:blank");
  EXPECT_EQ(rig.state()["downloads"], json::array());
}

TEST_F(browser_lifecycle, FailuresLeaveNoHelperAndNoFolder) {
  test::BrowserRig rig;
  // Not executable: the process service refuses it and the surface closes again. (The stub
  // is a link to the built program, which other tests run at the same time: replace it.)
  fs::remove(rig.helper);
  test::WriteFile(rig.helper, "not a program\n");
  // The runtime check accepts this file, as it has content; the missing execute permission only
  // shows at launch, after the session was set up.
  fs::permissions(rig.helper, fs::perms::owner_read | fs::perms::owner_write);
  const std::string error = rig.surface->Start("about:blank", json::object());
  EXPECT_NE(error, "");
  EXPECT_EQ(rig.f().process_id, 0u);
  EXPECT_EQ(rig.f().session_dir, "");
  EXPECT_TRUE(rig.Logged("error [browser] launch failed; helper=" + rig.helper + "; " + error))
      << ::testing::PrintToString(rig.LogSince());
  EXPECT_TRUE(test::WaitFor([&] { return temp.SessionFolders().empty(); }, 20));

  // The switch outlives this call and must be turned off again, or later session starts would fail
  // too. The helper still cannot run here, so getting the session error shows that the session is
  // created before the launch.
  platform::SetRandomFailureForTesting(true);
  EXPECT_EQ(rig.surface->Start("about:blank", json::object()), "Cannot create browser session.");
  platform::SetRandomFailureForTesting(false);
  EXPECT_TRUE(temp.SessionFolders().empty());

  fs::remove(fs::path(rig.helper).parent_path() / kBrowserRuntimeLibrary);
  const std::string reason = rig.surface->Start("about:blank", json::object());
  // A prefix test: rfind from position 0 can only match at the start.
  EXPECT_EQ(reason.rfind("Browser runtime unavailable: ", 0), 0u) << reason;
  EXPECT_TRUE(rig.Logged("error [browser] " + reason));
  EXPECT_EQ(rig.f().process_id, 0u);

  BrowserSurface disabled(rig.processes, nullptr, "", "probe");
  EXPECT_EQ(disabled.Start("about:blank", json::object()),
            "Browser runtime is disabled or no helper is configured (DRELK_BROWSER_HELPER=OFF).");
}

TEST_F(browser_lifecycle, DestroyingASurfaceEndsItsHelper) {
  test::BrowserRig rig;
  rig.StartAndWait();
  // Read the pid and folder first; after the reset there is no surface left to ask.
  const int pid = rig.StubPid();
  const std::string folder = rig.f().session_dir;
  // No Close call here: the destructor alone has to end the process and remove the folder.
  rig.surface.reset();
  EXPECT_TRUE(test::WaitFor([&] { return test::ProcessGone(pid) && !fs::exists(folder); }, 20));
}

}  // namespace
}  // namespace drelk
