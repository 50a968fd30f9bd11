/*
 * Carries control calls from network threads to the main thread and their answers back. A worker
 * checks the token, parses the JSON and puts a shared entry into a bounded queue, then blocks on
 * the entry's future; Pump takes entries off, runs them through the dispatcher and fulfils the
 * promise. An atomic state in each entry decides whether execution, expiry or the stop gets it.
 * HTTP requests and WebSocket messages share this path through Submit. Stopping first refuses new
 * calls and answers queued ones, then ends the listener, the streams and the workers, so that no
 * thread is left waiting.
 */
#include "services/ControlServer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "base/FrameScheduler.h"
#include "services/ControlDispatcher.h"
#include "services/ControlHttpServer.h"
#include "services/HttpLib.h"

namespace drelk {
namespace {

using json = nlohmann::json;

constexpr std::size_t kQueueLimit = 32;
constexpr int kMaxDepth = 32;
constexpr std::size_t kBodyLimit = 1048576;
// Limits the wait for a call to be claimed, not the time it may run.
constexpr auto kClaimWait = std::chrono::seconds(3);
constexpr int kPumpCalls = 4;
// Checked before each call, so a long call can overrun it but no other starts after it in that
// frame.
constexpr int64_t kPumpBudgetNs = 2'000'000;

// The permitted characters need no escaping in a header, and a token can hold no space or line
// break.
bool ValidToken(const std::string& token) {
  if (token.size() < 32 || token.size() > 256) return false;
  for (char c : token) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Equal lengths, then every byte: the time taken does not depend on where a guess differs.
bool SameInConstantTime(const std::string& offered, const std::string& expected) {
  if (offered.size() != expected.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < expected.size(); ++i)
    diff |= static_cast<unsigned char>(offered[i] ^ expected[i]);
  return diff == 0;
}

// "127.0.0.1" or "localhost", with or without a port: a page that a rebinding name leads to
// 127.0.0.1 still sends its own name.
bool LoopbackHost(const std::string& host) {
  // The name must match exactly, in lower case. "localhost:8080" passes; "localhost:" fails for
  // its empty port, and "[::1]:80" leaves "[::1]", which is not accepted.
  std::string name = host;
  if (const std::size_t colon = name.rfind(':'); colon != std::string::npos) {
    const std::string port = name.substr(colon + 1);
    if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) return false;
    name.resize(colon);
  }
  return name == "127.0.0.1" || name == "localhost";
}

// The socket of the connection from `remotePort` to `localPort`. The library hands a
// WebSocket handler no socket of its own; the stop needs it to end the stream's blocking read.
int FindConnectionSocket(int localPort, int remotePort) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int found = -1;
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // Skips "." and "..", which are no descriptor numbers.
    if (end == entry->d_name || *end != '\0') continue;
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t localLen = sizeof local;
    socklen_t peerLen = sizeof peer;
    // Descriptors that are not sockets fail here. The ports are in network order and need ntohs
    // before the comparison.
    if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &localLen) != 0 ||
        local.sin_family != AF_INET || ntohs(local.sin_port) != localPort)
      continue;
    // The listening socket has the same local port but no peer, so getpeername rules it out.
    if (::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0 ||
        peer.sin_family != AF_INET || ntohs(peer.sin_port) != remotePort)
      continue;
    found = static_cast<int>(fd);
    break;
  }
  ::closedir(dir);
  return found;
}

// Open streams' sockets: the stop shuts their read side, and each stream's loop, finding the
// stop, sends its close frame on the socket itself.
class StreamSockets {
 public:
  // False when the server is already stopping.
  bool Add(int sock) {
    // The flag and the set share one lock: a stream is either in the set when ShutAll walks it or
    // refused here, so none is left blocked in its read.
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_) return false;
    sockets_.insert(sock);
    return true;
  }
  // Must happen before the library closes the socket; otherwise ShutAll could shut an unrelated
  // descriptor that got the same number.
  void Remove(int sock) {
    std::lock_guard<std::mutex> lock(mutex_);
    sockets_.erase(sock);
  }
  void ShutAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
    // Only the read side, so that the close frame can still be written.
    for (int sock : sockets_) ::shutdown(sock, SHUT_RD);
  }

 private:
  std::mutex mutex_;
  std::set<int> sockets_;
  bool closing_ = false;
};

// A close frame with status 1000 and no reason, as a server sends it (unmasked).
void WriteNormalClose(int sock) {
  const unsigned char frame[] = {0x88, 0x02, 0x03, 0xE8};
  (void)::send(sock, frame, sizeof frame, MSG_NOSIGNAL);
}

}  // namespace

// One queued call, owned jointly by the queue and the waiting worker, so either may let go first.
// The state leaves 0 once, by compare-and-exchange, and only the side that sets it to 1 may fulfil
// the promise.
struct Pending {
  json request;
  ControlAccess access;
  std::promise<json> reply;
  std::atomic<int32_t> state{0};  // 0 waiting, 1 claimed, 2 expired
};

struct ControlServer::Impl {
  explicit Impl(ControlDispatcher& d) : dispatcher(d) {}

  // Used from Pump alone; workers must not call it.
  ControlDispatcher& dispatcher;
  ControlHttpServer http;
  StreamSockets streams;
  std::thread listener;
  std::atomic<bool> listenerEnded{false};
  // Guards `queue` and `wake`. It is not recursive, and `wake` runs while it is held, so the
  // handler must not call Pump, SetWakeHandler or StopControlServer.
  std::mutex mutex;
  std::deque<std::shared_ptr<Pending>> queue;
  // True until Start has bound the port, so Submit refuses calls before then.
  std::atomic<bool> stopping{true};
  std::atomic<int> port{-1};
  // Set before the listener thread starts and read by the workers without a lock, so it must not
  // change while they run.
  ControlTokens tokens;
  std::function<void()> wake;

  // The capability the request proves, if any.
  bool Authorize(const httplib::Request& req, ControlAccess& access) const {
    // The mere presence of an Origin header refuses the request, whatever its value or a valid
    // token says.
    for (const auto& [name, value] : req.headers)
      if (::strcasecmp(name.c_str(), "Origin") == 0) return false;
    const std::string offered = req.get_header_value("Authorization");
    // The index becomes the ControlAccess value below, so this order must agree with that enum.
    const std::string* configured[] = {&tokens.read, &tokens.edit, &tokens.telemetry};
    int match = -1;
    // All three compared every time; the first match is chosen afterwards.
    for (int i = 2; i >= 0; --i) {
      // Without this an unconfigured token would be matched by a bare "Bearer ".
      if (configured[i]->empty()) continue;
      if (SameInConstantTime(offered, "Bearer " + *configured[i])) match = i;
    }
    if (match < 0) return false;
    access = static_cast<ControlAccess>(match);
    return true;
  }

  json Submit(ControlAccess access, const std::string& text) {
    json value;
    try {
      // The final false makes syntax errors return a discarded value instead of throwing. The
      // exception of the depth callback still gets out, which is how the two cases receive
      // different messages.
      value = json::parse(
          text,
          [](int depth, json::parse_event_t, json&) {
            if (depth > kMaxDepth) throw std::runtime_error("too deep");
            return true;
          },
          false);
    } catch (...) {
      return MakeErrorObject("invalid_json", "JSON nesting exceeds 32 levels");
    }
    if (value.is_discarded()) return MakeErrorObject("invalid_json", "Expected a JSON request");
    auto pending = std::make_shared<Pending>();
    pending->request = std::move(value);
    pending->access = access;
    std::future<json> future = pending->reply.get_future();
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Tested under the lock: the stop sets the flag before it takes the lock to empty the queue,
      // so an entry is either refused here or answered there.
      if (stopping || queue.size() >= kQueueLimit) return MakeErrorObject("busy", "Server stopping or queue full");
      queue.push_back(pending);
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (wake) wake();
    }
    if (future.wait_for(kClaimWait) != std::future_status::ready) {
      int32_t waiting = 0;
      // Winning the exchange makes Pump drop the entry unexecuted. Losing it means that the call
      // was claimed at the last moment, so its answer must be awaited, without a limit, rather
      // than reported as expired.
      if (pending->state.compare_exchange_strong(waiting, 2))
        return MakeErrorObject("timeout", "Request expired before execution");
    }
    return future.get();
  }

  void Stream(const httplib::Request& req, httplib::ws::WebSocket& ws) {
    ControlAccess access{};
    if (!Authorize(req, access)) {
      ws.close(httplib::ws::CloseStatus::Normal, "");
      return;
    }
    const int sock = FindConnectionSocket(req.local_port, req.remote_port);
    if (sock < 0 || !streams.Add(sock)) {
      ws.close(httplib::ws::CloseStatus::Normal, "");
      return;
    }
    StreamLoop(access, ws, sock);
    streams.Remove(sock);
  }

  // Each message is answered before the next is read, so one stream has at most one call in the
  // queue. A message that is not text gets an error and the stream goes on.
  void StreamLoop(ControlAccess access, httplib::ws::WebSocket& ws, int sock) {
    std::string message;
    while (!stopping) {
      const httplib::ws::ReadResult kind = ws.read(message);
      if (kind == httplib::ws::Fail) break;
      const json reply = kind == httplib::ws::Text
                             ? Submit(access, message)
                             : MakeErrorObject("invalid_argument", "Text JSON messages required");
      if (!ws.send(SerializeControlReply(reply))) break;
    }
    if (stopping) {
      // The read failed because the stop shut it: the library counts the stream as closed
      // and would write nothing more, so the close frame goes out directly.
      WriteNormalClose(sock);
      return;
    }
    ws.close(httplib::ws::CloseStatus::Normal, "");
  }

  void Configure() {
    // Not the library's SO_REUSEPORT, which would let another process of this user bind
    // the same port and take a share of the connections and their tokens.
    http.set_socket_options([](socket_t sock) {
      // Allows a restart to bind the port while connections of the previous run are still in
      // TIME_WAIT.
      int on = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    });
    http.set_payload_max_length(kBodyLimit);
    http.set_read_timeout(2, 0);
    http.set_write_timeout(2, 0);
    http.set_keep_alive_timeout(1);
    // Runs before the routes are matched, so a request without a valid token gets 403 for unknown
    // paths too. A request without a Host header is let through to the token check.
    http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      res.set_header("Cache-Control", "no-store");
      ControlAccess access{};
      const bool hostOk = !req.has_header("Host") || LoopbackHost(req.get_header_value("Host"));
      if (hostOk && Authorize(req, access)) return httplib::Server::HandlerResponse::Unhandled;
      res.status = 403;
      res.set_content(
          SerializeControlReply(MakeErrorObject("forbidden", "Valid bearer token and non-browser client required")),
          "application/json");
      return httplib::Server::HandlerResponse::Handled;
    });
    http.Post("/api/v1/call", [this](const httplib::Request& req, httplib::Response& res) {
      ControlAccess access{};
      // Repeated only to learn the capability; requests that prove none were already turned away
      // before routing.
      Authorize(req, access);
      const json reply = Submit(access, req.body);
      const auto ok = reply.find("ok");
      // Any answer without a true "ok" becomes 400, including "busy" and "timeout".
      res.status = ok != reply.end() && ok->is_boolean() && ok->get<bool>() ? 200 : 400;
      res.set_content(SerializeControlReply(reply), "application/json");
    });
    http.Get("/api/v1/status", [this](const httplib::Request& req, httplib::Response& res) {
      ControlAccess access{};
      Authorize(req, access);
      // Goes through the queue like other calls, but the HTTP status stays 200 even if the body
      // holds an error.
      res.status = 200;
      res.set_content(SerializeControlReply(Submit(access, "{\"method\":\"status\"}")), "application/json");
    });
    http.WebSocket("/api/v1/stream",
                   [this](const httplib::Request& req, httplib::ws::WebSocket& ws) { Stream(req, ws); });
  }
};

ControlServer::ControlServer(ControlDispatcher& dispatcher) : impl_(std::make_unique<Impl>(dispatcher)) {}

ControlServer::~ControlServer() { StopControlServer(); }

// All arguments are checked before any state changes. Binding happens on the calling thread, so a
// port in use is reported directly, and only then does the listener thread start.
bool ControlServer::Start(int port, ControlTokens tokens, std::string& error) {
  Impl& s = *impl_;
  if (s.listener.joinable()) {
    error = "API already started";
    return false;
  }
  if (port < 0 || port > 65535) {
    error = "API port must be 0..65535";
    return false;
  }
  for (const std::string* token : {&tokens.read, &tokens.edit, &tokens.telemetry}) {
    if (!token->empty() && !ValidToken(*token)) {
      error = "API tokens must contain 32..256 URL-safe alphanumeric characters";
      return false;
    }
  }
  if (tokens.read.empty() && tokens.edit.empty() && tokens.telemetry.empty()) {
    error = "API requires DRELK_API_TOKEN, DRELK_API_EDIT_TOKEN or DRELK_API_TELEMETRY_TOKEN";
    return false;
  }
  // Two tokens left empty don't count as equal. Distinct ones are needed because Authorize takes
  // the first match and would never grant the later capability.
  auto same = [](const std::string& a, const std::string& b) { return !a.empty() && !b.empty() && a == b; };
  if (same(tokens.read, tokens.edit) || same(tokens.read, tokens.telemetry) || same(tokens.edit, tokens.telemetry)) {
    error = "API capability tokens must be distinct";
    return false;
  }
  s.tokens = std::move(tokens);
  s.Configure();
  int bound = -1;
  if (port == 0) {
    bound = s.http.bind_to_any_port("127.0.0.1");
  } else if (s.http.bind_to_port("127.0.0.1", port)) {
    bound = port;
  }
  if (bound <= 0) {
    s.port = -1;
    error = "Cannot bind local API port";
    return false;
  }
  // Cleared before the thread starts, or the first requests could be answered "busy".
  s.stopping = false;
  s.listenerEnded = false;
  // The reference stays valid because Impl lives on the heap and the destructor joins this thread
  // before freeing it.
  s.listener = std::thread([&s] {
    s.http.listen_after_bind();
    s.listenerEnded = true;
  });
  while (!s.http.is_running() && !s.listenerEnded) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!s.http.is_running() && s.listenerEnded) {
    // The accept loop gave up before it ran: nothing listens, so this is no success.
    s.listener.join();
    s.stopping = true;
    s.port = -1;
    error = "Cannot bind local API port";
    return false;
  }
  s.port = bound;
  return true;
}

int ControlServer::Port() const { return impl_->port; }

// Taking the queue's lock means that once this returns, the former handler is no longer running
// and won't be called again.
void ControlServer::SetWakeHandler(std::function<void()> handler) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->wake = std::move(handler);
}

void ControlServer::StopControlServer() {
  Impl& s = *impl_;
  s.stopping = true;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    for (const std::shared_ptr<Pending>& entry : s.queue) {
      int32_t waiting = 0;
      // Entries that expired are passed over, as their workers have already answered.
      if (entry->state.compare_exchange_strong(waiting, 1))
        entry->reply.set_value(MakeErrorObject("stopped", "Server stopped before execution"));
    }
    s.queue.clear();
  }
  // The order matters: the accept loop is told to end, blocked stream reads are woken, the
  // listener is joined, and only then are the workers awaited, which by now have no queued call to
  // wait for.
  s.http.stop();
  s.streams.ShutAll();
  if (s.listener.joinable()) s.listener.join();
  s.http.StopServing();
}

int ControlServer::Pump() {
  Impl& s = *impl_;
  const int64_t start = MonotonicNowNs();
  int taken = 0;
  while (taken < kPumpCalls && MonotonicNowNs() - start < kPumpBudgetNs) {
    std::shared_ptr<Pending> entry;
    {
      // Held only to take the entry, so workers can queue further calls while the dispatcher runs
      // this one.
      std::lock_guard<std::mutex> lock(s.mutex);
      if (s.queue.empty()) break;
      entry = std::move(s.queue.front());
      s.queue.pop_front();
    }
    int32_t waiting = 0;
    if (entry->state.compare_exchange_strong(waiting, 1))
      entry->reply.set_value(s.dispatcher.HandleQueuedCall(entry->access, entry->request));
    // Expired entries count as well: with six quick calls waiting, four leave the queue in this
    // frame and two in the next.
    ++taken;
  }
  return taken;
}

}  // namespace drelk
