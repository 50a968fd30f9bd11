/*
 * Runs the HTTP job client end to end against a local server. Each test starts jobs through one
 * shared owner and collects the results either by polling or through a callback driven by the
 * "drelk.tick" bus event. A job stays in the owner's map after its thread has ended, until its
 * completion is delivered, so waiting for threads and waiting for delivery are separate steps
 * here. The tests also read the owner's job map, download cache and tick subscription directly to
 * check the bookkeeping. File removal and random numbers are replaced through test hooks, which
 * the teardown puts back.
 */
#include "services/network/HttpClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "base/EventBus.h"
#include "base/FrameScheduler.h"
#include "net/LocalHttpServer.h"
#include "platform/Random.h"
#include "support/HttpsPeer.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

class HttpClientTest : public ::testing::Test {
 protected:
  // Both hooks live outside the fixture. A test that stops at a failed ASSERT would otherwise pass
  // its remover or its forced random failure on to the next test.
  void TearDown() override {
    SetHttpFileRemoverForTesting({});
    platform::SetRandomFailureForTesting(false);
  }

  // Id 0 stands for a refusal, with the reason in `error`. The check is not fatal, so after a
  // refusal the caller still gets 0 back and goes on.
  std::int32_t Start(json request, HttpCallback on_done = {}) {
    std::string error;
    const std::int32_t id = StartHttpJob(owner, std::move(request), std::move(on_done), error);
    EXPECT_NE(id, 0) << error;
    return id;
  }
  // The inverse of Start: gives the refusal text, or "started" if the job was accepted. An
  // accepted job is not cancelled here and keeps its place in the owner.
  std::string Refusal(json request) {
    std::string error;
    if (StartHttpJob(owner, std::move(request), {}, error) != 0) return "started";
    return error;
  }
  // Polls until the job's done event arrives (or 20 s pass); progress events go to `progress`.
  // Done events of other jobs polled meanwhile are kept for their own wait.
  json WaitDone(std::int32_t id) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
      // A poll hands over the completions of all pollable jobs at once and does not repeat them,
      // so those for other ids must be stored. Progress events are dropped in this loop.
      for (json& event : PollHttp(*owner))
        if (event["event"] == "done") stash[event["id"].get<std::int32_t>()] = event;
      // Searched after each poll, so an id whose event was taken during an earlier wait is found
      // in the first round.
      if (auto it = stash.find(id); it != stash.end()) {
        json done = std::move(it->second);
        stash.erase(it);
        return done;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "no done event for " << id;
    return {};
  }
  void WaitAllFinished() {
    // Waits on the result without taking it: the threads are over afterwards, but nothing has been
    // delivered and the jobs still count.
    for (auto& [id, job] : owner->jobs) job->result.wait();
  }
  void Tick(int times = 1) {
    for (int i = 0; i < times; ++i) bus.Publish("drelk.tick", nullptr);
  }

  std::map<std::int32_t, json> stash;
  test::LocalHttpServer server;
  test::TempDir dir;
  EventBus bus;
  FrameScheduler scheduler;
  // Declared last because it is given the addresses of `bus` and `scheduler`. Members are
  // destroyed in reverse order, so the fixture lets go of the owner before either of them.
  std::shared_ptr<HttpOwner> owner = std::make_shared<HttpOwner>(&bus, &scheduler);
};

TEST_F(HttpClientTest, PollGivesProgressThenDoneAndCancelEndsASlowStream) {
  const std::int32_t id = Start({{"url", server.url("/slow")}});
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  json progress;
  // The stream has to be still running when the first progress event comes, or the cancel below
  // would meet a finished job.
  while (progress.is_null() && Clock::now() < deadline) {
    for (json& event : PollHttp(*owner))
      if (event["event"] == "progress") progress = event;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(progress.is_null());
  EXPECT_EQ(progress["id"], id);
  for (const char* field : {"downloaded", "download_total", "uploaded", "upload_total"})
    EXPECT_TRUE(progress[field].is_number()) << field;
  // Cancelling does not remove the job at once. It still ends with a done event, which has to be
  // polled like any other.
  CancelHttpJob(*owner, id);
  const json done = WaitDone(id);
  EXPECT_EQ(done["event"], "done");
  EXPECT_FALSE(done["ok"]);
  EXPECT_TRUE(done["cancelled"]);
  EXPECT_EQ(done["error"], "Request cancelled");
  // Delivering the done event is what takes the job out of the map.
  EXPECT_TRUE(owner->jobs.empty());
  EXPECT_TRUE(PollHttp(*owner).empty());

  // More than the client keeps of a body: the request still counts as ok, `truncated` is set, and
  // `bytes` gives the full 70000 rather than the length kept.
  const json large = WaitDone(Start({{"url", server.url("/bytes?n=70000")}}));
  EXPECT_TRUE(large["ok"]);
  EXPECT_TRUE(large["truncated"]);
  EXPECT_EQ(large["bytes"], 70000);
}

TEST_F(HttpClientTest, AtMostFourUndeliveredRequests) {
  std::vector<std::int32_t> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(Start({{"url", server.url("/hello")}}));
  EXPECT_LT(ids[0], ids[1]);
  WaitAllFinished();  // the threads have ended; the completions are still undelivered
  // The limit counts undelivered completions, not running threads: all four workers have ended,
  // yet a fifth request is refused.
  EXPECT_EQ(Refusal({{"url", server.url("/hello")}}), "At most four HTTP requests may run per client");
  // One poll delivers all four, in the order they were started, and so frees their places.
  const auto events = PollHttp(*owner);
  ASSERT_EQ(events.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(events[i]["id"], ids[i]);
    EXPECT_EQ(events[i]["status"], 200);
  }
  const std::int32_t next = Start({{"url", server.url("/hello")}});
  // Only "greater" is required, which leaves open whether the refusal at the limit used up an id.
  // The validator's refusal further down is held to the exact next number.
  EXPECT_GT(next, ids[3]);
  WaitDone(next);

  // A request refused by the validator takes no id.
  EXPECT_EQ(Refusal({{"url", "ftp://127.0.0.1/"}}), "Only HTTP and HTTPS URLs are supported");
  EXPECT_EQ(Start({{"url", server.url("/hello")}}), next + 1);
}

TEST_F(HttpClientTest, CallbacksAreDeliveredOnALaterTickAndNeverPolled) {
  std::vector<json> delivered;
  const std::int32_t id = Start({{"url", server.url("/missing")}}, [&](const json& r) { delivered.push_back(r); });
  ASSERT_FALSE(owner->tick_subscription.empty());
  // The number is saved because delivery clears the subscription object, and the bus is asked
  // about the same number again afterwards.
  const std::uint64_t subscription = owner->tick_subscription.id();
  EXPECT_TRUE(bus.IsSubscribed("drelk.tick", subscription));
  WaitAllFinished();
  // The job has finished, but it has a callback, so polling passes it over and leaves it in the
  // map for a tick.
  EXPECT_TRUE(PollHttp(*owner).empty());
  EXPECT_EQ(owner->jobs.size(), 1u);
  // Three ticks for one completion: the single entry in `delivered` also shows that later ticks do
  // not repeat it.
  Tick(3);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0]["id"], id);
  EXPECT_EQ(delivered[0]["event"], "done");
  EXPECT_EQ(delivered[0]["error"], "HTTP 404");
  EXPECT_TRUE(owner->jobs.empty());
  // With the last callback job delivered, the owner gives up its tick subscription, on the bus as
  // well as in its own field.
  EXPECT_FALSE(bus.IsSubscribed("drelk.tick", subscription));
  EXPECT_TRUE(owner->tick_subscription.empty());

  // A callback that starts another request: that one is delivered on a later tick.
  std::vector<std::string> order;
  // The inner start happens while the first completion is being delivered, when the owner has no
  // other callback job left. The second must still get its tick. Both lambdas refer to the test's
  // `order`, so the loop below waits for the second one before the test ends.
  Start({{"url", server.url("/hello")}}, [&](const json&) {
    order.push_back("first");
    Start({{"url", server.url("/hello")}}, [&](const json&) { order.push_back("second"); });
  });
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (order.size() < 2 && Clock::now() < deadline) {
    Tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(owner->tick_subscription.empty());
}

TEST_F(HttpClientTest, DisposeMidTransferDeliversNothing) {
  bool called = false;
  Start({{"url", server.url("/slow")}}, [&](const json&) { called = true; });
  const std::int32_t polled = Start({{"url", server.url("/slow")}});
  // A weak pointer shows when the last owner of the job, the worker included, has let go, without
  // keeping the job alive itself.
  std::weak_ptr<HttpJob> job = owner->jobs[polled];
  // Closing covers both kinds of job, with callback and polled. Neither may deliver afterwards,
  // and new requests are refused.
  CloseHttpOwner(*owner);
  EXPECT_TRUE(owner->tick_subscription.empty());
  Tick(3);
  EXPECT_FALSE(called);
  EXPECT_TRUE(PollHttp(*owner).empty());
  EXPECT_EQ(Refusal({{"url", server.url("/hello")}}), "HTTP client disposed");
  // The cancelled worker ends by itself and drops the job.
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (!job.expired() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(job.expired());
}

TEST_F(HttpClientTest, CertificateVerificationAgainstALocalTlsServer) {
  test::HttpsPeer peer;
  ASSERT_TRUE(peer.ready()) << peer.failure();
  // Without `ca_file` the peer's certificate has no known issuer. The next request differs only in
  // naming the CA file, so its success ties this failure to verification.
  const json refused = WaitDone(Start({{"url", peer.url("/hello")}}));
  EXPECT_FALSE(refused["ok"]);
  EXPECT_NE(refused["curl_code"], 0);
  const json accepted = WaitDone(Start({{"url", peer.url("/hello")}, {"ca_file", peer.caFile()}}));
  EXPECT_TRUE(accepted["ok"]) << accepted.dump();
  EXPECT_EQ(accepted["body"], "hello over tls");
}

// A folder that does not exist gives an empty list, so "nothing left behind" can be checked even
// if it was never made. Sorted because directory iteration has no fixed order.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(HttpClientTest, TemporaryDownloadsStayUntilReleased) {
  // Neither level exists yet; starting the download has to create both.
  const fs::path folder = dir / "new" / "folder";
  const json done = WaitDone(Start({{"url", server.url("/file")},
                                    {"file_mode", "temporary"},
                                    {"output_path", (folder / "report.pdf").string()}}));
  ASSERT_TRUE(done["saved"]) << done.dump();
  const fs::path file = done["output_path"].get<std::string>();
  EXPECT_EQ(file.parent_path(), folder);
  // Only the folder and the extension of the template survive: "report.pdf" becomes "download-",
  // 32 hex digits and ".pdf".
  EXPECT_TRUE(std::regex_match(file.filename().string(), std::regex("^download-[0-9a-f]{32}\\.pdf$")))
      << file.filename();
  // Comparing the whole listing also proves that no partial file is left beside the download.
  EXPECT_EQ(Names(folder), std::vector<std::string>{file.filename().string()});
  EXPECT_EQ(owner->cached_downloads.count(done["id"]), 1u);

  // An id with no cached download is ignored and does not touch the other files.
  ReleaseHttpDownload(*owner, 999);
  EXPECT_TRUE(fs::exists(file));
  ReleaseHttpDownload(*owner, done["id"]);
  EXPECT_TRUE(Names(folder).empty());

  // Without extension the name has none; a failed download leaves neither file nor ".part".
  const json plain = WaitDone(Start({{"url", server.url("/hello")}, {"file_mode", "temporary"},
                                     {"output_path", (folder / "noext").string()}}));
  EXPECT_TRUE(std::regex_match(fs::path(plain["output_path"].get<std::string>()).filename().string(),
                               std::regex("^download-[0-9a-f]{32}$")));
  ReleaseHttpDownload(*owner, plain["id"]);
  const json missing = WaitDone(Start({{"url", server.url("/missing")}, {"file_mode", "temporary"},
                                       {"output_path", (folder / "x.pdf").string()}}));
  EXPECT_FALSE(missing["saved"]);
  EXPECT_TRUE(Names(folder).empty());

  EXPECT_EQ(Refusal({{"url", server.url("/file")}, {"file_mode", "temporary"}}),
            "Temporary output requires an absolute filename template");
  // A trailing slash leaves the template without a filename, so it fails like a missing path. The
  // relative path below does have a filename and fails on a different rule.
  EXPECT_EQ(Refusal({{"url", server.url("/file")}, {"file_mode", "temporary"}, {"output_path", folder.string() + "/"}}),
            "Temporary output requires an absolute filename template");
  EXPECT_EQ(Refusal({{"url", server.url("/file")}, {"file_mode", "temporary"}, {"output_path", "rel/x.pdf"}}),
            "output_path must be an absolute path");
  // A folder that cannot be made: the error names the operation and the folder.
  test::WriteFile(dir / "plain", "x");
  // "plain" is a regular file, so no folder can be made beneath it. The failure shows up at the
  // start call, not in a done event.
  const std::string refused =
      Refusal({{"url", server.url("/file")}, {"file_mode", "temporary"}, {"output_path", (dir / "plain/sub/x.pdf").string()}});
  EXPECT_NE(refused.find("create_directories"), std::string::npos) << refused;
  EXPECT_NE(refused.find((dir / "plain/sub").string()), std::string::npos) << refused;
}

TEST_F(HttpClientTest, SixteenCachedDownloadsRefuseOnlyTemporaryRequests) {
  const json temporary = {{"url", server.url("/file")}, {"file_mode", "temporary"},
                          {"output_path", (dir / "t.bin").string()}};
  std::vector<std::int32_t> ids;
  // Each download is finished before the next starts, so the limit of four undelivered requests is
  // not met. None is released, so all 16 stay cached.
  for (int i = 0; i < 16; ++i) ids.push_back(WaitDone(Start(temporary))["id"]);
  EXPECT_EQ(owner->cached_downloads.size(), 16u);
  EXPECT_EQ(Refusal(temporary), "Release cached downloads before starting more");
  EXPECT_TRUE(WaitDone(Start({{"url", server.url("/hello")}}))["ok"]);
  ReleaseHttpDownload(*owner, ids[0]);
  WaitDone(Start(temporary));
  // 16 cached, one released, one added: 16 files again.
  EXPECT_EQ(Names(dir.path()).size(), 16u);
  // Closing the owner also deletes the downloads that were never released.
  CloseHttpOwner(*owner);
  EXPECT_TRUE(Names(dir.path()).empty());
}

TEST_F(HttpClientTest, TemporaryNamesNeedTheRandomSource) {
  platform::SetRandomFailureForTesting(true);
  // The name is chosen while the request is being started, so a failing random source gives a
  // refusal and no file.
  EXPECT_EQ(Refusal({{"url", server.url("/file")}, {"file_mode", "temporary"}, {"output_path", (dir / "a.pdf").string()}}),
            "Cannot choose a temporary download name");
  platform::SetRandomFailureForTesting(false);
  EXPECT_TRUE(Names(dir.path()).empty());
}

TEST_F(HttpClientTest, JobsRemoveOnlyWhatTheyMade) {
  std::mutex mutex;
  std::vector<std::string> removed;
  // The remover can be called from worker threads, hence the lock around the list. A file that is
  // already gone (ENOENT) counts as removed.
  SetHttpFileRemoverForTesting([&](const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    removed.push_back(path);
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
  });
  // Two concurrent temporary requests into one folder: the failing one's clean-up leaves the
  // other's download alone.
  const fs::path templ = dir / "same.bin";
  // Both jobs share one template; the random part of the name is what keeps their files apart.
  const std::int32_t good = Start({{"url", server.url("/file")}, {"file_mode", "temporary"}, {"output_path", templ.string()}});
  const std::int32_t bad =
      Start({{"url", server.url("/missing")}, {"file_mode", "temporary"}, {"output_path", templ.string()}});
  const json bad_done = WaitDone(bad);
  const json good_done = WaitDone(good);
  ASSERT_TRUE(good_done["saved"]);
  const std::string kept = good_done["output_path"];
  EXPECT_TRUE(fs::exists(kept));
  {
    std::lock_guard<std::mutex> lock(mutex);
    // The failed job made only its partial file, and removes only that.
    for (const std::string& path : removed) EXPECT_NE(path.find(".part"), std::string::npos) << path;
    EXPECT_EQ(std::count(removed.begin(), removed.end(), kept), 0);
  }
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{fs::path(kept).filename().string()});

  // A remover that fails a few times: the retry thread removes the file later.
  int failures = 3;
  std::atomic<bool> gone{false};
  SetHttpFileRemoverForTesting([&](const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    // The first three attempts on `kept` see 3, 2 and 1 and fail; the fourth sees 0 and goes on to
    // delete. Other paths do not use up the counter, because the path is compared first.
    if (path == kept && failures-- > 0) return false;
    const bool ok = ::unlink(path.c_str()) == 0 || errno == ENOENT;
    if (path == kept && ok) gone = true;
    return ok;
  });
  ReleaseHttpDownload(*owner, good);
  // The release returns although the file could not be removed yet; the later attempts happen in
  // the background.
  EXPECT_TRUE(fs::exists(kept));
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!gone && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(gone);
  EXPECT_FALSE(fs::exists(kept));
  // The retry thread must not outlive the captured test state: wait until it stopped trying.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

}  // namespace
}  // namespace drelk
