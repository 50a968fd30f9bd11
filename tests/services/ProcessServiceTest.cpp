// The process service over a scripted backend: the test plays the backend's threads by
// calling the node's operations itself.
#include "services/ProcessService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "base/Logger.h"

namespace drelk {
namespace {

using namespace std::chrono_literals;
using process_private::IProcessIo;

struct FakeCalls {
  std::atomic<int> terminates{0};
  std::atomic<int> cancels{0};
  std::atomic<int> closes{0};
  std::atomic<int32_t> lastCode{-1};
  std::atomic<bool> acceptWrites{true};
};

class FakeIo : public IProcessIo {
 public:
  explicit FakeIo(FakeCalls& calls) : calls_(calls) {}
  bool Write(const std::string&) override { return calls_.acceptWrites.load(); }
  void CloseInput() override { ++calls_.closes; }
  bool Resize(uint32_t, uint32_t) override { return true; }
  void Terminate(int32_t code) override {
    ++calls_.terminates;
    calls_.lastCode = code;
  }
  void Join() override {}
  void CancelIo() override { ++calls_.cancels; }

 private:
  FakeCalls& calls_;
};

// The service with fake backends; "fail" as executable makes the backend start fail.
class FakeService {
 public:
  FakeService()
      : service([this](const std::shared_ptr<ProcessNode>& node, std::string& error) {
          if (node->request.executable == "fail") {
            error = "fake start failure";
            return false;
          }
          node->PublishIo(std::make_unique<FakeIo>(calls));
          std::lock_guard lock(mutex);
          nodes.push_back(node);
          return true;
        }) {}

  std::shared_ptr<ProcessNode> Node(uint64_t id) {
    std::lock_guard lock(mutex);
    for (const auto& n : nodes)
      if (n->id == id) return n;
    return nullptr;
  }
  uint64_t Start(uint32_t transport = LaunchRequest::Pipes) {
    LaunchRequest r;
    r.executable = "fake";
    r.owner = "test";
    r.transport = transport;
    r.rows = r.cols = 24;
    const LaunchResult result = service.Launch(r);
    EXPECT_EQ(result.error, "");
    return result.id;
  }
  // Reports a finished child so the service can end cleanly.
  void Finish(uint64_t id) {
    auto node = Node(id);
    node->OnStreamClosed(0);
    if (node->request.transport == LaunchRequest::Pipes) node->OnStreamClosed(1);
    node->OnExit(0, 0);
  }

  FakeCalls calls;
  std::mutex mutex;
  std::vector<std::shared_ptr<ProcessNode>> nodes;
  ProcessService service;
};

struct Seen {
  int32_t kind;
  uint64_t id;
  int32_t stream;
  std::size_t bytes;
  bool operator==(const Seen&) const = default;
};

std::vector<Seen> DrainAll(ProcessService& service) {
  std::vector<Seen> seen;
  auto sub = service.Subscribe([&](const ProcessService::Event& e) {
    seen.push_back({e.kind, e.id, e.stream, e.data.size()});
  });
  DispatchBudget budget{1u << 30, 100000, 0};
  while (service.Dispatch(budget) > 0) {
  }
  return seen;
}

TEST(ProcessService, RefusesBadRequestsInCheckOrderWithoutUsingAnId) {
  FakeService f;
  auto base = [] {
    LaunchRequest r;
    r.executable = "fake";
    return r;
  };
  struct Case {
    const char* name;
    std::function<void(LaunchRequest&)> change;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"empty executable", [](LaunchRequest& r) { r.executable.clear(); }, "missing executable"},
      {"empty executable before NUL argument",
       [](LaunchRequest& r) {
         r.executable.clear();
         r.args = {std::string("a\0b", 3)};
       },
       "missing executable"},
      {"NUL in executable", [](LaunchRequest& r) { r.executable = std::string("a\0b", 3); }, "NUL in executable or cwd"},
      {"NUL in cwd", [](LaunchRequest& r) { r.cwd = std::string("/\0x", 3); }, "NUL in executable or cwd"},
      {"NUL argument before bad transport",
       [](LaunchRequest& r) {
         r.args = {"ok", std::string("a\0b", 3)};
         r.transport = 2;
       },
       "NUL in argument"},
      {"empty env key", [](LaunchRequest& r) { r.env[""] = "x"; }, "invalid environment entry"},
      {"env key with =", [](LaunchRequest& r) { r.env["=C:"] = "x"; }, "invalid environment entry"},
      {"env key with NUL", [](LaunchRequest& r) { r.env[std::string("A\0B", 3)] = "x"; }, "invalid environment entry"},
      {"env value with NUL", [](LaunchRequest& r) { r.env["A"] = std::string("x\0y", 3); }, "invalid environment entry"},
      {"transport 2", [](LaunchRequest& r) { r.transport = 2; }, "invalid transport"},
      {"pty rows 0",
       [](LaunchRequest& r) {
         r.transport = LaunchRequest::PseudoConsole;
         r.rows = 0;
         r.cols = 80;
       },
       "PTY dimensions must be in 1..1000"},
      {"pty cols 1001",
       [](LaunchRequest& r) {
         r.transport = LaunchRequest::PseudoConsole;
         r.rows = 24;
         r.cols = 1001;
       },
       "PTY dimensions must be in 1..1000"},
  };
  for (const auto& c : cases) {
    LaunchRequest r = base();
    c.change(r);
    const LaunchResult result = f.service.Launch(r);
    EXPECT_EQ(result.error, c.error) << c.name;
    EXPECT_EQ(result.id, 0u) << c.name;
    EXPECT_EQ(result.generation, 0u) << c.name;
  }
  // Accepted: pipes ignore the size; an empty value and an empty cwd are fine.
  LaunchRequest ok = base();
  ok.rows = 0;
  ok.env["EMPTY"] = "";
  const LaunchResult first = f.service.Launch(ok);
  EXPECT_EQ(first.error, "");
  EXPECT_EQ(first.id, 1u);
  EXPECT_EQ(first.generation, 1u);
  // A failed backend start uses its id up.
  LaunchRequest failing = base();
  failing.executable = "fail";
  const LaunchResult failed = f.service.Launch(failing);
  EXPECT_EQ(failed.error, "fake start failure");
  EXPECT_EQ(failed.id, 0u);
  EXPECT_EQ(f.service.Launch(base()).id, 3u);
  EXPECT_EQ(f.service.List().size(), 2u);
  f.Finish(1);
  f.Finish(3);
  DrainAll(f.service);

  f.service.Shutdown();
  EXPECT_EQ(f.service.Launch(base()).error, "process service is shutting down");
}

TEST(ProcessService, ExitComesAfterEveryStreamEndWhateverTheReportOrder) {
  enum Step { Out, Err, Eof0, Eof1, ExitNow };
  struct Case {
    uint32_t transport;
    std::vector<Step> steps;
    std::vector<std::pair<int32_t, int32_t>> expected;  // kind, stream
  };
  using E = ProcessEvent;
  const std::vector<Case> cases = {
      {LaunchRequest::Pipes, {Out, Err, Eof0, Eof1, ExitNow}, {{E::Data, 0}, {E::Data, 1}, {E::Eof, 0}, {E::Eof, 1}, {E::Exit, 0}}},
      {LaunchRequest::Pipes, {ExitNow, Out, Eof1, Eof0}, {{E::Data, 0}, {E::Eof, 1}, {E::Eof, 0}, {E::Exit, 0}}},
      {LaunchRequest::Pipes, {Eof0, ExitNow, Err, Eof1}, {{E::Eof, 0}, {E::Data, 1}, {E::Eof, 1}, {E::Exit, 0}}},
      {LaunchRequest::PseudoConsole, {Out, ExitNow, Eof0}, {{E::Data, 0}, {E::Eof, 0}, {E::Exit, 0}}},
      {LaunchRequest::PseudoConsole, {Eof0, ExitNow}, {{E::Eof, 0}, {E::Exit, 0}}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    FakeService f;
    const uint64_t id = f.Start(cases[i].transport);
    auto node = f.Node(id);
    std::vector<std::pair<int32_t, int32_t>> seen;
    bool listedAtExit = true;
    bool writableAtExit = true;
    auto sub = f.service.Subscribe([&](const ProcessService::Event& e) {
      seen.emplace_back(e.kind, e.stream);
      if (e.kind == E::Exit) {
        listedAtExit = !f.service.List().empty();
        writableAtExit = f.service.Write(id, "x") || f.service.Cancel(id, 1) || f.service.CloseInput(id);
        EXPECT_EQ(e.code, 5);
        EXPECT_EQ(e.signal, 9);
      }
    });
    for (Step s : cases[i].steps) {
      switch (s) {
        case Out: node->OnOutput(0, "o", 1); break;
        case Err: node->OnOutput(1, "e", 1); break;
        case Eof0: node->OnStreamClosed(0); break;
        case Eof1: node->OnStreamClosed(1); break;
        case ExitNow: node->OnExit(5, 9); break;
      }
    }
    while (f.service.Dispatch(DispatchBudget{}) > 0) {
    }
    EXPECT_EQ(seen, cases[i].expected) << "case " << i;
    EXPECT_FALSE(listedAtExit) << "case " << i;
    EXPECT_FALSE(writableAtExit) << "case " << i;
  }
}

TEST(ProcessService, ExitReportNotifiesTheOwner) {
  std::atomic<int> wakes{0};
  FakeService f;
  f.service.SetWakeCallback([&] { ++wakes; });
  const uint64_t id = f.Start();
  auto node = f.Node(id);
  node->OnStreamClosed(0);
  node->OnStreamClosed(1);
  const int before = wakes.load();
  node->OnExit(0, 0);  // the event that completes the process comes last
  EXPECT_EQ(wakes.load(), before + 1);
  DrainAll(f.service);
}

TEST(ProcessService, BusyProcessesShareTheBudgetRoundRobin) {
  const DispatchBudget frame{262144, 256, 2000};
  // A loaded machine may end a call on its time budget first, which is correct but not this
  // case: such a round is played again on a fresh service.
  bool checked = false;
  for (int attempt = 0; attempt < 10 && !checked; ++attempt) {
    FakeService f;
    const std::string megabyte(1u << 20, 'x');
    for (int i = 0; i < 5; ++i) {
      const uint64_t id = f.Start();
      auto node = f.Node(id);
      node->OnOutput(0, megabyte.data(), megabyte.size());
      node->OnOutput(0, megabyte.data(), megabyte.size());
    }
    std::vector<Seen> seen;
    auto sub = f.service.Subscribe([&](const ProcessService::Event& e) { seen.push_back({e.kind, e.id, e.stream, e.data.size()}); });
    bool more = false;
    const int32_t delivered = f.service.Dispatch(frame, &more);
    EXPECT_TRUE(more);
    if (delivered == 64) {
      checked = true;
      ASSERT_EQ(seen.size(), 64u);
      for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].id, 1 + i / 16) << i;
        EXPECT_EQ(seen[i].bytes, 4096u) << i;
      }
      seen.clear();
      f.service.Dispatch(DispatchBudget{262144, 256, 0}, &more);
      ASSERT_EQ(seen.size(), 64u);
      EXPECT_EQ(seen.front().id, 2u);
      EXPECT_EQ(seen.back().id, 5u);
    }

    // No events allowed: 0 and nothing pending.
    EXPECT_EQ(f.service.Dispatch(DispatchBudget{262144, 0, 2000}, &more), 0);
    EXPECT_FALSE(more);
    sub.Reset();
    for (int i = 1; i <= 5; ++i) f.Finish(static_cast<uint64_t>(i));
    DrainAll(f.service);
    EXPECT_EQ(f.service.Dispatch(frame, &more), 0);  // no processes
    EXPECT_FALSE(more);
  }
  EXPECT_TRUE(checked) << "every round ended on its time budget";
}

TEST(ProcessService, LargeChunkIsDeliveredInPiecesInOrder) {
  FakeService f;
  const uint64_t id = f.Start();
  auto node = f.Node(id);
  std::string chunk(10000, '\0');
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i % 251);
  node->OnOutput(0, chunk.data(), chunk.size());
  node->OnOutput(1, "after", 5);
  std::vector<std::pair<int32_t, std::size_t>> pieces;
  std::string joined;
  auto sub = f.service.Subscribe([&](const ProcessService::Event& e) {
    pieces.emplace_back(e.stream, e.data.size());
    if (e.stream == 0) joined += e.data;
  });
  while (f.service.Dispatch(DispatchBudget{}) > 0) {
  }
  const std::vector<std::pair<int32_t, std::size_t>> expected = {{0, 4096}, {0, 4096}, {0, 1808}, {1, 5}};
  EXPECT_EQ(pieces, expected);
  EXPECT_EQ(joined, chunk);
  EXPECT_EQ(f.service.List()[0].output_bytes, 10005u);
  sub.Reset();
  f.Finish(id);
  DrainAll(f.service);
}

TEST(ProcessService, ProducerBlocksAtFourMebibytesUntilDispatch) {
  FakeService f;
  const uint64_t id = f.Start();
  auto node = f.Node(id);
  const std::string big(ProcessNode::kMaxQueuedOutput, 'b');
  node->OnOutput(0, big.data(), big.size());  // below the limit before it: taken
  EXPECT_EQ(f.service.List()[0].queued_output_bytes, big.size());
  auto blocked = std::async(std::launch::async, [&] { node->OnOutput(0, "z", 1); });
  EXPECT_EQ(blocked.wait_for(300ms), std::future_status::timeout);
  EXPECT_EQ(f.service.Dispatch(DispatchBudget{262144, 1, 0}), 1);
  EXPECT_EQ(blocked.wait_for(10s), std::future_status::ready);
  f.Finish(id);
  DrainAll(f.service);
}

TEST(ProcessService, CallsReachTheBackendAndCountRefusals) {
  FakeService f;
  const uint64_t pipes = f.Start();
  const uint64_t pty = f.Start(LaunchRequest::PseudoConsole);
  EXPECT_FALSE(f.service.Write(99, "x"));
  EXPECT_TRUE(f.service.Write(pipes, "abc"));
  f.calls.acceptWrites = false;
  EXPECT_FALSE(f.service.Write(pipes, "d"));
  auto info = f.service.List("test");
  ASSERT_EQ(info.size(), 2u);
  EXPECT_TRUE(f.service.List("other").empty());
  for (const auto& row : info)
    if (row.id == pipes) {
      EXPECT_EQ(row.input_bytes_accepted, 3u);
      EXPECT_EQ(row.writes_rejected, 1u);
      EXPECT_EQ(row.state, Running);
    }
  EXPECT_TRUE(f.service.CloseInput(pipes));
  EXPECT_FALSE(f.service.CloseInput(pty));
  EXPECT_EQ(f.calls.closes.load(), 1);
  EXPECT_FALSE(f.service.Resize(pty, 0, 80));
  EXPECT_TRUE(f.service.Resize(pty, 40, 120));
  EXPECT_TRUE(f.service.Cancel(pipes, 7));
  EXPECT_EQ(f.calls.lastCode.load(), 7);
  f.Node(pty)->OnExit(0, 0);
  EXPECT_FALSE(f.service.Resize(pty, 40, 120));  // exit reported
  f.Finish(pipes);
  f.Node(pty)->OnStreamClosed(0);
  DrainAll(f.service);
}

TEST(ProcessService, ListenersChangedDuringDispatch) {
  FakeService f;
  const uint64_t id = f.Start();
  auto node = f.Node(id);
  node->OnOutput(0, "a", 1);
  node->OnOutput(0, "b", 1);
  int second = 0;
  int late = 0;
  ProcessSubscription secondSub;
  ProcessSubscription lateSub;
  auto first = f.service.Subscribe([&](const ProcessService::Event&) {
    secondSub.Reset();
    if (!lateSub.id()) lateSub = f.service.Subscribe([&](const ProcessService::Event&) { ++late; });
  });
  secondSub = f.service.Subscribe([&](const ProcessService::Event&) { ++second; });
  EXPECT_EQ(f.service.Dispatch(DispatchBudget{}), 2);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(late, 0);
  node->OnOutput(0, "c", 1);
  f.service.Dispatch(DispatchBudget{});
  EXPECT_EQ(late, 1);
  first.Reset();
  lateSub.Reset();
  f.Finish(id);
  DrainAll(f.service);
}

TEST(ProcessService, ShutdownTerminatesThenCancelsIoAndDeliversTheExit) {
  FakeService f;
  const uint64_t id = f.Start();
  auto node = f.Node(id);
  int exits = 0;
  auto sub = f.service.Subscribe([&](const ProcessService::Event& e) { exits += e.kind == ProcessEvent::Exit; });
  auto reporter = std::thread([&] {
    while (f.calls.cancels.load() == 0) std::this_thread::sleep_for(5ms);
    f.Finish(id);
  });
  const auto start = std::chrono::steady_clock::now();
  f.service.Shutdown();
  reporter.join();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1900ms);
  EXPECT_EQ(f.calls.terminates.load(), 1);
  EXPECT_EQ(f.calls.lastCode.load(), 0);
  EXPECT_EQ(exits, 1);
  f.service.Shutdown();  // again: returns at once
}

TEST(ProcessService, ShutdownGivesUpOnAProcessThatNeverExits) {
  FakeService f;
  f.Start();
  const uint64_t stuck = f.Start();
  f.Finish(1);
  const uint64_t logged = Logger::Instance().WrittenCount();
  const auto start = std::chrono::steady_clock::now();
  f.service.Shutdown();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 9s);
  EXPECT_LT(took, 30s);
  bool warned = false;
  for (const auto& entry : Logger::Instance().RecentSince(logged))
    if (entry.level == kLogWarn && entry.text.find("id=" + std::to_string(stuck)) != std::string::npos) warned = true;
  EXPECT_TRUE(warned);
  EXPECT_TRUE(f.service.List().empty());
}

}  // namespace
}  // namespace drelk
