#include "Protocol.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace parley {
namespace {

using nlohmann::json;

std::string Golden(const std::string& kind) {
  std::ifstream in(std::string(DRELK_TEST_FIXTURES) + "/parley/golden/" + kind + ".json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string line = text.str();
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

ModelTurnRecord RetriedReply() {
  ModelTurnRecord record;
  record.model_turn = 2;
  record.finish_reason = "length";
  record.max_tokens = 4096;
  record.prompt_tokens = 1200;
  record.reasoning_tokens = 0;
  record.content_bytes = 17;
  record.retry = true;
  record.next_max_tokens = 16384;
  return record;
}

UsageReport SomeUsage() {
  UsageReport usage;
  usage.model_turn = 3;
  usage.model_turn_limit = 100;
  usage.tool_calls = 5;
  usage.tool_limit = 256;
  usage.file_reads = 2;
  usage.available = true;
  usage.complete = false;
  usage.input_tokens = 1200;
  usage.output_tokens = 80;
  usage.context_tokens = 700;
  usage.context_available = true;
  return usage;
}

// The golden lines hold non-ASCII text, quotes, control characters and nested members given
// out of order, so any change of escaping, spacing or member order shows up here.
TEST(parley_protocol, EveryMessageKindMatchesItsGoldenLine) {
  const struct {
    const char* kind;
    json message;
  } cases[] = {
      {"ready", ReadyMessage("vendor/modèle-7b")},
      {"text", TextMessage("Grüße — 東京 ✓ \"q\" a/b\n\t\x01\\ end")},
      {"provider_response", ProviderResponseMessage(RetriedReply(), "prov/modèle")},
      {"tool_call", ToolCallMessage("call_1", "file_read",
                                    json::parse(R"({"range":[1,2.5,null,{"b":true,"a":false}],"path":"docs/Über.md"})"),
                                    R"({"accepted":true,"stage":"core_schema"})")},
      {"tool_rejected",
       ToolRejectedMessage("call_2", "shell_exec",
                           "Unsupported tool; use one of the supplied tools. No operation executed. Correct the "
                           "arguments before retrying.",
                           R"({"accepted":false,"stage":"core_schema"})")},
      {"usage", UsageMessage(SomeUsage())},
      {"done", DoneMessage()},
      {"error", ErrorMessage("Prompt is empty or too large — ünd")},
  };
  for (const auto& c : cases) {
    const std::string golden = Golden(c.kind);
    ASSERT_FALSE(golden.empty()) << c.kind;
    EXPECT_EQ(WriteCompactJson(c.message), golden) << c.kind;
  }
}

TEST(parley_protocol, ProviderResponseCarriesItsRecordAsTextAndOnlyShortModelNames) {
  const json message = ProviderResponseMessage(RetriedReply(), json(std::string(512, 'm')));
  ASSERT_TRUE(message["diagnostic"].is_string());
  const json record = json::parse(message["diagnostic"].get<std::string>());
  EXPECT_EQ(record.size(), 10u);
  EXPECT_TRUE(record["completion_tokens"].is_null());
  EXPECT_EQ(record["prompt_tokens"], 1200);
  EXPECT_EQ(message["model"], std::string(512, 'm'));

  // A 600-byte name, a name that is no text and a missing one all leave "model" empty.
  for (const json& model : {json(std::string(600, 'm')), json(42), json()})
    EXPECT_EQ(ProviderResponseMessage(RetriedReply(), model)["model"], "") << model.dump();
}

TEST(parley_protocol, WriterKeepsUtf8AndRefusesInvalidBytes) {
  EXPECT_EQ(WriteCompactJson(TextMessage("\xC3\xA9")), "{\"text\":\"\xC3\xA9\",\"type\":\"text\"}");
  EXPECT_THROW(WriteCompactJson(TextMessage("ok \xC3 cut")), json::type_error);
  EXPECT_THROW(WriteCompactJson(ToolCallMessage("c", "t", {{"p", "\xFF"}}, "{}")), json::type_error);
}

}  // namespace
}  // namespace parley
