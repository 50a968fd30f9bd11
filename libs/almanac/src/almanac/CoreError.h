// The calendar core's one error type: its message is the code word itself ("date_range",
// "invalid_lunar", "invalid_time", "invalid_offset", "time_required"), so callers that turn
// any standard exception into an error reply pass the code on unchanged.
#pragma once
#include <exception>
#include <string>

namespace almanac_core {

class CoreError : public std::exception {
 public:
  explicit CoreError(std::string code) : code_(std::move(code)) {}
  const char* what() const noexcept override { return code_.c_str(); }
  const std::string& code() const noexcept { return code_; }

 private:
  std::string code_;
};

}  // namespace almanac_core
