/*
 * Feeds three sources into UiErrorLog::Record: recovered errors through the context's error
 * callback, widget ID conflicts through a hook that runs before the frame ends, and failed
 * assertions through the process-wide handler. The first two find the log through their user data,
 * the third through g_assertLog, so the log installed last gets the assertions. Install saves the
 * recovery settings and the destructor puts them back, unless the context shut down first and
 * cleared context_. Record counts and filters; RenderBadge depends on the count alone.
 */
#include "ui/UiErrorLog.h"

#include <algorithm>
#include <cstring>

#include "base/Logger.h"
#include "imgui.h"
#include "imgui_internal.h"

namespace drelk {
namespace {

constexpr const char* kNoWindow = "<no window>";
constexpr const char* kBadgeText = "UI errors recorded \xC2\xB7 Ctrl+Alt+E to open or copy logs";
constexpr const char* kLimitMessage =
    "UI error detail limit reached; further messages suppressed. Disable the faulty plugin and restart to collect "
    "fresh diagnostics.";

// ImGui's assertion macro has no user data, so the installed log is found through this.
UiErrorLog* g_assertLog = nullptr;
// Cleared when that context shuts down while g_assertLog stays, so later assertions are still
// recorded, without a window name.
ImGuiContext* g_assertContext = nullptr;

const char* WindowName(const ImGuiWindow* window) { return window && window->Name ? window->Name : kNoWindow; }

const char* BaseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

}  // namespace

std::string TruncateUtf8(const char* text, std::size_t maxBytes) {
  if (!text) return {};
  std::size_t length = std::strlen(text);
  if (length <= maxBytes) return std::string(text, length);
  // Back up from the cut over continuation bytes to the lead byte of the sequence it splits;
  // that whole sequence is dropped.
  std::size_t cut = maxBytes;
  auto isContinuation = [&](std::size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
  std::size_t backed = 0;
  // A UTF-8 sequence has at most three continuation bytes, so three steps reach its lead byte. The
  // bytes 61 C3 A9 cut at 2 step back from A9 to C3 and leave 61. A cut that falls on a lead byte
  // needs no step.
  while (cut > 0 && isContinuation(cut) && backed < 3) {
    --cut;
    ++backed;
  }
  if (backed > 0 && static_cast<unsigned char>(text[cut]) < 0xC0) cut = maxBytes;  // stray bytes: plain cut
  return std::string(text, cut);
}

UiErrorLog::~UiErrorLog() {
  // Another log may have taken over the assertions since; its registration must stay.
  if (g_assertLog == this) {
    g_assertLog = nullptr;
    g_assertContext = nullptr;
    SetImGuiAssertHandler(nullptr);
  }
  // Null when Install found no context or the context has already shut down; its fields and hooks
  // must not be touched then.
  if (context_) {
    context_->ErrorCallback = nullptr;
    context_->ErrorCallbackUserData = nullptr;
    ImGuiIO& io = context_->IO;
    io.ConfigErrorRecovery = savedRecovery_[0];
    io.ConfigErrorRecoveryEnableAssert = savedRecovery_[1];
    io.ConfigErrorRecoveryEnableDebugLog = savedRecovery_[2];
    io.ConfigErrorRecoveryEnableTooltip = savedRecovery_[3];
    ImGui::RemoveContextHook(context_, endFrameHookId_);
    ImGui::RemoveContextHook(context_, shutdownHookId_);
  }
}

void UiErrorLog::Install() {
  context_ = ImGui::GetCurrentContext();
  if (!context_) return;
  ImGuiIO& io = context_->IO;
  savedRecovery_[0] = io.ConfigErrorRecovery;
  savedRecovery_[1] = io.ConfigErrorRecoveryEnableAssert;
  savedRecovery_[2] = io.ConfigErrorRecoveryEnableDebugLog;
  savedRecovery_[3] = io.ConfigErrorRecoveryEnableTooltip;
  io.ConfigErrorRecovery = true;
  // Recovery stays on with its own outputs off, which leaves the callback set below as the one
  // that reports.
  io.ConfigErrorRecoveryEnableAssert = false;
  io.ConfigErrorRecoveryEnableDebugLog = false;
  io.ConfigErrorRecoveryEnableTooltip = false;
  context_->ErrorCallback = &UiErrorLog::OnError;
  context_->ErrorCallbackUserData = this;

  ImGuiContextHook endFrame;
  endFrame.Type = ImGuiContextHookType_EndFramePre;
  endFrame.Callback = &UiErrorLog::OnEndFrame;
  endFrame.UserData = this;
  endFrameHookId_ = ImGui::AddContextHook(context_, &endFrame);
  ImGuiContextHook shutdown;
  shutdown.Type = ImGuiContextHookType_Shutdown;
  shutdown.Callback = &UiErrorLog::OnShutdown;
  shutdown.UserData = this;
  shutdownHookId_ = ImGui::AddContextHook(context_, &shutdown);

  g_assertLog = this;
  g_assertContext = context_;
  SetImGuiAssertHandler(&UiErrorLog::OnAssert);
}

void UiErrorLog::OnError(ImGuiContext* ctx, void* userData, const char* message) {
  static_cast<UiErrorLog*>(userData)->Record(WindowName(ctx->CurrentWindow), message);
}

void UiErrorLog::OnEndFrame(ImGuiContext* ctx, ImGuiContextHook* hook) {
  if (ctx->DebugDrawIdConflictsId == 0) return;
  std::string message = "Conflicting widget ID " + std::to_string(ctx->DebugDrawIdConflictsId) +
                        ": use distinct IDs or PushID/PopID in loops";
  // ImGui detects a conflict at the item under the mouse, so the hovered window is named, not the
  // current one.
  static_cast<UiErrorLog*>(hook->UserData)->Record(WindowName(ctx->HoveredWindow), message.c_str());
  // Also keeps ImGui from drawing its own conflict tooltip this frame.
  ctx->DebugDrawIdConflictsId = 0;
}

void UiErrorLog::OnShutdown(ImGuiContext* ctx, ImGuiContextHook* hook) {
  auto* log = static_cast<UiErrorLog*>(hook->UserData);
  // Keeps a log that outlives the context from reaching into it in its destructor.
  log->context_ = nullptr;
  if (g_assertContext == ctx) g_assertContext = nullptr;
}

void UiErrorLog::OnAssert(const char* expression, const char* file, int line) {
  UiErrorLog* log = g_assertLog;
  if (!log) return;
  // The assertion may come from another context or from outside any frame: only the context
  // the log is installed in names the window.
  const char* window = kNoWindow;
  if (g_assertContext && ImGui::GetCurrentContext() == g_assertContext) window = WindowName(g_assertContext->CurrentWindow);
  std::string message = std::string("Assertion failed: ") + (expression ? expression : "") + " (" +
                        BaseName(file ? file : "") + ":" + std::to_string(line) + ")";
  log->Record(window, message.c_str());
}

void UiErrorLog::Record(const char* windowName, const char* message) {
  // Counted before any filtering, so repeats and errors beyond the cap still raise the count.
  ++errorCount_;
  std::string text = "UI error in " + TruncateUtf8(windowName ? windowName : kNoWindow, kMaxWindowNameBytes) + ": " +
                     TruncateUtf8(message, kMaxMessageBytes);
  // The key is the shortened text with the window name: one message in two windows is logged
  // twice, while long messages that differ only after the cut count as one.
  if (messages_.count(text)) return;
  if (messages_.size() < kMaxDistinctMessages) {
    LogError(text);
    messages_.insert(std::move(text));
    return;
  }
  // With 128 texts stored, the next new one logs the limit message. It is not stored itself, so
  // the flag is what keeps that message from repeating.
  if (!limitReported_) {
    limitReported_ = true;
    LogError(kLimitMessage);
  }
}

void UiErrorLog::RenderBadge() {
  if (errorCount_ == 0) return;
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImVec2 size = ImGui::CalcTextSize(kBadgeText, nullptr, false);
  const float fs = ImGui::GetFontSize();
  const float left = viewport->WorkPos.x;
  // The box is size.x + fs wide, which leaves one font size at the right edge. With a work width
  // of 1000, text of 400 and font size 16, x is 568 and the box ends at 984. A narrow viewport
  // pins it to the left edge.
  const float x = std::max(left, left + viewport->WorkSize.x - size.x - 2.0f * fs);
  const float y = viewport->WorkPos.y + 2.0f * fs;
  ImDrawList* draw = ImGui::GetForegroundDrawList();
  draw->AddRectFilled(ImVec2(x, y), ImVec2(x + size.x + fs, y + size.y + fs), ImGui::GetColorU32(ImGuiCol_PopupBg),
                      ImGui::GetStyle().WindowRounding);
  draw->AddText(ImVec2(x + fs / 2.0f, y + fs / 2.0f), ImGui::GetColorU32(ImGuiCol_Text), kBadgeText);
}

}  // namespace drelk
