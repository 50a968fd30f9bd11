#pragma once
// Checks one HTTP request record before any handle or file is touched.
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace drelk {

// Empty when the request may run, else the message of the first rule it breaks. Throws only
// when memory runs out.
std::string HttpRequestValidator(const nlohmann::json& request);

// Whether the text field `name` (or `fallback` when absent or empty) is one of `allowed`.
bool OptionIsOneOf(const nlohmann::json& request, const char* name, const char* fallback,
                   const std::vector<std::string_view>& allowed);

// Every byte is an RFC 9110 token character.
bool IsHeaderToken(const char* first, const char* last);

// The text field `name`, or `fallback` when it is absent or empty.
std::string RequestText(const nlohmann::json& request, const char* name, const char* fallback = "");

// A request path is absolute when it starts with '/'; it is used in its lexically normal form.
bool IsAbsoluteRequestPath(std::string_view path);
std::string NormalRequestPath(std::string_view path);

}  // namespace drelk
