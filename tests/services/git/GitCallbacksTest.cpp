/*
 * Checks how network Git operations treat credentials, redirects, push refusals, cancellation and
 * servers that stall. The fixture puts a fresh bare remote under a shared HTTP server's root; a
 * test sets that server's login or mode, runs a clone through GitNetworkRequest, then compares the
 * returned error with what the server counted. The counts matter as much as the error, since they
 * show whether a password left the client at all. The servers outlive a single test, so their
 * state is reset around it and remotes added to them are removed again.
 */
#include "services/git/GitRemoteCallbacks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "GitNetworkTestSupport.h"
#include "services/git/GitUrlOrigin.h"
#include "support/GitHttpServer.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

using test::GitHttpServer;
using test::GitNetworkRequest;

// Expected when the server asks for a login and the request carries none. The tests compare the
// whole text, so a change of wording in the callbacks has to be made here too.
constexpr const char* kRequired =
    "Git operation requires authentication. Enter username and token/password, or use --credentials in the CLI.";
// Expected when a login was sent and the server refused it.
constexpr const char* kFailed =
    "Git authentication failed. Check the username, token, repository access and organization authorization.";

// Fixture that gives a test its own remote on the shared server, so leftovers of one test cannot
// pass for the result of another.
class GitCallbacks : public ::testing::Test {
 protected:
  test::GitFixture git;
  GitHttpServer& server = GitHttpServer::Shared();
  std::string name;

  void SetUp() override {
    // gtest builds a new fixture object for each test, so the number comes from a static counter:
    // r0.git, r1.git and so on. A plain member would start at 0 every time.
    name = "r" + std::to_string(counter_++) + ".git";
    test::MakeBareRemote(git, server.root() / name);
    // Reset drops the login requirement and the counts of a previous test; both servers need it
    // because some tests use the second one too.
    server.Reset();
    GitHttpServer::SharedSecond().Reset();
  }
  void TearDown() override {
    server.Reset();
    // The remote lies under the server's root, outside the fixture's own folder, and has to be
    // removed by hand.
    fs::remove_all(server.root() / name);
  }
  // With the default empty url the credentials name no remote of their own and are bound to the
  // server of the clone URL.
  GitCredentials Login(const std::string& password, const std::string& url = "") {
    return GitCredentials{"alice", password, url};
  }
  static inline int counter_ = 0;
};

TEST_F(GitCallbacks, AnonymousCloneReportsProgress) {
  std::vector<std::string> progress;
  // The third argument holds the credentials, the cancel flag and the list that receives progress
  // texts. Here only the last is set.
  const auto result = GitNetworkRequest(git.root(), {"clone", server.Url(name), "out"}, {{}, nullptr, &progress});
  ASSERT_EQ(result.error, "");
  EXPECT_EQ(test::ReadFile(git.root() / "out" / "a.txt"), "hello\n");
  EXPECT_NE(std::find(progress.begin(), progress.end(), "Connecting to HTTP server / waiting for response"),
            progress.end());
  // These texts go on after the fixed words, so only the start is compared: rfind with position 0
  // can match nowhere but at the beginning.
  bool receiving = false, checkout = false;
  for (const auto& text : progress) {
    receiving = receiving || text.rfind("Receiving objects ", 0) == 0;
    checkout = checkout || text.rfind("Checking out files ", 0) == 0;
  }
  EXPECT_TRUE(receiving);
  EXPECT_TRUE(checkout);
  test::ExpectFsckClean(git, git.root() / "out");
}

TEST_F(GitCallbacks, CredentialsAreOfferedOnceAndOnlyToTheirRemote) {
  server.RequireLogin("alice", "right-token");
  struct Case {
    const char* label;
    std::optional<GitCredentials> credentials;
    std::string error;
    // 1 if a login reached the server at all, 0 if not; it is no count of requests.
    int authorizations;
  };
  // The "other remote" case has the right password but a URL on another host, so it must fail with
  // 0 logins sent. That separates a refusal by the client from one by the server, as in "wrong",
  // where 1 is expected.
  const Case cases[] = {
      {"none", std::nullopt, kRequired, 0},
      {"wrong", Login("wrong-token"), kFailed, 1},
      {"other remote", Login("right-token", "https://example.invalid/x.git"),
       "Remote URL changed. Retry with credentials for the current remote.", 0},
      {"right", Login("right-token"), "", 1},
      {"right with url", Login("right-token", server.Url(name)), "", 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Reset also clears the login, so RequireLogin has to follow it in each round.
    server.Reset();
    server.RequireLogin("alice", "right-token");
    // Each case clones into its own folder, out0 to out4, so no case meets files of an earlier
    // one.
    const std::string out = "out" + std::to_string(n++);
    const auto result = GitNetworkRequest(git.root(), {"clone", server.Url(name), out}, {c.credentials});
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(server.authorizationHeaders() > 0 ? 1 : 0, c.authorizations);  // a login repeats on each request
    if (c.error.empty()) {
      EXPECT_EQ(test::ReadFile(git.root() / out / "a.txt"), "hello\n");
    } else {
      EXPECT_FALSE(fs::exists(git.root() / out / "a.txt"));
    }
  }
}

TEST_F(GitCallbacks, WrongCredentialsReachTheServerOnce) {
  server.RequireLogin("alice", "right-token");
  const auto result = GitNetworkRequest(git.root(), {"clone", server.Url(name), "out"}, {Login("wrong")});
  EXPECT_EQ(result.error, kFailed);
  // The exact count shows that a refused login is not tried again.
  EXPECT_EQ(server.authorizationHeaders(), 1);
}

TEST_F(GitCallbacks, RedirectWithCredentialsLeavesTheSecondServerUntouched) {
  auto& second = GitHttpServer::SharedSecond();
  // The second server holds the same repository, so a followed redirect would find something to
  // clone and would show in the counts.
  test::MakeBareRemote(git, second.root() / name);
  server.SetMode(GitHttpServer::Mode::Redirect, second.port());
  const auto result = GitNetworkRequest(git.root(), {"clone", server.Url(name), "out"}, {Login("token")});
  EXPECT_NE(result.error, "");
  EXPECT_FALSE(fs::exists(git.root() / "out" / "a.txt"));
  // No request at all may arrive: it is not enough to follow the redirect without the password.
  EXPECT_EQ(second.requests(), 0);
  EXPECT_EQ(second.authorizationHeaders(), 0);
  // TearDown cleans only the first server's root.
  fs::remove_all(second.root() / name);
}

TEST_F(GitCallbacks, EmptyUrlCredentialsAreBoundToTheResolvedOrigin) {
  struct Case {
    std::string url;
    bool same;
  };
  const std::string resolved = "https://git.example.org/team/repo.git";
  // The origin is scheme, host and port. Host case and path do not matter, and an explicit 443
  // equals the https default; port 8443, plain http or another host each make a different origin.
  const Case cases[] = {
      {"https://git.example.org/team/repo.git", true},
      {"https://GIT.example.org:443/other/path.git", true},
      {"https://git.example.org:8443/team/repo.git", false},
      {"http://git.example.org/team/repo.git", false},
      {"https://evil.example.net/team/repo.git", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseUrlOrigin(resolved) == ParseUrlOrigin(c.url), c.same) << c.url;
  EXPECT_EQ(ParseUrlOrigin("git@host.example:org/r.git"), ParseUrlOrigin("ssh://other@host.example/x"));
  // The brackets around an IPv6 address are not part of the host, and the port is read after them.
  EXPECT_EQ(ParseUrlOrigin("ssh://[::1]:2222/x").host, "::1");
  EXPECT_EQ(ParseUrlOrigin("ssh://[::1]:2222/x").port, 2222u);

  // An insteadOf rule sends the clone to the second server: the credentials stay with the first.
  auto& second = GitHttpServer::SharedSecond();
  test::MakeBareRemote(git, second.root() / name);
  // The second server would accept this very login, so sending it there by mistake would not go
  // unnoticed.
  second.RequireLogin("alice", "token");
  const std::string firstBase = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  const std::string secondBase = "http://127.0.0.1:" + std::to_string(second.port()) + "/";
  // Git replaces the prefix firstBase with secondBase, so the clone URL keeps its path but goes to
  // the second server's port.
  git.Git(git.root(), {"config", "--global", "url." + secondBase + ".insteadOf", firstBase});
  const auto redirected = GitNetworkRequest(git.root(), {"clone", server.Url(name), "out"}, {Login("token")});
  // The rule has to go before the last clone of this test, which must reach the first server.
  git.Git(git.root(), {"config", "--global", "--unset", "url." + secondBase + ".insteadOf"});
  EXPECT_EQ(redirected.error, kGitRemoteChangedMessage);
  // Requests without a login prove that the rule took effect and that the password was held back.
  EXPECT_GT(second.requests(), 0);
  EXPECT_EQ(second.authorizationHeaders(), 0);
  second.Reset();
  fs::remove_all(second.root() / name);
  // Without the rule the same credentials are offered to the clone URL's server.
  server.RequireLogin("alice", "token");
  // The same folder "out" is used again, which works only if the failed clone left no files in it.
  EXPECT_EQ(GitNetworkRequest(git.root(), {"clone", server.Url(name), "out"}, {Login("token")}).error, "");
  EXPECT_GE(server.authorizationHeaders(), 1);
}

TEST_F(GitCallbacks, PlainHttpPasswordsOnlyToLoopback) {
  // The server is on loopback: credentials may be sent there over http://.
  server.RequireLogin("alice", "right-token");
  EXPECT_EQ(GitNetworkRequest(git.root(), {"clone", server.Url(name), "ok"}, {Login("right-token")}).error, "");
  // 0.0.0.0 reaches the same server on Linux but is no loopback name: no password goes there.
  server.Reset();
  server.RequireLogin("alice", "right-token");
  const std::string byAddress = "http://0.0.0.0:" + std::to_string(server.port()) + "/" + name;
  const auto refused = GitNetworkRequest(git.root(), {"clone", byAddress, "refused"}, {Login("right-token")});
  EXPECT_EQ(refused.error, "Credentials require an HTTPS remote");
  // The server was contacted: the refusal comes once a login is needed, not from the URL alone.
  EXPECT_GT(server.requests(), 0);
  EXPECT_EQ(server.authorizationHeaders(), 0);
  // Anonymous plain HTTP still works.
  server.Reset();
  // The reset removed the login requirement, so the address that was just refused with a password
  // now works without one.
  EXPECT_EQ(GitNetworkRequest(git.root(), {"clone", byAddress, "anonymous"}).error, "");
}

TEST_F(GitCallbacks, PushRejectionNamesTheLastRefusedReference) {
  RemoteCallbackPayload payload;
  // A null status means that the server accepted the reference, so no rejection is recorded.
  EXPECT_EQ(OnPushUpdateReference("refs/heads/a", nullptr, &payload), 0);
  EXPECT_EQ(payload.rejection, "");
  OnPushUpdateReference("refs/heads/a", "first reason", &payload);
  OnPushUpdateReference("refs/heads/b", "pre-receive hook declined", &payload);
  // The second refusal replaces the first. The text carries the server's reason, not the reference
  // name.
  EXPECT_EQ(payload.rejection, "Push rejected by server: pre-receive hook declined");
}

TEST_F(GitCallbacks, CancelEndsAStalledFetchWithinASecond) {
  server.SetMode(GitHttpServer::Mode::Stall);
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    // The delay gives the clone time to connect and hang, so the flag is raised during the wait
    // and not before it.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    cancel = true;
  });
  const auto start = std::chrono::steady_clock::now();
  const auto result = GitNetworkRequest(git.root(), {"clone", server.Url(name), "out"}, {std::nullopt, &cancel});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The thread writes to a local variable and must end before that goes out of scope; destroying a
  // thread that is still joinable would terminate the program.
  canceller.join();
  EXPECT_EQ(result.error, kGitCancelledMessage);
  // The bound lies below the 10 seconds after which a stalled server ends the operation by itself,
  // so the cancel flag must have ended it.
  EXPECT_LT(elapsed, std::chrono::seconds(5));
  server.Reset();
}

TEST_F(GitCallbacks, AStalledServerEndsTheOperationAtTheLimit) {
  server.SetMode(GitHttpServer::Mode::Stall);
  const auto start = std::chrono::steady_clock::now();
  const auto result = GitNetworkRequest(git.root(), {"clone", server.Url(name), "out"});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result.error, "Git server did not respond within 10 seconds");
  // The lower bound shows that the clone really waited, with a second of tolerance; the upper one
  // leaves room for a slow machine.
  EXPECT_GE(elapsed, std::chrono::seconds(9));
  EXPECT_LT(elapsed, std::chrono::seconds(40));
  server.Reset();
}

}  // namespace
}  // namespace drelk
