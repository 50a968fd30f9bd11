// The JSON side of the library: operations named by text, parameters as one JSON object,
// results as {"ok":true,"result":...} or {"error":{"code":...,"message":...},"ok":false}.
#pragma once
#include <string>

#include <nlohmann/json.hpp>

#include "almanac/Pillars.h"

namespace almanac_core {

inline constexpr const char* kCalendarVersion = "almanac-research calendar 1";

// Reads year, month, day, hour, minute, offset, has_time and the optional longitude,
// checking each range; raises on the first failure.
MomentArguments ReadMomentArguments(const nlohmann::json& parameters);

// The reply value of one operation; failures are returned as error values, never raised.
nlohmann::json DispatchCalendarOperation(const std::string& operation, const nlohmann::json& parameters);

// The whole call: parses the parameters text and serialises the reply compactly. Either
// pointer may be null. Raises only when even the internal-error text cannot be built.
std::string CallCalendar(const char* operation, const char* parameters);

}  // namespace almanac_core
