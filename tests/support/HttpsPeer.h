#pragma once
// A local HTTPS server for tests: a certificate for 127.0.0.1 made by the openssl program,
// served by tests/support/https_peer.py under /usr/bin/python3.
#include <string>

#include "support/TestSupport.h"

namespace drelk::test {

class HttpsPeer {
 public:
  HttpsPeer();  // ready() is false when the certificate or the server could not be made
  ~HttpsPeer();
  HttpsPeer(const HttpsPeer&) = delete;
  HttpsPeer& operator=(const HttpsPeer&) = delete;

  bool ready() const { return port_ > 0; }
  int port() const { return port_; }
  std::string url(const std::string& path) const;
  // The certificate that signs the server, as a CA bundle.
  std::string caFile() const { return (dir_ / "cert.pem").string(); }
  const std::string& failure() const { return failure_; }

 private:
  TempDir dir_;
  int pid_ = -1;
  int port_ = 0;
  std::string failure_;
};

}  // namespace drelk::test
