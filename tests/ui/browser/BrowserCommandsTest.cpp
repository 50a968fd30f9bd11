// Commands of a tab: the per-operation checks with no helper and with the stub, what reaches
// the stub, downloads against the stub's download events, and a helper that stops reading.
#include <filesystem>

#include "BrowserTestSupport.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Sends browser commands to a BrowserSurface and compares the exact answer, where an empty string
// means accepted. One table of commands and expected answers serves two tests: without a helper
// the accepted rows turn into the not-running answer, and with the stub those rows must arrive in
// table order. The other two tests first steer the stub: it emits download events that decide
// which save or cancel is allowed, or it stops reading so that the input queue fills up.
const char* const kNotRunning = "Browser is not running. Open a URL to restart it.";

// The id is fixed, so the rows with a missing or overlong id write out their object by hand. The
// default has to be an empty object, because update() throws when given a null value.
json Automation(const std::string& action, json extra = json::object()) {
  json command = {{"op", "automation"}, {"id", "a"}, {"action", action}};
  command.update(extra);
  return command;
}

struct Case {
  json command;
  std::string error;  // with a helper; without one every accepted command is not running
};

// Several limits are tried from both sides: width 4096 passes and 4097 fails, zoom 5.0 passes and
// 5.01 fails, download ID 4294967295 reaches the lookup and 4294967296 does not.
std::vector<Case> Cases() {
  // Control characters take six bytes each in the compact text ("\u0001"), so a legal
  // expression can reach the transport limit.
  auto sized = [](std::size_t total) {
    json command = Automation("evaluate", {{"expression", ""}, {"expected_url", "about:blank"}});
    // The empty expression leaves 93 bytes of overhead, so a total of 60000 gives 59907 bytes of
    // room: 9984 control characters fill 59904 and three letters the rest.
    const std::size_t room = total - command.dump().size();
    command["expression"] = std::string(room / 6, '\x01') + std::string(room % 6, 'e');
    return command;
  };
  // One byte apart and both under 10000 characters, so the size of the compact text decides, not
  // the length of the expression.
  const json bigEvaluate = sized(60001), atLimit = sized(60000);
  // This takes 196614 bytes in compact form, yet the expected answer is about the expression: that
  // check has to run before the transport limit.
  const std::string expression32769(32769, '\x01');
  // The rows also fix which check answers first. A bad download action or path is reported
  // although ID 1 is not listed, and an unknown field wins over an unknown action, as the two
  // explode rows show.
  return {
      {"resize", "Invalid browser command."},
      {json::object(), "Invalid browser command."},
      {{{"op", 5}}, "Invalid browser command."},
      {{{"op", "fly"}}, "Unknown browser command."},
      {{{"op", "resize"}, {"width", 4096}, {"height", 1}}, ""},
      {{{"op", "resize"}, {"width", 4097}, {"height", 1}}, "Invalid browser size."},
      {{{"op", "resize"}, {"width", 0}, {"height", 1}}, "Invalid browser size."},
      {{{"op", "resize"}, {"width", -1}, {"height", 1}}, "Invalid browser size."},
      {{{"op", "resize"}, {"width", 100.0}, {"height", 1}}, "Invalid browser size."},
      {{{"op", "resize"}, {"width", 100}}, "Invalid browser size."},
      {{{"op", "resize"}, {"width", 0u}, {"height", 1u}}, "Invalid browser size."},
      {{{"op", "zoom"}, {"level", -5}}, ""},
      {{{"op", "zoom"}, {"level", 5.0}}, ""},
      {{{"op", "zoom"}, {"level", 5.01}}, "Invalid browser zoom level."},
      {{{"op", "zoom"}, {"level", "1"}}, "Invalid browser zoom level."},
      {{{"op", "zoom"}}, "Invalid browser zoom level."},
      {{{"op", "navigate"}, {"url", "ftp://x"}}, "Invalid browser URL."},
      {{{"op", "navigate"}, {"url", 5}}, "Invalid browser URL."},
      {{{"op", "navigate"}, {"url", "https://x"}}, ""},
      {{{"op", "reload"}, {"hard", true}}, ""},
      {{{"op", "back"}}, ""},
      {{{"op", "devtools"}}, ""},
      {Automation("evaluate", {{"expression", "1"}, {"expected_url", "about:blank"}, {"extra", 1}}), "Unknown automation field."},
      {Automation("network", {{"enabled", 1}}), "Network monitoring requires enabled."},
      {Automation("network", {{"enabled", false}}), ""},
      {Automation("network", {{"request_id", "r"}, {"enabled", true}}), "Unknown automation field."},
      {Automation("response_body", {{"request_id", ""}}), "Response body requires request_id."},
      {Automation("response_body", {{"request_id", std::string(128, 'r')}}), ""},
      {Automation("evaluate", {{"expression", expression32769}, {"expected_url", "about:blank"}}),
       "Evaluation requires expression and exact expected_url."},
      {Automation("evaluate", {{"expression", std::string("a\0b", 3)}, {"expected_url", "u"}}),
       "Evaluation requires expression and exact expected_url."},
      {bigEvaluate, "Automation command exceeds transport limit."},
      {atLimit, ""},
      {Automation("explode"), "Unknown automation action."},
      {Automation("explode", {{"x", 1}}), "Unknown automation field."},
      {{{"op", "automation"}, {"action", "network"}, {"enabled", true}}, "Automation requires id and action."},
      {{{"op", "automation"}, {"id", std::string(129, 'i')}, {"action", "network"}}, "Automation requires id and action."},
      {{{"op", "download"}, {"id", 4294967296u}, {"action", "cancel"}}, "Invalid download ID."},
      {{{"op", "download"}, {"id", -1}, {"action", "cancel"}}, "Invalid download ID."},
      {{{"op", "download"}, {"id", 1.5}, {"action", "cancel"}}, "Invalid download ID."},
      {{{"op", "download"}, {"id", 4294967295u}, {"action", "cancel"}}, "Download is no longer available."},
      {{{"op", "download"}, {"id", 1}, {"action", "open"}}, "Download action must be save or cancel."},
      {{{"op", "download"}, {"id", 1}}, "Download action must be save or cancel."},
      {{{"op", "download"}, {"id", 1}, {"action", "save"}}, "Choose a download destination."},
      {{{"op", "download"}, {"id", 1}, {"action", "save"}, {"path", "rel/a"}}, "Download destination must be an absolute file path."},
      {{{"op", "download"}, {"id", 1}, {"action", "save"}, {"path", "/a\nb"}}, "Download destination must be an absolute file path."},
      {{{"op", "download"}, {"id", 1}, {"action", "save"}, {"path", "/" + std::string(32768, 'a')}},
       "Download destination must be an absolute file path."},
  };
}

// The surface is never started, so an accepted row can only end at the running check, while a
// rejected row keeps the answer it has with a helper.
TEST(browser_commands, EachOperationIsCheckedBeforeTheRunningCheck) {
  test::TempDir dir;
  ProcessService processes;
  BrowserSurface surface(processes, nullptr, (dir / "browser/browser").string(), "probe");
  for (const Case& c : Cases()) {
    // Accepted commands meet the running check; the download lookup needs no helper either.
    EXPECT_EQ(surface.Command(c.command), c.error.empty() ? kNotRunning : c.error) << c.command.dump().substr(0, 200);
  }
  // Seeded with one entry, so that the empty array afterwards proves the clearing, which works
  // without a helper.
  surface.fields().state["console"] = json::array({json::object()});
  EXPECT_EQ(surface.Command({{"op", "clear_console"}}), "");
  EXPECT_EQ(surface.fields().state["console"], json::array());
}

// Ten rows are accepted, so with the navigate line of the start eleven messages are awaited.
TEST(browser_commands, AcceptedCommandsReachTheHelperUnchanged) {
  test::BrowserRig rig;
  rig.StartAndWait();
  std::vector<json> written;
  for (const Case& c : Cases()) {
    EXPECT_EQ(rig.surface->Command(c.command), c.error) << c.command.dump().substr(0, 200);
    if (c.error.empty()) written.push_back(c.command);
  }
  // Answered by the surface itself, so it is not added to written and no line is expected for it.
  EXPECT_EQ(rig.surface->Command({{"op", "clear_console"}}), "");
  ASSERT_TRUE(rig.Stub("emit {\"event\":\"done\"}"));
  ASSERT_TRUE(test::WaitFor([&] { return test::HostMessages(rig.helper).size() == written.size() + 1; }));
  std::vector<json> messages = test::HostMessages(rig.helper);
  messages.erase(messages.begin());  // the navigate line of the start
  EXPECT_EQ(messages, written);
  // Parsed messages compare equal whatever their spacing, so this looks at the raw bytes: compact,
  // keys sorted, one line feed at the end.
  EXPECT_NE(test::StubLogText(rig.helper).find("{\"hard\":true,\"op\":\"reload\"}\n"), std::string::npos);
}

// Download 7 still waits for a destination, 8 is running and 9 is done. The path checks use 7,
// whose status allows a save, and the status checks use a free path, so that a single cause
// explains the answer.
TEST(browser_commands, DownloadsFollowTheHelpersDownloadEvents) {
  test::BrowserRig rig;
  rig.StartAndWait();
  const fs::path dir = rig.root.path();
  test::WriteFile(dir / "exists.txt", "x");
  for (const char* line : {R"({"event":"download","id":7,"status":"requested","url":"https://u:p@h/f?t=1"})",
                           R"({"event":"download","id":8,"status":"in_progress"})",
                           R"({"event":"download","id":9,"status":"completed"})"})
    ASSERT_TRUE(rig.Stub(std::string("emit ") + line));
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.state().contains("downloads") && rig.state()["downloads"].size() == 3; }));
  const std::string folder = dir.string();
  auto save = [&](int id, const std::string& path) {
    return rig.surface->Command({{"op", "download"}, {"id", id}, {"action", "save"}, {"path", path}});
  };
  EXPECT_EQ(save(7, folder + "/exists.txt"), "Destination already exists. Choose a different file name.");
  // The target does not exist, so a check that follows links would see a free name. The link
  // itself has to count as taken.
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  EXPECT_EQ(save(7, folder + "/dangling"), "Destination already exists. Choose a different file name.");
  EXPECT_EQ(save(7, folder + "/missing/f.txt"), "Download destination folder does not exist.");
  // The parent is a regular file here, and the system's own ENOTDIR text is expected in place of
  // the missing-folder answer.
  EXPECT_EQ(save(7, folder + "/exists.txt/f.txt"), std::system_category().message(ENOTDIR));
  EXPECT_EQ(save(7, folder + "/"), "Choose a file name for the download.");
  EXPECT_EQ(save(7, folder + "/.."), "Choose a file name for the download.");
  EXPECT_EQ(save(8, folder + "/new.txt"), "Download has already started.");
  EXPECT_EQ(save(9, folder + "/new.txt"), "Download has already finished.");
  EXPECT_EQ(save(10, folder + "/new.txt"), "Download is no longer available.");
  EXPECT_EQ(rig.surface->Command({{"op", "download"}, {"id", 9}, {"action", "cancel"}}), "Download has already finished.");

  // Kept for the comparison with the line the stub receives: helper and phase belong to the log
  // line only and must not be sent along.
  const json accepted = {{"op", "download"}, {"id", 7}, {"action", "save"}, {"path", folder + "/new.txt"}};
  EXPECT_EQ(rig.surface->Command(accepted), "");
  EXPECT_EQ(rig.surface->Command({{"op", "download"}, {"id", 8}, {"action", "cancel"}}), "");
  EXPECT_TRUE(rig.Logged("info [browser-download] {\"action\":\"save\",\"helper\":\"" + rig.helper +
                         "\",\"id\":7,\"op\":\"download\",\"path\":\"" + folder + "/new.txt\",\"phase\":\"host_command\"}"))
      << ::testing::PrintToString(rig.LogSince());
  // The ten refused commands above add no line, and neither does the in_progress event of download
  // 8.
  int lines = 0;
  for (const std::string& line : rig.LogSince()) {
    lines += line.find("[browser-download]") != std::string::npos;
    EXPECT_EQ(line.find("u:p@"), std::string::npos) << line;
  }
  EXPECT_EQ(lines, 4) << "two commands, and of the events the requested and the completed one";
  ASSERT_TRUE(test::WaitFor([&] { return test::HostMessages(rig.helper, "download").size() == 2; }));
  EXPECT_EQ(test::HostMessages(rig.helper, "download")[0], accepted);
}

TEST(browser_commands, AHelperThatStopsReadingFillsItsQueue) {
  test::BrowserRig rig;
  rig.StartAndWait();
  ASSERT_TRUE(rig.Stub("deaf"));
  // The letters take one byte each, so the command stays under the 60000-byte limit and a refusal
  // can only come from the queue.
  const json command = Automation("evaluate", {{"expression", std::string(32000, 'e')}, {"expected_url", "about:blank"}});
  // The loop stops at 1000, so a queue that never fills leaves an empty answer and fails the next
  // check instead of hanging.
  int accepted = 0;
  std::string answer;
  while ((answer = rig.surface->Command(command)).empty() && accepted < 1000) ++accepted;
  EXPECT_EQ(answer, "Browser input queue is full. Try again.");
  // 4 MiB queued by the service, plus what the pipe took before the stub stopped reading.
  const double line = static_cast<double>(command.dump().size() + 1);
  // A line is 32094 bytes, so the two bounds allow 130 to 136 accepted commands: 130 lines make
  // 4172220 bytes, and one more would pass 4194304.
  EXPECT_GE(accepted * line, 4194304.0 - line);
  EXPECT_LE(accepted * line, 4194304.0 + 200000);
  EXPECT_EQ(rig.surface->Command({{"op", "clear_console"}}), "") << "answered here, queue or not";
}

}  // namespace
}  // namespace drelk
