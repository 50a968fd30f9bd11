// The helper's messages as the stub writes them through the real process service: framing,
// the catalogue and its bounds, the helper's end and floods, and the log lines.
#include "BrowserTestSupport.h"
#include "platform/Utf8.h"

namespace drelk {
namespace {

using nlohmann::json;

// Makes the stub write chosen bytes and checks what the surface turns them into: the page state,
// the bounded lists, the error text and the log. Payloads with line feeds or quotes are sent as
// one JSON string, so that they fit on a single stub line. The tests then pump until the effect of
// the last message shows, which also proves that the earlier ones were handled, since lines are
// taken in order. Merging downloads and building log lines are also tested by direct calls,
// without a process.
std::string Quoted(const std::string& bytes) { return json(bytes).dump(); }

TEST(browser_events, LinesSplitAcrossChunksAreHandledInOrderAndBadLinesAreIgnored) {
  test::BrowserRig rig;
  rig.StartAndWait();
  // Two whole lines and the start of a third. The cut piece has to wait in stdout_buffer until the
  // next chunk completes it to the message with n 3.
  ASSERT_TRUE(rig.Stub("chunk " + Quoted("{\"event\":\"console\",\"n\":1}\n{\"event\":\"console\",\"n\":2}\n{\"event\":\"cons")));
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.state()["console"].size() == 2; }));
  EXPECT_EQ(rig.state()["console"][0], json({{"event", "console"}, {"n", 1}}));
  EXPECT_EQ(rig.state()["console"][1]["n"], 2);
  EXPECT_EQ(rig.f().stdout_buffer, "{\"event\":\"cons");
  // Taken before the second chunk, so that the comparison of the whole state shows any trace a bad
  // line leaves, not just a wrong title.
  const json before = rig.state();
  // Nothing of these reaches the state; the lines after them still do.
  ASSERT_TRUE(rig.Stub("chunk " + Quoted("ole\",\"n\":3}\n\n[]\n{\"event\":7}\nnot json\n{\"op\":\"x\"}\r\n"
                                         "{\"event\":\"Ready\"}\n{\"event\":\"state\",\"title\":\"T\",\"loading\":\"yes\"}\r\n")));
  // The title comes with the last line of the chunk, so once it shows, the bad lines before it
  // have been passed over.
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.state()["title"] == "T"; }));
  json expected = before;
  expected["console"].push_back(json({{"event", "console"}, {"n", 3}}));
  expected["title"] = "T";
  expected["loading"] = "yes";
  EXPECT_EQ(rig.state(), expected) << "a state message without url leaves it; a string loading is kept";
  EXPECT_EQ(rig.f().stdout_buffer, "");
  EXPECT_TRUE(rig.scheduler.ConsumeRedraw());
}

// Each kind is sent past its bound, and the oldest entries have to go first. The context is no
// list: the second message replaces the first, and as the last one sent it also marks the end of
// the wait.
TEST(browser_events, EveryListTheHelperGrowsIsBounded) {
  test::BrowserRig rig;
  rig.StartAndWait();
  for (int i = 0; i < 101; ++i) ASSERT_TRUE(rig.Stub("emit {\"event\":\"console\",\"n\":" + std::to_string(i) + "}"));
  for (int i = 0; i < 17; ++i) ASSERT_TRUE(rig.Stub("emit {\"event\":\"popup\",\"n\":" + std::to_string(i) + "}"));
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(rig.Stub("emit {\"event\":\"network\",\"n\":" + std::to_string(i) + "}"));
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(rig.Stub("emit {\"event\":\"automation\",\"n\":" + std::to_string(i) + "}"));
  ASSERT_TRUE(rig.Stub("emit {\"event\":\"context\",\"x\":1}"));
  ASSERT_TRUE(rig.Stub("emit {\"event\":\"context\",\"x\":2}"));
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.state().contains("context") && rig.state()["context"]["x"] == 2; }));
  ASSERT_EQ(rig.state()["console"].size(), 100u);
  EXPECT_EQ(rig.state()["console"].front(), json({{"event", "console"}, {"n", 1}})) << "the 101st removed the first";
  EXPECT_EQ(rig.state()["console"].back()["n"], 100);
  ASSERT_EQ(rig.state()["popups"].size(), 16u);
  EXPECT_EQ(rig.state()["popups"].front()["n"], 1) << "the 17th removed the first";
  EXPECT_EQ(rig.state()["popups"].back()["n"], 16);
  EXPECT_EQ(rig.state()["context"], json({{"event", "context"}, {"x", 2}}));
  // Of 300 events 256 stay, so 0 to 43 are gone and the first one left is 44.
  ASSERT_EQ(rig.f().network_events.size(), 256u);
  EXPECT_EQ(rig.f().network_events.front()["n"], 44);
  EXPECT_EQ(rig.f().network_events.back()["n"], 299);
  // Counts the network events only: the 8 automation results pushed out of their list would make
  // it 52.
  EXPECT_EQ(rig.f().dropped_events, 44u);
  ASSERT_EQ(rig.f().automation_results.size(), 32u);
  EXPECT_EQ(rig.f().automation_results.front()["n"], 8);
}

TEST(browser_events, DownloadsAreMergedByIntegerIdAndAFullListGivesUpAFinishedOne) {
  json downloads = "not a list";
  // The ID is no integer, so nothing is added, but the list is still turned into an array.
  UpsertDownload(downloads, {{"event", "download"}, {"id", 7.5}});
  EXPECT_EQ(downloads, json::array()) << "a list that is no array becomes one";
  UpsertDownload(downloads, {{"event", "download"}, {"id", "7"}});
  UpsertDownload(downloads, {{"event", "download"}});
  EXPECT_EQ(downloads, json::array());
  UpsertDownload(downloads, {{"event", "download"}, {"id", 7}, {"status", "requested"}, {"name", "a"}});
  // The ID is unsigned here and signed above, yet both mean the same download. The fields are
  // merged: name stays, status is replaced, bytes is new and revision rises from 1 to 2.
  UpsertDownload(downloads, {{"event", "download"}, {"id", 7u}, {"status", "in_progress"}, {"bytes", 5}});
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0], json({{"event", "download"}, {"id", 7}, {"status", "in_progress"}, {"name", "a"},
                                {"bytes", 5}, {"revision", 2}}));

  // Fills the list to its bound of 32 with a single finished download at index 4, the only one
  // that may make room.
  json full = json::array();
  for (int i = 0; i < 32; ++i) UpsertDownload(full, {{"id", i}, {"status", i == 4 ? "completed" : "in_progress"}});
  UpsertDownload(full, {{"id", 100}, {"status", "requested"}});
  ASSERT_EQ(full.size(), 32u);
  EXPECT_EQ(full[4]["id"], 5) << "the fifth, the only finished one, went";
  EXPECT_EQ(full.back(), json({{"id", 100}, {"status", "requested"}, {"revision", 1}}));
  // The finished entry is gone by now, and running downloads are not given up for a new one.
  UpsertDownload(full, {{"id", 101}});
  EXPECT_EQ(full.size(), 32u);
  EXPECT_EQ(full.back()["id"], 100) << "none finished: the new one is dropped";
  UpsertDownload(full, {{"id", 3}, {"status", "failed"}});
  EXPECT_EQ(full[3]["revision"], 2) << "a listed one still updates";

  // Only three status texts count as finished; a null, a number or a missing status counts as
  // still open.
  for (const auto& [status, finished] : std::vector<std::pair<json, bool>>{
           {"failed", true}, {"completed", true}, {"cancelled", true}, {"requested", false}, {nullptr, false}, {5, false}})
    EXPECT_EQ(IsFinishedDownload({{"status", status}}), finished) << status;
  EXPECT_FALSE(IsFinishedDownload(json::object()));
}

TEST(browser_events, AnExitReportsItsCodeAndTheErrorTailAsValidText) {
  test::BrowserRig rig;
  rig.StartAndWait();
  ASSERT_TRUE(rig.Stub("emit {\"event\":\"ready\"}"));
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.state()["running"] == true; }));
  // Sent before the exit, because the exit message is put together from the error output collected
  // up to then.
  ASSERT_TRUE(rig.Stub("stderr " + Quoted("boom: no display\n")));
  ASSERT_TRUE(rig.Stub("exit 3"));
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.f().process_id == 0; }));
  EXPECT_EQ(rig.state()["error"], "Browser process exited (3). boom: no display\n");
  EXPECT_EQ(rig.state()["running"], false);
  EXPECT_EQ(rig.state()["loading"], false);
  EXPECT_TRUE(rig.Logged("error [browser] helper=" + rig.helper + "; Browser process exited (3). boom: no display\n"))
      << ::testing::PrintToString(rig.LogSince());
  // Once process_id is 0 there is no helper to write to, and the call has to report that.
  EXPECT_FALSE(rig.surface->SendMessage({{"op", "stop"}}));

  // The tail keeps exactly 8192 bytes, here starting inside a two-byte character and holding
  // a byte that is no UTF-8: the text handed on is valid and only loses the cut character.
  test::BrowserRig cut;
  cut.StartAndWait();
  // Sent as hex because Quoted cannot carry the lone ff byte: dump() throws on text that is not
  // UTF-8. The output is 10001 bytes, so the first 1809 are cut. That is an odd number, and the
  // tail starts with the second byte of a character.
  std::string hex;
  for (int i = 0; i < 5000; ++i) hex += "c3a9";
  ASSERT_TRUE(cut.Stub("stderrhex " + hex + "ff"));
  ASSERT_TRUE(cut.PumpUntil([&] { return cut.f().stderr_tail.size() == 8192; }));
  ASSERT_TRUE(cut.Stub("exit 0"));
  ASSERT_TRUE(cut.PumpUntil([&] { return cut.f().process_id == 0; }));
  const std::string error = cut.state()["error"];
  EXPECT_TRUE(platform::IsValidUtf8(error));
  const std::string prefix = "Browser process exited (0). ";
  ASSERT_EQ(error.substr(0, prefix.size()), prefix);
  std::string expected = prefix;
  // Of the 8192 bytes one is the cut half and one the bad byte, which leaves 8190 for 4095 whole
  // characters.
  for (int i = 0; i < 4095; ++i) expected += "\xC3\xA9";
  EXPECT_EQ(error, expected + "\xEF\xBF\xBD") << "less the half character before them, the bad byte replaced";
  // Only the reported text is repaired; the stored tail keeps its raw bytes.
  EXPECT_EQ(cut.f().stderr_tail.size(), 8192u);
}

TEST(browser_events, ALongLineWithoutALineFeedEndsTheHelper) {
  test::BrowserRig rig;
  rig.StartAndWait();
  // Read while the stub still runs, for the check at the end that the process itself is gone and
  // not just its record.
  const int pid = rig.StubPid();
  ASSERT_GT(pid, 0);
  // The overflow text is soon replaced by the exit text, so it has to be caught in between, from a
  // subscriber.
  bool sawOverflow = false;
  // Subscribed after the surface, so this sees the state each event left.
  ProcessSubscription watch = rig.processes.Subscribe([&](const ProcessEvent&) {
    sawOverflow = sawOverflow || rig.state()["error"] == "Browser transport exceeded its message limit";
  });
  // More than the 262144 bytes allowed without a line feed.
  ASSERT_TRUE(rig.Stub("flood 300000"));
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.f().process_id == 0; }));
  EXPECT_TRUE(sawOverflow);
  EXPECT_EQ(rig.state()["error"].get<std::string>().rfind("Browser process exited (1). ", 0), 0u) << rig.state()["error"];
  EXPECT_GT(rig.f().stdout_buffer.size(), 262144u) << "no line of it was handled";
  EXPECT_TRUE(test::WaitFor([&] { return test::ProcessGone(pid); }, 20));
}

TEST(browser_events, NavigationLogLinesByResult) {
  // The message decides whether there is a line and of which kind, while address and HTTP status
  // come from the state. No value in line means that nothing is logged.
  struct Case {
    json message, state;
    std::optional<std::pair<BrowserLogLevel, std::string>> line;
  };
  using L = BrowserLogLevel;
  const json page = {{"url", "about:blank"}, {"http_status", 200}, {"error", ""}};
  // The odd rows show the fallbacks: a missing status prints as 0, a text status with its JSON
  // quotes, and an address that is no string as nothing. An error without a navigation result
  // counts as a failed load, but an error sent with loading is not logged.
  const std::vector<Case> cases = {
      {{{"navigation_result", "loading"}, {"error", "x"}}, page, std::nullopt},
      {{{"navigation_result", "complete"}}, page, std::make_pair(L::Info, "[browser] page loaded; HTTP=200; url=about:blank")},
      {{{"navigation_result", "complete"}}, {{"url", "about:blank"}, {"error", "old"}}, std::nullopt},
      {{{"http_status", 404}}, {{"url", "u"}, {"http_status", 404}}, std::make_pair(L::Info, "[browser] page loaded; HTTP=404; url=u")},
      {{{"navigation_result", "download"}}, json::object(), std::make_pair(L::Info, "[browser] navigation handed to download; HTTP=0; url=")},
      {{{"navigation_result", "cancelled"}}, page, std::make_pair(L::Info, "[browser] navigation cancelled; HTTP=200; url=about:blank")},
      {{{"navigation_result", "interrupted"}, {"error", "net down"}}, page,
       std::make_pair(L::Warning, "[browser] load interrupted; net down; HTTP=200; url=about:blank")},
      {{{"error", "DNS"}}, {{"url", 5}, {"http_status", "x"}}, std::make_pair(L::Error, "[browser] load failed; DNS; HTTP=\"x\"; url=")},
      {{{"title", "t"}}, page, std::nullopt},
      {{{"navigation_result", 7}}, page, std::nullopt},
      // Whatever identifies the user stays out of the log.
      {{{"navigation_result", "complete"}}, {{"url", "https://me:pw@host.test:8080/p/a?token=s3cret#frag"}, {"http_status", 200}},
       std::make_pair(L::Info, "[browser] page loaded; HTTP=200; url=https://host.test:8080/p/a")},
  };
  for (const Case& c : cases) EXPECT_EQ(NavigationLogLine(c.message, c.state), c.line) << c.message << " " << c.state;
}

TEST(browser_events, AStateMessageIsCopiedWholeAndItsLogLineHidesCredentials) {
  test::BrowserRig rig;
  rig.StartAndWait();
  const std::string url = "https://user:pw@example.test/doc?token=abc#f";
  ASSERT_TRUE(rig.Stub("emit " + json({{"event", "state"}, {"url", url}, {"navigation_result", "complete"},
                                       {"http_status", 200}, {"title", nullptr}, {"other", 1}, {"cursor", 2}})
                                     .dump()));
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.state()["url"] == url; }));
  // A null in the message replaces the old title, whereas a field the state does not know, such as
  // other, is left out.
  EXPECT_TRUE(rig.state()["title"].is_null());
  EXPECT_EQ(rig.state()["cursor"], 2);
  EXPECT_FALSE(rig.state().contains("other"));
  EXPECT_TRUE(rig.Logged("info [browser] page loaded; HTTP=200; url=https://example.test/doc"))
      << ::testing::PrintToString(rig.LogSince());
  for (const std::string& line : rig.LogSince()) EXPECT_EQ(line.find("pw"), std::string::npos) << line;

  // The status sets the level here: failed is logged as an error. The diagnostic below carries its
  // level in severity.
  ASSERT_TRUE(rig.Stub("emit " + json({{"event", "download"}, {"id", 1}, {"status", "failed"}, {"url", url}}).dump()));
  ASSERT_TRUE(rig.Stub("emit " + json({{"event", "download"}, {"id", 1}, {"status", "in_progress"}}).dump()));
  ASSERT_TRUE(rig.Stub("emit " + json({{"event", "download_diagnostic"}, {"phase", "p"}, {"severity", "info"}}).dump()));
  // The diagnostic is sent last, so by the time it is logged the in_progress event has had its
  // chance to log a line.
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.Logged("info [browser-download] {\"phase\":\"p\",\"severity\":\"info\"}"); }));
  EXPECT_TRUE(rig.Logged("error [browser-download] {\"id\":1,\"status\":\"failed\",\"url\":\"https://example.test/doc\"}"))
      << ::testing::PrintToString(rig.LogSince());
  int lines = 0;
  for (const std::string& line : rig.LogSince()) lines += line.find("[browser-download]") != std::string::npos;
  EXPECT_EQ(lines, 2) << "in_progress is not logged";
  EXPECT_EQ(rig.state()["downloads"][0]["url"], url) << "the state keeps the whole address";
}

// An empty result means no line. The in_progress status silences a download event but not a
// diagnostic, and the event field itself is left out of the text.
TEST(browser_events, DownloadLogLinesAreSortedAndReplaceBadBytes) {
  EXPECT_EQ(DownloadLogLine({{"event", "state"}}), "");
  EXPECT_EQ(DownloadLogLine(json::object()), "");
  EXPECT_EQ(DownloadLogLine({{"event", "download"}, {"status", "in_progress"}}), "");
  // Cleaning reaches into nested arrays: the http address loses its user and query, while the ftp
  // one is kept as it is.
  EXPECT_EQ(DownloadLogLine({{"event", "download_diagnostic"}, {"status", "in_progress"}, {"b", 1}, {"a", {"http://u@h/x?q", "ftp://u@h/?q"}}}),
            "[browser-download] {\"a\":[\"http://h/x\",\"ftp://u@h/?q\"],\"b\":1,\"status\":\"in_progress\"}");
  EXPECT_EQ(DownloadLogLine({{"event", "download"}, {"name", "a\xFF"}}), "[browser-download] {\"name\":\"a\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace drelk
