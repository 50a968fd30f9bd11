/*
 * Gives windows distinguishable icon colours by locking one file per colour in a shared folder,
 * and keeps the held colour in step with the workspace settings. Reserve walks a candidate list
 * and returns a reservation that owns the lock on the first colour it gets. At start-up
 * ReserveInstanceColor picks a colour, then ApplyWorkspaceIconColor adopts the stored one or
 * records the pick; SetProjectIconColor handles later changes. Where both locks are needed, the
 * workspace's icon lock is taken before the registry's selection lock. Inner helpers throw, and
 * the outer functions turn that into a false result or an error text.
 */
#include "app/InstanceColors.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/FrameScheduler.h"
#include "platform/Paths.h"
#include "platform/Random.h"
#include "services/SettingsStore.h"

namespace drelk {
namespace {

constexpr int kRandomColorCandidates = 4096;
constexpr const char* kIconColorFormatError = "window.iconColor must be #RRGGBB.";

[[noreturn]] void Fail(const char* message) { throw std::runtime_error(message); }

// Through the platform's folder maker, so a workspace's .drelk made here is like any other.
void CreateFolderOf(const std::filesystem::path& folder) {
  if (!platform::CreateFolders(folder, 0777))
    throw std::filesystem::filesystem_error("create_directories", folder,
                                            std::error_code(errno, std::generic_category()));
}

uint32_t RandomSeed() {
  uint32_t seed = 0;
  if (platform::RandomBytes(&seed, sizeof seed)) return seed;
  // The seed only orders the candidates; the locks alone keep colours distinct, so a weaker
  // seed is no reason to fail.
  return static_cast<uint32_t>(MonotonicNowNs()) ^ (static_cast<uint32_t>(getpid()) << 16);
}

std::vector<RgbColor> AutomaticCandidates() {
  std::mt19937 generator(RandomSeed());
  std::vector<RgbColor> list(kInstanceColorPalette.begin(), kInstanceColorPalette.end());
  // Fisher-Yates shuffle: each slot, from the last down, swaps with a random slot at or below it.
  // The palette must not be empty, or size() - 1 would wrap around.
  for (std::size_t i = list.size() - 1; i > 0; --i) {
    std::uniform_int_distribution<std::size_t> pick(0, i);
    std::swap(list[i], list[pick(generator)]);
  }
  // Repeats are possible and harmless: a colour already found busy is simply tried again.
  for (int i = 0; i < kRandomColorCandidates; ++i) list.push_back(generator() & 0xFFFFFF);
  return list;
}

// The file name is the colour's identity between processes, so every caller must spell it alike:
// 0x418CE8 gives "418ce8.lock".
std::string ColorFileName(RgbColor color) {
  char name[16];
  std::snprintf(name, sizeof name, "%06x.lock", static_cast<unsigned>(color & 0xFFFFFF));
  return name;
}

// window.iconColor as the workspace file itself holds it, when it is a string.
const std::string* WorkspaceIconColor(const SettingsStore& settings) {
  // The returned pointer refers to text inside the store's own JSON, so use or copy it before the
  // settings are reloaded or patched.
  const nlohmann::json& layer = settings.workspaceLayer();
  if (!layer.is_object()) return nullptr;
  auto window = layer.find("window");
  if (window == layer.end() || !window->is_object()) return nullptr;
  auto icon = window->find("iconColor");
  if (icon == window->end() || !icon->is_string()) return nullptr;
  return icon->get_ptr<const std::string*>();
}

// The nested braces build {"window": {"iconColor": "#418CE8"}} for 0x418CE8.
nlohmann::json IconColorPatch(RgbColor color) { return {{"window", {{"iconColor", FormatIconColor(color)}}}}; }

}  // namespace

platform::LockedFile OpenLockedFile(const std::string& path, bool exclusive, bool mustSucceed) {
  // No file here is ever refused for being open elsewhere (Linux has no sharing modes), so
  // every open failure is a real one.
  platform::LockedFile file(platform::OpenLockFile(path));
  if (!file.valid()) Fail("Cannot open the instance color reservation");
  switch (platform::LockFile(file.fd(), exclusive, mustSucceed)) {
    case platform::LockOutcome::kLocked: return file;
    // Busy is a normal answer for a caller that does not wait: Reserve sees the invalid file and
    // tries the next colour. A real lock failure throws instead and ends the whole search.
    case platform::LockOutcome::kBusy:
      if (!mustSucceed) return {};
      break;
    case platform::LockOutcome::kFailed: break;
  }
  Fail("Cannot lock the instance color reservation");
}

void ShareLock(platform::LockedFile& file) {
  // The file is unlocked for a moment between the two calls. Reserve still holds selection.lock
  // then, so no other Reserve on that folder can take the colour in the gap.
  if (!platform::UnlockFile(file.fd()) || platform::LockFile(file.fd(), false, true) != platform::LockOutcome::kLocked)
    Fail("Cannot share the instance color reservation");
}

std::filesystem::path InstanceColorRegistry::Locate() {
  std::filesystem::path data = platform::DataFolder();
  // A relative path would depend on each process's working directory, and windows would no longer
  // share one registry.
  if (!data.is_absolute()) Fail("Cannot locate the instance color registry");
  return data / "instance-colors";
}

InstanceColorReservation InstanceColorRegistry::Reserve(const std::filesystem::path& folder,
                                                        const std::vector<RgbColor>& candidates, bool explicitColor) {
  CreateFolderOf(folder);
  // Held until this function returns, so no other process sees a colour file in its short
  // exclusive phase.
  platform::LockedFile selection = OpenLockedFile((folder / "selection.lock").string(), true, true);
  const std::vector<RgbColor> list = candidates.empty() ? AutomaticCandidates() : candidates;
  for (RgbColor color : list) {
    // Holders keep shared locks: an automatic choice asks for an exclusive one so that it fails
    // on every colour in use, an explicit colour shares it with the windows already showing it.
    platform::LockedFile file = OpenLockedFile((folder / ColorFileName(color)).string(), !explicitColor, false);
    if (!file.valid()) continue;
    if (!explicitColor) ShareLock(file);
    return InstanceColorReservation(folder, std::move(file), color & 0xFFFFFF);
  }
  // An explicit colour comes as a single candidate, so one busy file is enough to end here.
  Fail("No unused instance color could be reserved");
}

void InstanceColorReservation::SetColor(std::optional<RgbColor> color) {
  if (color && *color > 0xFFFFFF) Fail("Invalid RGB color");
  if (color && *color == color_) return;
  // A fallback reservation has no folder, so the registry is located only when a colour is first
  // asked for.
  const std::filesystem::path folder = folder_.empty() ? InstanceColorRegistry::Locate() : folder_;
  std::vector<RgbColor> candidates;
  if (color) candidates.push_back(*color);
  // If this throws, the present colour and lock are untouched. After the swap `next` owns the old
  // lock and drops it on return.
  InstanceColorReservation next = InstanceColorRegistry::Reserve(folder, candidates, color.has_value());
  // The new colour is held before the old one is let go, which also keeps an automatic choice
  // from landing on the colour held now.
  std::swap(lock_, next.lock_);
  color_ = next.color_;
}

InstanceColorReservation ReserveInstanceColor(std::string& error) {
  try {
    return InstanceColorRegistry::Reserve(InstanceColorRegistry::Locate(), {}, false);
  } catch (const std::exception& e) {
    error = e.what();
    return {};
  }
}

bool ApplyStoredWorkspaceIconColor(InstanceColorReservation& reservation, const SettingsStore& settings) {
  try {
    // A malformed colour or a failed reservation also ends in false; ApplyWorkspaceIconColor then
    // repeats the work under the icon lock, where errors are reported.
    if (const std::string* stored = WorkspaceIconColor(settings)) {
      if (auto color = ParseIconColor(*stored)) {
        reservation.SetColor(*color);
        return true;
      }
    }
  } catch (const std::exception&) {
  }
  return false;
}

bool ApplyWorkspaceIconColor(InstanceColorReservation& reservation, SettingsStore& settings, std::string& error) {
  try {
    // Later windows of a workspace find the colour in the layer they loaded and need no lock.
    if (ApplyStoredWorkspaceIconColor(reservation, settings)) return true;
    platform::LockedFile lock = OpenLockedFile(IconLockPath(settings), true, true);
    std::string message;
    // Another window may have recorded its colour while this one waited for the lock. Reloading
    // under the lock lets this window adopt that colour instead of overwriting it.
    if (!settings.Reload(&message)) {
      error = message;
      return false;
    }
    const nlohmann::json* value = settings.Find("window.iconColor");
    // Null and the empty string count as unset and go on to the write below; a number or a text
    // such as "#12" is refused with the format error.
    if (value && !value->is_null() && !(value->is_string() && value->get_ref<const std::string&>().empty())) {
      std::optional<RgbColor> color;
      if (value->is_string()) color = ParseIconColor(value->get_ref<const std::string&>());
      if (!color) {
        error = kIconColorFormatError;
        return false;
      }
      const std::string text = value->get<std::string>();
      reservation.SetColor(*color);
      // The value is already recorded only if the workspace layer itself holds the same text;
      // otherwise the colour now held is written there.
      const std::string* stored = WorkspaceIconColor(settings);
      if (stored && *stored == text) return true;
    }
    if (!settings.PatchWorkspace(IconColorPatch(reservation.color()), &message)) {
      error = message;
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

bool InstanceColorReservation::SetProjectIconColor(SettingsStore& settings, std::optional<RgbColor> color,
                                                   std::string& error) {
  const RgbColor previous = color_;
  try {
    platform::LockedFile lock = OpenLockedFile(IconLockPath(settings), true, true);
    std::string message;
    if (!settings.Reload(&message)) {
      error = message;
      return false;
    }
    // Holding comes before saving, so a colour that cannot be reserved never reaches the settings.
    // The patch uses color_ because an automatic choice is known only after this call.
    SetColor(color);
    if (settings.PatchWorkspace(IconColorPatch(color_), &message)) return true;
    error = message;
    // Passing the old colour explicitly asks for a shared lock, which works even if other windows
    // show that colour by now.
    SetColor(previous);
    return false;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

std::string IconLockPath(const SettingsStore& settings) {
  const std::string& path = settings.workspacePath();
  if (path.empty()) Fail("No workspace settings path.");
  // The lock file is opened in this folder possibly before any settings were saved there, so the
  // folder must be made first.
  CreateFolderOf(std::filesystem::path(path).parent_path());
  return path + ".icon.lock";
}

std::string FormatIconColor(RgbColor color) {
  char text[16];
  std::snprintf(text, sizeof text, "#%06X", static_cast<unsigned>(color & 0xFFFFFF));
  return text;
}

std::optional<RgbColor> ParseIconColor(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  RgbColor color = 0;
  for (char c : text.substr(1)) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    // Each digit shifts the earlier ones up four bits: "#418CE8" grows as 0x4, 0x41, 0x418 up to
    // 0x418CE8.
    color = (color << 4) | static_cast<RgbColor>(digit);
  }
  return color;
}

void TintIconPixels(std::span<uint8_t> pixels, RgbColor color) {
  const int red = (color >> 16) & 0xFF, green = (color >> 8) & 0xFF, blue = color & 0xFF;
  // The weights add up to 1000, so luma runs from 0 to 255000. 0x418CE8 gives 128063 and gets the
  // light shade 250; 0xF1CE45 gives 200847 and gets the dark shade 24.
  const int luma = red * 299 + green * 587 + blue * 114;
  const float shade = luma < 150001 ? 250.0f : 24.0f;
  const int channels[3] = {red, green, blue};
  // Alpha is left alone, and so are trailing bytes that do not fill a pixel.
  for (std::size_t i = 0; i + 4 <= pixels.size(); i += 4) {
    const int brightest = std::max({pixels[i], pixels[i + 1], pixels[i + 2]});
    // A brightest channel of 59 or less gives the pure colour, 232 or more the pure shade. At 128,
    // c is about 0.399, so a red of 65 with shade 250 becomes 138.
    const float c = std::clamp(static_cast<float>(brightest - 59) / 173.0f, 0.0f, 1.0f);
    for (int k = 0; k < 3; ++k)
      pixels[i + k] = static_cast<uint8_t>(static_cast<float>(channels[k]) * (1.0f - c) + shade * c);
  }
}

std::string WindowTitle(const std::vector<std::string>& folders) {
  if (folders.empty() || folders.front().empty()) return "drelk";
  // Backslashes are ordinary name characters here; only "/" separates.
  std::string path = std::filesystem::path(folders.front()).lexically_normal().string();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // With trailing slashes stripped, "/srv/app/../demo/" yields "demo". The root "/" has no file
  // name, so the path itself is used.
  std::string name = std::filesystem::path(path).filename().string();
  if (name.empty()) name = path;
  return name + " - drelk";
}

}  // namespace drelk
