#pragma once
// One chat turn: the prompt from the host, the conversation (continued from a session file
// when one is named), model requests with output-limit recovery, and the tool phases in which
// the host runs the tools the model calls, all within the turn's budgets.
#include <cstdint>
#include <nlohmann/json.hpp>

#include "Options.h"

namespace parley {

// 0 when the turn ended with "done", 1 when it ended with its one "error" message. Throws
// nothing.
std::int32_t RunAgentTurn(Options options, const AgentHooks& hooks);

// Sends `message` as compact text through `emit`; nothing without an emit hook.
void EmitEvent(const AgentHooks& hooks, const nlohmann::json& message);

// The host's next message, parsed; fails when cancelled, without a host input hook, or for a
// text over the message bound.
nlohmann::json ReadHostMessage(const AgentHooks& hooks);

}  // namespace parley
