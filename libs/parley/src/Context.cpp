#include "Context.h"

#include "Error.h"

namespace parley {

namespace {

using nlohmann::json;

// The image parts of user messages whose content is a part list, in conversation order.
template <typename Visit>
void ForEachImagePart(json& conversation, const Visit& visit) {
  for (json& message : conversation) {
    if (message.value("role", std::string()) != "user") continue;
    const auto content = message.find("content");
    if (content == message.end() || !content->is_array()) continue;
    for (json& part : *content)
      if (part.value("type", std::string()) == "image_url") visit(part);
  }
}

}  // namespace

void LimitContextImages(json& conversation) {
  std::size_t count = 0;
  ForEachImagePart(conversation, [&](json&) { ++count; });
  if (count <= kContextImageLimit) return;
  ForEachImagePart(conversation, [&](json& part) {
    if (count <= kContextImageLimit) return;
    part = {{"type", "text"}, {"text", kOmittedImageText}};
    --count;
  });
}

std::string DescribeHostPermissions(const json& host_message) {
  if (!host_message.is_object()) return {};
  const auto permissions = host_message.find("workspace_permissions");
  if (permissions == host_message.end()) return {};
  if (!permissions->is_object()) throw Error("Invalid host permissions");
  std::string text = " Current host approval policy: ";
  for (const char* operation : {"read", "edit", "delete", "create", "save"}) {
    const auto mode = permissions->find(operation);
    const std::string value = mode == permissions->end() ? "ask_each_time" : mode->get<std::string>();
    if (value != "auto_approve" && value != "ask_each_time") throw Error("Invalid host permission mode");
    text += std::string(operation) + "=" + value + "; ";
  }
  return text +
         "Unchecked means ask for host approval, not missing tools. Permissions are enforced by the host at each "
         "call; this snapshot may change while you respond.";
}

}  // namespace parley
