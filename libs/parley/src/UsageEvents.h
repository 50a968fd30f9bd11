#pragma once
// The running account of a run's budgets and token counts that a host may ask for with its
// prompt. The loop owns the counters and moves them; each move sends one "usage" message.
#include <nlohmann/json.hpp>

#include "Options.h"
#include "Protocol.h"

namespace parley {

struct UsageCounters {
  UsageReport report;    // counters and the two limits the options gave
  bool enabled = false;  // the prompt asked for "tokens_v1"
};

// Whether the prompt's "usage" member asks for usage messages. A member that is not a string
// throws the JSON library's type error.
bool UsageRequested(const nlohmann::json& prompt);

// The counters of a new run under the options' limits.
UsageCounters StartUsage(const Options& options, bool enabled);

// Before a provider request: one more model turn, no context known yet.
void CountModelRequest(UsageCounters& usage);
// A reply reports usage when both "prompt_tokens" and "completion_tokens" of its "usage" are
// non-negative whole numbers; each is capped.
void FoldReplyUsage(UsageCounters& usage, const nlohmann::json& reply);

// Sends the "usage" message of the current counters, when the prompt asked for them.
void EmitUsageEvent(const UsageCounters& usage, const AgentHooks& hooks);

}  // namespace parley
