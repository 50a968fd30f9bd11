/*
 * Recolours the application icon and carries the result to the window, the tray and the texture
 * cache. A change passes its checks and is saved through the reservation before any pixel is
 * touched, so a refusal leaves the shown icon as it was. The cache copy follows later, when
 * UploadAppIcon finds the `changed` flag set.
 */
#include "app/WindowIcon.h"

#include <GLFW/glfw3.h>

#include <cstdlib>
#include <optional>

#include "base/EventBus.h"
#include "base/FrameScheduler.h"
#include "app/InstanceColors.h"
#include "editor/EditorService.h"
#include "services/FileSystemOps.h"
#include "services/SettingsStore.h"
#include "ui/images/TextureCache.h"

namespace drelk {

std::string ProjectIconColor(const InstanceColorReservation& reservation) {
  return FormatIconColor(reservation.color());
}

std::string ChangeProjectIconColor(const IconColorTargets& t, const std::string& color) {
  if (!t.icon.decoded.error.empty()) return "The application icon could not be loaded.";
  // Unsaved edits of the workspace settings file in an editor would be overwritten by the
  // save below, or would overwrite it later.
  if (t.editor) {
    for (const auto& record : t.editor->documents) {
      if (record->path.empty() || !(record->dirty || record->editor->text_changed)) continue;
      if (SameFile(record->path, t.settings.workspacePath()))
        return "Save or close the unsaved workspace settings JSON before changing the icon color.";
    }
  }
  std::optional<RgbColor> wanted;
  // Skips the "#": "#FF8000" gives 0xFF8000. For "random" the optional stays empty.
  if (color != "random") wanted = static_cast<RgbColor>(std::strtoul(color.c_str() + 1, nullptr, 16) & 0xFFFFFF);
  std::string error;
  if (!t.reservation.SetProjectIconColor(t.settings, wanted, error))
    return "Cannot change and save the project icon color. " + error;

  t.icon.decoded.width = t.icon.untinted.width;
  t.icon.decoded.height = t.icon.untinted.height;
  t.icon.decoded.pixels = t.icon.untinted.pixels;
  // Uses the reservation's colour, not `wanted`, which is empty for a random choice.
  TintIconPixels(t.icon.decoded.pixels, t.reservation.color());
  if (t.window) {
    // GLFW copies the pixels during the call, so pointing into `decoded` is enough.
    GLFWimage image{t.icon.decoded.width, t.icon.decoded.height, t.icon.decoded.pixels.data()};
    glfwSetWindowIcon(t.window, 1, &image);
  }
  if (t.refreshTrayIcon) t.refreshTrayIcon(t.icon.decoded);
  t.events.Publish("settings.changed", nullptr);
  t.icon.changed = true;
  t.scheduler.RequestRedraw();
  return {};
}

void UploadAppIcon(WindowIcon& icon, TextureCache& cache) {
  if (!icon.changed) return;
  cache.Put("drelk", icon.decoded);
  icon.changed = false;
}

}  // namespace drelk
