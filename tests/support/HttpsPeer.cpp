/*
 * Makes a self-signed certificate with openssl, starts a Python server with it, and learns the
 * port from a file that appears in the temporary folder. Failures are kept as text in failure_ and
 * leave port_ at 0, so callers check ready() before using url().
 */
#include "support/HttpsPeer.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace drelk::test {

HttpsPeer::HttpsPeer() {
  const std::string cert = (dir_ / "cert.pem").string();
  const std::string key = (dir_ / "key.pem").string();
  const ProgramResult made =
      RunProgram({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                  "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"});
  if (made.exitCode != 0) {
    failure_ = "openssl failed: " + made.err;
    return;
  }
  const std::string port_file = (dir_ / "port").string();
  pid_ = SpawnProgram({"/usr/bin/python3", std::string(DRELK_TEST_FIXTURES) + "/support/https_peer.py", cert, key,
                       port_file});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Looks every 20 ms for up to 30 seconds; the file's appearance is the only sign of a started
  // server.
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(port_file)) {
      port_ = std::atoi(ReadFile(port_file).c_str());
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  failure_ = "https_peer.py did not start";
}

HttpsPeer::~HttpsPeer() {
  // pid_ is still -1 when openssl failed, as nothing was spawned.
  if (pid_ > 0) StopProgram(pid_);
}

std::string HttpsPeer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace drelk::test
