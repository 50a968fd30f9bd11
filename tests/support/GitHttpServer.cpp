/*
 * Serves git repositories over HTTP on the loopback address by passing requests to git
 * http-backend as a CGI program. The listener runs on its own thread, and the handler takes each
 * request through counting, then the stall, redirect and login checks, and last the backend. Tests
 * steer it from outside through SetMode, RequireLogin and Reset, which share their settings with
 * the handler under one mutex. A condition variable wakes stalled requests when the mode changes
 * or the server is destroyed.
 */
#include "support/GitHttpServer.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <httplib.h>

namespace drelk::test {

struct GitHttpServer::Impl {
  httplib::Server server;
  std::thread thread;
  // Guards mode, redirectPort, expectedAuthorization and stopping, which the handler reads while
  // test threads change them.
  std::mutex mutex;
  std::condition_variable changed;
  Mode mode = Mode::Serve;
  int redirectPort = 0;
  std::string expectedAuthorization;  // empty: anonymous
  bool stopping = false;
};

namespace {

// Packs three bytes into 24 bits and cuts them into four 6-bit table indexes: "a:b" is 0x613A62,
// giving 24, 19, 41, 34 and so "YTpi".
std::string Base64(const std::string& text) {
  static const char* kTable = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < text.size(); i += 3) {
    // Without the unsigned char casts, a byte of 0x80 or above could sign-extend and push the
    // index past the table.
    const unsigned v = (static_cast<unsigned char>(text[i]) << 16) | (static_cast<unsigned char>(text[i + 1]) << 8) |
                       static_cast<unsigned char>(text[i + 2]);
    out += {kTable[v >> 18], kTable[(v >> 12) & 63], kTable[(v >> 6) & 63], kTable[v & 63]};
  }
  // One byte left over gives two characters and two pads ("a" becomes "YQ=="), two bytes give
  // three and one pad, and a multiple of three needs neither branch.
  if (i + 1 == text.size()) {
    const unsigned v = static_cast<unsigned char>(text[i]) << 16;
    out += {kTable[v >> 18], kTable[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == text.size()) {
    const unsigned v = (static_cast<unsigned char>(text[i]) << 16) | (static_cast<unsigned char>(text[i + 1]) << 8);
    out += {kTable[v >> 18], kTable[(v >> 12) & 63], kTable[(v >> 6) & 63], '='};
  }
  return out;
}

// Runs git http-backend for one request, with the body on its standard input through a file.
void RunBackend(const std::filesystem::path& root, const httplib::Request& request, httplib::Response& response) {
  const TempDir work;
  const auto in = work / "in", out = work / "out";
  WriteFile(in, request.body);
  // execve hands over this list as the entire environment, so nothing from the test process leaks
  // in. Having REMOTE_USER set makes the backend accept pushes by default, even when no login was
  // demanded.
  std::vector<std::string> env = {
      "GIT_PROJECT_ROOT=" + root.string(),
      "GIT_HTTP_EXPORT_ALL=1",
      "GIT_CONFIG_NOSYSTEM=1",
      "HOME=" + root.string(),
      "PATH=/usr/bin:/bin",
      "REQUEST_METHOD=" + request.method,
      "PATH_INFO=" + request.path,
      "QUERY_STRING=" + (request.target.find('?') == std::string::npos
                             ? std::string()
                             : request.target.substr(request.target.find('?') + 1)),
      "CONTENT_TYPE=" + request.get_header_value("Content-Type"),
      "CONTENT_LENGTH=" + std::to_string(request.body.size()),
      "REMOTE_USER=tester",
      "REMOTE_ADDR=127.0.0.1",
      "GIT_PROTOCOL=" + request.get_header_value("Git-Protocol"),
  };
  // These pointers refer into the strings of env, which must not change until after the fork.
  // Building them here also spares the child any allocation, which matters when forking from a
  // process with several threads.
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int inFd = ::open(in.c_str(), O_RDONLY);
    // Output goes to a file rather than a pipe, so a large pack cannot block the backend while the
    // parent sits in waitpid.
    const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(inFd, 0);
    ::dup2(outFd, 1);
    char* argv[] = {const_cast<char*>("/usr/lib/git-core/git-http-backend"), nullptr};
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const std::string cgi = ReadFile(out);
  // Headers end at the first blank line, looked for with CRLF endings (4 bytes to skip) and
  // otherwise with bare LF (2 bytes).
  const auto split = cgi.find("\r\n\r\n");
  const auto bodyAt = split == std::string::npos ? cgi.find("\n\n") : split;
  const std::size_t skip = split == std::string::npos ? 2 : 4;
  std::istringstream headers(cgi.substr(0, bodyAt));
  std::string line, contentType = "text/plain";
  response.status = 200;
  while (std::getline(headers, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    // CGI reports the HTTP status as a header: "404 Not Found" is read by atoi as 404. Without
    // that header the 200 set above stands.
    if (name == "Status") {
      response.status = std::atoi(value.c_str());
    } else if (name == "Content-Type") {
      contentType = value;
    } else {
      response.set_header(name, value);
    }
  }
  response.set_content(bodyAt == std::string::npos ? std::string() : cgi.substr(bodyAt + skip), contentType);
}

}  // namespace

// Created on first use and kept until the process exits, so mode, login and counters carry over
// between tests until Reset.
GitHttpServer& GitHttpServer::Shared() {
  static GitHttpServer server;
  return server;
}

GitHttpServer& GitHttpServer::SharedSecond() {
  static GitHttpServer server;
  return server;
}

GitHttpServer::GitHttpServer() : impl_(std::make_unique<Impl>()) {
  auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    // Counted before any check, so stalled, redirected and refused requests are included.
    ++requests_;
    if (request.has_header("Authorization")) ++authorizations_;
    std::unique_lock guard(impl_->mutex);
    if (impl_->mode == Mode::Stall) {
      // The wait releases the mutex, which lets SetMode and Reset get in. However it ends, by mode
      // change, shutdown or 60 seconds, this request is answered with 503 and never served.
      impl_->changed.wait_for(guard, std::chrono::seconds(60),
                              [this] { return impl_->stopping || impl_->mode != Mode::Stall; });
      response.status = 503;
      return;
    }
    if (impl_->mode == Mode::Redirect) {
      response.set_redirect("http://localhost:" + std::to_string(impl_->redirectPort) + request.target, 302);
      return;
    }
    // The whole header must match exactly; the challenge sent with the 401 tells the client to
    // retry with Basic credentials.
    if (!impl_->expectedAuthorization.empty() &&
        request.get_header_value("Authorization") != impl_->expectedAuthorization) {
      response.status = 401;
      response.set_header("WWW-Authenticate", "Basic realm=\"git\"");
      return;
    }
    // Holding the lock through the backend run would make other requests and the setters wait for
    // a git process.
    guard.unlock();
    RunBackend(root(), request, response);
  };
  impl_->server.Get(".*", handler);
  impl_->server.Post(".*", handler);
  // Binding before the thread starts means the port is known by the time the constructor returns.
  port_ = impl_->server.bind_to_any_port("127.0.0.1");
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  impl_->server.wait_until_ready();
}

GitHttpServer::~GitHttpServer() {
  {
    std::lock_guard guard(impl_->mutex);
    // Set before stop and join, because a handler still stalled would otherwise hold up the join
    // until its wait ran out.
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string GitHttpServer::Url(const std::string& name) const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
}

void GitHttpServer::Reset() {
  {
    std::lock_guard guard(impl_->mutex);
    impl_->mode = Mode::Serve;
    // redirectPort may keep its old value, since Redirect mode can only be entered through
    // SetMode, which sets both.
    impl_->expectedAuthorization.clear();
  }
  impl_->changed.notify_all();
  authorizations_ = 0;
  requests_ = 0;
}

void GitHttpServer::RequireLogin(const std::string& user, const std::string& password) {
  std::lock_guard guard(impl_->mutex);
  impl_->expectedAuthorization = "Basic " + Base64(user + ":" + password);
}

void GitHttpServer::SetMode(Mode mode, int redirectPort) {
  {
    std::lock_guard guard(impl_->mutex);
    impl_->mode = mode;
    impl_->redirectPort = redirectPort;
  }
  impl_->changed.notify_all();
}

}  // namespace drelk::test
