/*
 * Exercises the SSH transport at two levels: URL parsing and command quoting are called directly
 * with tables of input, and whole clone and push requests run against a shared SSH server fixture.
 * For the requests, SetUp puts a bare repository under the server's root, writes a known_hosts
 * file and an ssh_config that names it, and points DRELK_GIT_SSH_CONFIG at that config. A test
 * then varies one of these files, the URL or the credentials. It compares error texts, files on
 * disk and the commands the server recorded.
 */
#include "services/git/GitSshTransport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "GitNetworkTestSupport.h"
#include "support/GitSshServer.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

using test::GitNetworkRequest;
using test::GitSshServer;

// These texts are compared in full, so rewording a message in the transport means changing it here
// as well.
constexpr const char* kUntrusted =
    "SSH host is not trusted. Verify its fingerprint and save it to the default known_hosts file, then retry.";
constexpr const char* kChanged =
    "SSH host key changed. Connection refused; verify the server before updating known_hosts.";
constexpr const char* kAuthFailed =
    "SSH authentication failed. Configure an agent/IdentityFile or enter your SSH username and password/key "
    "passphrase.";

// Port 0 in a parsed URL means that none was given. An explicit ":0" is in the refused table, so
// the two cases cannot be confused.
TEST(GitSshUrl, ParseTable) {
  struct Case {
    std::string url, host, user, path;
    std::uint32_t port;
  };
  // The short form keeps its path relative ("org/repo.git"), while the URL forms keep the leading
  // slash. An escaped "@" belongs to the user name, so "a%40b@h" gives user "a@b" and host "h". An
  // escape without two hex digits, such as "%zz", stays as written.
  const Case accepted[] = {
      {"git@example.com:org/repo.git", "example.com", "git", "org/repo.git", 0},
      {"ssh://example.com:2222/srv/repo.git", "example.com", "", "/srv/repo.git", 2222},
      {"ssh://u@h/a%27b", "h", "u", "/a'b", 0},
      {"git+ssh://h/x", "h", "", "/x", 0},
      {"ssh+git://h:65535/x", "h", "", "/x", 65535},
      {"ssh://[::1]:22/x", "::1", "", "/x", 22},
      {"[::1]:x", "::1", "", "x", 0},
      {"ssh://a%40b@h/x", "h", "a@b", "/x", 0},
      {"ssh://h/100%zz", "h", "", "/100%zz", 0},
  };
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.url);
    SshUrl parsed;
    ASSERT_NO_THROW(parsed = ParseSshUrl(c.url));
    EXPECT_EQ(parsed.host, c.host);
    EXPECT_EQ(parsed.user, c.user);
    EXPECT_EQ(parsed.path, c.path);
    EXPECT_EQ(parsed.port, c.port);
  }
  // 65536 is one above the highest accepted port, and "022222" is refused for its six digits
  // although its value would fit. The "%0A" and "%01" rows show that control characters are looked
  // for in the decoded text.
  const std::pair<std::string, std::string> refused[] = {
      {"ssh://", "SSH URL requires a repository path"},
      {"ssh://host", "SSH URL requires a repository path"},
      {"", "Invalid SSH URL"},
      {"hostonly", "Invalid SSH URL"},
      {"ssh://u:secret@h/x", "Keep SSH passwords out of URLs"},
      {"ssh://[::1/x", "Invalid SSH host"},
      {"ssh://[::1]x/y", "Invalid SSH port"},
      {"ssh://h:0/x", "Invalid SSH port"},
      {"ssh://h:65536/x", "Invalid SSH port"},
      {"ssh://h:022222/x", "Invalid SSH port"},
      {"ssh://h:2a/x", "Invalid SSH port"},
      {"ssh://-oProxyCommand=x/y", "SSH host and repository path are required"},
      {"h:", "SSH host and repository path are required"},
      {"ssh://h/a%0Ab", "Invalid control character in SSH URL"},
      {"ssh://h%01/x", "Invalid control character in SSH URL"},
  };
  for (const auto& [url, message] : refused) {
    SCOPED_TRACE(url);
    try {
      ParseSshUrl(url);
      // Reached when nothing was thrown. ADD_FAILURE records the failure and lets the remaining
      // rows run.
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), message);
    }
  }
}

// A colon makes a short-form remote when no slash comes before it, so "host:path" qualifies and
// "dir/a:b" is a local path.
TEST(GitSshUrl, KindAndRemoteCommand) {
  EXPECT_TRUE(IsSshRemoteUrl("host:path"));
  EXPECT_TRUE(IsSshRemoteUrl("git@host:org/r.git"));
  EXPECT_TRUE(IsSshRemoteUrl("ssh+git://h/x"));
  // A single letter before the colon is a Windows drive, not a host.
  EXPECT_FALSE(IsSshRemoteUrl("C:\\repos\\x"));
  EXPECT_FALSE(IsSshRemoteUrl("dir/a:b"));
  EXPECT_FALSE(IsSshRemoteUrl("https://h/x"));
  EXPECT_FALSE(IsSshRemoteUrl("/abs/a:b"));
  EXPECT_EQ(SshGitCommand("git-upload-pack", "org/repo.git"), "git-upload-pack 'org/repo.git'");
  // A shell has no escape inside single quotes, so the quote closes the string, adds \' and opens
  // it again.
  EXPECT_EQ(SshGitCommand("git-receive-pack", "it's"), "git-receive-pack 'it'\\''s'");
  // Without the "./" the remote program would read a path with a leading "-" as an option.
  EXPECT_EQ(SshGitCommand("git-upload-pack", "-x.git"), "git-upload-pack './-x.git'");
}

// The server is one object for the tests that use it, while the other members are built anew with
// the fixture object of each test.
class GitSsh : public ::testing::Test {
 protected:
  test::GitFixture git;
  GitSshServer& server = GitSshServer::Shared();
  fs::path knownHosts, config;
  std::string name;

  void SetUp() override {
    // The counter outlives the fixture object, so repositories in the shared root get different
    // names: s0.git, then s1.git.
    static int counter = 0;
    name = "s" + std::to_string(counter++) + ".git";
    test::MakeBareRemote(git, server.root() / name);
    // Must be set before WriteConfig, which copies this path into the config.
    knownHosts = git / "known_hosts";
    test::WriteFile(knownHosts, server.knownHostsLine());
    // Assigns config, whose path the setenv below hands to the transport.
    WriteConfig("");
    ::setenv("DRELK_GIT_SSH_CONFIG", config.c_str(), 1);
    ::unsetenv("SSH_AUTH_SOCK");
    // As the program does at start: a write to a connection the server closed is an error,
    // not the end of the process.
    std::signal(SIGPIPE, SIG_IGN);
    // The log is kept by the shared server, so tests that count commands need it emptied first.
    server.ClearCommands();
  }
  void TearDown() override {
    ::unsetenv("DRELK_GIT_SSH_CONFIG");
    // Removes the repository under its first name; a test that renames it has to rename it back.
    fs::remove_all(server.root() / name);
  }
  // Rewrites the whole config, with extra as the last lines of the "Host *" block. /dev/null as
  // the global file keeps the machine's own known hosts out of the result. Without withKey no
  // IdentityFile is named, so a login depends on the password.
  void WriteConfig(const std::string& extra, bool withKey = true) {
    config = git / "ssh_config";
    test::WriteFile(config, "Host *\n  UserKnownHostsFile " + knownHosts.string() +
                                "\n  GlobalKnownHostsFile /dev/null\n" +
                                (withKey ? "  IdentityFile " + server.clientKey().string() + "\n" : "") + extra);
  }
  // Gives an absolute path on the server and names the port, so the config needs no Port line.
  std::string Url(const std::string& path) const {
    return "ssh://" + std::string(GitSshServer::kUser) + "@127.0.0.1:" + std::to_string(server.port()) +
           (server.root() / path).string();
  }
  GitCredentials Password(const std::string& password) { return {GitSshServer::kUser, password, ""}; }
};

// No credentials are passed, so the login rests on the config's IdentityFile.
TEST_F(GitSsh, KeyLoginClonesAndRunsUploadPack) {
  const auto result = GitNetworkRequest(git.root(), {"clone", Url(name), "out"});
  ASSERT_EQ(result.error, "");
  EXPECT_EQ(test::ReadFile(git.root() / "out" / "a.txt"), "hello\n");
  EXPECT_EQ(git.Git(git.root() / "out", {"status", "--porcelain"}), "");
  test::ExpectFsckClean(git, git.root() / "out");
  ASSERT_EQ(server.commands().size(), 1u);
  EXPECT_EQ(server.commands()[0], "git-upload-pack '" + (server.root() / name).string() + "'");
}

// A push goes over the same transport: receive-pack runs on the server and the remote's main
// then holds the commit, whole.
TEST_F(GitSsh, KeyLoginPushesThroughReceivePack) {
  ASSERT_EQ(GitNetworkRequest(git.root(), {"clone", Url(name), "out"}).error, "");
  const fs::path clone = git.root() / "out";
  test::WriteFile(clone / "b.txt", "pushed over ssh\n");
  git.Git(clone, {"add", "b.txt"});
  git.Git(clone, {"commit", "-q", "-m", "over ssh"});
  const std::string head = git.Git(clone, {"rev-parse", "HEAD"});
  // Drops the clone's upload-pack from the log, so the count below covers just the push.
  server.ClearCommands();
  const auto pushed = GitNetworkRequest(clone, {"push", "origin", "main"});
  ASSERT_EQ(pushed.error, "");
  EXPECT_EQ(pushed.output, "Pushed main to origin/main\n");
  ASSERT_EQ(server.commands().size(), 1u);
  EXPECT_EQ(server.commands()[0], "git-receive-pack '" + (server.root() / name).string() + "'");
  EXPECT_EQ(git.Git(server.root() / name, {"rev-parse", "main"}), head);
  EXPECT_EQ(git.Git(server.root() / name, {"show", "main:b.txt"}), "pushed over ssh\n");
  test::ExpectFsckClean(git, server.root() / name);
}

TEST_F(GitSsh, PasswordLoginAndWrongPassword) {
  WriteConfig("", false);
  // The inner braces fill the first field of NetworkRequest; cancel and progress stay null. Each
  // attempt has its own target folder, so the refused one cannot get in the way of the next.
  EXPECT_EQ(GitNetworkRequest(git.root(), {"clone", Url(name), "a"}, {Password("wrong")}).error, kAuthFailed);
  EXPECT_EQ(GitNetworkRequest(git.root(), {"clone", Url(name), "b"}, {Password(GitSshServer::kPassword)}).error, "");
  EXPECT_EQ(test::ReadFile(git.root() / "b" / "a.txt"), "hello\n");
}

TEST_F(GitSsh, HostKeysAreCheckedAndNeverWritten) {
  struct Case {
    std::string knownHosts, error;
  };
  // No entry means an unknown host, and an entry with another key means a changed one; each has
  // its own error.
  const Case cases[] = {{"", kUntrusted}, {server.OtherKnownHostsLine(), kChanged}};
  for (const auto& c : cases) {
    test::WriteFile(knownHosts, c.knownHosts);
    EXPECT_EQ(GitNetworkRequest(git.root(), {"clone", Url(name), "out"}).error, c.error);
    // A transport that saved the key on first contact would fail here, because the file must keep
    // its exact text.
    EXPECT_EQ(test::ReadFile(knownHosts), c.knownHosts);
    EXPECT_FALSE(fs::exists(git.root() / "out" / "a.txt"));
  }
  // A missing file counts as an unknown host too, and must not be created by the check.
  fs::remove(knownHosts);
  EXPECT_EQ(GitNetworkRequest(git.root(), {"clone", Url(name), "out"}).error, kUntrusted);
  EXPECT_FALSE(fs::exists(knownHosts));
}

TEST_F(GitSsh, EveryUrlFormReachesOurTransport) {
  // With no host known, kUntrusted is the sign that a URL got as far as our host key check.
  test::WriteFile(knownHosts, "");
  // Port 22 of the short form is not the fixture's: an unknown host still stops at our check,
  // so only forms that name the port can get that far; the short form gets our handshake label.
  const std::string port = std::to_string(server.port());
  for (const std::string scheme : {"ssh", "git+ssh", "ssh+git"}) {
    SCOPED_TRACE(scheme);
    // The path need not lead to a repository, since the refusal comes before a command is sent.
    EXPECT_EQ(GitNetworkRequest(git.root(), {"clone", scheme + "://127.0.0.1:" + port + "/" + name, "out"}).error,
              kUntrusted);
  }
  // The short form has no place for a port, so the config supplies it.
  WriteConfig("  Port " + port + "\n");
  EXPECT_EQ(GitNetworkRequest(git.root(), {"clone", "gituser@127.0.0.1:" + name, "out"}).error, kUntrusted);
}

TEST_F(GitSsh, ProxyCommandsAreRefused) {
  for (const std::string line : {"  ProxyCommand nc %h %p\n", "  ProxyJump jump.example\n"}) {
    SCOPED_TRACE(line);
    WriteConfig(line);
    EXPECT_EQ(GitNetworkRequest(git.root(), {"clone", Url(name), "out"}).error,
              "SSH ProxyCommand requires external Git/OpenSSH");
    // The refusal comes before the server is asked to run anything.
    EXPECT_TRUE(server.commands().empty());
  }
}

TEST_F(GitSsh, MissingRepositoryAndQuotedPaths) {
  EXPECT_EQ(GitNetworkRequest(git.root(), {"clone", Url("missing.git"), "out"}).error,
            "Remote Git service failed. Check the repository path and access permissions.");
  // Relative short-form paths reach the server as they are, quoted; a leading "-" gets "./".
  fs::rename(server.root() / name, server.root() / "it's.git");
  test::MakeBareRemote(git, server.root() / "-dash.git");
  WriteConfig("  Port " + std::to_string(server.port()) + "\n");
  // The path is relative, so it resolves because the server runs commands in its root folder.
  EXPECT_EQ(GitNetworkRequest(git.root(), {"clone", "gituser@127.0.0.1:it's.git", "q"}).error, "");
  EXPECT_EQ(GitNetworkRequest(git.root(), {"clone", "gituser@127.0.0.1:-dash.git", "d"}).error, "");
  const auto commands = server.commands();
  // The failed clone counts as well: its command reached the server before the repository was
  // found missing.
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[0], "git-upload-pack '" + (server.root() / "missing.git").string() + "'");
  EXPECT_EQ(commands[1], "git-upload-pack 'it'\\''s.git'");
  EXPECT_EQ(commands[2], "git-upload-pack './-dash.git'");
  EXPECT_EQ(test::ReadFile(git.root() / "q" / "a.txt"), "hello\n");
  EXPECT_EQ(test::ReadFile(git.root() / "d" / "a.txt"), "hello\n");
  // TearDown deletes the repository by its first name.
  fs::rename(server.root() / "it's.git", server.root() / name);
  fs::remove_all(server.root() / "-dash.git");
}

// Repeats the unknown host case in a separate process, which gets its config through the
// environment passed here. The message is searched for, not compared, because the program prints
// it inside a larger output.
TEST_F(GitSsh, CloneThroughGitRequestWithEmptyKnownHosts) {
  test::WriteFile(knownHosts, "");
  const auto result = test::RunProgram({DRELK_GIT_REQUEST, "--cwd", git.root().string(), "--", "clone", Url(name)},
                                       {{"DRELK_GIT_SSH_CONFIG", config.string()}, {"SSH_AUTH_SOCK", ""}});
  EXPECT_NE(result.out.find(kUntrusted), std::string::npos) << result.out;
  EXPECT_EQ(test::ReadFile(knownHosts), "");
}

}  // namespace
}  // namespace drelk
