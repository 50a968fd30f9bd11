#pragma once
// An HTTP server on 127.0.0.1 for the transport tests. It records what the last request
// carried, so a test can check what arrived byte for byte.
#include <httplib.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace drelk::test {

struct SeenRequest {
  std::string method;
  std::string path;
  std::string body;
  std::string range;
  std::string authorization;
  std::string user_agent;
  std::string header_x_test;
  std::string content_type;
  std::string file_field_name;
  std::string file_name;
  std::string file_content;
  bool multipart = false;
};

class LocalHttpServer {
 public:
  // A fixed download of 1000 bytes; /file honours "Range: bytes=N-".
  static std::string FileContent() {
    std::string content;
    for (int i = 0; i < 1000; ++i) content += char('a' + i % 26);
    return content;
  }

  LocalHttpServer() {
    server_.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hello", "text/plain");
    });
    server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("no such page", "text/plain");
    });
    server_.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/hello", 302);
    });
    server_.Get("/bytes", [](const httplib::Request& req, httplib::Response& res) {
      const std::size_t n = std::stoul(req.get_param_value("n"));
      std::string body(n, 'x');
      for (std::size_t i = 0; i < n; ++i) body[i] = char('0' + i % 10);
      res.set_content(body, "application/octet-stream");
    });
    server_.Get("/binary", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string("a\0b\xff", 4), "application/octet-stream");
    });
    server_.Get("/file", [this](const httplib::Request& req, httplib::Response& res) {
      Record(req);
      res.set_content(FileContent(), "application/octet-stream");  // httplib answers a Range with 206
    });
    server_.Get("/no-range", [this](const httplib::Request& req, httplib::Response& res) {
      Record(req);
      res.status = 200;  // an explicit 200 makes the server send the whole body despite a Range
      res.set_content(FileContent(), "application/octet-stream");
    });
    server_.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return sink.write("0123456789", 10) && sink.is_writable();
      });
    });
    for (const char* path : {"/echo", "/upload"}) {
      auto echo = [this](const httplib::Request& req, httplib::Response& res) {
        Record(req);
        res.set_content(req.method + " " + req.body, "text/plain");
      };
      server_.Get(path, echo);
      server_.Post(path, echo);
      server_.Put(path, echo);
      server_.Patch(path, echo);
      server_.Delete(path, echo);
    }
    server_.Get("/auth", [this](const httplib::Request& req, httplib::Response& res) {
      Record(req);
      if (req.get_header_value("Authorization").empty()) {
        res.status = 401;
        res.set_header("WWW-Authenticate", "Basic realm=\"test\"");
        return;
      }
      res.set_content("welcome", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    server_.wait_until_ready();
  }

  ~LocalHttpServer() {
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  SeenRequest seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  void Record(const httplib::Request& req) {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_ = {};
    seen_.method = req.method;
    seen_.path = req.path;
    seen_.body = req.body;
    seen_.range = req.get_header_value("Range");
    seen_.authorization = req.get_header_value("Authorization");
    seen_.user_agent = req.get_header_value("User-Agent");
    seen_.header_x_test = req.get_header_value("X-Test");
    seen_.content_type = req.get_header_value("Content-Type");
    seen_.multipart = req.is_multipart_form_data();
    if (!req.form.files.empty()) {
      const auto& [name, file] = *req.form.files.begin();
      seen_.file_field_name = name;
      seen_.file_name = file.filename;
      seen_.file_content = file.content;
    }
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  SeenRequest seen_;
};

}  // namespace drelk::test
