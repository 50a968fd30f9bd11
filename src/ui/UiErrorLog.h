#pragma once
// Collects the errors ImGui recovers from (unbalanced Begin/End, conflicting widget ids, failed
// assertions) so a faulty plug-in view neither aborts the program nor floods the log: each
// distinct message is logged once, and a badge tells the user that something went wrong.
#include <cstdint>
#include <string>
#include <unordered_set>

struct ImGuiContext;
struct ImGuiContextHook;

namespace drelk {

class UiErrorLog {
 public:
  static constexpr std::size_t kMaxMessageBytes = 2048;
  static constexpr std::size_t kMaxWindowNameBytes = 256;
  static constexpr std::size_t kMaxDistinctMessages = 128;

  UiErrorLog() = default;
  ~UiErrorLog();
  UiErrorLog(const UiErrorLog&) = delete;
  UiErrorLog& operator=(const UiErrorLog&) = delete;

  // Installs the log in the current ImGui context and makes it the receiver of failed ImGui
  // assertions. Call once, right after the context is created.
  void Install();
  // Counts one error and logs its text unless it was logged before or the cap is reached.
  void Record(const char* windowName, const char* message);
  // The badge at the top right of the main viewport, once any error was counted. Call
  // inside a frame.
  void RenderBadge();
  uint64_t ErrorCount() const { return errorCount_; }
  // Lets every message be logged once more (and the cap be reported again), so a new
  // subject's errors reach the log even when an earlier one raised the same text.
  void ForgetReported() {
    messages_.clear();
    limitReported_ = false;
  }

 private:
  static void OnError(ImGuiContext* ctx, void* userData, const char* message);
  static void OnEndFrame(ImGuiContext* ctx, ImGuiContextHook* hook);
  static void OnShutdown(ImGuiContext* ctx, ImGuiContextHook* hook);
  static void OnAssert(const char* expression, const char* file, int line);

  ImGuiContext* context_ = nullptr;
  uint32_t endFrameHookId_ = 0;
  uint32_t shutdownHookId_ = 0;
  uint64_t errorCount_ = 0;
  bool limitReported_ = false;
  // ImGui's recovery settings before Install, put back on uninstall: a context left with
  // silent recovery and no callback would assert every frame.
  bool savedRecovery_[4] = {true, true, true, true};
  std::unordered_set<std::string> messages_;
};

// `text` cut to at most `maxBytes` bytes, never inside a UTF-8 sequence: a character that
// does not fit whole is dropped, so valid UTF-8 stays valid.
std::string TruncateUtf8(const char* text, std::size_t maxBytes);

}  // namespace drelk
