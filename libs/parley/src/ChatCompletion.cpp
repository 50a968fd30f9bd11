#include "ChatCompletion.h"

#include <algorithm>

#include "DefaultTransport.h"
#include "Error.h"
#include "Protocol.h"

namespace parley {

namespace {

using nlohmann::json;


// Some provider services wrap the completion as {"success": true, "data": completion}.
json Unwrapped(json reply) {
  if (!reply.is_object()) return reply;
  const auto success = reply.find("success");
  if (success == reply.end() || !success->get<bool>()) return reply;
  const auto data = reply.find("data");
  if (data == reply.end()) return reply;
  return json(std::move(*data));
}

}  // namespace

json PostChatCompletion(const std::string& url, const std::string& api_key, const json& body, const AgentHooks& hooks,
                        std::int32_t timeout_seconds) {
  if (api_key.find_first_of("\r\n") != std::string::npos) throw Error("Invalid API key");
  ThrowIfCancelled(hooks);
  const std::string body_text = WriteCompactJson(body);
  // The envelope is unwrapped on both paths: a reply that works without a proxy must work
  // through one too.
  if (hooks.transport) return Unwrapped(json::parse(hooks.transport(url, api_key, body_text)));

  const ProviderExchange exchange = DefaultProviderExchange(url, api_key, body_text, hooks, timeout_seconds);
  ThrowIfCancelled(hooks);
  if (exchange.status == 401)
    throw Error("API authentication rejected (HTTP 401). Check your provider API key or renew your login and retry");
  if (exchange.status < 200 || exchange.status > 299) {
    if (hooks.format_http_error)
      throw Error(hooks.format_http_error(static_cast<int>(exchange.status), exchange.body, exchange.headers, api_key,
                                          body_text.size()));
    throw Error("Provider HTTP " + std::to_string(exchange.status));
  }
  return Unwrapped(json::parse(exchange.body));
}

json ReadTokenCount(const json& usage, const std::string& name) {
  if (!usage.is_object()) return nullptr;
  const auto value = usage.find(name);
  // Parsed text gives the unsigned kind for every non-negative integer; a value built in code
  // may hold one as signed.
  if (value == usage.end() || !value->is_number_integer()) return nullptr;
  if (!value->is_number_unsigned() && value->get<std::int64_t>() < 0) return nullptr;
  return std::min(value->get<std::uint64_t>(), kTokenCountCap);
}

}  // namespace parley
