/*
 * Hands the console callbacks that read, clear and count the log's records on demand; they hold
 * the logger by reference, so it must live while they can be called.
 */
#include "app/ApplicationLogStream.h"

#include <string>

#include "base/Logger.h"
#include "services/ConsoleService.h"

namespace drelk {

uint64_t RegisterApplicationLogStream(ConsoleService& console, Logger& log) {
  std::string error;
  const uint64_t id = console.RegisterNamedOutput(
      "application", "Application", log.Path(), [&log] { return log.Recent(); }, [&log] { log.Clear(); },
      [&log] { return log.WrittenCount(); }, error);
  if (id == 0) LogError(error);
  console.TakeFocusRequest();  // the application output does not open the console
  return id;
}

}  // namespace drelk
