// The console's loopback intake: one TCP port, two framings told apart by a connection's first
// byte ("G" is HTTP and so a WebSocket on /logs; anything else is one JSON record per line).
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "platform/SocketPeer.h"
#include "services/ConsoleService.h"
#include "services/HttpLib.h"

namespace drelk {
namespace {

constexpr const char* kSource = "external";
constexpr std::size_t kMaxRecord = 65536;
constexpr int kPollMs = 200;

// The socket the current pool thread serves and the library's stream over it, so the WebSocket
// handler can poll it between messages (the library's read would take a time-out for a broken
// connection). The stream reads ahead: frames already in its buffer are ready without the socket.
thread_local int t_socket = -1;
thread_local const httplib::Stream* t_stream = nullptr;

// 1: readable, 0: timed out, -1: failed.
int WaitReadable(int fd, int timeoutMs) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, timeoutMs);
    if (r < 0 && errno == EINTR) {
      std::this_thread::sleep_for(std::chrono::microseconds(1));
      continue;
    }
    if (r < 0) return -1;
    return r == 0 ? 0 : 1;
  }
}

int32_t Severity(const std::string& level) {
  if (level == "debug") return 1;
  if (level == "info") return 2;
  if (level == "warn") return 3;
  if (level == "error") return 4;
  return 0;
}

}  // namespace

class ConsoleService::Receiver : public httplib::Server {
 public:
  explicit Receiver(ConsoleService& service) : service_(service) {
    new_task_queue = [] { return new httplib::ThreadPool(16, 16, 16); };
    // Exclusive use of the port, yet a restart during TIME_WAIT still binds.
    set_socket_options([](socket_t sock) {
      int on = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    });
    set_read_timeout(2, 0);
    set_write_timeout(1, 0);
    set_payload_max_length(kMaxRecord);
    set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
      // Browsers send an Origin: a web page must not write into the console.
      if (request.has_header("Origin")) {
        response.status = 403;
        return HandlerResponse::Handled;
      }
      return HandlerResponse::Unhandled;
    });
    WebSocket("/logs", [this](const httplib::Request&, httplib::ws::WebSocket& socket) { ServeWebSocket(socket); });
  }

  ~Receiver() override = default;

  bool Start(uint32_t port, std::string& error) {
    port_ = port == 0 ? bind_to_any_port("127.0.0.1") : (bind_to_port("127.0.0.1", static_cast<int>(port)) ? port : -1);
    if (port_ < 0) {
      error = "Cannot bind Console listener";
      return false;
    }
    stopping_ = false;
    listener_ = std::thread([this] {
      listen_after_bind();
      finished_ = true;
    });
    while (!is_running() && !finished_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
  }

  void Stop() {
    stopping_ = true;
    {
      std::lock_guard lock(connectionsMutex_);
      for (int sock : connections_) ::shutdown(sock, SHUT_RDWR);
    }
    const socket_t listening = svr_sock_.exchange(INVALID_SOCKET);
    if (listening != INVALID_SOCKET) {
      ::shutdown(listening, SHUT_RDWR);
      ::close(listening);
    }
    if (listener_.joinable()) listener_.join();
  }

  int32_t port() const { return port_; }

  // One record text of a connection: "" when accepted, else the reason.
  std::string Receive(uint64_t& streamId, const std::string& text) {
    if (text.size() > kMaxRecord) return "Record exceeds 64 KiB";
    // Nothing deep can be accepted, so deep values are dropped while parsing.
    const nlohmann::json::parser_callback_t shallow = [](int depth, nlohmann::json::parse_event_t,
                                                         nlohmann::json&) { return depth < 8; };
    const nlohmann::json record = nlohmann::json::parse(text, shallow, false, false);
    if (!record.is_object()) return "Expected a JSON object";
    for (const auto& [key, value] : record.items())
      if (key != "name" && key != "message" && key != "level") return "Unknown record field";
    const auto message = record.find("message");
    const auto name = record.find("name");
    const auto level = record.find("level");
    if (message == record.end() || !message->is_string() || (name != record.end() && !name->is_string()) ||
        (level != record.end() && !level->is_string()))
      return "message/name/level must be strings";
    const int32_t severity = Severity(level == record.end() ? "info" : level->get<std::string>());
    if (severity == 0) return "Invalid level";
    const char* const rejected = "Output rejected or log file unavailable";
    if (streamId == 0) {
      if (name == record.end()) return "First record requires a nonempty tab name";
      // A first record the stream would refuse opens no tab: nothing of it is kept anywhere.
      if (message->get_ref<const std::string&>().find('\0') != std::string::npos) return rejected;
      std::string error;
      streamId = service_.OpenStream(kSource, name->get<std::string>(), error);
      if (streamId == 0) return error;
    }
    if (!service_.AppendToStream(kSource, streamId, message->get<std::string>(), severity)) return rejected;
    return "";
  }

 private:
  bool process_and_close_socket(socket_t sock) override {
    {
      std::lock_guard lock(connectionsMutex_);
      if (stopping_) {
        ::close(sock);
        return false;
      }
      connections_.insert(sock);
    }
    try {
      // Only the user's own programs may write here: another account's peer is turned
      // away before a byte is read, like a connection that finds the queue full.
      const auto peer = LoopbackPeerUid(sock);
      if (peer && *peer == ::geteuid()) Serve(sock);
    } catch (...) {
    }
    std::lock_guard lock(connectionsMutex_);
    connections_.erase(sock);
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return true;
  }

  void Serve(int sock) {
    if (WaitReadable(sock, 2000) != 1) return;
    char first = 0;
    ssize_t n;
    do n = ::recv(sock, &first, 1, MSG_PEEK);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return;
    if (first == 'G') {
      std::string remoteAddr, localAddr;
      int remotePort = 0, localPort = 0;
      httplib::detail::get_remote_ip_and_port(sock, remoteAddr, remotePort);
      httplib::detail::get_local_ip_and_port(sock, localAddr, localPort);
      httplib::detail::SocketStream stream(sock, 2, 0, 1, 0);
      bool closed = false, upgraded = false;
      t_socket = sock;
      t_stream = &stream;
      process_request(stream, remoteAddr, remotePort, localAddr, localPort, true, closed, nullptr, &upgraded);
      t_socket = -1;
      t_stream = nullptr;
      return;
    }
    ServeLines(sock);
  }

  void ServeLines(int sock) {
    uint64_t streamId = 0;
    std::string buffer;
    bool go = true;
    while (go && !stopping_) {
      const int ready = WaitReadable(sock, kPollMs);
      if (ready < 0) break;
      if (ready == 0) continue;
      char chunk[4096];
      const ssize_t n = ::recv(sock, chunk, sizeof chunk, 0);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        break;
      }
      buffer.append(chunk, static_cast<std::size_t>(n));
      std::size_t start = 0;
      for (std::size_t end; go && (end = buffer.find('\n', start)) != std::string::npos; start = end + 1)
        go = Receive(streamId, buffer.substr(start, end - start)).empty();
      buffer.erase(0, start);
      if (buffer.size() > kMaxRecord) go = false;
    }
    if (streamId != 0) service_.CloseStream(kSource, streamId);
  }

  void ServeWebSocket(httplib::ws::WebSocket& socket) {
    uint64_t streamId = 0;
    const int sock = t_socket;
    const httplib::Stream* const stream = t_stream;
    while (!stopping_ && socket.is_open()) {
      const int ready = stream != nullptr && stream->is_readable() ? 1 : WaitReadable(sock, kPollMs);
      if (ready < 0) break;
      if (ready == 0) continue;
      std::string message;
      const auto kind = socket.read(message);
      if (kind == httplib::ws::Fail) break;
      const std::string error =
          kind == httplib::ws::Text ? Receive(streamId, message) : std::string("Text JSON required");
      const nlohmann::ordered_json reply{{"error", error}, {"ok", error.empty()}};
      if (!socket.send(reply.dump()) || !error.empty()) break;
    }
    if (streamId != 0) service_.CloseStream(kSource, streamId);
    socket.close(httplib::ws::CloseStatus::Normal, "");
  }

  ConsoleService& service_;
  std::atomic<bool> stopping_{true};
  std::atomic<bool> finished_{false};
  std::thread listener_;
  std::mutex connectionsMutex_;
  std::set<int> connections_;
  int32_t port_ = -1;
};

void ConsoleService::ReceiverDeleter::operator()(Receiver* receiver) const { delete receiver; }

bool ConsoleService::StartReceiver(uint32_t port, std::string& error) {
  if (receiver_) {
    error = "Console receiver already started";
    return false;
  }
  if (port > 65535) {
    error = "Port must be 0..65535";
    return false;
  }
  std::unique_ptr<Receiver, ReceiverDeleter> receiver(new Receiver(*this));
  if (!receiver->Start(port, error)) return false;
  receiver_ = std::move(receiver);
  return true;
}

void ConsoleService::StopReceiver() {
  if (!receiver_) return;
  receiver_->Stop();
  receiver_.reset();
}

int32_t ConsoleService::ReceiverPort() const { return receiver_ ? receiver_->port() : -1; }

}  // namespace drelk
