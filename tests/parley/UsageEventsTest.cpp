/*
 * Checks how token usage is summed over the replies of a turn and reported to the host. The tests
 * follow the order of a turn: StartUsage sets the limits and the switch, CountModelRequest comes
 * before each request, FoldReplyUsage takes in the reply, and EmitUsageEvent sends the current
 * state through the emit hook. The counters live in one UsageCounters value passed along these
 * calls. A recorder in place of the host parses each message, so it can be compared as JSON.
 */
#include "UsageEvents.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace parley {
namespace {

using nlohmann::json;

// The hook holds a pointer to this object, so a Recorder has to stay where it was made: the hook
// of a copy would still fill the messages of the first one.
struct Recorder {
  std::vector<json> messages;
  AgentHooks hooks;
  Recorder() {
    hooks.emit = [this](const std::string& text) { messages.push_back(json::parse(text)); };
  }
};

// The usage is pasted in as JSON text, so a text value needs its own quotes.
json Reply(const std::string& usage) { return json::parse(R"({"choices":[],"usage":)" + usage + "}"); }

TEST(parley_usage, CountersAcrossReplies) {
  Options options;
  options.max_model_responses = 7;
  options.max_tool_calls = 9;
  Recorder recorder;
  UsageCounters usage = StartUsage(options, true);

  CountModelRequest(usage);
  // Sent before any reply: nothing is available yet, but "complete" is still true because no reply
  // has lacked its usage.
  EmitUsageEvent(usage, recorder.hooks);
  // The total becomes 1200 + 80 = 1280, and the context is the prompt size of this reply alone,
  // 1200.
  FoldReplyUsage(usage, Reply(R"({"prompt_tokens":1200,"completion_tokens":80})"));
  EmitUsageEvent(usage, recorder.hooks);
  CountModelRequest(usage);
  EmitUsageEvent(usage, recorder.hooks);
  FoldReplyUsage(usage, json::parse(R"({"choices":[]})"));
  EmitUsageEvent(usage, recorder.hooks);
  CountModelRequest(usage);
  // A count of 5000000000 is capped at 1000000000. Input becomes 1200 + 1000000000 = 1000001200,
  // output 80 + 20 = 100 and the total 1000001300, while the context shows the capped count by
  // itself.
  FoldReplyUsage(usage, Reply(R"({"prompt_tokens":5000000000,"completion_tokens":20})"));
  // Tool calls and file reads are raised directly in the report; folding a reply does not touch
  // them.
  ++usage.report.tool_calls;
  ++usage.report.file_reads;
  EmitUsageEvent(usage, recorder.hooks);

  ASSERT_EQ(recorder.messages.size(), 5u);
  EXPECT_EQ(recorder.messages[0],
            json::parse(R"({"type":"usage","model_turn":1,"model_turn_limit":7,"tool_calls":0,"tool_limit":9,
              "file_reads":0,"available":false,"complete":true,"input_tokens":0,"output_tokens":0,"total_tokens":0,
              "context_tokens":0,"context_available":false})"));
  EXPECT_EQ(recorder.messages[1],
            json::parse(R"({"type":"usage","model_turn":1,"model_turn_limit":7,"tool_calls":0,"tool_limit":9,
              "file_reads":0,"available":true,"complete":true,"input_tokens":1200,"output_tokens":80,
              "total_tokens":1280,"context_tokens":1200,"context_available":true})"));
  // A new request forgets the context of the last reply, not the sums.
  EXPECT_EQ(recorder.messages[2]["context_tokens"], 0);
  EXPECT_EQ(recorder.messages[2]["context_available"], false);
  EXPECT_EQ(recorder.messages[2]["input_tokens"], 1200);
  // A reply without usage: the sums stay, complete turns false for good.
  EXPECT_EQ(recorder.messages[3]["available"], true);
  EXPECT_EQ(recorder.messages[3]["complete"], false);
  EXPECT_EQ(recorder.messages[3]["context_available"], false);
  EXPECT_EQ(recorder.messages[3]["total_tokens"], 1280);
  EXPECT_EQ(recorder.messages[4],
            json::parse(R"({"type":"usage","model_turn":3,"model_turn_limit":7,"tool_calls":1,"tool_limit":9,
              "file_reads":1,"available":true,"complete":false,"input_tokens":1000001200,"output_tokens":100,
              "total_tokens":1000001300,"context_tokens":1000000000,"context_available":true})"));
  // The members are the same 13 in every message, so a host finds them also while no usage is
  // known.
  for (const json& message : recorder.messages) {
    EXPECT_EQ(message.size(), 13u);
    EXPECT_EQ(message["model_turn_limit"], 7);
    EXPECT_EQ(message["tool_limit"], 9);
  }
}

// Usage counts only when both numbers are there and are non-negative integers. One bad number
// drops the pair: a good prompt count of 1200 is not added when the completion count is absent or
// null.
TEST(parley_usage, RepliesThatReportNoUsage) {
  for (const char* usage : {R"({"prompt_tokens":-1,"completion_tokens":5})", R"({"prompt_tokens":12.5,"completion_tokens":5})",
                            R"({"prompt_tokens":"1200","completion_tokens":5})", R"({"prompt_tokens":1200})",
                            R"({"prompt_tokens":1200,"completion_tokens":null})", "null", "[1,2]", R"("1200")"}) {
    UsageCounters counters = StartUsage(Options{}, true);
    CountModelRequest(counters);
    FoldReplyUsage(counters, Reply(usage));
    EXPECT_FALSE(counters.report.available) << usage;
    EXPECT_FALSE(counters.report.complete) << usage;
    EXPECT_EQ(counters.report.input_tokens, 0u) << usage;
    EXPECT_EQ(counters.report.context_tokens, 0u) << usage;
  }
  // "complete" starts out true, so the false below comes from the fold.
  UsageCounters counters = StartUsage(Options{}, true);
  FoldReplyUsage(counters, json::array());  // a reply that is no object has no usage either
  EXPECT_FALSE(counters.report.complete);
}

TEST(parley_usage, OnlyTokensV1SwitchesMessagesOn) {
  EXPECT_TRUE(UsageRequested({{"type", "prompt"}, {"usage", "tokens_v1"}}));
  EXPECT_FALSE(UsageRequested({{"type", "prompt"}}));
  EXPECT_FALSE(UsageRequested({{"type", "prompt"}, {"usage", "tokens_v2"}}));
  // A value that is not text is an error, not a plain "off".
  EXPECT_THROW(UsageRequested({{"usage", true}}), json::type_error);

  Recorder recorder;
  UsageCounters off = StartUsage(Options{}, false);
  CountModelRequest(off);
  EmitUsageEvent(off, recorder.hooks);
  EXPECT_TRUE(recorder.messages.empty());
  EXPECT_EQ(off.report.model_turn, 1);  // the counters are kept all the same
  UsageCounters on = StartUsage(Options{}, true);
  // Default hooks hold an empty std::function, and calling that would throw
  // std::bad_function_call.
  EXPECT_NO_THROW(EmitUsageEvent(on, AgentHooks{}));  // no event callback: nothing to do
}

}  // namespace
}  // namespace parley
