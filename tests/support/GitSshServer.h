#pragma once
// An SSH server on 127.0.0.1 for Git tests, on libssh's server API: its own ed25519 host key,
// one user with a password and an authorised key, and each exec request run by /bin/sh -c in
// the fixture folder (as an SSH server would) with its command logged. Connections are served
// one at a time on the server's thread. One instance per test program (Shared).
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSupport.h"

namespace drelk::test {

class GitSshServer {
 public:
  static GitSshServer& Shared();

  GitSshServer();
  ~GitSshServer();
  GitSshServer(const GitSshServer&) = delete;
  GitSshServer& operator=(const GitSshServer&) = delete;

  // The folder remote commands run in; bare repositories go here.
  const std::filesystem::path& root() const { return root_; }
  int port() const { return port_; }
  static constexpr const char* kUser = "gituser";
  static constexpr const char* kPassword = "s3cret-pass";
  // The "[127.0.0.1]:PORT ssh-ed25519 …" known_hosts line of the host key.
  const std::string& knownHostsLine() const { return knownHostsLine_; }
  // A known_hosts line for this address with a different key.
  std::string OtherKnownHostsLine() const;
  // The private key file whose public half the server accepts.
  const std::filesystem::path& clientKey() const { return clientKey_; }

  std::vector<std::string> commands() const;
  void ClearCommands();

 private:
  void Serve();
  void HandleConnection(void* session);

  TempDir dir_;
  std::filesystem::path root_;
  std::filesystem::path clientKey_;
  std::string knownHostsLine_;
  std::string otherKeyBase64_;
  int port_ = 0;
  void* bind_ = nullptr;
  void* authorizedKey_ = nullptr;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> commands_;
  std::thread thread_;
};

}  // namespace drelk::test
