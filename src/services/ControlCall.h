#pragma once
// The frame every control call shares: the capability a caller proved, the error object of a
// reply, and the checks that control methods make before they act.
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace drelk {

enum class ControlAccess : int { Read = 0, Edit = 1, Telemetry = 2 };

// {"ok": false, "error": {"code": code, "message": message}}
nlohmann::json MakeErrorObject(const std::string& code, const std::string& message);

// What a control method throws: its message is the error message; `details`, when not
// null, goes into the error object beside code and message.
class Failure : public std::runtime_error {
 public:
  Failure(std::string code, const std::string& message, nlohmann::json details = nullptr)
      : std::runtime_error(message), code_(std::move(code)), details_(std::move(details)) {}
  const std::string& code() const { return code_; }
  const nlohmann::json& details() const { return details_; }

 private:
  std::string code_;
  nlohmann::json details_;
};

void Require(bool condition, const std::string& code, const std::string& message);
// Throws unless `value` is an object whose members are all named in `allowed`.
void CheckAllowedKeys(const nlohmann::json& value, std::initializer_list<std::string_view> allowed);
// The string member `name` of `value`, at most `maxBytes` long and without NUL.
std::string RequireString(const nlohmann::json& value, const std::string& name, std::size_t maxBytes);

// Compact reply text for the network. Strings that are not valid UTF-8 (a file name or a
// line from a plug-in's answer) are sent with U+FFFD in place of the bad bytes.
std::string SerializeControlReply(const nlohmann::json& reply);

}  // namespace drelk
