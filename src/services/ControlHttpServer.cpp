#include "services/ControlHttpServer.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace drelk {

namespace {

using Clock = std::chrono::steady_clock;

void Drop(int sock) {
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
}

}  // namespace

// One thread and an edge-triggered epoll set: a connection is looked at again only when
// more of it arrives (its bytes are peeked, never taken) or when its time is up.
struct ControlHttpServer::Gate {
  struct Waiting {
    Clock::time_point deadline;
    std::size_t served = 0;  // requests the connection has had
    bool started = false;    // a byte of the request being waited for has come
  };

  explicit Gate(std::function<void(int, std::size_t)> ready) : ready(std::move(ready)) {
    epoll = ::epoll_create1(EPOLL_CLOEXEC);
    wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = wake;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, wake, &event);
    thread = std::thread([this] { Loop(); });
  }
  ~Gate() { Stop(); }

  // `idle`: how long a kept-alive connection may wait for the first byte of its next
  // request; a new one has kHeadDeadline for its whole head from the accept.
  void Add(int sock, std::size_t served, std::chrono::seconds idle = kHeadDeadline) {
    std::lock_guard<std::mutex> lock(mutex);
    if (stopped) {
      Drop(sock);
      return;
    }
    waiting[sock] = Waiting{Clock::now() + (served == 0 ? kHeadDeadline : idle), served, served == 0};
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    event.data.fd = sock;
    if (::epoll_ctl(epoll, EPOLL_CTL_ADD, sock, &event) != 0) {
      waiting.erase(sock);
      Drop(sock);
      return;
    }
    Poke();  // the earliest deadline may have changed
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (stopped) return;
      stopped = true;
      Poke();
    }
    if (thread.joinable()) thread.join();
    for (const auto& [sock, entry] : waiting) Drop(sock);
    waiting.clear();
    ::close(epoll);
    ::close(wake);
  }

  void Poke() const {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake, &one, sizeof one);
  }

  // Whether the connection is done with at the gate: handed on, or dropped.
  bool Look(int sock, Waiting& entry) {
    std::vector<char> head(kHeadLimit);
    const ssize_t got = ::recv(sock, head.data(), head.size(), MSG_PEEK | MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
    if (got <= 0) {
      Drop(sock);
      return true;
    }
    if (!entry.started) {
      // The next request of a kept-alive connection began: its head has the whole bound.
      entry.started = true;
      entry.deadline = Clock::now() + kHeadDeadline;
    }
    const std::string_view seen(head.data(), static_cast<std::size_t>(got));
    if (seen.find("\r\n\r\n") == std::string_view::npos && static_cast<std::size_t>(got) < kHeadLimit) return false;
    ready(sock, entry.served);
    return true;
  }

  void Loop() {
    std::vector<epoll_event> events(64);
    for (;;) {
      int timeout = -1;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopped) return;
        const Clock::time_point now = Clock::now();
        for (auto it = waiting.begin(); it != waiting.end();) {
          if (it->second.deadline <= now) {
            ::epoll_ctl(epoll, EPOLL_CTL_DEL, it->first, nullptr);
            Drop(it->first);
            it = waiting.erase(it);
            continue;
          }
          const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(it->second.deadline - now).count() + 1;
          timeout = timeout < 0 ? static_cast<int>(left) : std::min(timeout, static_cast<int>(left));
          ++it;
        }
      }
      const int count = ::epoll_wait(epoll, events.data(), static_cast<int>(events.size()), timeout);
      if (count < 0 && errno != EINTR) return;
      std::lock_guard<std::mutex> lock(mutex);
      for (int i = 0; i < count; ++i) {
        const int fd = events[static_cast<std::size_t>(i)].data.fd;
        if (fd == wake) {
          uint64_t drained = 0;
          [[maybe_unused]] const ssize_t n = ::read(wake, &drained, sizeof drained);
          continue;
        }
        const auto found = waiting.find(fd);
        if (found == waiting.end()) continue;
        ::epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
        if (Look(fd, found->second)) {
          waiting.erase(fd);
          continue;
        }
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
        event.data.fd = fd;
        // Added again: the new registration reports bytes that came in meanwhile.
        if (::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
          Drop(fd);
          waiting.erase(fd);
        }
      }
    }
  }


  std::function<void(int, std::size_t)> ready;
  int epoll = -1;
  int wake = -1;
  std::mutex mutex;
  std::map<int, Waiting> waiting;
  bool stopped = false;
  std::thread thread;
};

ControlHttpServer::ControlHttpServer() {
  // The library's own queue only passes accepted connections to the gate; the workers
  // behind it are four, with at most 16 connections waiting for one.
  new_task_queue = [] { return new httplib::ThreadPool(1); };
  auto workers = std::make_shared<httplib::ThreadPool>(4, 4, 16);
  gate_ = std::make_unique<Gate>([this, workers](int sock, std::size_t served) {
    if (!workers->enqueue([this, sock, served] { Serve(sock, served); })) Drop(sock);
  });
  workers_ = workers;
}

ControlHttpServer::~ControlHttpServer() { StopServing(); }

void ControlHttpServer::StopServing() {
  if (gate_) gate_->Stop();
  if (workers_) {
    workers_->shutdown();
    workers_.reset();
  }
}

bool ControlHttpServer::process_and_close_socket(socket_t sock) {
  gate_->Add(sock, 0);
  return true;
}

void ControlHttpServer::Serve(socket_t sock, std::size_t served) {
  std::string remoteAddress, localAddress;
  int remotePort = 0, localPort = 0;
  httplib::detail::get_remote_ip_and_port(sock, remoteAddress, remotePort);
  httplib::detail::get_local_ip_and_port(sock, localAddress, localPort);
  const bool last = served + 1 >= keep_alive_max_count_ || svr_sock_ == INVALID_SOCKET;
  bool closed = false;
  bool upgraded = false;
  bool ok = false;
  {
    httplib::detail::SocketStream stream(sock, read_timeout_sec_, read_timeout_usec_, write_timeout_sec_,
                                         write_timeout_usec_);
    ok = process_request(stream, remoteAddress, remotePort, localAddress, localPort, last, closed, nullptr,
                         &upgraded);
  }
  if (ok && !closed && !last && !upgraded)
    gate_->Add(sock, served + 1, std::chrono::seconds(keep_alive_timeout_sec_));
  else
    Drop(sock);
}

}  // namespace drelk
