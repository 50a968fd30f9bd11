#include "ToolCallExtraction.h"

#include <string_view>

#include "Dsml.h"
#include "Error.h"
#include "Protocol.h"
#include "ToolArguments.h"

namespace parley {

namespace {

using nlohmann::json;

// The first "<" + marker of either form, and which marker it is.
bool FindBlockStart(const std::string& text, std::size_t& at, std::string_view& marker) {
  const std::size_t dbl = text.find("<" + std::string(kDsmlDoubleMarker));
  const std::size_t single = text.find("<" + std::string(kDsmlMarker));
  if (dbl == std::string::npos && single == std::string::npos) return false;
  // The two forms differ in their fifth byte, so they never start at one offset.
  if (dbl <= single) {
    at = dbl;
    marker = kDsmlDoubleMarker;
  } else {
    at = single;
    marker = kDsmlMarker;
  }
  return true;
}

// Only spaces, tabs and CR may stand between the line start and the marker.
bool StartsItsLine(const std::string& text, std::size_t at) {
  const std::size_t lf = text.rfind('\n', at == 0 ? 0 : at - 1);
  std::size_t line = (lf == std::string::npos || lf >= at) ? 0 : lf + 1;
  for (; line < at; ++line)
    if (text[line] != ' ' && text[line] != '\t' && text[line] != '\r') return false;
  return true;
}

// Whether an odd number of fence lines ("```" or "~~~" after indentation) stands before `at`.
bool InsideCodeFence(std::string_view before) {
  bool inside = false;
  std::size_t line = 0;
  while (line < before.size()) {
    std::size_t end = before.find('\n', line);
    if (end == std::string_view::npos) end = before.size();
    std::size_t at = line;
    while (at < end && (before[at] == ' ' || before[at] == '\t')) ++at;
    const std::string_view rest = before.substr(at, end - at);
    if (rest.size() >= 3 && (rest.substr(0, 3) == "```" || rest.substr(0, 3) == "~~~")) inside = !inside;
    line = end + 1;
  }
  return inside;
}

json ParameterValue(const std::string& raw, const std::string& as_string) {
  if (as_string == "true") return raw;
  try {
    return json::parse(TrimDsmlText(raw));
  } catch (const json::parse_error&) {
    throw Error("Invalid provider DSML parameter JSON");
  }
}

// The arguments of one invocation, up to and including its "/invoke" tag.
json ReadParameters(const std::string& text, std::size_t& at, std::string_view marker) {
  json arguments = json::object();
  const std::string value_end = "</" + std::string(marker);
  for (;;) {
    const std::string tag = ParseDsmlToolBlock(text, at, marker);
    if (tag == "/invoke") return arguments;
    const json attributes = ParseDsmlAttributes(tag, "parameter");
    if (attributes.size() != 2 || !attributes.contains("name") || !attributes.contains("string"))
      throw Error("Invalid provider DSML parameter");
    const std::string name = attributes["name"].get<std::string>();
    const std::string as_string = attributes["string"].get<std::string>();
    if (name.empty() || arguments.contains(name) || (as_string != "true" && as_string != "false"))
      throw Error("Invalid provider DSML parameter");
    const std::size_t end = text.find(value_end, at);
    if (end == std::string::npos) throw Error("Incomplete provider DSML parameter");
    const std::string raw = text.substr(at, end - at);
    at = end;
    if (ParseDsmlToolBlock(text, at, marker) != "/parameter") throw Error("Malformed provider DSML parameter");
    arguments[name] = ParameterValue(raw, as_string);
  }
}

// Structured calls sent beside a block must be the same calls: names equal, arguments equal
// as JSON values.
void RequireAgreement(const json& native, const json& calls) {
  if (!native.is_array() || native.size() != calls.size()) throw Error("Conflicting native and DSML tool calls");
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const json& function = native[i].at("function");
    const json& ours = calls[i]["function"];
    if (function.at("name") != ours["name"] ||
        json::parse(function.at("arguments").get<std::string>()) != json::parse(ours["arguments"].get<std::string>()))
      throw Error("Conflicting native and DSML tool calls");
  }
}

}  // namespace

bool HasToolCalls(const json& message) {
  const auto it = message.find("tool_calls");
  return it != message.end() && !it->is_null() && !((it->is_array() || it->is_object()) && it->empty());
}

void ExtractToolCalls(json& message, std::string& finish_reason, const json& offered_tools, std::int32_t model_turn) {
  if (!message.is_object()) return;
  const auto content = message.find("content");
  if (content == message.end() || !content->is_string()) return;
  const std::string& text = content->get_ref<const std::string&>();

  std::size_t start = 0;
  std::string_view marker;
  if (!FindBlockStart(text, start, marker)) return;
  if (!StartsItsLine(text, start) || InsideCodeFence(std::string_view(text).substr(0, start))) return;

  std::size_t at = start;
  const std::string block = ParseDsmlToolBlock(text, at, marker);
  if (block != "calls" && block != "tool_calls" && block != "function_calls") return;

  json calls = json::array();
  for (;;) {
    const std::string tag = ParseDsmlToolBlock(text, at, marker);
    if (tag == "/" + block) break;
    const json attributes = ParseDsmlAttributes(tag, "invoke");
    if (attributes.size() != 1 || !attributes.contains("name")) throw Error("Invalid provider DSML invocation");
    const std::string name = attributes["name"].get<std::string>();
    if (!FindCatalogueFunction(offered_tools, name)) throw Error("Unsupported provider DSML tool");
    const json arguments = ReadParameters(text, at, marker);
    if (calls.size() >= kDsmlCallLimit) throw Error("Provider DSML batch is too large");
    calls.push_back({{"id", "dsml-" + std::to_string(model_turn) + "-" + std::to_string(calls.size())},
                     {"type", "function"},
                     {"function", {{"name", name}, {"arguments", WriteCompactJson(arguments)}}}});
  }
  SkipReplyWhiteSpace(text, at);
  if (at != text.size()) throw Error("Unexpected content after provider DSML tool block");
  if (calls.empty()) throw Error("Empty provider DSML tool block");

  if (HasToolCalls(message))
    RequireAgreement(message["tool_calls"], calls);
  else
    message["tool_calls"] = std::move(calls);
  const std::string before = text.substr(0, start);
  message["content"] = before;
  finish_reason = "tool_calls";
}

}  // namespace parley
