#include "app/StartupWork.h"

#include <system_error>

#include "net/LibcurlCore.h"
#include "script/LuaState.h"
#include "ui/fonts/FontCatalog.h"
#include "ui/fonts/FontFallback.h"

namespace drelk {

StartupWork::StartupWork(Inputs inputs) : inputs_(std::move(inputs)) {
  try {
    worker_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    Run();  // no thread to be had: the same work, in line
  }
}

StartupWork::~StartupWork() { Wait(); }

void StartupWork::WaitForSettings() {
  if (settings_.valid()) settings_.get();
}

void StartupWork::Wait() {
  if (worker_.joinable()) worker_.join();
}

std::unique_ptr<LuaState> StartupWork::TakeLua() {
  Wait();
  return std::move(lua_);
}

std::optional<DecodedImage> StartupWork::TakeIcon() {
  Wait();
  std::optional<DecodedImage> icon = std::move(icon_);
  icon_.reset();
  return icon;
}

void StartupWork::Run() {
  try {
    if (inputs_.settingsStep) inputs_.settingsStep();
    settingsDone_.set_value();
  } catch (...) {
    settingsDone_.set_exception(std::current_exception());
  }
  // A step that fails here is simply done again where the main thread needs it, with the
  // error reported there as it always was.
  try {
    // The catalogue and the face choices are computed once per process; the font build then
    // finds them ready. It opens no font file, so FreeType stays the main thread's alone.
    InstalledFaces();
    DefaultFace(FontRole::Ui);
    DefaultFace(FontRole::Mono);
    GlyphFallbackFaces();
    EmojiFace();
  } catch (...) {
  }
  try {
    lua_ = std::make_unique<LuaState>(inputs_.programFolder);
  } catch (...) {
    lua_.reset();
  }
  try {
    icon_ = DecodeImageFile(inputs_.iconPath, kImageMaxSide, kImageMaxPixels);
  } catch (...) {
    icon_.reset();
  }
  // The scripting API asks for libcurl's version as it installs: its global set-up (the TLS
  // library's among them) and the version text are ready by then.
  try {
    LibcurlVersionText();
  } catch (...) {
  }
}

}  // namespace drelk
