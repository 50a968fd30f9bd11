/*
 * Gives libgit2 a TCP stream whose socket never blocks, so every wait on it happens in WaitFor,
 * where the time limit and the cancel flag are checked. RegisterSocketStream installs Create as
 * the factory; libgit2 then drives the stream through the connect, read, write, close and free
 * pointers set there. Failures are recorded as libgit2's error and returned as negative codes,
 * because the callers are C code.
 */
#include "services/git/GitSocketStream.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <string>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <git2.h>
#include <git2/sys/errors.h>
#include <git2/sys/stream.h>

#include "services/git/GitCommandRunner.h"

namespace drelk {
namespace {

// One poll lasts at most this long, which bounds how late a cancel is noticed.
constexpr int kSliceMs = 100;

struct SocketStream {
  git_stream parent;  // first: libgit2 passes a pointer to it
  std::string host;
  std::string port;
  int fd = -1;
};

SocketStream* Self(git_stream* stream) { return reinterpret_cast<SocketStream*>(stream); }

int Fail(const std::string& message) {
  git_error_set_str(GIT_ERROR_NET, message.c_str());
  return -1;
}

// GIT_EUSER differs from the -1 of Fail, which lets Connect tell a cancel from an address that
// failed.
int Cancelled() {
  git_error_set_str(GIT_ERROR_CALLBACK, kGitCancelledMessage);
  return GIT_EUSER;
}

// Waits until `fd` is ready for `events`; 1 when ready, 0 at the limit, negative when cancelled
// or on failure (libgit2's error is set).
int WaitFor(int fd, short events, const char* timeoutMessage) {
  // The deadline is set anew on each call, so the limit counts time without readiness and not the
  // length of a whole transfer.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGitSocketLimitMs);
  for (;;) {
    if (GitCancelRequested()) return Cancelled();
    pollfd entry{fd, events, 0};
    const int rc = ::poll(&entry, 1, kSliceMs);
    if (rc > 0) return 1;
    // A signal that interrupts poll is no failure; the loop goes round again under the same
    // deadline.
    if (rc < 0 && errno != EINTR) return Fail(std::string("poll: ") + std::strerror(errno));
    if (std::chrono::steady_clock::now() >= deadline) return Fail(timeoutMessage);
  }
}

// Tries one address and stores the descriptor in the stream only once the connection stands; on
// each other path after the socket exists it is closed here.
int TryConnect(SocketStream& self, const addrinfo& address) {
  const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address.ai_protocol);
  if (fd < 0) return Fail(std::string("socket: ") + std::strerror(errno));
  // A non-blocking connect normally answers EINPROGRESS. The socket becomes writable when the
  // attempt ends, whether it worked or not, so SO_ERROR has to be read to learn the outcome.
  if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0 || errno == EINPROGRESS) {
    const int ready = WaitFor(fd, POLLOUT, ("Timed out connecting to " + self.host).c_str());
    if (ready > 0) {
      int error = 0;
      socklen_t length = sizeof error;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
      if (error == 0) {
        self.fd = fd;
        return 0;
      }
      ::close(fd);
      return Fail("Cannot connect to " + self.host + ": " + std::strerror(error));
    }
    ::close(fd);
    return ready < 0 ? ready : -1;
  }
  // Saved first, since close may overwrite errno.
  const int error = errno;
  ::close(fd);
  return Fail("Cannot connect to " + self.host + ": " + std::strerror(error));
}

int Connect(git_stream* stream) {
  SocketStream& self = *Self(stream);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(self.host.c_str(), self.port.c_str(), &hints, &found); rc != 0)
    return Fail("Cannot resolve " + self.host + ": " + gai_strerror(rc));
  // After a failure on all addresses, the code and text of the last one are what libgit2 sees.
  // Each address gets its own time limit.
  int result = -1;
  for (addrinfo* address = found; address; address = address->ai_next) {
    result = TryConnect(self, *address);
    if (result == 0 || result == GIT_EUSER) break;  // connected, or cancelled: no further address
  }
  ::freeaddrinfo(found);
  return result;
}

ssize_t Read(git_stream* stream, void* data, size_t size) {
  SocketStream& self = *Self(stream);
  for (;;) {
    const int ready = WaitFor(self.fd, POLLIN, "Git server did not respond within 10 seconds");
    if (ready <= 0) return ready < 0 ? ready : -1;
    const ssize_t got = ::recv(self.fd, data, size, 0);
    // Zero is passed on as well: it means the peer closed the connection.
    if (got >= 0) return got;
    // A socket reported ready can still have nothing to give, so EAGAIN leads back to the wait.
    if (errno != EAGAIN && errno != EINTR) return Fail(std::string("recv: ") + std::strerror(errno));
  }
}

ssize_t Write(git_stream* stream, const char* data, size_t length, int) {
  SocketStream& self = *Self(stream);
  size_t sent = 0;
  while (sent < length) {
    const int ready = WaitFor(self.fd, POLLOUT, "Git server stopped receiving data for 10 seconds");
    if (ready <= 0) return ready < 0 ? ready : -1;
    // send may take only part of the data, hence the loop over the rest. MSG_NOSIGNAL makes a
    // closed peer an EPIPE error instead of a SIGPIPE that would end the process.
    const ssize_t put = ::send(self.fd, data + sent, length - sent, MSG_NOSIGNAL);
    if (put >= 0) {
      sent += static_cast<size_t>(put);
    } else if (errno != EAGAIN && errno != EINTR) {
      return Fail(std::string("send: ") + std::strerror(errno));
    }
  }
  return static_cast<ssize_t>(sent);
}

int Close(git_stream* stream) {
  SocketStream& self = *Self(stream);
  if (self.fd >= 0) ::close(self.fd);
  // Resetting the descriptor lets Free call Close after libgit2 already has, without closing a
  // number that may by then belong to another file.
  self.fd = -1;
  return 0;
}

void Free(git_stream* stream) {
  Close(stream);
  delete Self(stream);
}

int Create(git_stream** out, const char* host, const char* port) {
  // The braces zero the fields of parent that are not set below. The object belongs to libgit2
  // from here on and is deleted in Free.
  auto* self = new (std::nothrow) SocketStream{};
  if (!self) return Fail("Out of memory");
  self->parent.version = GIT_STREAM_VERSION;
  self->parent.connect = Connect;
  self->parent.read = Read;
  self->parent.write = Write;
  self->parent.close = Close;
  self->parent.free = Free;
  self->host = host ? host : "";
  self->port = port ? port : "";
  *out = &self->parent;
  return 0;
}

}  // namespace

void RegisterSocketStream() {
  git_stream_registration registration{};
  registration.version = GIT_STREAM_VERSION;
  registration.init = Create;
  CheckGit(git_stream_register(GIT_STREAM_STANDARD, &registration));
}

}  // namespace drelk
