#pragma once
// A bare TCP peer on 127.0.0.1 for the transport tests: it can stay silent, read a request and
// never answer, stall in the middle of a reply, or write any bytes it is given, and it counts
// its connections. Answers run on the connection's own thread.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace drelk::test {

class RawPeer {
 public:
  // Gets the connection, the request as read (empty for a peer that reads nothing) and the
  // flag that turns true when the peer is being destroyed.
  using Answer = std::function<void(int fd, const std::string& request, const std::atomic<bool>& stopping)>;

  explicit RawPeer(Answer answer, bool read_request = true)
      : answer_(std::move(answer)), read_request_(read_request) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("raw peer cannot listen");
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }

  ~RawPeer() {
    stopping_ = true;
    acceptor_.join();
    for (std::thread& connection : connections_) connection.join();
    ::close(listener_);
  }

  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path, const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  int connections() const { return accepted_.load(); }
  std::string last_request() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_request_;
  }

  // Writes all of `bytes`; false once the other side is gone.
  static bool Send(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(std::size_t(sent));
    }
    return true;
  }

  // Keeps the connection open, saying nothing, until the peer is destroyed.
  static void Hold(const std::atomic<bool>& stopping) {
    while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // A complete reply with a Content-Length and "Connection: close".
  static std::string Reply(const std::string& status_line, const std::string& headers, const std::string& body) {
    return "HTTP/1.1 " + status_line + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  }

  // A port on which nothing listens (bound once, then released).
  static int ClosedPort() {
    RawPeer probe([](int, const std::string&, const std::atomic<bool>&) {}, false);
    return probe.port();
  }

 private:
  void AcceptLoop() {
    while (!stopping_) {
      pollfd ready{listener_, POLLIN, 0};
      if (::poll(&ready, 1, 20) <= 0) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++accepted_;
      connections_.emplace_back([this, fd] { Serve(fd); });
    }
  }

  void Serve(int fd) {
    std::string request;
    if (read_request_) request = ReadRequest(fd);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      last_request_ = request;
    }
    answer_(fd, request, stopping_);
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }

  // Reads the head and as many body bytes as its Content-Length names.
  std::string ReadRequest(int fd) {
    std::string data;
    std::size_t wanted = std::string::npos;
    char buffer[65536];
    while (!stopping_ && data.size() < wanted) {
      pollfd ready{fd, POLLIN, 0};
      if (::poll(&ready, 1, 20) <= 0) continue;
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      data.append(buffer, std::size_t(got));
      const std::size_t head_end = data.find("\r\n\r\n");
      if (head_end != std::string::npos && wanted == std::string::npos)
        wanted = head_end + 4 + ContentLength(data.substr(0, head_end));
    }
    return data;
  }

  static std::size_t ContentLength(std::string head) {
    for (char& c : head) c = char(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t at = head.find("\r\ncontent-length:");
    return at == std::string::npos ? 0 : std::stoul(head.substr(at + 17));
  }

  Answer answer_;
  bool read_request_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::vector<std::thread> connections_;  // touched by the acceptor only, joined after it
  std::mutex mutex_;
  std::string last_request_;
};

}  // namespace drelk::test
