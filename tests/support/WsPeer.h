#pragma once
// tests/support/ws_peer.py under /usr/bin/python3, playing one scenario on 127.0.0.1; with
// `tls` it serves wss with a certificate for 127.0.0.1 made by the openssl program.
#include <string>

#include "support/TestSupport.h"

namespace drelk::test {

class WsPeer {
 public:
  explicit WsPeer(const std::string& scenario, bool tls = false);
  ~WsPeer();
  WsPeer(const WsPeer&) = delete;
  WsPeer& operator=(const WsPeer&) = delete;

  bool ready() const { return port_ > 0; }
  const std::string& failure() const { return failure_; }
  std::string url(const std::string& path = "/") const;
  std::string caFile() const { return (dir_ / "cert.pem").string(); }
  // The payload of the close frame the client sent, once the peer read one; else empty.
  std::string ClientClose() const { return ReadFile(dir_ / "client-close"); }

 private:
  TempDir dir_;
  bool tls_ = false;
  int pid_ = -1;
  int port_ = 0;
  std::string failure_;
};

}  // namespace drelk::test
