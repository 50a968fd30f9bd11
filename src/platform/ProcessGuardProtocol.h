#pragma once
// What the spawn and the process guard (the program drelk-process-guard, libs/guard) agree on.
// The guard is started as
//   drelk-process-guard <owner pid> <executable> <argv0> [arguments...]
// with the program's standard descriptors, folder and environment, every signal blocked, and
// the write end of the report pipe as descriptor kGuardReportFd. It leads the child's group or
// session, runs the program as its child, adopts what the program leaves behind, ends that
// whole tree when the program ends or the owner dies, and then ends the way the program ended.
// When the program cannot be started, the report pipe carries the errno value (an int) and the
// guard exits with 127; it reaches its end of data once the program runs.
namespace drelk::platform {

inline constexpr int kGuardReportFd = 3;
inline constexpr const char* kProcessGuardFile = "drelk-process-guard";

}  // namespace drelk::platform
