#pragma once
// The console's "Application" stream: the records of this program's own log.
#include <cstdint>

namespace drelk {

class ConsoleService;
class Logger;

// Registers the stream backed by `log` (its file, its queue of recent records and its written
// count); a refusal of the console is logged as an error and the run goes on without the
// stream. Answers the stream id, 0 when refused.
uint64_t RegisterApplicationLogStream(ConsoleService& console, Logger& log);

}  // namespace drelk
