#pragma once
// Per-window colours. Every program window reserves a colour in a registry of lock files that
// all processes of the user share, so that windows can be told apart in the task bar; the
// hold ends with the process, also when it dies. A workspace may fix its colour in
// window.iconColor, and the first window on a workspace without one records its own there.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/FileLock.h"

namespace drelk {

class SettingsStore;

// 24-bit RGB as 0xRRGGBB.
using RgbColor = uint32_t;

constexpr RgbColor kFallbackInstanceColor = 0xE34B4B;
constexpr std::array<RgbColor, 12> kInstanceColorPalette = {0xE34B4B, 0xF1CE45, 0x418CE8, 0xF5F5F5,
                                                            0x202020, 0x51BB76, 0xF09536, 0x9867D9,
                                                            0x32B8B2, 0xE375AB, 0xA6C844, 0xA67750};

// The colour a window holds. Destroying or releasing it frees the colour for other windows.
// A default-constructed reservation is the fallback: no registry, no lock, kFallbackInstanceColor.
class InstanceColorReservation {
 public:
  InstanceColorReservation() = default;
  InstanceColorReservation(std::filesystem::path folder, platform::LockedFile lock, RgbColor color)
      : folder_(std::move(folder)), lock_(std::move(lock)), color_(color) {}
  InstanceColorReservation(InstanceColorReservation&&) noexcept = default;
  InstanceColorReservation& operator=(InstanceColorReservation&&) noexcept = default;

  const std::filesystem::path& folder() const { return folder_; }
  bool holdsLock() const { return lock_.valid(); }
  RgbColor color() const { return color_; }

  // With a colour, holds exactly that one (shared with other windows showing it); without
  // one, makes a new automatic choice, which is never the colour held now. Throws
  // std::runtime_error ("Invalid RGB color", the registry's messages).
  void SetColor(std::optional<RgbColor> color);
  // The user's pick of a project icon colour (none: a new automatic one), held and written to
  // the workspace settings; on a failed save the previous colour is held again. Never throws.
  bool SetProjectIconColor(SettingsStore& settings, std::optional<RgbColor> color, std::string& error);
  void Release() { lock_.Close(); }

 private:
  std::filesystem::path folder_;
  platform::LockedFile lock_;
  RgbColor color_ = kFallbackInstanceColor;
};

class InstanceColorRegistry {
 public:
  // $XDG_DATA_HOME/drelk/instance-colors; throws "Cannot locate the instance color registry"
  // when the data folder has no absolute location.
  static std::filesystem::path Locate();
  // Tries `candidates` in order (none: the palette shuffled, then random colours) and holds the
  // first colour no other window excludes. Throws std::runtime_error or
  // std::filesystem::filesystem_error.
  static InstanceColorReservation Reserve(const std::filesystem::path& folder, const std::vector<RgbColor>& candidates,
                                          bool explicitColor);
};

// Opens and locks a registry or project lock file. With `mustSucceed` the lock waits and every
// failure throws; without it the lock never waits and a lock held by someone else gives an
// invalid file.
platform::LockedFile OpenLockedFile(const std::string& path, bool exclusive, bool mustSucceed);
// Turns an exclusive lock into a shared one, waiting; throws on failure.
void ShareLock(platform::LockedFile& file);

// The start-up reservation; never throws. On failure returns the fallback with `error` set.
InstanceColorReservation ReserveInstanceColor(std::string& error);
// Start-up: holds the workspace's window.iconColor, or records the held colour there when the
// workspace has none. Never throws; false with `error` set.
bool ApplyWorkspaceIconColor(InstanceColorReservation& reservation, SettingsStore& settings, std::string& error);
// Its part that writes nothing and takes no lock beside the settings: holds the colour the
// loaded workspace layer names. False when it names none (or holding it failed): the whole
// step is then still to do.
bool ApplyStoredWorkspaceIconColor(InstanceColorReservation& reservation, const SettingsStore& settings);

// The workspace settings file's path + ".icon.lock", creating its folder. Throws
// "No workspace settings path." when the store has no workspace file.
std::string IconLockPath(const SettingsStore& settings);
// "#RRGGBB" with upper-case digits.
std::string FormatIconColor(RgbColor color);
// The colour of "#rrggbb" (either case), or none for anything else.
std::optional<RgbColor> ParseIconColor(std::string_view text);

// Recolours an RGBA icon in place: dark parts take `color`, bright parts a contrast shade.
void TintIconPixels(std::span<uint8_t> pixels, RgbColor color);
// "<last folder component> - drelk", or "drelk" without a first folder.
std::string WindowTitle(const std::vector<std::string>& folders);

}  // namespace drelk
