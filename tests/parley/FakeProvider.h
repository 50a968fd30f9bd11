#pragma once
// Peers of the provider tests, all on 127.0.0.1: a scripted chat-completions provider that
// records every request and answers from a queue, and a forward proxy that counts what it
// relays.
#include <httplib.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/RawPeer.h"

namespace parley::test {

struct ProviderAnswer {
  int status = 200;
  std::string body = R"({"choices":[{"finish_reason":"stop","message":{"content":"hi","role":"assistant"}}]})";
  std::vector<std::pair<std::string, std::string>> headers;
  bool stall = false;  // never answers while the provider lives
};

struct ProviderRequest {
  std::string method, target, content_type, authorization, user_agent, body;
};

class FakeProvider {
 public:
  FakeProvider() {
    server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) { Answer(req, res); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    server_.wait_until_ready();
  }
  ~FakeProvider() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    server_.stop();
    thread_.join();
  }
  FakeProvider(const FakeProvider&) = delete;
  FakeProvider& operator=(const FakeProvider&) = delete;

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  void Queue(ProviderAnswer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.push_back(std::move(answer));
  }
  std::vector<ProviderRequest> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  void Answer(const httplib::Request& req, httplib::Response& res) {
    ProviderAnswer answer;
    std::unique_lock<std::mutex> lock(mutex_);
    requests_.push_back({req.method, req.target, req.get_header_value("Content-Type"),
                         req.get_header_value("Authorization"), req.get_header_value("User-Agent"), req.body});
    if (answers_.empty()) {
      answer = {500, "no answer queued", {}, false};
    } else {
      answer = std::move(answers_.front());
      answers_.pop_front();
    }
    if (answer.stall) {
      wake_.wait(lock, [this] { return stopping_; });
      return;
    }
    lock.unlock();
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers) res.set_header(name, value);
    res.set_content(answer.body, "application/json");
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::deque<ProviderAnswer> answers_;
  std::vector<ProviderRequest> requests_;
};

// A forward HTTP proxy for plain-HTTP targets on 127.0.0.1: it rewrites the request line to
// the origin form, asks the target to close after its reply, and relays the reply back.
class ForwardProxy {
 public:
  ForwardProxy() : peer_([](int fd, const std::string& request, const std::atomic<bool>& stopping) {
          Relay(fd, request, stopping);
        }) {}
  std::string url() const { return peer_.url(""); }
  int connections() const { return peer_.connections(); }

 private:
  static void Relay(int client, const std::string& request, const std::atomic<bool>& stopping) {
    const std::string prefix = "http://127.0.0.1:";
    const std::size_t space = request.find(' ');
    const std::size_t at = request.find(prefix, space);
    if (space == std::string::npos || at != space + 1) {
      drelk::test::RawPeer::Send(client, drelk::test::RawPeer::Reply("502 Bad Gateway", "", ""));
      return;
    }
    const std::size_t port_end = request.find('/', at + prefix.size());
    const int port = std::stoi(request.substr(at + prefix.size(), port_end - at - prefix.size()));
    std::string head_and_body = request.substr(0, space + 1) + request.substr(port_end);
    const std::size_t line_end = head_and_body.find("\r\n");
    head_and_body.insert(line_end + 2, "Connection: close\r\n");
    const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(std::uint16_t(port));
    if (upstream < 0 || ::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      if (upstream >= 0) ::close(upstream);
      drelk::test::RawPeer::Send(client, drelk::test::RawPeer::Reply("502 Bad Gateway", "", ""));
      return;
    }
    drelk::test::RawPeer::Send(upstream, head_and_body);
    char buffer[65536];
    while (!stopping) {
      pollfd ready{upstream, POLLIN, 0};
      if (::poll(&ready, 1, 20) <= 0) continue;
      const ssize_t got = ::recv(upstream, buffer, sizeof buffer, 0);
      if (got <= 0 || !drelk::test::RawPeer::Send(client, std::string_view(buffer, std::size_t(got)))) break;
    }
    ::close(upstream);
  }

  drelk::test::RawPeer peer_;
};

}  // namespace parley::test
