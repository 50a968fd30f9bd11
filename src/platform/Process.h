#pragma once
// Process-wide conventions of the Linux layer.
//
// Exit codes of child processes as the services report them: a child that exits normally
// reports its exit status (0..255); a child ended by a signal reports 128 + the signal
// number, the shell's convention. Children are started in a process group of their own; a
// cancelled child receives SIGTERM and, if it is still alive after its grace period, SIGKILL
// sent to the whole group.

namespace drelk::platform {

// A write to a closed pipe or socket must fail with EPIPE instead of ending the process.
void IgnoreSigpipe();

}  // namespace drelk::platform
