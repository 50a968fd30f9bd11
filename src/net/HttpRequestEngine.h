#pragma once
// Performs one HTTP request or connect probe described by a request record and answers with
// one result record. A download goes to output_path + ".part" and is published under
// output_path only after a successful transfer, never replacing an existing file.
#include <atomic>
#include <nlohmann/json.hpp>

#include "net/LibcurlCore.h"

namespace drelk {

// Throws std::runtime_error when the request cannot start or the download cannot be
// published; transfer failures are reported in the record. `cancel` may be set from any thread.
nlohmann::json HttpRequestEngine(const nlohmann::json& request, std::atomic<bool>* cancel, TransferProgress progress);

}  // namespace drelk
