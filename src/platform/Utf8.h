#pragma once
#include <string>
#include <string_view>

namespace drelk::platform {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text);

// Appends the UTF-8 form of `cp`; the caller makes sure it is a scalar value.
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace drelk::platform
