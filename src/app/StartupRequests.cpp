#include "app/StartupRequests.h"

#include <cstdio>

#include "base/EventBus.h"
#include "editor/EditorService.h"

namespace drelk {

void ApplyStartupRequests(const CommandLineOptions& options, EditorService& editor, EventBus& events) {
  // The run does not report the result: a failed open was logged by the editor.
  if (!options.openPath.empty()) editor.OpenDocument(options.openPath, false);
  if (!options.compareLeft.empty())
    events.Publish("compare.open", {{"left", options.compareLeft}, {"right", options.compareRight}});
  if (!options.shotCaret.empty()) {
    int line = 0;  // a part that does not parse stays 0
    int column = 0;
    std::sscanf(options.shotCaret.c_str(), "%d:%d", &line, &column);
    editor.SetActiveCaret(line, column);
  }
}

}  // namespace drelk
