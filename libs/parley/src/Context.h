#pragma once
// What the model sees of the conversation beyond its texts: at most two pictures, and the
// host's approval policy at the end of the system message.
#include <nlohmann/json.hpp>
#include <string>

namespace parley {

inline constexpr std::size_t kContextImageLimit = 2;
inline constexpr const char* kOmittedImageText =
    "Earlier panel image omitted from visual context; its tool metadata and saved PNG path remain available. "
    "Capture the panel again if needed.";

// Every image part of user messages but the last two becomes the omitted-image text, in its
// place. Throws the JSON library's type error for a message or user part that is no object.
void LimitContextImages(nlohmann::json& conversation);

// The sentence on "workspace_permissions" of a host message; empty when it has none. Throws
// parley::Error for a member that is no object or a mode that is neither of the two.
std::string DescribeHostPermissions(const nlohmann::json& host_message);

}  // namespace parley
