#pragma once
// The guard of a child that ends with the program (SpawnRequest::end_with_parent). The spawn
// starts this program's own executable again in guard mode: the guard leads the child's
// group or session, runs the program as its child, adopts whatever that program leaves behind
// and, should the program that started it die, kills that whole tree. While its parent lives
// it only passes on how the program ended.
namespace drelk::platform {

// The descriptor on which the guard receives the spawn's report pipe.
inline constexpr int kGuardReportFd = 3;
inline constexpr const char* kProcessGuardArgument = "--drelk-process-guard";

// Every program that starts such children calls this first in main: with argv of the form
// "<name> --drelk-process-guard <executable> <argv0> [arguments...]" it runs as the guard
// and never returns; otherwise it returns at once.
void RunProcessGuardIfAsked(int argc, char** argv);

}  // namespace drelk::platform
