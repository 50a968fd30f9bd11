// The built browser helper under the real process service and browser surface: it becomes
// ready, loads fixture pages and local HTTP pages, publishes frames a test reads from the frame
// file, takes pointer and text input, runs checked evaluations, reports console lines, pop-ups,
// context menus and downloads, honours the proxy switches, and leaves nothing behind on Close.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/FrameScheduler.h"
#include "platform/BrowserFrameFile.h"
#include "services/ProcessService.h"
#include "support/HttpsPeer.h"
#include "support/LibraryPaths.h"
#include "support/ProcessTree.h"
#include "support/TestSupport.h"
#include "ui/browser/BrowserTestSupport.h"
#include "ui/browser/BrowserSurface.h"
#include "ui/images/ImageOperations.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string FixtureUrl(const std::string& name) {
  return "file://" + (fs::path(DRELK_TEST_FIXTURES) / "browser_helper/fixtures" / name).string();
}

// A frame as the host copies it.
struct Frame {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> bgra;
  uint32_t Rgb(int x, int y) const {
    const uint8_t* p = &bgra[(std::size_t(y) * width + x) * 4];
    return uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
  }
};

// The real helper on a process service and a surface, with the test pumping the events.
class browser_helper : public ::testing::Test {
 protected:
  void SetUp() override { surface = std::make_unique<BrowserSurface>(processes, &scheduler, test::BrowserHelperPath(), "probe"); }
  void TearDown() override {
    surface.reset();
    WaitForBrowserSessionRemovals();
  }

  bool PumpUntil(const std::function<bool()>& done, int seconds = 60) {
    return test::PumpProcessesUntil(processes, done, seconds);
  }
  json& state() { return surface->fields().state; }
  std::string Describe() { return state().dump() + "\nstderr: " + surface->fields().stderr_tail; }

  // Starts the helper on `url` and waits until it is ready and the page loaded.
  void Open(const std::string& url, const json& options = json::object()) {
    ASSERT_EQ(surface->Start(url, options), "");
    ASSERT_TRUE(PumpUntil([&] { return state().value("running", false); })) << Describe();
    ASSERT_TRUE(WaitLoaded(url));
  }
  // Navigates and waits for that load, not an earlier one's leftovers.
  bool NavigateAndWait(const std::string& url) {
    state()["navigation_result"] = nullptr;
    Send({{"op", "navigate"}, {"url", url}});
    return WaitLoaded(url);
  }
  bool WaitLoaded(const std::string& url) {
    const bool loaded = PumpUntil([&] {
      return state().value("navigation_result", json()) == "complete" && state().value("url", json()) == url &&
             state().value("loading", json()) == false;
    });
    EXPECT_TRUE(loaded) << Describe();
    return loaded;
  }
  // The newest frame for which `accept` holds.
  Frame WaitFrame(const std::function<bool(const Frame&)>& accept, int seconds = 30) {
    Frame frame;
    bool busy = false;
    const bool got = PumpUntil(
        [&] {
          platform::CopyFrame(*surface->fields().frame_transport, last_sequence, frame.width, frame.height,
                              frame.bgra, busy);
          return frame.width > 0 && accept(frame);
        },
        seconds);
    EXPECT_TRUE(got) << "last frame " << frame.width << "x" << frame.height << "; " << Describe();
    return frame;
  }
  void Send(const json& message) { ASSERT_TRUE(surface->SendMessage(message)) << message.dump(); }
  void Click(int x, int y, int button = 0) {
    Send({{"op", "mouse"}, {"x", x}, {"y", y}, {"leave", false}, {"modifiers", 0}});
    for (bool up : {false, true})
      Send({{"op", "click"}, {"x", x}, {"y", y}, {"button", button}, {"up", up}, {"count", 1}, {"modifiers", 0}});
  }
  // The automation result with this id.
  json Result(const std::string& id) {
    json found;
    PumpUntil([&] {
      json polled = surface->Poll();
      for (json& result : polled["results"])
        if (result.value("id", "") == id) found = result;
      for (json& result : polled["results"]) kept.push_back(result);
      return !found.is_null();
    });
    return found.is_null() ? json::object() : found;
  }
  json Evaluate(const std::string& id, const std::string& expression, const std::string& expectedUrl) {
    Send({{"op", "automation"}, {"id", id}, {"action", "evaluate"}, {"expression", expression},
          {"expected_url", expectedUrl}});
    return Result(id);
  }
  json Download(int64_t id) {
    for (const json& entry : state().value("downloads", json::array()))
      if (entry.value("id", int64_t{-1}) == id) return entry;
    return json::object();
  }
  // The title arrives on its own, after the load or before it ends.
  void ExpectTitle(const std::string& title) {
    EXPECT_TRUE(PumpUntil([&] { return state().value("title", json()) == title; }, 20)) << Describe();
  }

  ProcessService processes;
  FrameScheduler scheduler;
  std::unique_ptr<BrowserSurface> surface;
  uint64_t last_sequence = 0;
  json kept = json::array();
};

constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF;

TEST_F(browser_helper, RedPageGivesFramesThatFollowClicksResizeAndZoom) {
  const std::string url = FixtureUrl("red.html");
  Open(url);
  ExpectTitle("Red page");
  EXPECT_EQ(state()["http_status"], 0);  // no HTTP for files
  Send({{"op", "resize"}, {"width", 400}, {"height", 300}});
  Frame frame = WaitFrame([](const Frame& f) { return f.width == 400 && f.height == 300 && f.Rgb(200, 150) == kRed; });
  EXPECT_EQ(frame.Rgb(50, 50), kBlue);     // the 100 px box at the top left
  EXPECT_EQ(frame.Rgb(150, 50), kRed);

  Send({{"op", "zoom"}, {"level", 2}});  // 1.44 times: the box reaches past 140 px
  frame = WaitFrame([](const Frame& f) { return f.Rgb(130, 50) == kBlue; });
  EXPECT_EQ(frame.Rgb(200, 150), kRed);
  Send({{"op", "zoom"}, {"level", 0}});
  WaitFrame([](const Frame& f) { return f.Rgb(130, 50) == kRed; });

  // A hidden page publishes no frames; shown again, it does.
  Send({{"op", "visibility"}, {"value", false}});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  bool busy = false;
  Frame stale;
  platform::CopyFrame(*surface->fields().frame_transport, last_sequence, stale.width, stale.height, stale.bgra,
                      busy);  // whatever was in flight
  Click(300, 200);
  const uint64_t hidden = last_sequence;
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_FALSE(platform::CopyFrame(*surface->fields().frame_transport, last_sequence, stale.width, stale.height,
                                   stale.bgra, busy));
  EXPECT_EQ(last_sequence, hidden);
  Send({{"op", "visibility"}, {"value", true}});
  frame = WaitFrame([](const Frame& f) { return f.Rgb(200, 150) == kGreen; });
  EXPECT_EQ(frame.width, 400);

  // The second press of a double click carries count 2.
  for (int count : {1, 2})
    for (bool up : {false, true})
      Send({{"op", "click"}, {"x", 300}, {"y", 200}, {"button", 0}, {"up", up}, {"count", count}, {"modifiers", 0}});
  ExpectTitle("double");
}

TEST_F(browser_helper, TypedTextAndEvaluationsThatCheckTheUrl) {
  const std::string url = FixtureUrl("form.html");
  Open(url);
  Click(100, 25);  // into the field
  ASSERT_TRUE(PumpUntil([&] { return Evaluate("focus" + std::to_string(kept.size()), "document.activeElement.id", url)
                                         .value("result", json()) == "field"; }, 30));
  for (uint32_t c : {'a', 'b'}) Send({{"op", "text"}, {"codepoint", c}, {"modifiers", 0}});
  json result = Evaluate("value", "document.getElementById('field').value", url);
  EXPECT_EQ(result.value("ok", false), true) << result.dump();
  EXPECT_EQ(result["result"], "ab") << result.dump();

  // A different URL, even by one byte, is refused and the page is left alone.
  for (const std::string& wrong : {url + "#", url.substr(0, url.size() - 1), std::string("about:blank")}) {
    result = Evaluate("wrong" + std::to_string(wrong.size()), "document.getElementById('field').value = 'gone'", wrong);
    EXPECT_EQ(result.value("ok", true), false) << result.dump();
    EXPECT_FALSE(result.value("error", "").empty());
  }
  result = Evaluate("after", "document.getElementById('field').value", url);
  EXPECT_EQ(result["result"], "ab") << result.dump();
  // Keys that are no text reach the field as keys: Backspace removes one character.
  for (bool up : {false, true}) Send({{"op", "key"}, {"key", 8}, {"scan", 22}, {"up", up}, {"modifiers", 0}});
  EXPECT_TRUE(PumpUntil([&] {
    return Evaluate("bs" + std::to_string(kept.size()), "document.getElementById('field').value", url)
               .value("result", json()) == "a";
  }, 20));
  // One notch down scrolls the page down.
  Send({{"op", "wheel"}, {"x", 300}, {"y", 300}, {"dx", 0}, {"dy", -120}, {"modifiers", 0}});
  EXPECT_TRUE(PumpUntil([&] {
    return Evaluate("scroll" + std::to_string(kept.size()), "window.scrollY > 0", url).value("result", json()) == true;
  }, 20));
  // Results carry JSON values; a thrown error is an error result.
  EXPECT_EQ(Evaluate("obj", "({a: [1, 2], b: null})", url)["result"], json::parse(R"({"a":[1,2],"b":null})"));
  EXPECT_EQ(Evaluate("throw", "throw new Error('boom')", url).value("ok", true), false);
}

// The host tells the page it has the keyboard before the click that follows it, and again
// whenever the view gains or loses focus; the page follows, and keys and text reach the field.
TEST_F(browser_helper, FocusChangesKeepTheHelperAndTypingReachesTheField) {
  const std::string url = FixtureUrl("form.html");
  Open(url);
  int asked = 0;
  auto ask = [&](const std::string& expression) {
    return Evaluate("ask" + std::to_string(++asked), expression, url).value("result", json());
  };
  const std::string value = "document.getElementById('field').value";
  Send({{"op", "focus"}, {"value", true}});
  Click(100, 25);
  ASSERT_TRUE(PumpUntil([&] { return ask("document.activeElement.id") == "field"; }, 30)) << Describe();
  EXPECT_TRUE(PumpUntil([&] { return ask("document.hasFocus()") == true; }, 20)) << Describe();
  // "a" as the host sends it: the key goes down, its character comes as text, the key goes up.
  Send({{"op", "key"}, {"key", 65}, {"scan", 38}, {"up", false}, {"modifiers", 0}});
  Send({{"op", "text"}, {"codepoint", 97}, {"modifiers", 0}});
  Send({{"op", "key"}, {"key", 65}, {"scan", 38}, {"up", true}, {"modifiers", 0}});
  EXPECT_TRUE(PumpUntil([&] { return ask(value) == "a"; }, 20)) << ask(value) << " " << Describe();

  // Focus away and back, twice over: the field keeps its place and takes the next characters.
  for (uint32_t c : {'b', 'c'}) {
    Send({{"op", "focus"}, {"value", false}});
    EXPECT_TRUE(PumpUntil([&] { return ask("document.hasFocus()") == false; }, 20)) << Describe();
    Send({{"op", "focus"}, {"value", true}});
    EXPECT_TRUE(PumpUntil([&] { return ask("document.hasFocus()") == true; }, 20)) << Describe();
    Send({{"op", "text"}, {"codepoint", c}, {"modifiers", 0}});
  }
  EXPECT_TRUE(PumpUntil([&] { return ask(value) == "abc"; }, 20)) << ask(value) << " " << Describe();
  // Control keys still arrive as keys after the focus changes.
  for (bool up : {false, true}) Send({{"op", "key"}, {"key", 8}, {"scan", 22}, {"up", up}, {"modifiers", 0}});
  EXPECT_TRUE(PumpUntil([&] { return ask(value) == "ab"; }, 20)) << ask(value) << " " << Describe();
  // A letter with control is a command: it selects the field's text, which Delete then removes.
  for (bool up : {false, true}) Send({{"op", "key"}, {"key", 65}, {"scan", 38}, {"up", up}, {"modifiers", 4}});
  for (bool up : {false, true}) Send({{"op", "key"}, {"key", 46}, {"scan", 119}, {"up", up}, {"modifiers", 0}});
  EXPECT_TRUE(PumpUntil([&] { return ask(value) == ""; }, 20)) << ask(value) << " " << Describe();

  EXPECT_EQ(state().value("running", false), true) << Describe();
  const std::string& errors = surface->fields().stderr_tail;
  EXPECT_EQ(errors.find("invalid cast"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("X Window System error"), std::string::npos) << errors;
}

TEST_F(browser_helper, ConsolePopupAndContextEvents) {
  const std::string url = FixtureUrl("events.html");
  Open(url);
  ASSERT_TRUE(PumpUntil([&] { return !state()["console"].empty(); })) << Describe();
  EXPECT_EQ(state()["console"][0]["level"], "warn");
  EXPECT_EQ(state()["console"][0]["message"], "ready to test {\"n\":3}");

  Click(100, 25);  // the button opens a window: reported, not opened
  ASSERT_TRUE(PumpUntil([&] { return !state()["popups"].empty(); })) << Describe();
  EXPECT_EQ(state()["popups"][0]["url"], "https://popup.invalid/second");
  EXPECT_EQ(state()["url"], url);

  Send({{"op", "mouse"}, {"x", 20}, {"y", 115}, {"leave", false}, {"modifiers", 0}});
  ASSERT_TRUE(PumpUntil([&] { return state().value("cursor", 0) == 2; })) << Describe();  // over the link
  Send({{"op", "click"}, {"x", 20}, {"y", 115}, {"button", 1}, {"up", false}, {"count", 1}, {"modifiers", 64}});
  Send({{"op", "click"}, {"x", 20}, {"y", 115}, {"button", 1}, {"up", true}, {"count", 1}, {"modifiers", 0}});
  ASSERT_TRUE(PumpUntil([&] { return state().contains("context"); })) << Describe();
  EXPECT_EQ(state()["context"]["link_url"], "https://link.invalid/target");
  EXPECT_EQ(state()["url"], url);

  Send({{"op", "devtools"}});
  EXPECT_TRUE(PumpUntil([&] { return state().value("devtools", json()) == true; }, 30)) << Describe();
}

// A local server with a file that is downloaded, not shown, and a page.
class LocalSite {
 public:
  LocalSite() {
    for (int i = 0; i < 70000; ++i) content_ += char(i * 7 % 251);
    server_.Get("/file.bin", [this](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Disposition", "attachment; filename=\"file.bin\"");
      res.set_content(content_, "application/octet-stream");
    });
    server_.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      res.set_content("<html><head><title>Slow</title></head><body>slow</body></html>", "text/html");
    });
    server_.Get("/page", [this](const httplib::Request& req, httplib::Response& res) {
      Record("server " + req.target);
      res.set_content("<html><head><title>Local</title></head><body>local</body></html>", "text/html");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    server_.wait_until_ready();
  }
  ~LocalSite() {
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  const std::string& content() const { return content_; }
  int port() const { return port_; }
  void Record(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.push_back(line);
  }
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 protected:
  httplib::Server server_;

 private:
  std::string content_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

TEST_F(browser_helper, DownloadsWaitForSaveOrCancel) {
  LocalSite site;
  test::TempDir out;
  Open(site.url("/page"));
  EXPECT_EQ(state()["http_status"], 200);
  ExpectTitle("Local");

  Send({{"op", "navigate"}, {"url", site.url("/file.bin")}});
  ASSERT_TRUE(PumpUntil([&] { return Download(1).value("status", "") == "requested"; })) << Describe();
  EXPECT_EQ(Download(1)["suggested_name"], "file.bin");
  // The page stays: the engine may ask for the download's destination before it reports that
  // the load went to a download, so the URL comes back with that later report.
  EXPECT_TRUE(PumpUntil([&] { return state().value("url", json()) == site.url("/page"); }, 10)) << Describe();
  const fs::path saved = out / "saved.bin";
  Send({{"op", "download"}, {"id", 1}, {"action", "save"}, {"path", saved.string()}});
  ASSERT_TRUE(PumpUntil([&] { return Download(1).value("status", "") == "completed"; })) << Describe();
  EXPECT_EQ(test::ReadFile(saved), site.content());

  Send({{"op", "navigate"}, {"url", site.url("/file.bin")}});
  ASSERT_TRUE(PumpUntil([&] { return Download(2).value("status", "") == "requested"; })) << Describe();
  Send({{"op", "download"}, {"id", 2}, {"action", "cancel"}});
  ASSERT_TRUE(PumpUntil([&] { return Download(2).value("status", "") == "cancelled"; })) << Describe();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(fs::directory_iterator(out.path()) == fs::directory_iterator(), false);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(out.path())) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"saved.bin"});
}

// A forward proxy on loopback: it answers every request itself and records its target.
class LocalProxy : public LocalSite {
 public:
  LocalProxy() {
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      Record("proxy " + req.target);
      res.set_content("<html><head><title>Proxied</title></head><body>proxied</body></html>", "text/html");
      return httplib::Server::HandlerResponse::Handled;
    });
  }
};

TEST_F(browser_helper, CustomProxyGetsThePageRequest) {
  LocalProxy proxy;
  LocalSite site;
  const std::string url = site.url("/page");
  Open(url, {{"proxy", {{"mode", "manual"}, {"server", "http://127.0.0.1:" + std::to_string(proxy.port())}}}});
  ExpectTitle("Proxied");
  const std::vector<std::string> seen = proxy.seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), "proxy " + url);
  EXPECT_EQ(site.seen(), std::vector<std::string>{});
}

TEST_F(browser_helper, NoProxyServerIgnoresTheEnvironmentProxy) {
  LocalProxy proxy;
  LocalSite site;
  const std::string old = getenv("http_proxy") ? getenv("http_proxy") : "";
  setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
  Open(site.url("/page"), {{"proxy", {{"mode", "direct"}}}});
  if (old.empty()) unsetenv("http_proxy");
  else setenv("http_proxy", old.c_str(), 1);
  ExpectTitle("Local");
  EXPECT_EQ(proxy.seen(), std::vector<std::string>{});
  EXPECT_EQ(site.seen(), std::vector<std::string>{"server /page"});
}

TEST_F(browser_helper, OwnPagesAndTheSourceView) {
  Open("chrome://version");
  ExpectTitle("Version");
  const std::string text = "document.body.innerText";
  EXPECT_NE(Evaluate("version", text, "chrome://version").value("result", "").find("WebKitGTK"), std::string::npos);
  ASSERT_TRUE(NavigateAndWait("chrome://credits"));
  EXPECT_EQ(Evaluate("credits", "document.body.innerText.includes('libwebkit2gtk-4.1-0')", "chrome://credits")["result"],
            true);
  // An answer too long for one line of the host's is refused; the helper goes on.
  const json big = Evaluate("big", "document.body.innerText.repeat(4)", "chrome://credits");
  EXPECT_EQ(big.value("ok", true), false) << big.dump().substr(0, 300);
  EXPECT_NE(big.value("error", "").find("exceeds transport limit"), std::string::npos);
  const std::string source = "view-source:" + FixtureUrl("red.html");
  ASSERT_TRUE(NavigateAndWait(source));
  EXPECT_NE(Evaluate("source", text, source).value("result", "").find("<title>Red page</title>"), std::string::npos);
}

TEST_F(browser_helper, NetworkMonitoringAndResponseBodies) {
  LocalSite site;
  Open("about:blank");
  Send({{"op", "automation"}, {"id", "on"}, {"action", "network"}, {"enabled", true}});
  EXPECT_EQ(Result("on")["result"], json({{"enabled", true}}));
  ASSERT_TRUE(NavigateAndWait(site.url("/page")));
  std::string request;
  json events = json::array();
  ASSERT_TRUE(PumpUntil([&] {
    json polled = surface->Poll();
    for (json& event : polled["events"]) events.push_back(event);
    for (const json& event : events)
      if (event.value("phase", "") == "response" && event.value("url", "") == site.url("/page")) {
        request = event.value("request_id", "");
        EXPECT_EQ(event["status"], 200);
      }
    return !request.empty();
  })) << events.dump();
  Send({{"op", "automation"}, {"id", "body"}, {"action", "response_body"}, {"request_id", request}});
  const json body = Result("body");
  ASSERT_EQ(body.value("ok", false), true) << body.dump();
  EXPECT_EQ(body["result"]["base64"], Base64Encode("<html><head><title>Local</title></head><body>local</body></html>"));
  Send({{"op", "automation"}, {"id", "unknown"}, {"action", "response_body"}, {"request_id", "r0"}});
  EXPECT_EQ(Result("unknown").value("ok", true), false);
}

TEST_F(browser_helper, EvaluationWaitsForTheNewDocument) {
  LocalSite site;
  Open(site.url("/page"));
  // While the next page is still on its way, the old document is shown: the new URL is refused.
  state()["navigation_result"] = nullptr;
  Send({{"op", "navigate"}, {"url", site.url("/slow")}});
  ASSERT_TRUE(PumpUntil([&] { return state().value("url", json()) == site.url("/slow"); }, 10)) << Describe();
  const json early = Evaluate("early", "document.title", site.url("/slow"));
  EXPECT_EQ(early.value("ok", true), false) << early.dump();
  ASSERT_TRUE(WaitLoaded(site.url("/slow")));
  EXPECT_EQ(Evaluate("late", "document.title", site.url("/slow"))["result"], "Slow");
}

TEST_F(browser_helper, UntrustedCertificateFailsTheLoad) {
  test::HttpsPeer peer;
  ASSERT_TRUE(peer.ready()) << peer.failure();
  ASSERT_EQ(surface->Start(peer.url("/"), json::object()), "");
  ASSERT_TRUE(PumpUntil([&] {
    return state().value("navigation_result", json()) == "failed" && state().value("loading", json()) == false;
  })) << Describe();
  EXPECT_NE(state()["error"].get<std::string>().find("certificate"), std::string::npos) << Describe();
  // Nothing of the page ran: the engine shows no page of the server.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  processes.Dispatch(DispatchBudget{});
  EXPECT_NE(state().value("navigation_result", json()), "complete") << Describe();
}

TEST_F(browser_helper, CloseLeavesNoProcessAndNoSessionFolder) {
  Open(FixtureUrl("red.html"));
  WaitFrame([](const Frame& f) { return f.Rgb(f.width / 2, f.height / 2) == kRed; });
  const std::string folder = surface->fields().session_dir;
  int helper = 0;  // ours: the process whose command line names this session's frame file
  for (int pid : test::ProcessDescendants(getpid()))
    if (test::ReadFile("/proc/" + std::to_string(pid) + "/cmdline").find(folder + "/pixels") != std::string::npos)
      helper = pid;
  ASSERT_NE(helper, 0);
  std::set<int> family = test::ProcessDescendants(helper);
  EXPECT_GE(family.size(), 2u);  // at least the engine's network and web processes
  // The page's process runs confined: in a sandbox with a process namespace of its own.
  bool confined = false;
  const std::string ownNamespace = fs::read_symlink("/proc/self/ns/pid").string();
  for (int pid : family) {
    const std::string cmdline = test::ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    std::error_code ec;
    const fs::path ns = fs::read_symlink("/proc/" + std::to_string(pid) + "/ns/pid", ec);
    if (cmdline.rfind("/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebProcess", 0) == 0 && !ec &&
        ns.string() != ownNamespace)
      confined = true;
  }
  EXPECT_TRUE(confined);
  family.insert(helper);
  ASSERT_TRUE(fs::exists(folder));
  surface->Close();
  EXPECT_TRUE(test::WaitFor([&] {
    for (int pid : family)
      if (test::ProcessAlive(pid)) return false;
    return true;
  }, 20));
  for (int pid : family) EXPECT_FALSE(test::ProcessAlive(pid)) << pid << " " << test::ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
  WaitForBrowserSessionRemovals();
  EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
}  // namespace drelk
