#pragma once
// A host tool may answer with a capture of a workbench panel. The capture leaves the tool
// result (whose text the model reads) and becomes two parts of a user message: a caption that
// marks it as untrusted and the picture as a data URL.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace parley {

inline constexpr std::size_t kPanelImageDataLimit = 1126400;  // base64 characters
inline constexpr std::uint64_t kPanelImageSideLimit = 1280;
inline constexpr std::uint64_t kPanelImagePixelLimit = 262144;

// Only the standard alphabet, with "=" only as the last one or two characters.
bool IsBase64Text(std::string_view data);

// When `result` is a successful host result with result.image, removes the image from it and
// appends the caption and image parts to `parts`. Throws parley::Error for a capture outside
// the limits, the JSON library's errors for members of the wrong kind.
void AddPanelImageParts(nlohmann::json& result, nlohmann::json& parts, const std::string& call_id);

}  // namespace parley
