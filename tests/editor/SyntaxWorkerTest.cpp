// The syntax worker driven through the editor's tick with a clock moved by hand: quiet time
// before a request, cancellation on a document switch or a new index snapshot, destruction
// during an analysis, a thread that cannot start, and documents never submitted.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "LanguageFixtures.h"
#include "base/Logger.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

using test::Advance;

// Each frame is played by a call to TickLanguageServices, which submits the active document to a
// worker thread and picks up finished results. Progress shows in the submittedRevision and
// completedRevision of the document's language record, where -1 stands for none. Quiet time is
// measured on a fake clock, while the worker itself runs in real time and is waited for by
// polling. Hooks on the worker hold an analysis or make its thread fail to start, so that
// cancellation and retry happen at known points.
class SyntaxWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::AddCppLanguage(registry);
    service->languages = &registry;
    // Advance moves this clock, so quiet periods pass without sleeping.
    service->languageClock = test::FakeClock;
  }
  // The file has to exist before it is opened. Its extension decides whether the C++ rules apply,
  // as the notes.txt test shows.
  std::string Open(const std::string& name, const std::string& text) {
    test::WriteFile(dir / name, text);
    return service->OpenDocument((dir / name).string(), false);
  }
  DocumentRecord& Record(const std::string& id) { return *service->documents.FindById(id); }
  // Made signed so it can be compared with revision fields that hold -1.
  int64_t Revision(const std::string& id) { return static_cast<int64_t>(Record(id).editor->text_revision); }
  // The tick belongs inside the wait: it is what collects the worker's result, so waiting without
  // ticking would never finish.
  bool TickUntilAnalysed(const std::string& id) {
    return test::WaitFor([&] {
      service->TickLanguageServices();
      return Record(id).language.completedRevision == Revision(id);
    });
  }

  test::TempDir dir;
  LanguageRegistry registry;
  // Held by pointer so a test can destroy the service early. It is declared after the registry it
  // points to and is therefore destroyed first.
  std::unique_ptr<EditorService> service = std::make_unique<EditorService>();
};

TEST_F(SyntaxWorkerTest, TypingSubmitsNothingUntilTheTextHasBeenQuietFor150Ms) {
  const std::string id = Open("a.cpp", "int alpha = 1;");
  service->TickLanguageServices();  // the first revision goes at once
  EXPECT_EQ(Record(id).language.submittedRevision, Revision(id));
  ASSERT_TRUE(TickUntilAnalysed(id));
  EXPECT_FALSE(Record(id).language.analysis.symbols.empty());

  // The five keystrokes span 500 ms, but the gap never reaches 150 ms. Each edit starts the quiet
  // period again and puts submittedRevision back to -1.
  for (int i = 0; i < 5; ++i) {  // keystrokes 100 ms apart
    test::TypeAtEnd(*service, Record(id), " ");
    service->TickLanguageServices();
    EXPECT_EQ(Record(id).language.submittedRevision, -1);
    Advance(100);
  }
  // The loop has already added 100 ms after its last keystroke, so 49 more make 149; the single
  // millisecond below reaches 150, which is enough to submit.
  Advance(49);  // 149 ms after the last keystroke
  service->TickLanguageServices();
  EXPECT_EQ(Record(id).language.submittedRevision, -1);
  Advance(1);
  service->TickLanguageServices();
  EXPECT_EQ(Record(id).language.submittedRevision, Revision(id));
  ASSERT_TRUE(TickUntilAnalysed(id));
}

TEST_F(SyntaxWorkerTest, SwitchingDocumentsCancelsSoALateResultIsNeverPainted) {
  // Atomic because the hook runs on the worker thread while the test reads and writes them here.
  std::atomic<bool> release{false};
  std::atomic<int> started{0};
  service->syntaxWorker.beforeAnalysisForTesting = [&](const CancelTest&) {
    // Just the first analysis is held, and it ignores the cancel test on purpose, so that it
    // finishes late, after the switch to b.
    if (started.fetch_add(1) == 0)
      while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  const std::string a = Open("a.cpp", "int alpha = 1;");
  service->TickLanguageServices();
  // The analysis of a must really be running before the switch; otherwise a request that had not
  // started might be dropped and no late result would exist.
  ASSERT_TRUE(test::WaitFor([&] { return started.load() == 1; }));
  const std::string b = Open("b.cpp", "int beta = 2;");
  service->TickLanguageServices();  // b is active: a's request is cancelled
  release = true;
  ASSERT_TRUE(TickUntilAnalysed(b));
  // The absence of a result can only be shown by giving it time: 20 ticks spread over at least 100
  // ms of real time.
  for (int i = 0; i < 20; ++i) {
    service->TickLanguageServices();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(Record(a).language.completedRevision, -1);
  EXPECT_TRUE(Record(a).language.analysis.symbols.empty());
  EXPECT_EQ(Record(a).editor->AnalysisIndexAt(0, 4), kNoPaletteIndex);
}

TEST_F(SyntaxWorkerTest, DestructionDuringASlowAnalysisReturns) {
  std::atomic<bool> running{false};
  // The hook leaves its loop on cancellation alone, so the destructor has to cancel before it
  // waits for the thread, or the test hangs.
  service->syntaxWorker.beforeAnalysisForTesting = [&](const CancelTest& cancelled) {
    running = true;
    while (!cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  Open("a.cpp", "int alpha = 1;");
  service->TickLanguageServices();
  ASSERT_TRUE(test::WaitFor([&] { return running.load(); }));
  service.reset();  // returns once the analysis sees its cancellation
  SUCCEED();
}

TEST_F(SyntaxWorkerTest, AThreadThatCannotStartIsLoggedOnceAndRetried) {
  int attempts = 0;
  bool failing = true;
  // Returning true makes the thread start fail, and the counter records how often a start was
  // tried.
  service->syntaxWorker.failThreadStartForTesting = [&] {
    ++attempts;
    return failing;
  };
  // Taken before the first tick, so log entries from other tests are not counted.
  const uint64_t before = Logger::Instance().WrittenCount();
  const std::string id = Open("a.cpp", "int alpha = 1;");
  // Every tick tries again, giving three attempts, yet the failure must neither throw nor be
  // logged a second time.
  for (int i = 0; i < 3; ++i) {
    EXPECT_NO_THROW(service->TickLanguageServices());
    EXPECT_EQ(Record(id).language.submittedRevision, -1);
  }
  EXPECT_EQ(attempts, 3);
  int logged = 0;
  for (const LogEntry& entry : Logger::Instance().RecentSince(before))
    if (entry.text.find("Syntax analysis could not start") != std::string::npos) ++logged;
  EXPECT_EQ(logged, 1);
  // The same request goes through once a thread can start; the document need not be edited or
  // reopened.
  failing = false;
  ASSERT_TRUE(TickUntilAnalysed(id));
}

TEST_F(SyntaxWorkerTest, PlainLanguagesAreNeverSubmittedAndCountAsAnalysed) {
  const std::string id = Open("notes.txt", "int alpha = 1;");
  service->TickLanguageServices();
  EXPECT_EQ(Record(id).language.submittedRevision, -1);
  // Completed without ever being submitted: the tick marks the revision itself, so callers waiting
  // for readiness are not left waiting.
  EXPECT_EQ(Record(id).language.completedRevision, Revision(id));
  EXPECT_TRUE(service->DocumentAnalysisStatus(id).ready);
}

TEST_F(SyntaxWorkerTest, ANewSnapshotCancelsTheRunningAnalysisAndSubmitsAgainInTheSameFrame) {
  std::atomic<int> started{0};
  std::atomic<bool> sawCancel{false};
  service->syntaxWorker.beforeAnalysisForTesting = [&](const CancelTest& cancelled) {
    // The first analysis blocks until cancelled; the second passes straight through.
    if (started.fetch_add(1) != 0) return;
    while (!cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sawCancel = true;
  };
  const std::string id = Open("a.cpp", "int alpha = 1;");
  DocumentRecord& record = Record(id);
  // Both snapshots are empty, so what tells them apart is the pointer, not the content.
  const auto older = std::make_shared<const IndexSnapshot>();
  service->ScheduleSyntaxAnalysis(older);
  EXPECT_EQ(record.language.submittedRevision, Revision(id));
  ASSERT_TRUE(test::WaitFor([&] { return started.load() == 1; }));

  // The text has stood still since the first frame, so the new snapshot is submitted at once.
  const auto newer = std::make_shared<const IndexSnapshot>();
  // One call has to do three things: cancel the running analysis, reset completedRevision to -1
  // and submit again. The clock is not advanced in between.
  service->ScheduleSyntaxAnalysis(newer);
  EXPECT_EQ(record.language.analysisSnapshot, newer);
  EXPECT_EQ(record.language.completedRevision, -1);
  EXPECT_EQ(record.language.submittedRevision, Revision(id));
  ASSERT_TRUE(test::WaitFor([&] {
    // Results are applied here without scheduling, so the wait itself cannot submit a third
    // analysis and the count of two below stays exact.
    service->ApplySyntaxResult(newer);
    return record.language.completedRevision == Revision(id);
  }));
  EXPECT_TRUE(sawCancel.load());
  EXPECT_EQ(started.load(), 2);
  EXPECT_FALSE(record.language.analysis.symbols.empty());
}

TEST_F(SyntaxWorkerTest, ADocumentOverFourMebibytesIsNeverSubmitted) {
  // The first line is 15 bytes, so the text is 4194319 bytes long, 15 over the limit of 4194304.
  const std::string id = Open("big.cpp", "int alpha = 1;\n" + std::string(4194304, ' '));
  for (int i = 0; i < 3; ++i) {
    service->TickLanguageServices();
    // 200 ms is more than the quiet time, so the size is what holds the document back.
    Advance(200);
  }
  EXPECT_TRUE(Record(id).language.analysisLimited);
  EXPECT_EQ(Record(id).language.submittedRevision, -1);
  EXPECT_TRUE(Record(id).language.analysis.limited);
  EXPECT_TRUE(Record(id).language.analysis.symbols.empty());
  // Unlike a plain language, a document over the limit does not count as ready.
  EXPECT_FALSE(service->DocumentAnalysisStatus(id).ready);
}

// A macro the file's include defines, as the index snapshot records it, is coloured as a macro
// where the file uses it; without the snapshot the name is only guessed at.
TEST(SyntaxWorkerIncludes, TheSnapshotGivesTheNamesTheIncludesDeclare) {
  LanguageRegistry registry;
  test::AddCppLanguage(registry);
  auto header = std::make_shared<IndexFile>();
  header->path = "w.h";
  Symbol limit;
  limit.name = limit.qualified_name = "LIMIT";
  limit.kind = kTokenMacro;
  limit.is_definition = true;
  header->symbols = {limit};
  auto snapshot = std::make_shared<IndexSnapshot>();
  snapshot->root = "/ws";
  // The key is relative to the root, so the include in /ws/a.cpp is found as w.h. Nothing is read
  // from disk; both paths exist in memory alone.
  snapshot->files["w.h"] = header;
  const std::string text = "#include \"w.h\"\nint item = LIMIT;\n";
  // Byte 26, since the include line takes 15 bytes with its newline and "int item = " another 11.
  const uint64_t at = text.find("LIMIT");
  // Each call has its own worker, so nothing carries over between the two runs. It gives -1 when
  // no result arrives or no token begins at that offset.
  auto kindAt = [&](std::shared_ptr<const IndexSnapshot> given) {
    SyntaxWorker worker;
    worker.Submit({"doc", text, 1, registry.revision, registry.rules.at(".cpp"), std::move(given), "/ws/a.cpp"});
    std::optional<SyntaxResult> result;
    EXPECT_TRUE(test::WaitFor([&] { return (result = worker.TakeResult()).has_value(); }));
    if (!result) return -1;
    for (const TokenSpan& span : result->analysis.tokens)
      if (span.begin == at) return span.kind;
    return -1;
  };
  EXPECT_EQ(kindAt(snapshot), kTokenMacro);
  EXPECT_NE(kindAt(nullptr), kTokenMacro);
}

}  // namespace
}  // namespace drelk
