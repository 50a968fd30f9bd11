/*
 * Runs whole agent turns with both ends scripted: FakeProvider serves queued HTTP answers and Host
 * plays the plug-in through the hooks. A test queues the provider's answers and the host's prompt
 * first, calls RunAgentTurn, and then checks the return code, the events the host received, the
 * requests the provider saw and, where a state file is set, the saved session. The small builders
 * above the tests produce prompts, tool calls and completion replies, so that a table row states
 * just what differs. Error texts are compared in full, which makes a changed wording fail here.
 */
#include "AgentLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "Dsml.h"
#include "FakeProvider.h"
#include "support/TestSupport.h"

namespace parley {
namespace {

using nlohmann::json;
using test::FakeProvider;
using test::ProviderAnswer;

// A distinctive value, so that the session test can search the saved file and the events for it.
constexpr const char* kKey = "sk-loop-SECRET";

// Plays the plug-in: hands out scripted messages, and answers each tool call it is asked
// about with `result_for` (a plain success by default).
struct Host {
  // What the turn emitted, parsed and in order; emitting text that is not JSON makes the parse
  // throw.
  std::vector<json> events;
  std::deque<json> inputs;
  // Takes the call's own id into the result, because a result with another id ends the turn with
  // "Mismatched host tool result".
  std::function<json(const json& call)> answer = [](const json& call) {
    return json{{"type", "tool_result"}, {"id", call["id"]}, {"result", {{"ok", true}, {"result", "done"}}}};
  };
  // The two lambdas hold this Host's address. A copied Host would go on recording into the
  // original, so tests build one in place and pass its hooks.
  AgentHooks hooks;
  Host() {
    hooks.emit = [this](const std::string& text) { events.push_back(json::parse(text)); };
    hooks.read_host_input = [this] {
      // The last event decides what is read: directly after a tool_call it is the result for that
      // call, otherwise the next scripted input. This relies on the turn reading a result before
      // it emits anything else.
      if (!events.empty() && events.back()["type"] == "tool_call") return answer(events.back()).dump();
      // With the script used up, an object without a type is returned, so a surplus read does not
      // wait.
      if (inputs.empty()) return std::string("{}");
      const std::string next = inputs.front().dump();
      inputs.pop_front();
      return next;
    };
  }
  // Usage events are left out unless asked for, which lets most tests list the sequence without
  // them.
  std::vector<std::string> Types(bool with_usage = false) const {
    std::vector<std::string> types;
    for (const json& e : events)
      if (with_usage || e["type"] != "usage") types.push_back(e["type"]);
    return types;
  }
  // Gives the message only if the error is the last event, and an empty string otherwise; tables
  // use the empty string for "no error".
  std::string Error() const { return events.empty() || events.back()["type"] != "error" ? "" : events.back()["message"]; }
};

Options ForProvider(const FakeProvider& fp) {
  Options options;
  options.base_url = fp.url("/v1");
  options.api_key = kKey;
  options.model = "m-1";
  return options;
}

// A null `finish` is written as a JSON null. A reply with no finish_reason at all can't be made
// here and is written by hand where it is needed. A null `usage` leaves that member out.
std::string Reply(const json& message, const json& finish, const json& usage = nullptr) {
  json reply = {{"id", "r"}, {"model", "m-1"}, {"choices", json::array({{{"index", 0}, {"message", message}}})}};
  if (!finish.is_null() || finish.is_null()) reply["choices"][0]["finish_reason"] = finish;
  if (!usage.is_null()) reply["usage"] = usage;
  return reply.dump();
}
ProviderAnswer Answer(const json& message, const json& finish = "stop") { return {200, Reply(message, finish), {}, false}; }
json Assistant(const json& content) { return {{"role", "assistant"}, {"content", content}}; }
// The arguments are dumped to text because the chat-completions format carries them as a string
// holding JSON, not as an object.
json Call(const std::string& id, const std::string& name, const json& arguments) {
  return {{"id", id}, {"type", "function"}, {"function", {{"name", name}, {"arguments", arguments.dump()}}}};
}
json WithCalls(const json& calls) { return {{"role", "assistant"}, {"content", nullptr}, {"tool_calls", calls}}; }

// The one catalogue entry most tests offer. The limit and definition tests copy it and change a
// single part, so it must itself be a valid definition.
const json kReadTool = {{"type", "function"},
                        {"function",
                         {{"name", "file_read"},
                          {"description", "Reads a file."},
                          {"parameters",
                           {{"type", "object"},
                            {"properties", {{"path", {{"type", "string"}}}}},
                            {"required", {"path"}},
                            {"additionalProperties", false}}}}}};

json Prompt(const std::string& text, const json& tools = json::array()) {
  return {{"type", "prompt"}, {"text", text}, {"tools", tools}};
}

// Read in binary so that the comparison is byte for byte. A fixture that cannot be opened yields
// an empty string and shows up as a mismatch, not as a file error.
std::string Golden(const std::string& name) {
  std::ifstream in(std::string(DRELK_TEST_FIXTURES) + "/parley/golden/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(parley_loop, TextAnswer) {
  FakeProvider fp;
  fp.Queue({200, Reply(Assistant("Hello there."), "stop", {{"prompt_tokens", 12}, {"completion_tokens", 3}}), {}, false});
  Host host;
  json prompt = Prompt("Say hello");
  // Asks for usage events; the other tests leave this out.
  prompt["usage"] = "tokens_v1";
  host.inputs.push_back(prompt);
  EXPECT_EQ(RunAgentTurn(ForProvider(fp), host.hooks), 0);
  EXPECT_EQ(host.Types(true), (std::vector<std::string>{"ready", "usage", "usage", "provider_response", "text", "done"}));
  EXPECT_EQ(host.events[0], json::parse(R"({"type":"ready","protocol":"drelk.agent.v1","model":"m-1",
      "tool_registry":"lua_v1","session_system":true})"));
  EXPECT_EQ(host.events[4]["text"], "Hello there.");
  // The provider sent no total, so 15 is the sum of 12 prompt and 3 completion tokens.
  EXPECT_EQ(host.events[2]["total_tokens"], 15);
  ASSERT_EQ(fp.requests().size(), 1u);
  EXPECT_EQ(fp.requests()[0].target, "/v1/chat/completions");
  // The fixture ends with a line break that the request body lacks. Comparing text, not parsed
  // JSON, also pins the member order and spacing of the request.
  EXPECT_EQ(fp.requests()[0].body + "\n", Golden("loop_text_request.json"));
  // The diagnostic is JSON inside a string, so it is parsed first and its member order does not
  // matter. content_bytes is the 12 bytes of "Hello there.".
  EXPECT_EQ(json::parse(host.events[3]["diagnostic"].get<std::string>()),
            json::parse(R"({"model_turn":1,"finish_reason":"stop","max_tokens":4096,"prompt_tokens":12,
              "completion_tokens":3,"reasoning_tokens":null,"content_bytes":12,"tool_calls":0,"retry":false,
              "next_max_tokens":4096})"));
}

TEST(parley_loop, ToolRoundTripAndPermissionsInTheResult) {
  FakeProvider fp;
  fp.Queue(Answer(WithCalls(json::array({Call("call_1", "file_read", {{"path", "a.txt"}})})), "tool_calls"));
  fp.Queue(Answer(Assistant("The file says done.")));
  Host host;
  json prompt = Prompt("Read a.txt", json::array({kReadTool}));
  prompt["workspace_permissions"] = {{"read", "ask_each_time"}};
  host.inputs.push_back(prompt);
  // The result carries new permissions next to the tool's output, as if the user had changed them
  // while the tool ran.
  host.answer = [](const json& call) {
    return json{{"type", "tool_result"},
                {"id", call["id"]},
                {"result", {{"ok", true}, {"result", "file text"}}},
                {"workspace_permissions", {{"read", "auto_approve"}}}};
  };
  EXPECT_EQ(RunAgentTurn(ForProvider(fp), host.hooks), 0) << host.Error();
  EXPECT_EQ(host.Types(), (std::vector<std::string>{"ready", "provider_response", "tool_call", "provider_response",
                                                     "text", "done"}));
  // The provider sent the arguments as a string; the host gets them as an object.
  EXPECT_EQ(host.events[2]["arguments"], (json{{"path", "a.txt"}}));
  ASSERT_EQ(fp.requests().size(), 2u);
  const json first = json::parse(fp.requests()[0].body);
  const json second = json::parse(fp.requests()[1].body);
  // The system message is the first in both requests, and the second one must state the
  // permissions that came with the tool result, not those of the prompt.
  const std::string before = first["messages"][0]["content"], after = second["messages"][0]["content"];
  EXPECT_NE(before.find("read=ask_each_time;"), std::string::npos) << before;
  EXPECT_NE(after.find("read=auto_approve;"), std::string::npos) << after;
  EXPECT_EQ(first["tools"], json::array({kReadTool}));
  // Only the inner "result" goes to the model, as JSON text; the envelope with its type and
  // permissions stays out of the message.
  EXPECT_EQ(second["messages"].back(),
            (json{{"role", "tool"}, {"tool_call_id", "call_1"}, {"content", R"({"ok":true,"result":"file text"})"}}));
}

TEST(parley_loop, OutputLimitRecovery) {
  {
    FakeProvider fp;
    // Three cut replies use up the recovery: the first two each lead to another request with a
    // higher limit, the third ends the turn.
    for (int i = 0; i < 3; ++i) fp.Queue(Answer(Assistant("cut"), "length"));
    Host host;
    host.inputs.push_back(Prompt("Write a lot"));
    EXPECT_EQ(RunAgentTurn(ForProvider(fp), host.hooks), 1);
    ASSERT_EQ(fp.requests().size(), 3u);
    std::vector<int> sent;
    for (const auto& r : fp.requests()) sent.push_back(json::parse(r.body)["max_tokens"]);
    // The limit grows from 4096 to four times that, 16384, and then to 32768. The error names the
    // last one.
    EXPECT_EQ(sent, (std::vector<int>{4096, 16384, 32768}));
    EXPECT_EQ(host.Error(),
              "Provider response truncated (finish_reason=length, max_tokens=32768). Automatic output-limit recovery "
              "exhausted. Completed tool results are retained; partial tool calls were not executed. Send a smaller "
              "follow-up or choose another model.");
  }
  FakeProvider fp;
  fp.Queue(Answer(Assistant("cut"), "length"));
  Host host;
  host.inputs.push_back(Prompt("Write a lot"));
  Options options = ForProvider(fp);
  // A retry needs a model response from the same budget. With a budget of 1 the first cut reply
  // ends the turn at 4096, with a text that blames the budget, not the recovery.
  options.max_model_responses = 1;
  EXPECT_EQ(RunAgentTurn(options, host.hooks), 1);
  EXPECT_EQ(host.Error(),
            "Provider response truncated (finish_reason=length, max_tokens=4096). Model response budget exhausted. "
            "Completed tool results are retained; partial tool calls were not executed. Send a smaller follow-up or "
            "choose another model.");
}

TEST(parley_loop, ToolBudgetStop) {
  FakeProvider fp;
  fp.Queue(Answer(WithCalls(json::array({Call("c1", "file_read", {{"path", "a"}}), Call("c2", "file_read", {{"path", "b"}}),
                                         Call("c3", "file_read", {{"path", "c"}})})),
                  "tool_calls"));
  Host host;
  host.inputs.push_back(Prompt("Read three", json::array({kReadTool})));
  Options options = ForProvider(fp);
  // One less than the three calls in the reply, so c1 and c2 reach the host and c3 does not.
  options.max_tool_calls = 2;
  // Reaching a budget is a normal end: the return code is 0 and the notice arrives as "text", not
  // as "error".
  EXPECT_EQ(RunAgentTurn(options, host.hooks), 0) << host.Error();
  EXPECT_EQ(host.Types(), (std::vector<std::string>{"ready", "provider_response", "tool_call", "tool_call", "text", "done"}));
  const std::string stop =
      "\n\nStopped at the request limit (100 model responses or 2 tool calls). Completed tool results are retained. "
      "Any unsaved edits remain in editor buffers. Send a follow-up message to continue.";
  // The notice quotes both limits, the 100 model responses being the value this test leaves unset.
  EXPECT_EQ(host.events[4]["text"], stop);
  EXPECT_EQ(fp.requests().size(), 1u);  // the next model turn stops before asking
}

TEST(parley_loop, ProtocolFaultsOfProviderAndHost) {
  // Rows that need an unusual host set `answer`; nullptr keeps the default one. The "missing" row
  // is raw JSON because Reply() always writes finish_reason, and the made-up reason "paused" is
  // reported as "unknown", not repeated to the user.
  const struct {
    const char* what;
    std::vector<ProviderAnswer> answers;
    std::function<json(const json&)> answer;
    std::string error;
  } cases[] = {
      {"a repeated call id",
       {Answer(WithCalls(json::array({Call("c1", "file_read", {{"path", "a"}}), Call("c1", "file_read", {{"path", "b"}})})),
               "tool_calls")},
       nullptr, "Invalid or duplicate tool call ID"},
      {"a tool result for another call",
       {Answer(WithCalls(json::array({Call("c1", "file_read", {{"path", "a"}})})), "tool_calls")},
       [](const json&) { return json{{"type", "tool_result"}, {"id", "c9"}, {"result", 1}}; },
       "Mismatched host tool result"},
      {"function_call", {Answer(Assistant("x"), "function_call")}, nullptr,
       "Provider returned an unsupported completion reason (finish_reason=function_call). Completed tool results are "
       "retained; no automatic retry."},
      {"error", {Answer(Assistant("x"), "error")}, nullptr,
       "Provider returned an unsupported completion reason (finish_reason=error). Completed tool results are "
       "retained; no automatic retry."},
      {"null", {Answer(Assistant("x"), nullptr)}, nullptr,
       "Provider returned an unsupported completion reason (finish_reason=null). Completed tool results are "
       "retained; no automatic retry."},
      {"unknown", {Answer(Assistant("x"), "paused")}, nullptr,
       "Provider returned an unsupported completion reason (finish_reason=unknown). Completed tool results are "
       "retained; no automatic retry."},
      {"missing", {{200, R"({"choices":[{"message":{"role":"assistant","content":"x"}}]})", {}, false}}, nullptr,
       "Provider returned an unsupported completion reason (finish_reason=missing). Completed tool results are "
       "retained; no automatic retry."},
      {"blank only reply", {Answer(Assistant(" \n\t"))}, nullptr,
       "The provider returned no visible reply. Retry or choose another model; completed tool results are retained "
       "by the host."},
      {"no choices", {{200, R"({"choices":[]})", {}, false}}, nullptr,
       "Invalid provider response: missing completion choice"},
      {"another role", {Answer({{"role", "user"}, {"content", "x"}})}, nullptr, "Invalid provider message role"},
  };
  for (const auto& c : cases) {
    // A new provider and host for each row, so that no unused answer or earlier event can affect
    // the next one.
    FakeProvider fp;
    for (const ProviderAnswer& a : c.answers) fp.Queue(a);
    Host host;
    // An empty function must not be assigned, since calling it for a tool_call would throw
    // std::bad_function_call.
    if (c.answer) host.answer = c.answer;
    host.inputs.push_back(Prompt("go", json::array({kReadTool})));
    EXPECT_EQ(RunAgentTurn(ForProvider(fp), host.hooks), 1) << c.what;
    EXPECT_EQ(host.Error(), c.error) << c.what;
    EXPECT_EQ(host.Types().back(), "error") << c.what;
  }
}

// The counterpart of the "blank only reply" row above: the same kind of blank answer is an error
// when nothing visible came before it, but here "Reading." was already shown, so the turn ends
// with 0.
TEST(parley_loop, BlankReplyAfterAVisibleOneEndsNormally) {
  FakeProvider fp;
  fp.Queue(Answer({{"role", "assistant"}, {"content", "Reading."}, {"tool_calls", json::array({Call("c1", "file_read", {{"path", "a"}})})}},
                  "tool_calls"));
  fp.Queue(Answer(Assistant("\n ")));
  Host host;
  host.inputs.push_back(Prompt("go", json::array({kReadTool})));
  EXPECT_EQ(RunAgentTurn(ForProvider(fp), host.hooks), 0) << host.Error();
  // The blank reply still produces its own "text" event before "done".
  EXPECT_EQ(host.Types(), (std::vector<std::string>{"ready", "provider_response", "text", "tool_call", "provider_response",
                                                     "text", "done"}));
}

TEST(parley_loop, PromptLimits) {
  // 256 KiB, the largest prompt text that is accepted; the next row adds one byte.
  const std::string big(262144, 'a');
  json tools128 = json::array();
  // Makes 129 entries named t0 to t128. The names differ, so the full list can be refused for its
  // count alone, and the row for 128 takes the first 128 of them.
  for (int i = 0; i < 129; ++i) {
    json tool = kReadTool;
    tool["function"]["name"] = "t" + std::to_string(i);
    tools128.push_back(tool);
  }
  json tooLongName = kReadTool;
  tooLongName["function"]["name"] = std::string(65, 'n');
  const json jpeg = {{"data", "/9j/AAAA"}, {"width", 4}, {"height", 4}, {"mime_type", "image/jpeg"}};
  // Keeps the size of the JPEG and changes only the data and the type, so the refusal can't be due
  // to the dimensions.
  json png = jpeg;
  png["data"] = "iVBORw0KGgoA";
  png["mime_type"] = "image/png";
  // Takes the prompt by value and returns the changed copy, which allows a member to be set inside
  // the table. Setting it to null differs from leaving it out: a prompt with no system_prompt is
  // accepted.
  const auto with = [](json prompt, const char* member, const json& value) {
    prompt[member] = value;
    return prompt;
  };
  const struct {
    const char* what;
    json prompt;
    std::string error;  // empty: the turn gets its answer
  } cases[] = {
      {"262,144 bytes", Prompt(big), ""},
      {"262,145 bytes", Prompt(big + "a"), "Prompt is empty or too large"},
      {"empty text", Prompt(""), "Prompt is empty or too large"},
      {"128 tools", Prompt("go", json(std::vector<json>(tools128.begin(), tools128.begin() + 128))), ""},
      {"129 tools", Prompt("go", tools128), "Invalid plugin tool catalog"},
      {"a 65-byte name", Prompt("go", json::array({tooLongName})), "Invalid or duplicate plugin tool definition"},
      {"a repeated name", Prompt("go", json::array({kReadTool, kReadTool})), "Invalid or duplicate plugin tool definition"},
      {"tools as {}", with(Prompt("go"), "tools", json::object()), ""},
      {"two images", with(Prompt("go"), "images", json::array({jpeg, jpeg})), ""},
      {"three images", with(Prompt("go"), "images", json::array({jpeg, jpeg, jpeg})), "Attach up to two images"},
      {"a PNG image", with(Prompt("go"), "images", json::array({png})), "Invalid image attachment"},
      {"a null system prompt", with(Prompt("go"), "system_prompt", nullptr),
       "Session system prompt must be UTF-8 text up to 64 KiB without NUL"},
      {"a first message that is no prompt", json{{"type", "tool_result"}, {"id", "x"}}, "Expected prompt"},
      {"a prompt without type", json{{"text", "go"}}, "Expected prompt"},
  };
  for (const auto& c : cases) {
    FakeProvider fp;
    // Queued for the refused rows as well, where it stays unused. The empty request list then
    // shows that the prompt was turned down before the provider was asked.
    fp.Queue(Answer(Assistant("ok")));
    Host host;
    host.inputs.push_back(c.prompt);
    const std::int32_t code = RunAgentTurn(ForProvider(fp), host.hooks);
    EXPECT_EQ(code, c.error.empty() ? 0 : 1) << c.what;
    EXPECT_EQ(host.Error(), c.error) << c.what;
    if (!c.error.empty()) {
      EXPECT_TRUE(fp.requests().empty()) << c.what;
    }
  }
  // "tools" as {}: no tools member, the plain instruction text.
  FakeProvider fp;
  // The provider asks for a tool although none was offered, which ends the turn with an error and
  // not with a rejected call.
  fp.Queue(Answer(WithCalls(json::array({Call("c1", "file_read", {{"path", "a"}})})), "tool_calls"));
  Host host;
  host.inputs.push_back(with(Prompt("go"), "tools", json::object()));
  EXPECT_EQ(RunAgentTurn(ForProvider(fp), host.hooks), 1);
  EXPECT_EQ(host.Error(), "Provider requested tools in a text-only turn");
  const json request = json::parse(fp.requests().at(0).body);
  EXPECT_FALSE(request.contains("tools"));
  // Only the start of the instruction text is compared; the rest may change without failing here.
  EXPECT_EQ(request["messages"][0]["content"].get<std::string>().rfind(
                "You are a helpful AI assistant. No plugin tools are available for this request. Each request", 0),
            0u);
}

// A call written as markup in the reply text takes the same lookup as a structured one: a
// tool outside the catalogue is refused and never reaches the host.
TEST(parley_loop, MarkupCallsTakeTheSameToolGate) {
  const std::string m(kDsmlMarker);
  // Builds a visible line followed by a call in markup with the one argument path = "a"; only the
  // tool name varies.
  const auto block = [&](const std::string& tool) {
    return "Working.\n<" + m + "function_calls><" + m + "invoke name=\"" + tool + "\"><" + m +
           "parameter name=\"path\" string=\"true\">a</" + m + "parameter></" + m + "invoke></" + m +
           "function_calls>";
  };
  {
    FakeProvider fp;
    // The reply has the finish reason "stop", as a markup call is plain text to the provider. A
    // structured call with that reason is refused.
    fp.Queue(Answer(Assistant(block("shell_run"))));
    Host host;
    host.inputs.push_back(Prompt("go", json::array({kReadTool})));
    EXPECT_EQ(RunAgentTurn(ForProvider(fp), host.hooks), 1);
    EXPECT_EQ(host.Error(), "Unsupported provider DSML tool");
    // Checks each event, since the error alone would not rule out that the host had been asked
    // first.
    for (const json& e : host.events) EXPECT_NE(e["type"], "tool_call");
  }
  // The same call in structured form is refused as well and reaches no host either.
  FakeProvider fp;
  fp.Queue(Answer(WithCalls(json::array({Call("c1", "shell_run", {{"path", "a"}})})), "tool_calls"));
  // A second answer is needed here: an unknown tool in structured form is reported as
  // "tool_rejected" and the conversation goes on, whereas the markup form above ends the turn.
  fp.Queue(Answer(Assistant("Sorry.")));
  Host host;
  host.inputs.push_back(Prompt("go", json::array({kReadTool})));
  EXPECT_EQ(RunAgentTurn(ForProvider(fp), host.hooks), 0) << host.Error();
  EXPECT_EQ(host.Types(), (std::vector<std::string>{"ready", "provider_response", "tool_rejected", "provider_response",
                                                     "text", "done"}));
  EXPECT_EQ(host.events[2]["message"],
            "Unsupported tool; use one of the supplied tools. No operation executed. Correct the arguments before "
            "retrying.");
  // A markup call to a catalogue tool runs like a structured one.
  FakeProvider fp2;
  fp2.Queue(Answer(Assistant(block("file_read"))));
  fp2.Queue(Answer(Assistant("Read it.")));
  Host host2;
  host2.inputs.push_back(Prompt("go", json::array({kReadTool})));
  EXPECT_EQ(RunAgentTurn(ForProvider(fp2), host2.hooks), 0) << host2.Error();
  EXPECT_EQ(host2.events[3]["type"], "tool_call");
  // Markup has no call id, so the loop supplies one, and the host's result has to carry it back.
  EXPECT_EQ(host2.events[3]["id"], "dsml-1-0");
  // The text event holds the part before the markup, line break included, so the user does not see
  // the call itself.
  EXPECT_EQ(host2.events[2]["text"], "Working.\n");
}

TEST(parley_loop, SessionResumeAndFailedTurnKeepsTheLastSave) {
  drelk::test::TempDir dir;
  const std::string state = (dir / "chat.json").string();
  // One provider serves all the turns of this test, so its request list runs on from turn to turn
  // and index 1 is the second turn's request.
  FakeProvider fp;
  fp.Queue(Answer(Assistant("First answer.")));
  Options options = ForProvider(fp);
  options.state_file = state;
  Host first;
  first.inputs.push_back(Prompt("one"));
  EXPECT_EQ(RunAgentTurn(options, first.hooks), 0) << first.Error();
  // Kept as bytes, to show later that the failed turn left the file untouched.
  const std::string saved = drelk::test::ReadFile(state);
  EXPECT_EQ(saved.find(kKey), std::string::npos);

  fp.Queue({500, "down", {}, false});
  Host second;
  second.inputs.push_back(Prompt("two"));
  EXPECT_EQ(RunAgentTurn(options, second.hooks), 1);
  EXPECT_EQ(second.Error(), "Provider HTTP 500");
  EXPECT_EQ(drelk::test::ReadFile(state), saved);
  // The failed turn's request continued the saved conversation.
  const json resumed = json::parse(fp.requests().at(1).body)["messages"];
  // System message, first prompt, first answer and the new prompt. The new prompt is sent although
  // it is not saved when the turn fails.
  ASSERT_EQ(resumed.size(), 4u);
  EXPECT_EQ(resumed[1]["content"], "one");
  EXPECT_EQ(resumed[2]["content"], "First answer.");
  EXPECT_EQ(resumed[3]["content"], "two");
  for (const Host* host : {&first, &second})
    for (const json& e : host->events) EXPECT_EQ(e.dump().find(kKey), std::string::npos);

  // A session whose first message is not a system message. The file is valid JSON of version 1, so
  // the missing system message is what gets it refused.
  drelk::test::WriteFile(state, R"({"version":1,"messages":[{"role":"user","content":"x"}]})");
  Host third;
  third.inputs.push_back(Prompt("three"));
  EXPECT_EQ(RunAgentTurn(options, third.hooks), 1);
  EXPECT_EQ(third.Error(), "Invalid session system message");
}

TEST(parley_loop, ModelResponseBudgetStopsAfterTheLastToolPhase) {
  drelk::test::TempDir dir;
  FakeProvider fp;
  // The provider would keep asking for tools. Each reply has a call id of its own, c0 to c2, so
  // that the budget is what ends the turn.
  for (int i = 0; i < 3; ++i)
    fp.Queue(Answer(WithCalls(json::array({Call("c" + std::to_string(i), "file_read", {{"path", "a"}})})), "tool_calls"));
  Host host;
  host.inputs.push_back(Prompt("keep reading", json::array({kReadTool})));
  Options options = ForProvider(fp);
  // The third response is the last one allowed, but its tool call is still run; the turn stops
  // when a fourth request would be due.
  options.max_model_responses = 3;
  options.state_file = (dir / "s.json").string();
  EXPECT_EQ(RunAgentTurn(options, host.hooks), 0) << host.Error();
  const std::string stop =
      "\n\nStopped at the request limit (3 model responses or 256 tool calls). Completed tool results are retained. "
      "Any unsaved edits remain in editor buffers. Send a follow-up message to continue.";
  EXPECT_EQ(host.Types().back(), "done");
  EXPECT_EQ(host.events[host.events.size() - 2]["text"], stop);
  EXPECT_EQ(fp.requests().size(), 3u);
  const json saved = json::parse(drelk::test::ReadFile(dir / "s.json"))["messages"];
  // The notice is saved as an assistant message, so a resumed session has an answer after the last
  // tool result.
  EXPECT_EQ(saved.back(), (json{{"role", "assistant"}, {"content", stop}}));
}

// Checks before "ready": a refused option ends the turn with "error" as its only message.
TEST(parley_loop, StartUpChecksComeBeforeReady) {
  // Each row starts from valid options and spoils one of them; the numeric rows use 0 or the first
  // value above the upper bound, 3601 and 1001.
  const struct {
    const char* what;
    std::function<void(Options&)> change;
    std::string error;
  } cases[] = {
      {"an unknown effort", [](Options& o) { o.reasoning_effort = "medium"; },
       "Reasoning effort must be low, high or max"},
      {"a zero time-out", [](Options& o) { o.request_timeout = 0; }, "Provider timeout must be 1\xE2\x80\x93" "3600 seconds"},
      {"3601 seconds", [](Options& o) { o.request_timeout = 3601; }, "Provider timeout must be 1\xE2\x80\x93" "3600 seconds"},
      {"1001 responses", [](Options& o) { o.max_model_responses = 1001; },
       "Request limits must be 1-1000 model responses and 1-10000 tool calls"},
      {"no tool calls", [](Options& o) { o.max_tool_calls = 0; },
       "Request limits must be 1-1000 model responses and 1-10000 tool calls"},
      {"a key without model", [](Options& o) { o.model.clear(); }, "A model is required with an API key"},
  };
  for (const auto& c : cases) {
    FakeProvider fp;
    Options options = ForProvider(fp);
    c.change(options);
    Host host;
    host.inputs.push_back(Prompt("go"));
    EXPECT_EQ(RunAgentTurn(options, host.hooks), 1) << c.what;
    // No "ready" comes first here, unlike faults in the tool catalogue, which are reported after
    // it.
    EXPECT_EQ(host.Types(), (std::vector<std::string>{"error"})) << c.what;
    EXPECT_EQ(host.Error(), c.error) << c.what;
    EXPECT_TRUE(fp.requests().empty()) << c.what;
  }
}

TEST(parley_loop, CatalogueEntriesThatAreNoFunctionTools) {
  // Applies one change to a fresh copy of the valid tool and wraps it in a prompt, so a row can't
  // spoil the tool for the rows after it.
  const auto tool = [](const std::function<void(json&)>& change) {
    json t = kReadTool;
    change(t);
    return Prompt("go", json::array({t}));
  };
  // The errors go by depth: a wrong outer shape, then a bad function entry, then parameters that
  // are not of type "object". Leaving the parameters out altogether ends in the general JSON
  // error.
  const struct {
    const char* what;
    json prompt;
    std::string error;
  } cases[] = {
      {"another type", tool([](json& t) { t["type"] = "retrieval"; }), "Invalid plugin tool definition"},
      {"no type", tool([](json& t) { t.erase("type"); }), "Invalid plugin tool definition"},
      {"no function", tool([](json& t) { t.erase("function"); }), "Invalid plugin tool definition"},
      {"parameters as text", tool([](json& t) { t["function"]["parameters"] = "x"; }),
       "Invalid or duplicate plugin tool definition"},
      {"array parameters", tool([](json& t) { t["function"]["parameters"]["type"] = "array"; }),
       "Plugin tool parameters must be an object"},
      {"untyped parameters", tool([](json& t) { t["function"]["parameters"].erase("type"); }),
       "Plugin tool parameters must be an object"},
      {"no parameters", tool([](json& t) { t["function"].erase("parameters"); }),
       "Invalid configuration, session, or provider/protocol JSON"},
  };
  for (const auto& c : cases) {
    FakeProvider fp;
    Host host;
    host.inputs.push_back(c.prompt);
    EXPECT_EQ(RunAgentTurn(ForProvider(fp), host.hooks), 1) << c.what;
    // "ready" has gone out before the prompt is read, so the host sees it even though the
    // catalogue is refused.
    EXPECT_EQ(host.Types(), (std::vector<std::string>{"ready", "error"})) << c.what;
    EXPECT_EQ(host.Error(), c.error) << c.what;
    EXPECT_TRUE(fp.requests().empty()) << c.what;
  }
}

// Replies that can neither end the turn nor run a tool phase.
TEST(parley_loop, RepliesThatCannotBeActedUpon) {
  // The finish reason and the calls have to agree: "tool_calls" without calls fails, and so do
  // calls that come with "stop", even though the call itself is well formed.
  const struct {
    const char* what;
    ProviderAnswer answer;
    std::string error;
  } cases[] = {
      {"content_filter", Answer(Assistant("x"), "content_filter"),
       "Provider filtered the response (finish_reason=content_filter). Completed tool results are retained; no "
       "automatic retry."},
      {"a choice without message", {200, R"({"choices":[{"finish_reason":"stop"}]})", {}, false},
       "Invalid provider response: missing assistant message"},
      {"a text message as choice", {200, R"({"choices":[{"finish_reason":"stop","message":"hi"}]})", {}, false},
       "Invalid provider response: missing assistant message"},
      {"tool_calls without calls", Answer(Assistant("Let me look."), "tool_calls"),
       "Provider ended tool turn without calls"},
      {"calls with finish stop", Answer(WithCalls(json::array({Call("c1", "file_read", {{"path", "a"}})})), "stop"),
       "Invalid provider tool-call response"},
      {"calls as an object", Answer(WithCalls({{"c1", 1}}), "tool_calls"), "Invalid provider tool-call response"},
  };
  for (const auto& c : cases) {
    FakeProvider fp;
    fp.Queue(c.answer);
    Host host;
    host.inputs.push_back(Prompt("go", json::array({kReadTool})));
    EXPECT_EQ(RunAgentTurn(ForProvider(fp), host.hooks), 1) << c.what;
    EXPECT_EQ(host.Error(), c.error) << c.what;
    // Kept in a variable because Types() builds a new vector on each call, and begin and end must
    // belong to the same one.
    const std::vector<std::string> types = host.Types();
    EXPECT_EQ(std::count(types.begin(), types.end(), "tool_call"), 0) << c.what;
  }
}

// A call over the tool budget is answered in the conversation itself, without the host.
TEST(parley_loop, ACallOverTheToolBudgetIsAnsweredWithoutTheHost) {
  drelk::test::TempDir dir;
  FakeProvider fp;
  fp.Queue(Answer(WithCalls(json::array({Call("c1", "file_read", {{"path", "a"}}), Call("c2", "file_read", {{"path", "b"}})})),
                  "tool_calls"));
  Host host;
  host.inputs.push_back(Prompt("Read two", json::array({kReadTool})));
  Options options = ForProvider(fp);
  // c1 uses up the budget, so c2 of the same reply is over it.
  options.max_tool_calls = 1;
  options.state_file = (dir / "s.json").string();
  EXPECT_EQ(RunAgentTurn(options, host.hooks), 0) << host.Error();
  EXPECT_EQ(host.Types(), (std::vector<std::string>{"ready", "provider_response", "tool_call", "text", "done"}));
  const json saved = json::parse(drelk::test::ReadFile(dir / "s.json"))["messages"];
  ASSERT_GE(saved.size(), 5u);
  // The stop notice is the last message and the refusal for c2 the one before it. With system,
  // user, assistant, two tool results and the notice there are 6 messages, so this is index 4.
  const json& refused = saved[saved.size() - 2];
  EXPECT_EQ(refused["role"], "tool");
  // The refused call gets a tool message too, so no call in the saved conversation is left without
  // a result.
  EXPECT_EQ(refused["tool_call_id"], "c2");
  EXPECT_EQ(json::parse(refused["content"].get<std::string>()),
            json::parse(R"({"ok":false,"error":{"code":"budget_exhausted",
              "message":"Tool call budget exhausted; no operation executed."}})"));
}

// A resumed conversation that would make a request over 4 MiB is not sent.
TEST(parley_loop, AConversationOverTheLimitIsNotSent) {
  drelk::test::TempDir dir;
  const std::string state = (dir / "big.json").string();
  // Has the system message and version a session needs, so loading succeeds and size is the only
  // thing left to fail.
  const json session = {{"messages", json::array({{{"role", "system"}, {"content", "s"}},
                                                  {{"role", "user"}, {"content", std::string(4190000, 'x')}}})},
                        {"version", 1}};
  drelk::test::WriteFile(state, session.dump());
  FakeProvider fp;
  Options options = ForProvider(fp);
  options.state_file = state;
  Host host;
  // 4190000 and 10000 bytes make 4200000, over the 4194304 of 4 MiB. Either alone is below it, and
  // the prompt is also within its own limit of 262144 bytes.
  host.inputs.push_back(Prompt(std::string(10000, 'y')));
  EXPECT_EQ(RunAgentTurn(options, host.hooks), 1);
  EXPECT_EQ(host.Error(), "Conversation limit reached; start a new chat");
  EXPECT_TRUE(fp.requests().empty());
  EXPECT_EQ(drelk::test::ReadFile(state), session.dump());  // a failed turn saves nothing
}

TEST(parley_loop, WithoutHostInputTheOneErrorSaysSo) {
  Host host;
  // Cleared after construction, since Host() sets it; the emit hook stays and records the error.
  host.hooks.read_host_input = nullptr;
  Options options;
  // The options must pass the start-up checks or "ready" would not come, but the turn ends before
  // any request, so no FakeProvider is needed behind this address.
  options.base_url = "http://127.0.0.1:9/v1";
  options.api_key = "k";
  options.model = "m";
  EXPECT_EQ(RunAgentTurn(options, host.hooks), 1);
  EXPECT_EQ(host.Types(), (std::vector<std::string>{"ready", "error"}));
  EXPECT_EQ(host.Error(), "Host input callback is missing");
}

}  // namespace
}  // namespace parley
