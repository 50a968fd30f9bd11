#pragma once
// The end of a session on Linux: SIGTERM (log-out, kill), SIGHUP (the terminal went away) and
// SIGINT (Ctrl+C) ask the program to end the way closing its window does, through the ordered
// shutdown. The handlers only note the request and wake a thread of their own, which calls
// the wake callback (a frame loop blocked in its wait sees the request at once). A second
// signal after the first ends the process at once, with the signal's default action.
#include <functional>

namespace drelk::platform {

// Installs the three handlers and starts the waking thread; later calls do nothing.
void InstallTerminationSignals();

// The callback the waking thread calls after a signal; an empty one is allowed. Replacing it
// waits for a call in progress, so the old target may go once this returns.
void SetTerminationWake(std::function<void()> wake);

// The first signal seen, or 0.
int TerminationSignal();

}  // namespace drelk::platform
