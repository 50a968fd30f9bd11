#pragma once
// A smart-HTTP Git server on 127.0.0.1 for tests: cpp-httplib in front of the git package's
// `git http-backend`, run as CGI over the bare repositories under root(). It can demand Basic
// auth (and counts the Authorization headers it sees), redirect every request to a second
// server (by the name localhost, another host to the client), or stall without answering. One instance per test program (Shared), stopped at exit.
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "support/TestSupport.h"

namespace drelk::test {

class GitHttpServer {
 public:
  enum class Mode { Serve, Redirect, Stall };

  static GitHttpServer& Shared();
  // The second server that Redirect mode sends clients to; it serves the same root.
  static GitHttpServer& SharedSecond();

  GitHttpServer();
  ~GitHttpServer();
  GitHttpServer(const GitHttpServer&) = delete;
  GitHttpServer& operator=(const GitHttpServer&) = delete;

  const std::filesystem::path& root() const { return root_.path(); }
  int port() const { return port_; }
  // "http://127.0.0.1:PORT/NAME"
  std::string Url(const std::string& name) const;

  // Back to anonymous serving with zeroed counters.
  void Reset();
  void RequireLogin(const std::string& user, const std::string& password);
  void SetMode(Mode mode, int redirectPort = 0);
  int authorizationHeaders() const { return authorizations_.load(); }
  int requests() const { return requests_.load(); }

 private:
  struct Impl;
  TempDir root_;
  int port_ = 0;
  std::atomic<int> authorizations_{0};
  std::atomic<int> requests_{0};
  std::unique_ptr<Impl> impl_;
};

}  // namespace drelk::test
