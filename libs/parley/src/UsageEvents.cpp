#include "UsageEvents.h"

#include "ChatCompletion.h"

namespace parley {

namespace {
constexpr const char* kUsageKind = "tokens_v1";
}

bool UsageRequested(const nlohmann::json& prompt) {
  if (!prompt.is_object() || !prompt.contains("usage")) return false;
  return prompt["usage"].get<std::string>() == kUsageKind;
}

UsageCounters StartUsage(const Options& options, bool enabled) {
  UsageCounters usage;
  usage.enabled = enabled;
  usage.report.model_turn_limit = options.max_model_responses;
  usage.report.tool_limit = options.max_tool_calls;
  return usage;
}

void CountModelRequest(UsageCounters& usage) {
  ++usage.report.model_turn;
  usage.report.context_tokens = 0;
  usage.report.context_available = false;
}

void FoldReplyUsage(UsageCounters& usage, const nlohmann::json& reply) {
  UsageReport& r = usage.report;
  const nlohmann::json counts = reply.is_object() && reply.contains("usage") ? reply["usage"] : nlohmann::json();
  const nlohmann::json prompt = ReadTokenCount(counts, "prompt_tokens");
  const nlohmann::json completion = ReadTokenCount(counts, "completion_tokens");
  if (prompt.is_null() || completion.is_null()) {
    r.complete = false;
    r.context_available = false;
    return;
  }
  r.input_tokens += prompt.get<std::uint64_t>();
  r.output_tokens += completion.get<std::uint64_t>();
  r.context_tokens = prompt.get<std::uint64_t>();
  r.context_available = true;
  r.available = true;
}

void EmitUsageEvent(const UsageCounters& usage, const AgentHooks& hooks) {
  if (!usage.enabled || !hooks.emit) return;
  hooks.emit(WriteCompactJson(UsageMessage(usage.report)));
}

}  // namespace parley
