// Telemetry batches: every limit of a batch, what a subscriber receives, and that a bad batch
// publishes nothing.
#include <gtest/gtest.h>

#include <stdexcept>

#include "base/EventBus.h"
#include "services/ControlDispatcher.h"
#include "support/NoEditor.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

using json = nlohmann::json;

// Drives the dispatcher directly, with no server or socket in between, and records what the bus
// hands to a subscriber. Call builds a telemetry.publish request and returns the raw reply, while
// the subscription's callback appends each published payload to received. The tests read received
// as soon as Call returns, so they rely on delivery finishing within the call.
struct Telemetry {
  test::TempDir dir;
  EventBus bus;
  ControlDispatcher d{dir.str(), test::NoDocuments(), bus};
  std::vector<json> received;
  // Declared last and so destroyed first: the callback writes to received through this, and both
  // received and bus outlive the subscription.
  EventBus::Subscription subscription = bus.Subscribe("control.telemetry", [this](const json& p) { received.push_back(p); });

  json Call(const json& params, ControlAccess access = ControlAccess::Telemetry) {
    return d.ExecuteControlCall(access, {{"method", "telemetry.publish"}, {"params", params}});
  }
  // Folds a reply into one string, "ok" or the error message, so that a table row can state either
  // outcome in a single column.
  std::string Message(const json& params) {
    const json reply = Call(params);
    return reply["ok"] == true ? "ok" : reply["error"]["message"].get<std::string>();
  }
};

// Going through a vector yields a JSON array of n equal entries, and an empty array rather than
// null for n = 0.
json Samples(std::size_t n) { return json(std::vector<json>(n, json{{"step", 1}, {"values", json::object()}})); }
json Logs(std::size_t n) { return json(std::vector<json>(n, json{{"level", "info"}, {"message", ""}})); }
// The names must differ, since equal keys would collapse into one member: Metrics(17) holds m0 to
// m16, truly 17 entries.
json Metrics(std::size_t n) {
  json values = json::object();
  for (std::size_t i = 0; i < n; ++i) values["m" + std::to_string(i)] = 1;
  return values;
}
// The extra pair of braces makes samples an array holding one object; without it the step and
// values pairs would become the object itself.
json Sample(const json& step, const json& values) { return json{{"run", "r"}, {"samples", {{{"step", step}, {"values", values}}}}}; }
json Log(const json& level, const json& message) { return json{{"run", "r"}, {"logs", {{{"level", level}, {"message", message}}}}}; }

// Most limits are tested as a pair, the last accepted value and the first refused one, such as 256
// and 257 samples. A 17-character level reports the length error while "warning" reports the level
// error, so length is checked before the level's name.
TEST(control_telemetry, BatchLimits) {
  Telemetry t;
  const std::string batch = "Batch limit is 256 samples and 64 logs";
  const std::string step = "Invalid step";
  const std::string metric = "Invalid metric name or finite value";
  const std::string tooLong = "String too long or contains NUL";
  const std::vector<std::pair<json, std::string>> cases = {
      {{{"run", ""}}, "run must not be empty"},
      {{{"run", "r"}}, "ok"},
      {{{"run", std::string(128, 'r')}}, "ok"},
      {{{"run", std::string(129, 'r')}}, tooLong},
      {json::object(), "Missing or invalid string parameter"},
      {{{"run", "r"}, {"extra", 1}}, "Unknown parameter"},
      {{{"run", "r"}, {"samples", Samples(256)}, {"logs", Logs(64)}}, "ok"},
      {{{"run", "r"}, {"samples", Samples(257)}}, batch},
      {{{"run", "r"}, {"logs", Logs(65)}}, batch},
      {{{"run", "r"}, {"samples", json::object()}}, batch},  // what an empty Lua table becomes
      {{{"run", "r"}, {"logs", nullptr}}, batch},
      {Sample(-1, json::object()), step},
      {Sample(1e16, json::object()), step},
      {Sample(1e15, json::object()), "ok"},
      {Sample(2.5, json::object()), "ok"},
      {Sample(0, json::object()), "ok"},
      {Sample("1", json::object()), step},
      {Sample(1, Metrics(16)), "ok"},
      {Sample(1, Metrics(17)), "values must contain at most 16 metrics"},
      {Sample(1, json::array()), "values must contain at most 16 metrics"},
      {Sample(1, {{std::string(64, 'n'), 1}}), "ok"},
      {Sample(1, {{std::string(65, 'n'), 1}}), metric},
      {Sample(1, {{"", 1}}), metric},
      {Sample(1, {{"v", 1000000}}), "ok"},
      {Sample(1, {{"v", -1000000}}), "ok"},
      {Sample(1, {{"v", 1000001}}), metric},
      {Sample(1, {{"v", "1"}}), metric},
      {{{"run", "r"}, {"samples", {{{"step", 1}, {"values", json::object()}, {"x", 1}}}}}, "Unknown parameter"},
      {{{"run", "r"}, {"samples", {5}}}, "Parameters must be an object"},
      {Log("debug", "m"), "ok"},
      {Log("warn", "m"), "ok"},
      {Log("error", std::string(4096, 'm')), "ok"},
      {Log("error", std::string(4097, 'm')), tooLong},
      {Log("Info", "m"), "Invalid log level"},
      {Log("warning", "m"), "Invalid log level"},
      {Log(std::string(17, 'l'), "m"), tooLong},
  };
  for (const auto& [params, expected] : cases) {
    // All rows share one fixture, so each is judged by growth: one more payload for "ok", none for
    // a refusal.
    const std::size_t before = t.received.size();
    EXPECT_EQ(t.Message(params), expected) << params.dump().substr(0, 200);
    EXPECT_EQ(t.received.size(), before + (expected == "ok" ? 1 : 0)) << params.dump().substr(0, 200);
  }
}

TEST(control_telemetry, WhatSubscribersReceive) {
  Telemetry t;
  EXPECT_EQ(t.Call({{"run", "r"}})["result"], (json{{"samples", 0}, {"logs", 0}}));
  ASSERT_EQ(t.received.size(), 1u);
  // Keys left out of the request still arrive as empty arrays.
  EXPECT_EQ(t.received[0], (json{{"run", "r"}, {"samples", json::array()}, {"logs", json::array()}}));

  const json batch = {{"run", "r2"}, {"samples", {{{"step", 2.5}, {"values", {{"loss", 0.5}}}}}},
                      {"logs", {{{"level", "info"}, {"message", "a"}}, {{"level", "bad"}, {"message", "b"}}}}};
  EXPECT_EQ(t.Message(batch), "Invalid log level");  // the last log spoils the whole batch
  EXPECT_EQ(t.received.size(), 1u);
  json good = batch;
  // Only this field changes, so the success that follows shows the level alone had caused the
  // refusal.
  good["logs"][1]["level"] = "error";
  EXPECT_EQ(t.Call(good)["result"], (json{{"samples", 1}, {"logs", 2}}));
  // The payload equals the request, with the fractional step 2.5 kept unrounded.
  EXPECT_EQ(t.received.back(), good);

  // A subscriber that throws fails the call; the one before it has seen the batch.
  EventBus::Subscription thrower = t.bus.Subscribe("control.telemetry", [](const json&) { throw std::runtime_error("x"); });
  // The subscriber's exception comes back as an error reply instead of escaping from the call.
  const json failed = t.Call({{"run", "r3"}});
  EXPECT_EQ(failed["ok"], false);
  EXPECT_EQ(failed["error"]["code"], "io_error");
  EXPECT_EQ(t.received.back()["run"], "r3");

  const std::size_t seen = t.received.size();
  // The throwing subscriber is still registered here, so getting the capability message rather
  // than io_error also shows that the refusal comes before publishing. Edit access does not
  // include telemetry.
  EXPECT_EQ(t.Call({{"run", "r"}}, ControlAccess::Read)["error"]["message"], "Telemetry capability required");
  EXPECT_EQ(t.Call({{"run", "r"}}, ControlAccess::Edit)["error"]["message"], "Telemetry capability required");
  EXPECT_EQ(t.received.size(), seen);
}

}  // namespace
}  // namespace drelk
