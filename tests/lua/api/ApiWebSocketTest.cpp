// drelk.websocket on a real LuaJIT host against the scripted peer.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "lua/LuaTestHost.h"
#include "support/WsPeer.h"

namespace drelk {
namespace {

using Clock = std::chrono::steady_clock;

// Holds a Lua host whose scripts use the WebSocket client, while a peer made by each test answers.
// Events reach Lua only through `poll`, so the tests alternate between short chunks and Until.
// State that must last from one chunk to the next, such as `ws` and `events`, is kept in Lua
// globals.
class ApiWebSocketTest : public ::testing::Test {
 protected:
  // Runs `step` (a Lua expression) until it is true, or 20 s pass.
  bool Until(const std::string& condition) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
      std::string error;
      // The condition is compiled and run again on every round, so its side effects repeat. A Lua
      // error in it counts as not yet true, and its text is dropped.
      if (host.lua.RunChunk("assert(" + condition + ")", "wait", &error)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  test::LogCapture log;
  test::LuaHost host;
};

// Takes one client through its whole life: refused calls, open, echo, close, a second connection
// and dispose.
TEST_F(ApiWebSocketTest, ClientFunctionsAndTheirRefusals) {
  test::WsPeer peer("echo");
  ASSERT_TRUE(peer.ready()) << peer.failure();
  host.Run("URL = \"" + peer.url() + "\"");
  host.Run(R"(
    local c, err = drelk.websocket.bind()
    assert(c == nil and err == "websocket.bind must run during plugin activation", err)
  )");
  // bind is refused outside activation, as the chunk before shows, so this one runs under the name
  // of a plug-in.
  host.RunAs("probe", "ws = assert(drelk.websocket.bind())");
  // The colon call passes `ws` itself as the request table, which is why its field `close` is
  // reported as an unknown option. `pump` ends with true so that it can stand before `and` in a
  // condition.
  host.Run(R"(
    assert(#ws.poll() == 0)
    assert(select(2, ws.send("x", "text")) == "WebSocket is not connected")
    assert(select(2, ws:connect({ url = URL })) == "Unknown WebSocket option: close")
    assert(select(2, ws.connect("x")) == "WebSocket request must be a table")
    assert(select(2, ws.connect({ url = "http://x/" })) == "Use a ws:// or wss:// URL")
    -- The peer answers the handshake a second late, so the connection is surely not open yet.
    assert(ws.connect({ url = URL, headers = "X-Answer-After: 1" }) == true)
    assert(select(2, ws.connect({ url = URL })) == "Connection is still active or closing")
    assert(select(2, ws.send("early", "text")) == "WebSocket is not open")
    events = {}
    function pump() for _, e in ipairs(ws.poll()) do events[#events + 1] = e end return true end
    function has(kind) for _, e in ipairs(events) do if e.type == kind then return e end end end
  )");
  ASSERT_TRUE(Until("pump() and has('open')"));
  // The open event has id 0, and the first message sent gets 1.
  host.Run(R"(
    local open = has("open")
    assert(open.data == "Connected" and open.binary == false and open.code == 0 and open.id == 0)
    assert(select(2, ws.send(5, "text")) == "send requires a string and text or binary kind")
    assert(select(2, ws.send("x", "TEXT")) == "Message kind must be text or binary")
    assert(select(2, ws.send("\255", "text")) == "Text message must be valid UTF-8")
    sent_id = assert(ws.send("round trip", "text"))
    assert(sent_id == 1)
  )");
  ASSERT_TRUE(Until("pump() and has('message')"));
  host.Run(R"(
    local m = has("message")
    assert(m.data == "round trip" and m.binary == false)
    ws.close()
  )");
  ASSERT_TRUE(Until("pump() and has('close')"));
  host.Run(R"(
    assert(has("close").code == 1000)
    local sent = has("sent")
    assert(sent and sent.id == sent_id)
  )");
  // Once the thread has ended a new connection may replace the old one.
  ASSERT_TRUE(Until("ws.connect({ url = URL }) == true"));
  // Disposes of the client while the new connection is active. Later calls give an error value or
  // do nothing, and a second dispose is harmless.
  host.Run(R"(
    ws.dispose()
    ws.dispose()
    assert(#ws.poll() == 0)
    assert(select(2, ws.connect({ url = URL })) == "WebSocket client disposed")
    assert(select(2, ws.send("x", "text")) == "WebSocket is not connected")
    ws.close()
  )");
}

// The peer never completes the handshake, so close arrives while the attempt is pending. Exactly
// one event must follow, a close with code 1000, and no open.
TEST_F(ApiWebSocketTest, CloseBeforeOpenCancelsTheAttempt) {
  test::WsPeer peer("mute");
  ASSERT_TRUE(peer.ready()) << peer.failure();
  host.Run("URL = \"" + peer.url() + "\"");
  host.RunAs("probe", "ws = assert(drelk.websocket.bind())");
  host.Run(R"(
    assert(ws.connect({ url = URL }))
    ws.close()
    events = {}
  )");
  // The loop is wrapped in a function called at once because Until accepts only an expression.
  // Events are collected because poll hands each one out once.
  ASSERT_TRUE(Until("(function() for _, e in ipairs(ws.poll()) do events[#events + 1] = e end return #events > 0 end)()"));
  host.Run(R"(
    assert(#events == 1, #events)
    assert(events[1].type == "close" and events[1].code == 1000 and events[1].data == "Connection cancelled",
           events[1].data)
  )");
}

}  // namespace
}  // namespace drelk
