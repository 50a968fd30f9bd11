#include "Protocol.h"

namespace parley {

using nlohmann::json;

namespace {

json CountOrNull(const std::optional<std::uint64_t>& count) {
  return count ? json(*count) : json(nullptr);
}

}  // namespace

json ReadyMessage(const std::string& model) {
  return {{"type", "ready"},
          {"protocol", kProtocolName},
          {"model", model},
          {"tool_registry", kToolRegistry},
          {"session_system", true}};
}

json TextMessage(const std::string& text) { return {{"type", "text"}, {"text", text}}; }

json ProviderResponseMessage(const ModelTurnRecord& record, const json& reply_model) {
  const json diagnostic = {{"model_turn", record.model_turn},
                           {"finish_reason", record.finish_reason},
                           {"max_tokens", record.max_tokens},
                           {"prompt_tokens", CountOrNull(record.prompt_tokens)},
                           {"completion_tokens", CountOrNull(record.completion_tokens)},
                           {"reasoning_tokens", CountOrNull(record.reasoning_tokens)},
                           {"content_bytes", record.content_bytes},
                           {"tool_calls", record.tool_calls},
                           {"retry", record.retry},
                           {"next_max_tokens", record.next_max_tokens}};
  std::string model;
  if (reply_model.is_string() && reply_model.get_ref<const std::string&>().size() <= kModelNameLimit)
    model = reply_model.get<std::string>();
  // The record travels as text, so a host can log it or parse it without knowing its members.
  return {{"type", "provider_response"}, {"diagnostic", WriteCompactJson(diagnostic)}, {"model", model}};
}

json ToolCallMessage(const std::string& id, const std::string& name, const json& arguments,
                     const std::string& diagnostic) {
  return {{"type", "tool_call"}, {"id", id}, {"name", name}, {"arguments", arguments}, {"diagnostic", diagnostic}};
}

json ToolRejectedMessage(const std::string& id, const std::string& name, const std::string& message,
                         const std::string& diagnostic) {
  return {{"type", "tool_rejected"}, {"id", id}, {"name", name}, {"message", message}, {"diagnostic", diagnostic}};
}

json UsageMessage(const UsageReport& usage) {
  return {{"type", "usage"},
          {"model_turn", usage.model_turn},
          {"model_turn_limit", usage.model_turn_limit},
          {"tool_calls", usage.tool_calls},
          {"tool_limit", usage.tool_limit},
          {"file_reads", usage.file_reads},
          {"available", usage.available},
          {"complete", usage.complete},
          {"input_tokens", usage.input_tokens},
          {"output_tokens", usage.output_tokens},
          {"total_tokens", usage.input_tokens + usage.output_tokens},
          {"context_tokens", usage.context_tokens},
          {"context_available", usage.context_available}};
}

json DoneMessage() { return {{"type", "done"}}; }

json ErrorMessage(const std::string& message) { return {{"type", "error"}, {"message", message}}; }

std::string WriteCompactJson(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::strict);
}

}  // namespace parley
