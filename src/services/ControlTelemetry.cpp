// Telemetry batches: strict checks of the whole batch, then one publication on the bus.
#include <cmath>

#include "base/EventBus.h"
#include "services/ControlDispatcher.h"

namespace drelk {
namespace {

// A finite JSON number within [low, high].
bool NumberWithin(const nlohmann::json& value, double low, double high) {
  // The type test comes first because get<double> throws on a string, an object or null.
  if (!value.is_number()) return false;
  const double number = value.get<double>();
  return std::isfinite(number) && number >= low && number <= high;
}

void CheckSample(const nlohmann::json& sample) {
  CheckAllowedKeys(sample, {"step", "values"});
  const auto step = sample.find("step");
  // A missing step ends the condition before the iterator is dereferenced. Fractions such as 2.5
  // pass, and whole steps up to 1e15 are exact in a double.
  Require(step != sample.end() && NumberWithin(*step, 0, 1e15), "invalid_argument", "Invalid step");
  const auto values = sample.find("values");
  Require(values != sample.end() && values->is_object() && values->size() <= 16, "invalid_argument",
          "values must contain at most 16 metrics");
  // The name limit counts bytes: 64 ASCII letters fit, but 33 two-byte characters (66 bytes) do
  // not.
  for (const auto& [name, value] : values->items())
    Require(!name.empty() && name.size() <= 64 && NumberWithin(value, -1e6, 1e6), "invalid_argument",
            "Invalid metric name or finite value");
}

void CheckLog(const nlohmann::json& log) {
  CheckAllowedKeys(log, {"level", "message"});
  const std::string level = RequireString(log, "level", 16);
  // The comparison is exact, so "Info" and "warning" are both refused.
  Require(level == "debug" || level == "info" || level == "warn" || level == "error", "invalid_argument",
          "Invalid log level");
  (void)RequireString(log, "message", 4096);
}

}  // namespace

nlohmann::json ControlDispatcher::PublishTelemetry(const nlohmann::json& params) {
  CheckAllowedKeys(params, {"run", "samples", "logs"});
  const std::string run = RequireString(params, "run", 128);
  Require(!run.empty(), "invalid_argument", "run must not be empty");
  // An absent member becomes an empty array, so a batch of logs alone is accepted. A member that
  // is present but null comes back as null and fails the is_array test below.
  const auto member = [&](const char* name) {
    const auto found = params.find(name);
    return found == params.end() ? nlohmann::json::array() : *found;
  };
  const nlohmann::json samples = member("samples");
  const nlohmann::json logs = member("logs");
  Require(samples.is_array() && logs.is_array() && samples.size() <= 256 && logs.size() <= 64, "invalid_argument",
          "Batch limit is 256 samples and 64 logs");
  // Everything is checked before anything is published.
  for (const nlohmann::json& sample : samples) CheckSample(sample);
  for (const nlohmann::json& log : logs) CheckLog(log);
  // Subscribers get the whole batch as one event. A batch with neither samples nor logs is still
  // published, and the answer then holds two zeros.
  events_.Publish("control.telemetry", {{"run", run}, {"samples", samples}, {"logs", logs}});
  return {{"samples", samples.size()}, {"logs", logs.size()}};
}

}  // namespace drelk
