#pragma once
// Opening a folder in another window of the program: a new process of our own executable,
// started without a shell and without inheriting this window's descriptors, detached from
// this process so that either can end first.
#include <string>

namespace drelk {

// Checks the folder and starts the program for it. False with the message: "Choose a
// workspace folder" (empty or blank), "Workspace folder does not exist" (missing, or not a
// folder), "Cannot locate drelk executable", "Cannot launch workspace window", or the text
// of an unexpected file-system error. Never throws.
bool OpenWorkspaceWindow(const std::string& folder, std::string& error);

// Starts `executable` with the absolute `folder` as its only argument, in a session of its
// own, standard streams on /dev/null and every other descriptor closed; the intermediate
// process is reaped here and the window itself is adopted by init. A relative folder is
// refused, so the argument can never be read as an option. True when the program started.
bool LaunchWorkspaceWindow(const std::string& executable, const std::string& folder);

}  // namespace drelk
