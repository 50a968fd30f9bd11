#include "Gauge.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace gauge {

void SamplerThread(std::shared_ptr<State> state) {
  std::unique_ptr<Sampler> sampler;
  for (;;) {
    nlohmann::json sample;
    try {
      if (!sampler) sampler = std::make_unique<Sampler>();
      sample = TakeSample(*sampler);
    } catch (...) {
      sample = nlohmann::json{{"ready", false}, {"gpus", nlohmann::json::array()}};
    }
    std::unique_lock<std::mutex> lock(state->mutex);
    state->snapshot = std::move(sample);
    // A one-second pause that a close cuts short; the flag is not looked at before the first
    // sample, so every handle publishes at least one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    const bool stop = state->wake.wait_until(lock, deadline, [&] { return state->stop; });
    if (stop) break;
  }
  sampler.reset();
}

char* CopyToHeap(const nlohmann::json& document) {
  const std::string text = document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  char* block = static_cast<char*>(std::malloc(text.size() + 1));
  if (!block) return nullptr;
  std::memcpy(block, text.c_str(), text.size() + 1);
  return block;
}

}  // namespace gauge
