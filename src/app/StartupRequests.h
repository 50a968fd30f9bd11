#pragma once
// What the command line asks of the editor once plug-ins are up: the file to open, the two
// files to compare (announced for plug-ins to show) and the caret for a screenshot.
#include "app/CommandLineOptions.h"

namespace drelk {

class EditorService;
class EventBus;

void ApplyStartupRequests(const CommandLineOptions& options, EditorService& editor, EventBus& events);

}  // namespace drelk
