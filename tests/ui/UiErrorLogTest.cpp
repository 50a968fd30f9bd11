/*
 * Provokes ImGui errors on purpose, or calls Record directly, and checks what the error log
 * writes. The results are read back from the process-wide Logger, so the fixture clears it before
 * each test. Two numbers are compared throughout: ErrorCount grows with every occurrence, while
 * the Logger receives each distinct text once. Tests that go through ImGui create the context
 * first, then the log, then call Install, and local destruction order removes the log before the
 * context unless a test arranges otherwise.
 */
#include "ui/UiErrorLog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/Logger.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "platform/Utf8.h"

namespace drelk {
namespace {

// An ImGui context with a built font atlas and a display size, driven without a window.
class HeadlessImGui {
 public:
  HeadlessImGui() {
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // With null names ImGui writes no settings or log file from a test run.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = ImVec2(800, 600);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    // Called for its side effect: it builds the font atlas, which NewFrame needs when no renderer
    // backend is present. The pixels are not used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  }
  ~HeadlessImGui() { Destroy(); }
  // Clearing the pointer makes a second call do nothing, so a test may destroy the context early
  // and still let the destructor run.
  void Destroy() {
    if (context_) ImGui::DestroyContext(context_);
    context_ = nullptr;
  }
  void NewFrame() { ImGui::NewFrame(); }
  void Render() { ImGui::Render(); }
  // The body may leave windows open. Render ends the frame, and that is where ImGui recovers from
  // a missing End and reports it.
  template <typename Body>
  void Frame(Body body) {
    NewFrame();
    body();
    Render();
  }
  ImGuiContext* context() const { return context_; }

 private:
  ImGuiContext* context_ = nullptr;
};

// Error texts in the order they were logged; entries of other levels are left out so they cannot
// upset the counts.
std::vector<std::string> UiErrorRecords() {
  std::vector<std::string> out;
  for (const auto& e : Logger::Instance().Recent())
    if (e.level == kLogError) out.push_back(e.text);
  return out;
}

class UiErrorLogTest : public ::testing::Test {
 protected:
  void SetUp() override { Logger::Instance().Clear(); }
};

TEST_F(UiErrorLogTest, MissingEndIsRecordedWithItsWindowName) {
  HeadlessImGui imgui;
  UiErrorLog log;
  log.Install();
  imgui.Frame([] {
    ImGui::Begin("Leaky View");
    ImGui::Text("never closed");
  });
  EXPECT_EQ(log.ErrorCount(), 1u);
  EXPECT_EQ(UiErrorRecords(), std::vector<std::string>{"UI error in Leaky View: Missing End()"});
}

TEST_F(UiErrorLogTest, TooManyEndsIsRecordedAndTheFrameGoesOn) {
  HeadlessImGui imgui;
  UiErrorLog log;
  log.Install();
  imgui.Frame([] {
    ImGui::Begin("Balanced");
    ImGui::End();
    // Only ImGui's implicit fallback window is left on the stack here, which is why the record
    // names Debug##Default and not Balanced.
    ImGui::End();
  });
  ASSERT_EQ(log.ErrorCount(), 1u);
  ASSERT_EQ(UiErrorRecords().size(), 1u);
  EXPECT_EQ(UiErrorRecords()[0], "UI error in Debug##Default: Calling End() too many times!");
  imgui.Frame([] {
    ImGui::Begin("Balanced");
    ImGui::End();
  });
  EXPECT_EQ(log.ErrorCount(), 1u);
}

TEST_F(UiErrorLogTest, OneErrorOverAThousandFramesIsOneRecord) {
  HeadlessImGui imgui;
  UiErrorLog log;
  log.Install();
  for (int i = 0; i < 1000; ++i) imgui.Frame([] { ImGui::Begin("Leaky"); });
  EXPECT_EQ(log.ErrorCount(), 1000u);
  EXPECT_EQ(UiErrorRecords(), std::vector<std::string>{"UI error in Leaky: Missing End()"});
}

TEST_F(UiErrorLogTest, ErrorOutsideAnyWindowIsAttributedToNoWindow) {
  HeadlessImGui imgui;
  UiErrorLog log;
  log.Install();
  // A complete empty frame first, so that the call below happens after a frame has closed.
  imgui.Frame([] {});
  ImGui::PopStyleColor();  // between frames: no window is current
  EXPECT_EQ(UiErrorRecords(), std::vector<std::string>{"UI error in <no window>: Calling PopStyleColor() too many times!"});
  // A null window name gets the same placeholder as an error with no current window.
  log.Record(nullptr, "direct");
  EXPECT_EQ(UiErrorRecords().back(), "UI error in <no window>: direct");
}

TEST_F(UiErrorLogTest, DistinctMessagesAreCappedWithOneLimitRecord) {
  UiErrorLog log;  // recording needs no context
  // Fills the allowance of 128 distinct texts. The next new text is replaced by the limit record,
  // and later ones write nothing.
  for (int i = 0; i < 128; ++i) log.Record("w", ("message " + std::to_string(i)).c_str());
  EXPECT_EQ(UiErrorRecords().size(), 128u);
  log.Record("w", "message 128");
  auto records = UiErrorRecords();
  ASSERT_EQ(records.size(), 129u);
  EXPECT_EQ(records.back(),
            "UI error detail limit reached; further messages suppressed. Disable the faulty plugin and restart to "
            "collect fresh diagnostics.");
  log.Record("w", "message 129");
  log.Record("w", "message 0");  // already written: silent
  EXPECT_EQ(UiErrorRecords().size(), 129u);
  // 128 + 1 + 1 + 1: suppressed and repeated messages are still counted.
  EXPECT_EQ(log.ErrorCount(), 131u);
}

TEST_F(UiErrorLogTest, LongMessagesAreCutAndCompareByTheirKeptPart) {
  UiErrorLog log;
  // Exactly the number of message bytes that are kept. Both messages are the same after the cut,
  // so the second counts as a repeat.
  std::string head(2048, 'm');
  log.Record("w", (head + std::string(5000 - 2048, 'x')).c_str());
  log.Record("w", (head + "different tail").c_str());
  auto records = UiErrorRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], "UI error in w: " + head);
  EXPECT_EQ(log.ErrorCount(), 2u);

  // Window names have a limit of their own, 256 bytes.
  log.Record(std::string(300, 'n').c_str(), "short");
  EXPECT_EQ(UiErrorRecords().back(), "UI error in " + std::string(256, 'n') + ": short");
}

TEST_F(UiErrorLogTest, MultibyteCharacterAcrossTheLimitIsDroppedWhole) {
  UiErrorLog log;
  const std::string euro = "\xE2\x82\xAC";        // 3 bytes
  const std::string emoji = "\xF0\x9F\x98\x80";   // 4 bytes
  const std::string eAcute = "\xC3\xA9";          // 2 bytes
  // Window name: 255 bytes then a 2-byte character crossing byte 256.
  std::string window = std::string(255, 'a') + eAcute + "tail";
  // Message: the limit falls after the first, second and third byte of a 4-byte character.
  for (std::size_t before : {2047u, 2046u, 2045u}) {
    // Only the Logger is emptied; the log still remembers what it wrote. Each pass is recorded all
    // the same, because the kept text has a different number of b's.
    Logger::Instance().Clear();
    std::string message = std::string(before, 'b') + emoji + "rest";
    log.Record(window.c_str(), message.c_str());
    auto records = UiErrorRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(platform::IsValidUtf8(records[0]));
    EXPECT_EQ(records[0], "UI error in " + std::string(255, 'a') + ": " + std::string(before, 'b'));
  }
  // A character that ends exactly at the limit is kept.
  Logger::Instance().Clear();
  // 2045 + 3 = 2048, so the character fits completely and only the x is cut off.
  log.Record("w", (std::string(2045, 'c') + euro + "x").c_str());
  EXPECT_EQ(UiErrorRecords().at(0), "UI error in w: " + std::string(2045, 'c') + euro);

  // The limit is in bytes. At 4 the cut would fall inside the 3-byte character, so the result goes
  // back to 2 bytes; at 5 the character fits.
  EXPECT_EQ(TruncateUtf8("ab\xE2\x82\xAC", 4), "ab");
  EXPECT_EQ(TruncateUtf8("ab\xE2\x82\xAC", 5), "ab\xE2\x82\xAC");
  EXPECT_EQ(TruncateUtf8("abc", 0), "");
}

TEST_F(UiErrorLogTest, MultibyteWindowNameThroughImGuiStaysValid) {
  HeadlessImGui imgui;
  UiErrorLog log;
  log.Install();
  // 254 ASCII bytes, then a 3-byte character crossing byte 256.
  const std::string name = std::string(254, 'v') + "\xE6\x96\x87" + "view";
  imgui.Frame([&] { ImGui::Begin(name.c_str()); });
  auto records = UiErrorRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(platform::IsValidUtf8(records[0]));
  EXPECT_EQ(records[0], "UI error in " + std::string(254, 'v') + ": Missing End()");
}

TEST_F(UiErrorLogTest, ConflictingWidgetIdIsReportedOncePerDistinctText) {
  HeadlessImGui imgui;
  UiErrorLog log;
  log.Install();
  ImVec2 buttonCenter;
  // Two buttons with one label in one window share an ID. The fixed position and size keep the
  // first button in the same place in every frame.
  auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(300, 200));
    ImGui::Begin("Twins");
    ImGui::Button("Same");
    buttonCenter = (ImGui::GetItemRectMin() + ImGui::GetItemRectMax()) * 0.5f;
    ImGui::Button("Same");
    ImGui::End();
  };
  // The first frame only finds out where the button is. ImGui notices the conflict through
  // hovering, so the loop then holds the mouse over its centre.
  imgui.Frame(draw);
  for (int i = 0; i < 10; ++i) {
    ImGui::GetIO().AddMousePosEvent(buttonCenter.x, buttonCenter.y);
    imgui.Frame(draw);
  }
  auto records = UiErrorRecords();
  ASSERT_EQ(records.size(), 1u);
  // Compares only the beginning, since the ID that follows is a computed value.
  EXPECT_EQ(records[0].rfind("UI error in Twins: Conflicting widget ID ", 0), 0u) << records[0];
  EXPECT_NE(records[0].find(": use distinct IDs or PushID/PopID in loops"), std::string::npos);
  EXPECT_GT(log.ErrorCount(), 1u);  // counted every frame the conflict was seen
  // ImGui's own conflict highlight works from this id, and zero means that it is not showing.
  EXPECT_EQ(imgui.context()->DebugDrawIdConflictsId, 0u);
}

TEST_F(UiErrorLogTest, BadgeAppearsOnlyAfterAnError) {
  HeadlessImGui imgui;
  UiErrorLog log;
  log.Install();
  auto badgeVertices = [&] {
    ImGui::NewFrame();
    log.RenderBadge();
    // The foreground list starts empty in each frame, so any vertex in it comes from the badge. It
    // has to be read before Render closes the frame.
    int n = ImGui::GetForegroundDrawList()->VtxBuffer.Size;
    ImGui::Render();
    return n;
  };
  EXPECT_EQ(badgeVertices(), 0);
  log.Record("w", "boom");
  EXPECT_GT(badgeVertices(), 0);
  // Top right, 2 font sizes from the edges of the 800 px wide work area.
  ImGui::NewFrame();
  log.RenderBadge();
  const ImDrawList* draw = ImGui::GetForegroundDrawList();
  const float fs = ImGui::GetFontSize();
  const ImVec2 text = ImGui::CalcTextSize("UI errors recorded \xC2\xB7 Ctrl+Alt+E to open or copy logs");
  ASSERT_GE(draw->VtxBuffer.Size, 4);
  EXPECT_FLOAT_EQ(draw->VtxBuffer[0].pos.x, 800.0f - text.x - 2 * fs);
  EXPECT_FLOAT_EQ(draw->VtxBuffer[0].pos.y, 2 * fs);
  // Vertices 0 and 2 are opposite corners of the box. They are text.x + fs apart, so the box is
  // one font size wider than its text and ends one font size from the right edge.
  EXPECT_FLOAT_EQ(draw->VtxBuffer[2].pos.x, 800.0f - fs);
  ImGui::Render();
  EXPECT_GT(badgeVertices(), 0);  // stays for the rest of the run
}

TEST_F(UiErrorLogTest, RecoveryIsSilentApartFromTheLog) {
  HeadlessImGui imgui;
  UiErrorLog log;
  log.Install();
  const ImGuiIO& io = ImGui::GetIO();
  // Recovery itself stays on, so a faulty frame can continue, while ImGui's assert, debug log and
  // tooltip reports are switched off.
  EXPECT_TRUE(io.ConfigErrorRecovery);
  EXPECT_FALSE(io.ConfigErrorRecoveryEnableAssert);
  EXPECT_FALSE(io.ConfigErrorRecoveryEnableDebugLog);
  EXPECT_FALSE(io.ConfigErrorRecoveryEnableTooltip);
}

TEST_F(UiErrorLogTest, FailedAssertionIsRecorded) {
  HeadlessImGui imgui;
  UiErrorLog log;
  log.Install();
  imgui.Frame([] {
    ImGui::Begin("Asserting");
    IM_ASSERT(1 + 1 == 3 && "arithmetic");
    ImGui::End();
  });
  auto records = UiErrorRecords();
  ASSERT_EQ(records.size(), 1u);
  // The comparison stops before the line number, so edits above the assertion do not break the
  // test.
  EXPECT_EQ(records[0].rfind("UI error in Asserting: Assertion failed: 1 + 1 == 3 && \"arithmetic\" (UiErrorLogTest.cpp:", 0),
            0u)
      << records[0];
}

TEST_F(UiErrorLogTest, DestroyedAfterTheContextDoesNotTouchIt) {
  HeadlessImGui imgui;
  // Held by pointer so that it can be destroyed after the context, the reverse of the usual order
  // of locals.
  auto log = std::make_unique<UiErrorLog>();
  log->Install();
  imgui.Frame([] {});
  imgui.Destroy();
  log.reset();  // AddressSanitizer reports any use of the freed context
  SUCCEED();
}

TEST_F(UiErrorLogTest, DestroyedBeforeTheContextUninstalls) {
  HeadlessImGui imgui;
  {
    UiErrorLog log;
    log.Install();
  }
  EXPECT_EQ(imgui.context()->ErrorCallback, nullptr);
  EXPECT_TRUE(ImGui::GetIO().ConfigErrorRecoveryEnableAssert);  // ImGui's own settings are back
  EXPECT_TRUE(ImGui::GetIO().ConfigErrorRecoveryEnableDebugLog);
  EXPECT_TRUE(ImGui::GetIO().ConfigErrorRecoveryEnableTooltip);
  // ImGui marks a removed hook and erases it in a later NewFrame, so right after the uninstall the
  // entries may still be in the list.
  for (const auto& hook : imgui.context()->Hooks) EXPECT_EQ(hook.Type, ImGuiContextHookType_PendingRemoval_);
  // A frame after the uninstall shows that no callback into the destroyed log remains.
  imgui.Frame([] {
    ImGui::Begin("Clean");
    ImGui::End();
  });
  EXPECT_TRUE(UiErrorRecords().empty());
}

}  // namespace
}  // namespace drelk
