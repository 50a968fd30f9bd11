#pragma once
// The window icon tinted with the project icon colour, and the callbacks that read and
// change that colour for scripts.
#include <functional>
#include <string>

#include "ui/images/ImageDecode.h"

struct GLFWwindow;

namespace drelk {

class EditorService;

class EventBus;
class FrameScheduler;
class InstanceColorReservation;
class SettingsStore;
class TextureCache;

struct WindowIcon {
  DecodedImage decoded;   // what the window shows; error text when the file did not decode
  DecodedImage untinted;  // the decoded pixels before any tint, so tints never accumulate
  bool changed = false;   // the texture cache's copy is stale
};

// "#RRGGBB" of the colour the reservation holds.
std::string ProjectIconColor(const InstanceColorReservation& reservation);

struct IconColorTargets {
  WindowIcon& icon;
  InstanceColorReservation& reservation;
  SettingsStore& settings;
  EventBus& events;
  FrameScheduler& scheduler;
  GLFWwindow* window = nullptr;  // null: no window icon to set
  std::function<void(const DecodedImage&)> refreshTrayIcon{};  // empty: no tray icon
  const EditorService* editor = nullptr;  // its unsaved copy of the settings file blocks a change
};

// `color` is "random" or "#" and six hex digits (the scripting family checked it). Empty on
// success, else the message.
std::string ChangeProjectIconColor(const IconColorTargets& targets, const std::string& color);

// Before a frame: hands a changed icon to the texture cache under "drelk".
void UploadAppIcon(WindowIcon& icon, TextureCache& cache);

}  // namespace drelk
