#include "services/ControlCall.h"

namespace drelk {

nlohmann::json MakeErrorObject(const std::string& code, const std::string& message) {
  return {{"ok", false}, {"error", {{"code", code}, {"message", message}}}};
}

void Require(bool condition, const std::string& code, const std::string& message) {
  if (!condition) throw Failure(code, message);
}

void CheckAllowedKeys(const nlohmann::json& value, std::initializer_list<std::string_view> allowed) {
  if (!value.is_object()) throw Failure("invalid_argument", "Parameters must be an object");
  for (const auto& [key, member] : value.items()) {
    bool known = false;
    for (std::string_view name : allowed) known = known || key == name;
    if (!known) throw Failure("invalid_argument", "Unknown parameter");
  }
}

std::string RequireString(const nlohmann::json& value, const std::string& name, std::size_t maxBytes) {
  if (!value.is_object()) throw Failure("invalid_argument", "Missing or invalid string parameter");
  const auto it = value.find(name);
  if (it == value.end() || !it->is_string()) throw Failure("invalid_argument", "Missing or invalid string parameter");
  const std::string& text = it->get_ref<const std::string&>();
  if (text.size() > maxBytes || text.find('\0') != std::string::npos)
    throw Failure("invalid_argument", "String too long or contains NUL");
  return text;
}

std::string SerializeControlReply(const nlohmann::json& reply) {
  return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace drelk
