// drelk.control through the real Lua host and a dispatcher on a temporary workspace.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "lua/LuaTestHost.h"
#include "services/ControlDispatcher.h"
#include "support/NoEditor.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

// Runs the call, edit and publish families from an ordinary script, outside a network call.
// Refusals come back as a reply table with `ok`, `error.code` and `error.message`, not as Lua
// errors.
TEST(ApiControlTest, CallEditAndPublishCarryTheirAccess) {
  test::TempDir dir;
  // The workspace is a subdirectory, which leaves room for `../x` to name a path inside the
  // temporary directory yet outside the workspace.
  fs::create_directories(dir / "ws/src");
  test::WriteFile(dir / "ws/src/a.txt", "a");
  EventBus bus;
  ControlDispatcher dispatcher((dir / "ws").string(), test::NoDocuments(), bus);
  // The host borrows the dispatcher's address. Declared last, it is destroyed first, before the
  // dispatcher and the bus.
  test::LuaHost host([&](RegistrarServices& services) { services.control = &dispatcher; });
  // The `file.save` edit gets past the access check and stops at the missing read revision, which
  // shows that edit access was there without changing a.txt. `status` by contrast is no editor
  // tool, so `edit` refuses it as forbidden.
  host.Run(R"lua(
    local listed = drelk.control.call("project.list", { path = "." })
    assert(listed.ok == true, listed.error and listed.error.message)
    assert(listed.result.entries[1].path == "src" and listed.result.entries[1].directory == true)
    local out = drelk.control.call("project.list", { path = "../x" })
    assert(out.ok == false and out.error.code == "forbidden")
    assert(out.error.message == "Path is outside the public workspace")
    local status = drelk.control.call("status")
    assert(#status.result.methods == 6)
    local bad = drelk.control.call("status", 5)
    assert(bad.error.code == "invalid_argument" and bad.error.message == "Parameters must be a table")
    local tool = drelk.control.edit("status", {})
    assert(tool.error.code == "forbidden" and tool.error.message == "Unsupported editor tool")
    local edit = drelk.control.edit("file.save", { path = "src/a.txt" })
    assert(edit.error.code == "invalid_argument" and edit.error.message == "A read revision is required")
    local published = drelk.control.publish({ run = "r" })
    assert(published.ok == true and published.result.samples == 0, published.error and published.error.message)
  )lua");
}

// An empty Lua table can stand for a list or an object. The field decides: `samples` and `logs`
// become lists, while `values` inside a sample stays an object.
TEST(ApiControlTest, PublishTakesEmptyTablesAsEmptySampleAndLogLists) {
  test::TempDir dir;
  fs::create_directories(dir / "ws");
  EventBus bus;
  ControlDispatcher dispatcher((dir / "ws").string(), test::NoDocuments(), bus);
  std::vector<nlohmann::json> published;
  // The handler copies each batch, so the test can compare what was published after the script has
  // ended.
  EventBus::Subscription seen =
      bus.Subscribe("control.telemetry", [&](const nlohmann::json& batch) { published.push_back(batch); });
  test::LuaHost host([&](RegistrarServices& services) { services.control = &dispatcher; });
  host.Run(R"lua(
    local empty = drelk.control.publish({ run = "r", samples = {}, logs = {} })
    assert(empty.ok == true, empty.error and empty.error.message)
    assert(empty.result.samples == 0 and empty.result.logs == 0)
    -- An empty values table stays an object, and a non-empty wrong type is still refused.
    local values = drelk.control.publish({ run = "r", samples = { { step = 1, values = {} } } })
    assert(values.ok == true and values.result.samples == 1, values.error and values.error.message)
    local bad = drelk.control.publish({ run = "r", samples = { x = 1 } })
    assert(bad.ok == false and bad.error.message == "Batch limit is 256 samples and 64 logs")
  )lua");
  // Three publishes ran, but the one with `samples = { x = 1 }` was refused and must not reach the
  // bus.
  ASSERT_EQ(published.size(), 2u);
  // JSON equality tells `[]` from `{}`, so this fails if an empty table was published as an
  // object. `json::array()` is spelled out because empty braces would give null.
  EXPECT_EQ(published[0], (nlohmann::json{{"run", "r"}, {"samples", nlohmann::json::array()}, {"logs", nlohmann::json::array()}}));
}

// Without a dispatcher the table itself is missing, so a script has to test `drelk.control` before
// it indexes it.
TEST(ApiControlTest, AbsentWithoutADispatcher) {
  test::LuaHost host;
  host.Run("assert(drelk.control == nil)");
}

}  // namespace
}  // namespace drelk

namespace drelk {
namespace {

using json = nlohmann::json;

// Network calls answered by the tools a test plug-in exports to "control".
class ControlInterfacesTest : public ::testing::Test {
 protected:
  // Builds the workspace, then the dispatcher, then the host that borrows it, and last registers
  // the tools. The name prefix tells a forwarder's own permission: `fwd_` is read, `efwd_` is edit
  // and `tfwd_` is telemetry. The part after it names the family it calls.
  void SetUp() override {
    fs::create_directories(dir_ / "ws/src");
    test::WriteFile(dir_ / "ws/src/a.txt", "a");
    dispatcher_ = std::make_unique<ControlDispatcher>((dir_ / "ws").string(), test::NoDocuments(), bus_);
    host_ = std::make_unique<test::LuaHost>([&](RegistrarServices& s) { s.control = dispatcher_.get(); });
    // A failed registration raises through `assert(handle, message)`, and the fatal check here
    // then keeps the test body from running with half the tools. `never` drops its `done`
    // callback, `array` answers with a list, and `wipe` asks for a permission that none of the
    // three access levels gives.
    ASSERT_TRUE(host_->RunAs("exporter", R"lua(
      local function export(name, permission, callback, parameters)
        local handle, message = drelk.tools.register({
          name = name, description = 'A tool.', permission = permission, consumers = { 'control' },
          parameters = parameters or { type = 'object', properties = { path = { type = 'string' } },
                                      additionalProperties = false },
          callback = callback })
        assert(handle, message)
      end
      export('file_read', 'read', function(args, done) done({ ok = true, result = { read = args.path }, id = 'x' }) end)
      export('do_edit', 'edit', function(args, done) done({ ok = true }) end)
      export('send_metrics', 'telemetry', function(args, done) done({ ok = true }) end)
      export('wipe', 'delete', function(args, done) done({ ok = true }) end)
      export('never', 'read', function(args, done) end)
      export('array', 'read', function(args, done) done({ 1, 2 }) end)
      export('strict', 'read', function(args, done) done({ ok = true }) end,
             { type = 'object', properties = { n = { type = 'integer' } }, additionalProperties = false })
      -- Forwarders: each tries one of the built-in families.
      export('fwd_call', 'read', function(args, done) done(drelk.control.call('status')) end)
      export('fwd_edit', 'read', function(args, done) done(drelk.control.edit('file.save', { path = 'src/a.txt' })) end)
      export('fwd_publish', 'read', function(args, done) done(drelk.control.publish({})) end)
      export('tfwd_call', 'telemetry', function(args, done) done(drelk.control.call('status')) end)
      export('tfwd_publish', 'telemetry', function(args, done) done(drelk.control.publish({ run = 'r' })) end)
      export('efwd_edit', 'edit', function(args, done) done(drelk.control.edit('file.save', { path = 'src/a.txt' })) end)
      export('efwd_publish', 'edit', function(args, done) done(drelk.control.publish({})) end)
    )lua"));
  }
  // Hands a request straight to the dispatcher, with no socket in between, so the access level is
  // chosen by the test instead of by a token.
  json Serve(ControlAccess access, const json& request) { return dispatcher_->HandleQueuedCall(access, request); }
  // Flattens a reply into one string: an error becomes "code: message", anything else its JSON
  // text.
  std::string Code(ControlAccess access, const json& request) {
    const json reply = Serve(access, request);
    // The `contains` test has to come first: `reply` is const, and indexing a const JSON object
    // with a missing key is undefined.
    if (reply.is_object() && reply.contains("error") && reply["error"].is_object())
      return reply["error"]["code"].get<std::string>() + ": " + reply["error"]["message"].get<std::string>();
    // The library keeps object keys sorted by default, so the text can be compared literally, as
    // in `{"id":...,"ok":true,"result":{}}`.
    return reply.dump();
  }

  test::TempDir dir_;
  EventBus bus_;
  // Declared before `host_`, so the host goes first on destruction and its borrowed pointer stays
  // valid until then.
  std::unique_ptr<ControlDispatcher> dispatcher_;
  std::unique_ptr<test::LuaHost> host_;
};

TEST_F(ControlInterfacesTest, StatusListsWhatTheTokenMayCall) {
  // The two built-in methods come first, then the exports by name. Edit includes the read tools,
  // while Telemetry sees its own tools and none of the read ones. `wipe` appears in no list.
  const std::vector<std::pair<ControlAccess, json>> cases = {
      {ControlAccess::Read, {"status", "capabilities", "array", "file_read", "fwd_call", "fwd_edit", "fwd_publish", "never", "strict"}},
      {ControlAccess::Edit, {"status", "capabilities", "array", "do_edit", "efwd_edit", "efwd_publish", "file_read", "fwd_call",
                             "fwd_edit", "fwd_publish", "never", "strict"}},
      {ControlAccess::Telemetry, {"status", "capabilities", "send_metrics", "tfwd_call", "tfwd_publish"}},
  };
  for (const auto& [access, methods] : cases) {
    const json reply = Serve(access, {{"method", "status"}, {"id", "s"}});
    EXPECT_EQ(reply["result"]["version"], 2);
    EXPECT_EQ(reply["result"]["methods"], methods);
    // `interfaces` leaves out `status` and `capabilities`: for Read, 9 methods give 7 interfaces.
    EXPECT_EQ(reply["result"]["interfaces"].size(), methods.size() - 2);
    EXPECT_EQ(reply["id"], "s");
    // The same id is sent, so the whole replies can be compared: `capabilities` is another name
    // for `status`.
    EXPECT_EQ(Serve(access, {{"method", "capabilities"}, {"id", "s"}}), reply);
  }
}

TEST_F(ControlInterfacesTest, CallsReachTheExportedToolsUnderTheirPermission) {
  const std::string notGranted = "forbidden: Interface permission is not granted by this control token";
  // `file.read` reaches the tool registered as `file_read`. The tool answered with id 'x', but the
  // reply has to carry the caller's id "a".
  EXPECT_EQ(Serve(ControlAccess::Read, {{"method", "file.read"}, {"params", {{"path", "a"}}}, {"id", "a"}}),
            (json{{"ok", true}, {"result", {{"read", "a"}}}, {"id", "a"}}));
  EXPECT_EQ(Code(ControlAccess::Telemetry, {{"method", "file.read"}}), notGranted);
  // Edit is the widest of the three for plug-in tools, and even it does not grant 'delete'.
  for (ControlAccess access : {ControlAccess::Read, ControlAccess::Edit, ControlAccess::Telemetry})
    EXPECT_EQ(Code(access, {{"method", "wipe"}}), notGranted);
  EXPECT_EQ(Code(ControlAccess::Read, {{"method", "do_edit"}}), notGranted);
  // The dotted name works for an edit tool too. The request had no id, so the reply has none.
  EXPECT_EQ(Code(ControlAccess::Edit, {{"method", "do.edit"}}), R"({"ok":true})");
  // An unknown name is reported as unavailable, not as a missing permission.
  EXPECT_EQ(Code(ControlAccess::Read, {{"method", "absent"}}), "unavailable: No active plugin exports this interface");
  // The callback returns without calling `done`. The dispatcher does not wait for a later answer;
  // it replies with an error at once.
  EXPECT_EQ(Code(ControlAccess::Read, {{"method", "never"}}), "unsupported: Control exports must complete synchronously");
  // `done({ 1, 2 })` turns into a JSON array, which cannot serve as a reply object.
  EXPECT_EQ(Code(ControlAccess::Read, {{"method", "array"}, {"id", "i"}}), "invalid_argument: Invalid plugin interface request");
  // The schema wants an integer `n`. Just the code is compared, so the wording of the schema
  // message may change without breaking this.
  EXPECT_NE(Code(ControlAccess::Read, {{"method", "strict"}, {"params", {{"n", "x"}}}}).find("invalid_argument: "),
            std::string::npos);
  EXPECT_EQ(Code(ControlAccess::Read, {{"method", "strict"}, {"params", {{"n", 1}}}}), R"({"ok":true})");

  // The request frame, in its order.
  const std::string badId = "invalid_argument: Invalid request id";
  // 128 characters is the longest id accepted; the next line's 129 is refused. `result` is empty
  // because no path was sent: `read = args.path` stores nil, which leaves the Lua table without a
  // key.
  EXPECT_EQ(Code(ControlAccess::Read, {{"method", "file.read"}, {"id", std::string(128, 'i')}}),
            R"({"id":")" + std::string(128, 'i') + R"(","ok":true,"result":{}})");
  EXPECT_EQ(Code(ControlAccess::Read, {{"method", "file.read"}, {"id", std::string(129, 'i')}}), badId);
  EXPECT_EQ(Code(ControlAccess::Read, {{"method", "file.read"}, {"id", 5}}), badId);
  // A null id is refused, though leaving the id out is allowed.
  EXPECT_EQ(Code(ControlAccess::Read, {{"method", "file.read"}, {"id", nullptr}}), badId);
  // Both the id and the field `x` are wrong here. The answer names the field, so unknown fields
  // are checked before the id.
  EXPECT_EQ(Code(ControlAccess::Read, {{"method", "file.read"}, {"id", 5}, {"x", 1}}),
            "invalid_argument: Unknown request field");
  EXPECT_EQ(Code(ControlAccess::Read, {{"params", {}}}), "invalid_argument: Expected a method");
  EXPECT_EQ(Code(ControlAccess::Read, json::array()), "invalid_argument: Expected a method");
}

// A tool forwarding to drelk.control cannot give a caller more than its token's right.
TEST_F(ControlInterfacesTest, ForwardedCallsAreCappedAtTheCallersAccess) {
  const std::string notGranted = "forbidden: Interface permission is not granted by this control token";
  // `outcome` is either the error text made by `Code` or one of two labels set in the loop below:
  // "telemetry" for a status reply cut down to telemetry rights, "ok" for other successes.
  struct Case {
    ControlAccess access;
    std::string tool;
    std::string outcome;
  };
  // The tool's permission and the forwarded call are checked separately. `fwd_edit` may be called
  // with Read access, yet the edit inside it is refused. `efwd_edit` under Edit gets through and
  // stops at the missing revision, and `efwd_publish` shows that Edit does not include publishing.
  const std::vector<Case> cases = {
      {ControlAccess::Read, "fwd_call", "ok"},
      {ControlAccess::Read, "fwd_edit", notGranted},
      {ControlAccess::Read, "fwd_publish", notGranted},
      {ControlAccess::Edit, "fwd_call", "ok"},
      {ControlAccess::Edit, "efwd_edit", "invalid_argument: A read revision is required"},  // allowed
      {ControlAccess::Edit, "efwd_publish", notGranted},
      {ControlAccess::Telemetry, "tfwd_call", "telemetry"},
      {ControlAccess::Telemetry, "tfwd_publish", "ok"},
  };
  for (const Case& c : cases) {
    // The tool runs twice per case, once here and once inside `Code`, so its answer must not
    // depend on earlier calls.
    const json reply = Serve(c.access, {{"method", c.tool}});
    std::string outcome = Code(c.access, {{"method", c.tool}});
    if (reply.value("ok", false)) {
      // A publish result has no `methods`; the default empty array then leads to "ok".
      const json methods = reply["result"].value("methods", json::array());
      // The size is tested before index 2 is read. A telemetry caller's forwarded status lists 3
      // methods, where a script calling by itself sees 6.
      outcome = methods.size() == 3 && methods[2] == "telemetry.publish" ? "telemetry" : "ok";
    }
    EXPECT_EQ(outcome, c.outcome) << c.tool;
  }
  // Outside a network call the script's own access holds again.
  host_->Run(R"lua(assert(#drelk.control.call('status').result.methods == 6))lua");
}

TEST_F(ControlInterfacesTest, NoHandlerAfterTheLuaApiIsGone) {
  // The dispatcher outlives the host here, so it must have let go of the handler that led into the
  // Lua state. The message differs from the one for an unknown tool, where exports exist but none
  // has that name.
  host_.reset();
  EXPECT_EQ(Code(ControlAccess::Read, {{"method", "file.read"}}), "unavailable: No plugin interfaces are exported");
}

}  // namespace
}  // namespace drelk
