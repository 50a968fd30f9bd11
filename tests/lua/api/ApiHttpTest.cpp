// drelk.http on a real LuaJIT host against a local HTTP server.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "lua/LuaTestHost.h"
#include "net/LocalHttpServer.h"

namespace drelk {
namespace {

using Clock = std::chrono::steady_clock;

class ApiHttpTest : public ::testing::Test {
 protected:
  // Every chunk of a test builds its request addresses from the global BASE, so it has to be set
  // before the test body runs any Lua.
  void SetUp() override {
    host.Run("BASE = \"" + server.url("") + "\"");
  }

  // Publishes ticks until the Lua condition holds (or 20 s pass).
  bool TickUntil(const std::string& condition) {
    // The condition is a Lua expression that is evaluated anew after each tick, so it may have
    // side effects, such as draining poll. A false or raising condition only means another round:
    // the error text is dropped, and the caller sees a plain false once the deadline passes.
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
      host.bus.Publish("drelk.tick", nullptr);
      std::string error;
      if (host.lua.RunChunk("assert(" + condition + ")", "wait", &error)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Members are destroyed in reverse order, so the Lua host goes first, while the server and the
  // log capture it may still use are alive.
  test::LogCapture log;
  test::LocalHttpServer server;
  test::LuaHost host;
};

TEST_F(ApiHttpTest, FamilyFieldsAndBinding) {
  // This chunk runs outside a plugin, so bind must answer nil and a message instead of raising.
  // The same call succeeds below, where RunAs runs it in the name of a plugin.
  host.Run(R"(
    assert(drelk.http.backend == "libcurl")
    assert(drelk.http.version():find("^libcurl/"))
    local client, err = drelk.http.bind()
    assert(client == nil and err == "http.bind must run during plugin activation", err)
  )");
  // The clients are kept in the globals a and b, because the next chunk is a separate one and
  // could not see locals.
  host.RunAs("probe", R"(
    a = assert(drelk.http.bind())
    b = assert(drelk.http.bind())
    assert(a ~= b)
    for _, name in ipairs({"start", "poll", "cancel", "release", "dispose"}) do
      assert(type(a[name]) == "function", name)
    end
  )");
  // rfind with position 0 is a prefix test. The space that ends the prefix keeps a plugin whose
  // name merely starts with the same letters from matching.
  bool entered = false;
  for (const LogEntry& entry : log.Records())
    if (entry.text.rfind("[http-diag] http.bind entered plugin=probe ", 0) == 0) entered = true;
  EXPECT_TRUE(entered);
  // The client functions take no self: a:start passes the client as the request and the request as
  // the callback, and the callback's type is tested before the request's fields. After dispose,
  // which may be called twice, start alone answers with a message; poll gives an empty list, and
  // cancel and release must not raise.
  host.Run(R"(
    local h, err = a:start({ url = BASE .. "/hello" })
    assert(h == nil and err == "on_done must be a function", err)
    assert(select(2, a.start()) == "HTTP request must be a table")
    assert(select(2, a.start("x")) == "HTTP request must be a table")
    assert(select(2, a.start({ url = BASE .. "/hello" }, 5)) == "on_done must be a function")
    assert(select(2, a.start({ url = BASE .. "/hello", extra = 1 })) == "Unknown HTTP request field: extra")
    assert(select(2, a.start({ url = BASE .. "/hello", timeout = 30 })) == nil)
    a.dispose()
    a.dispose()
    assert(select(2, a.start({ url = BASE .. "/hello" })) == "HTTP client disposed")
    assert(#a.poll() == 0)
    a.cancel({ id = 1 })
    a.release(1)
  )");
}

TEST_F(ApiHttpTest, PollAndOnDone) {
  host.RunAs("probe", "client = assert(drelk.http.bind())");
  // A request without a callback reports through poll, one with a callback through on_done alone.
  // Both are started here so that pump can prove that the second never shows up among the polled
  // events.
  host.Run(R"(
    polled = assert(client.start({ url = BASE .. "/hello", timeout = 30 }))
    delivered = {}
    called = assert(client.start({ url = BASE .. "/missing" }, function(r) delivered[#delivered + 1] = r end))
    assert(type(polled.id) == "number" and called.id > polled.id)
    done = nil
    function pump()
      for _, event in ipairs(client.poll()) do
        assert(event.id ~= called.id, "a callback request must not be polled")
        if event.event == "done" then done = event end
      end
    end
  )");
  // pump returns nothing, so "or true" is what lets the rest of the condition be evaluated after
  // it.
  ASSERT_TRUE(TickUntil("(pump() or true) and done ~= nil and #delivered == 1"));
  // A 404 is still a finished transfer: it arrives as a done event that carries both the status
  // and an error text.
  host.Run(R"(
    assert(done.ok == true and done.status == 200 and done.body == "hello", done.body)
    assert(done.id == polled.id)
    local r = delivered[1]
    assert(r.event == "done" and r.id == called.id and r.status == 404 and r.error == "HTTP 404")
  )");
}

TEST_F(ApiHttpTest, FailingCallbackIsLoggedAndOthersStillRun) {
  host.RunAs("probe", "client = assert(drelk.http.bind())");
  // The first callback raises, the second records its status, and the third starts a further
  // request from inside a callback. Together the last two and the chained one put three entries in
  // ran, in whatever order the transfers end.
  host.Run(R"(
    ran = {}
    assert(client.start({ url = BASE .. "/hello" }, function() error("callback broke") end))
    assert(client.start({ url = BASE .. "/hello" }, function(r) ran[#ran + 1] = r.status end))
    assert(client.start({ url = BASE .. "/hello" }, function(r)
      ran[#ran + 1] = "chained"
      assert(client.start({ url = BASE .. "/hello" }, function(s) ran[#ran + 1] = "second" end))
    end))
  )");
  ASSERT_TRUE(TickUntil("#ran == 3"));
  std::size_t failures = 0;
  for (const LogEntry& entry : log.Records())
    if (entry.level == kLogError && entry.text.rfind("lua callback failed [http:on_done]: ", 0) == 0 &&
        entry.text.find("callback broke") != std::string::npos)
      ++failures;
  // Exactly one record: the broken callback is reported once and is not run again on later ticks.
  EXPECT_EQ(failures, 1u);
}

TEST_F(ApiHttpTest, SecretsStayOutOfTheLog) {
  host.RunAs("probe", "client = assert(drelk.http.bind())");
  // Nothing is expected to listen on port 1, so both requests end with a connection error whose
  // detail the callbacks log. The second token is deliberately the same text as the host, which
  // makes the secret appear in the error message itself.
  host.Run(R"(
    finished = 0
    assert(client.start({ url = "http://127.0.0.1:1/", auth = "basic", username = "u", password = "hunter2-pw" },
      function(r) finished = finished + 1; drelk.log.info("done " .. tostring(r.error_detail)) end))
    assert(client.start({ url = "http://127.0.0.1:1/", auth = "bearer", token = "127.0.0.1" },
      function(r) finished = finished + 1; drelk.log.info("done " .. tostring(r.error_detail)) end))
  )");
  ASSERT_TRUE(TickUntil("finished == 2"));
  int redacted = 0;
  for (const LogEntry& entry : log.Records()) {
    // Every captured record is searched for the password, not just the lines that the callbacks
    // write.
    EXPECT_EQ(entry.text.find("hunter2-pw"), std::string::npos) << entry.text;
    if (entry.text.find("done Failed to connect to [redacted] port") != std::string::npos) ++redacted;
  }
  const bool logged = redacted == 1;  // the token, which libcurl's text quotes as the host
  EXPECT_TRUE(logged);
}

TEST_F(ApiHttpTest, CancelAndDisposeWithPendingCallbacks) {
  host.RunAs("probe", "client = assert(drelk.http.bind())");
  // The first two cancels pass a bare number and a fractional id instead of a handle from start.
  // They must be ignored quietly, since an error would end the chunk before the real cancel.
  host.Run(R"(
    slow = assert(client.start({ url = BASE .. "/slow" }))
    client.cancel(5)
    client.cancel({ id = 1.5 })
    client.cancel(slow)
    done = nil
    function pump() for _, e in ipairs(client.poll()) do if e.event == "done" then done = e end end end
  )");
  ASSERT_TRUE(TickUntil("(pump() or true) and done ~= nil"));
  host.Run(R"(
    -- Cancelled before or during the transfer: either way it completes, not ok.
    assert(done.ok == false and (done.error == "Request cancelled" or done.error == "HTTP worker failed"), done.error)
    never = false
    assert(client.start({ url = BASE .. "/slow" }, function() never = true end))
    client.dispose()
    assert(#client.poll() == 0)
  )");
  // Ticks are what deliver callbacks, so a callback that outlived dispose would get its chance to
  // run here.
  for (int i = 0; i < 20; ++i) host.bus.Publish("drelk.tick", nullptr);
  host.Run("assert(never == false)");
}

}  // namespace
}  // namespace drelk
