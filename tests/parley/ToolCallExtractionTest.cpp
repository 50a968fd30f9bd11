#include "ToolCallExtraction.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "Dsml.h"
#include "ErrorText.h"

namespace parley {
namespace {

using nlohmann::json;
using test::ErrorText;

json OfferedTools() {
  json tools = json::array();
  for (const char* name : {"file_read", "file_write"})
    tools.push_back({{"type", "function"}, {"function", {{"name", name}, {"parameters", {{"type", "object"}}}}}});
  return tools;
}

json Corpus() {
  std::ifstream in(std::string(DRELK_TEST_FIXTURES) + "/parley/corpus/extraction.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str());
}

// Each case: an assistant message with its finish reason, and either the message and finish
// reason after extraction or the error text (the message then stays as it was).
TEST(parley_extract, Corpus) {
  const json corpus = Corpus();
  ASSERT_GT(corpus.size(), 40u);
  for (const json& c : corpus) {
    const std::string what = c["what"];
    json message = c["message"];
    std::string finish = c["finish_reason"];
    const json tools = c.contains("tools") ? c["tools"] : OfferedTools();
    const std::int32_t turn = c.value("turn", 1);
    if (c.contains("error")) {
      EXPECT_EQ(ErrorText([&] { ExtractToolCalls(message, finish, tools, turn); }), c["error"].get<std::string>())
          << what;
      EXPECT_EQ(message, c["message"]) << what;
      EXPECT_EQ(finish, "stop") << what;
      continue;
    }
    ASSERT_NO_THROW(ExtractToolCalls(message, finish, tools, turn)) << what;
    EXPECT_EQ(message, c["expect_message"]) << what;
    EXPECT_EQ(finish, c["expect_finish"].get<std::string>()) << what;
    // The arguments text is compact with sorted members, byte for byte.
    if (c["expect_message"].is_object() && c["expect_message"].contains("tool_calls") &&
        c["expect_message"]["tool_calls"].is_array()) {
      for (std::size_t i = 0; i < message["tool_calls"].size(); ++i)
        EXPECT_EQ(message["tool_calls"][i]["function"]["arguments"].get<std::string>(),
                  c["expect_message"]["tool_calls"][i]["function"]["arguments"].get<std::string>())
            << what;
    }
  }
}

// A structured list beside a block that is not a list of call objects is malformed provider
// JSON, which the loop reports under its own text: the JSON library's error passes through.
TEST(parley_extract, MalformedNativeCallsRaiseTheJsonError) {
  const std::string m(kDsmlMarker);
  const std::string block = "<" + m + "calls><" + m + "invoke name=\"file_read\"></" + m + "invoke></" + m + "calls>";
  for (const json& native : {json::array({"call"}), json::array({{{"function", {{"name", "file_read"}}}}}),
                             json::array({{{"function", {{"name", "file_read"}, {"arguments", "{"}}}}})}) {
    json message = {{"role", "assistant"}, {"content", block}, {"tool_calls", native}};
    std::string finish = "stop";
    EXPECT_THROW(ExtractToolCalls(message, finish, OfferedTools(), 1), json::exception) << native.dump();
    EXPECT_EQ(finish, "stop");
  }
}

}  // namespace
}  // namespace parley
