#pragma once
// The three bearer tokens of the control API, taken from the environment at process entry.
#include "services/ControlServer.h"

namespace drelk {

// Copies the values, wipes them from the process environment (and so from what the kernel
// shows of it) and unsets the variables, so no child process can inherit them. Call from
// main before any thread exists.
ControlTokens TakeControlTokens();

}  // namespace drelk
