/*
 * Exposes the turn service to a C host and keeps C++ exceptions and types on this side of the
 * boundary. A handle owns one service; starting a turn parses the options and hands them to a
 * worker, after which the host polls for records and writes messages by turn id. Answers are JSON
 * copied into malloc memory, which the host gives back through ai_free. Refused options come back
 * as text in an error object, while the other calls report failure as null or 0.
 */
#include "CApi.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "Protocol.h"
#include "TurnRegistry.h"
#include "net/ProviderTransport.h"
#include "parley.h"

struct ai_client {
  parley::AiService service;
};

namespace parley {

namespace {

using nlohmann::json;

// Refuses signs, spaces and empty text, which std::stol would partly accept or throw on; the digit
// limit keeps the number far from overflow.
bool AllDigits(std::string_view text, std::size_t max_digits) {
  if (text.empty() || text.size() > max_digits) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Returns an empty string on success and the refusal otherwise; field is written on success alone.
// "0" passes the digit test but fails the range, "-5" fails the digit test, and five digits are
// enough for 10000.
std::string ReadLimit(const std::string& value, std::int32_t max, std::int32_t& field) {
  if (!AllDigits(value, 5)) return "AI request limits must be positive whole numbers";
  const long number = std::stol(value);
  if (number < 1 || number > max) return "AI request limits must be 1-1000 model responses and 1-10000 tool calls";
  field = static_cast<std::int32_t>(number);
  return {};
}

std::string ReadOption(const std::string& key, const std::string& value, TurnOptions& out) {
  Options& o = out.options;
  if (key == "model") o.model = value;
  else if (key == "base_url") o.base_url = value;
  else if (key == "api_key") o.api_key = value;
  else if (key == "cline_settings") o.cline_settings = value;
  else if (key == "state_file") o.state_file = value;
  else if (key == "proxy") out.proxy = value;
  else if (key == "proxy_mode") {
    if (value != "default" && value != "direct") return "AI proxy_mode must be default or direct";
    out.direct = value == "direct";
  } else if (key == "reasoning_effort") {
    if (value != "default" && value != "low" && value != "high" && value != "max")
      return "AI reasoning effort must be default, low, high or max";
    // "default" is stored as empty, which the turn takes as no effort chosen.
    o.reasoning_effort = value == "default" ? "" : value;
  } else if (key == "request_timeout") {
    // The digit test must come first, as std::stol throws on text without a number.
    if (!AllDigits(value, 4) || std::stol(value) < 1 || std::stol(value) > 3600)
      return "AI provider timeout must be 1-3600 whole seconds";
    o.request_timeout = static_cast<std::int32_t>(std::stol(value));
  } else if (key == "max_model_responses") {
    return ReadLimit(value, 1000, o.max_model_responses);
  } else if (key == "max_tool_calls") {
    return ReadLimit(value, 10000, o.max_tool_calls);
  } else {
    return "Unknown AI option";
  }
  return {};
}

// Pins the library on the first open, so that a host's dlclose never unmaps code that
// detached workers still run.
void PinLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    Dl_info info{};
    // RTLD_NOLOAD loads nothing new and just finds the library already mapped, by the path dladdr
    // gave for ai_open; RTLD_NODELETE then keeps it mapped.
    if (::dladdr(reinterpret_cast<void*>(&ai_open), &info) != 0 && info.dli_fname)
      ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  });
}

// The inner braces form one name and value pair, so Answer("id", 7) gives {"id":7}.
char* Answer(const char* member, const json& value) { return JsonToHostText(json{{member, value}}); }

}  // namespace

// Returns an empty string when the options are accepted, else the refusal. It stops at the first
// bad option, so out may be partly filled and should then be dropped.
std::string ParseTurnOptions(const char* text, TurnOptions& out) {
  const char* no_table = "AI client requires an options table";
  if (!text) return no_table;
  // With exceptions off, bad JSON yields a discarded value, which is neither array nor object and
  // so gets the no-table answer.
  json value = json::parse(text, nullptr, false);
  // An empty array is taken as an options object without members.
  if (value.is_array() && value.empty()) value = json::object();
  if (!value.is_object()) return no_table;
  for (const auto& [key, member] : value.items()) {
    if (!member.is_string()) return "AI option names and values must be strings";
    const std::string& v = member.get_ref<const std::string&>();
    if (v.size() > kMessageLimit || v.find('\0') != std::string::npos) return "Invalid AI option value";
    const std::string refusal = ReadOption(key, v, out);
    if (!refusal.empty()) return refusal;
  }
  // Tested after the loop because it depends on two options, which may appear in either order.
  if (out.direct && !out.proxy.empty()) return "Direct AI requests require an empty proxy URL";
  return drelk::CheckProxyUrl(out.proxy);
}

char* JsonToHostText(const json& value) {
  std::string text;
  try {
    // Invalid UTF-8 is replaced; the default handler would throw and the host would lose the whole
    // answer.
    text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  } catch (...) {
    return nullptr;
  }
  // malloc, not new, because ai_free releases the block with free. The extra byte holds the
  // terminating NUL.
  char* block = static_cast<char*>(std::malloc(text.size() + 1));
  if (!block) return nullptr;
  std::memcpy(block, text.c_str(), text.size() + 1);
  return block;
}

}  // namespace parley

extern "C" {

ai_client* ai_open(void) {
  try {
    parley::PinLibrary();
    return new ai_client();
  } catch (...) {
    return nullptr;
  }
}

void ai_close(ai_client* client) {
  if (!client) return;
  try {
    // The turns are cancelled while the service still exists; an exception here must not keep the
    // handle from being freed.
    parley::CancelAllTurns(client->service);
  } catch (...) {
  }
  delete client;
}

char* ai_start(ai_client* client, const char* options_json) {
  try {
    if (!client || !options_json) return parley::Answer("error", "AI client requires an options table");
    parley::TurnOptions options;
    const std::string refusal = parley::ParseTurnOptions(options_json, options);
    if (!refusal.empty()) return parley::Answer("error", refusal);
    const std::uint64_t id = parley::LaunchTurnWorker(client->service, std::move(options.options), {},
                                                      std::move(options.proxy), options.direct);
    // Id 0 stands for no worker started, so real turn ids begin above it.
    if (id == 0) return parley::Answer("error", "AI worker limit reached");
    return parley::Answer("id", id);
  } catch (...) {
    return parley::Answer("error", "AI turn could not start");
  }
}

int32_t ai_write(ai_client* client, int32_t turn_id, const char* message) {
  // Ids of 0 or below are refused before the cast, which would turn -1 into a huge unsigned id.
  if (!client || !message || turn_id <= 0) return 0;
  try {
    return parley::PushHostInput(client->service, std::uint64_t(turn_id), std::string(message)) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

void ai_cancel(ai_client* client, int32_t turn_id) {
  if (!client || turn_id <= 0) return;
  try {
    parley::CancelTurn(client->service, std::uint64_t(turn_id));
  } catch (...) {
  }
}

char* ai_events(ai_client* client) {
  if (!client) return nullptr;
  try {
    nlohmann::json records = nlohmann::json::array();
    // Draining takes the records out, so their text can be moved instead of copied. Without
    // records the answer is an empty array, not null.
    for (parley::TurnRecord& record : parley::DrainTurnEvents(client->service)) {
      if (record.exit)
        records.push_back({{"code", record.code}, {"exit", true}, {"id", record.id}});
      else
        records.push_back({{"data", std::move(record.text)}, {"id", record.id}});
    }
    return parley::JsonToHostText(records);
  } catch (...) {
    return nullptr;
  }
}

char* ai_list(ai_client* client) {
  if (!client) return nullptr;
  try {
    return parley::JsonToHostText(parley::ListTurnIds(client->service));
  } catch (...) {
    return nullptr;
  }
}

void ai_free(char* text) { std::free(text); }

}  // extern "C"
