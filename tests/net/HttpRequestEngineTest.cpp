#include "net/HttpRequestEngine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "net/LocalHttpServer.h"
#include "support/HttpsPeer.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::LocalHttpServer;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

json Perform(const json& request, std::atomic<bool>* cancel = nullptr, TransferProgress progress = {}) {
  std::atomic<bool> own{false};
  return HttpRequestEngine(request, cancel ? cancel : &own, std::move(progress));
}

std::string RaisedBy(const json& request) {
  try {
    Perform(request);
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class HttpRequestEngineTest : public ::testing::Test {
 protected:
  LocalHttpServer server;
  TempDir dir;
};

TEST_F(HttpRequestEngineTest, GetAndPostCarryHeadersAndBody) {
  json result = Perform({{"url", server.url("/echo")}, {"headers", "X-Test: one two\r\n\nAccept: text/plain"}});
  EXPECT_TRUE(result["ok"]);
  EXPECT_EQ(result["status"], 200);
  EXPECT_EQ(result["curl_code"], 0);
  EXPECT_EQ(result["body"], "GET ");
  EXPECT_EQ(result["body_encoding"], "utf-8");
  EXPECT_EQ(result["operation"], "request");
  EXPECT_EQ(result["tls"], "verify");
  EXPECT_EQ(result["peer_ip"], "127.0.0.1");
  EXPECT_FALSE(result["saved"]);
  EXPECT_FALSE(result["cancelled"]);
  EXPECT_FALSE(result.contains("error"));
  EXPECT_NE(result["headers"].get<std::string>().find("HTTP/1.1 200"), std::string::npos);
  EXPECT_GE(result["elapsed"].get<double>(), 0.0);
  EXPECT_EQ(server.seen().header_x_test, "one two");
  EXPECT_EQ(server.seen().user_agent, "drelk-http/0.1 (libcurl)");

  result = Perform({{"url", server.url("/echo")}, {"method", "POST"}, {"body", "a=1&b=\xc3\xa9"}});
  EXPECT_TRUE(result["ok"]);
  EXPECT_EQ(server.seen().method, "POST");
  EXPECT_EQ(server.seen().body, "a=1&b=\xc3\xa9");
  EXPECT_EQ(result["body"], "POST a=1&b=\xc3\xa9");

  // PUT, PATCH and DELETE by name; PUT sends an empty body when none is given.
  for (const char* method : {"PUT", "PATCH", "DELETE"}) {
    result = Perform({{"url", server.url("/echo")}, {"method", method}});
    EXPECT_EQ(server.seen().method, method);
    EXPECT_EQ(result["body"], std::string(method) + " ");
  }
  result = Perform({{"url", server.url("/echo")}, {"body", "in a GET"}});
  EXPECT_EQ(server.seen().method, "GET");
  EXPECT_EQ(server.seen().body, "in a GET");

  result = Perform({{"url", server.url("/hello")}, {"method", "HEAD"}});
  EXPECT_TRUE(result["ok"]);
  EXPECT_EQ(result["body"], "");
}

TEST_F(HttpRequestEngineTest, StatusOutcomes) {
  json result = Perform({{"url", server.url("/missing")}});
  EXPECT_FALSE(result["ok"]);
  EXPECT_EQ(result["status"], 404);
  EXPECT_EQ(result["curl_code"], 0);
  EXPECT_EQ(result["error"], "HTTP 404");
  EXPECT_EQ(result["body"], "no such page");

  // 3xx counts as success, but nothing is published.
  const fs::path out = dir / "redirected.txt";
  result = Perform({{"url", server.url("/redirect")}, {"redirects", "stop"}, {"output_path", out.string()}});
  EXPECT_TRUE(result["ok"]);
  EXPECT_EQ(result["status"], 302);
  EXPECT_FALSE(result["saved"]);
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(result["partial_path"], out.string() + ".part");

  result = Perform({{"url", server.url("/redirect")}});
  EXPECT_EQ(result["status"], 200);
  EXPECT_EQ(result["body"], "hello");

  result = Perform({{"url", server.url("/binary")}});
  EXPECT_EQ(result["body_encoding"], "base64");
  EXPECT_EQ(result["body"], "YQBi/w==");

  result = Perform({{"url", server.url("/bytes?n=70000")}});
  EXPECT_TRUE(result["truncated"]);
  EXPECT_EQ(result["body"].get<std::string>().size(), 65536u);
  EXPECT_EQ(result["bytes"], 70000);

  result = Perform({{"operation", "connect"}, {"url", server.url("/")}});
  EXPECT_TRUE(result["ok"]) << result.dump();
  EXPECT_EQ(result["status"], 0);
  EXPECT_EQ(result["operation"], "connect");

  // A closed port: a transfer failure is reported, not raised.
  result = Perform({{"url", "http://127.0.0.1:1/"}});
  EXPECT_FALSE(result["ok"]);
  EXPECT_EQ(result["curl_code"], 7);
  EXPECT_EQ(result["error"], "Couldn't connect to server");
  EXPECT_TRUE(result.contains("error_detail"));
}

TEST_F(HttpRequestEngineTest, BasicAndBearerAuthentication) {
  json result = Perform({{"url", server.url("/auth")}});
  EXPECT_EQ(result["status"], 401);
  result = Perform({{"url", server.url("/auth")}, {"auth", "basic"}, {"username", "ann"}, {"password", "pw"}});
  EXPECT_EQ(result["status"], 200);
  EXPECT_EQ(server.seen().authorization, "Basic YW5uOnB3");
  result = Perform({{"url", server.url("/auth")}, {"auth", "bearer"}, {"token", "tok123"}});
  EXPECT_EQ(result["status"], 200);
  EXPECT_EQ(server.seen().authorization, "Bearer tok123");
}

TEST_F(HttpRequestEngineTest, DownloadIsPublishedOnlyOnSuccess) {
  const fs::path out = dir / "sub" / ".." / "file.bin";
  fs::create_directories(dir / "sub");
  json result = Perform({{"url", server.url("/file")}, {"output_path", out.string()}});
  const fs::path published = dir / "file.bin";
  EXPECT_TRUE(result["saved"]);
  EXPECT_EQ(result["output_path"], published.string());
  EXPECT_FALSE(result.contains("partial_path"));
  EXPECT_EQ(ReadFile(published), LocalHttpServer::FileContent());
  EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"file.bin", "sub"}));
  EXPECT_EQ(result["bytes"], 1000);

  // An existing output is never replaced, and nothing is sent.
  WriteFile(published, "mine");
  EXPECT_EQ(RaisedBy({{"url", server.url("/file")}, {"output_path", published.string()}}),
            "Output already exists; choose a new filename");
  EXPECT_EQ(ReadFile(published), "mine");
  EXPECT_FALSE(fs::exists(published.string() + ".part"));

  // A 404 page stays in memory; the partial file stays empty and unpublished.
  const fs::path missing = dir / "missing.bin";
  result = Perform({{"url", server.url("/missing")}, {"output_path", missing.string()}});
  EXPECT_FALSE(result["saved"]);
  EXPECT_EQ(result["body"], "no such page");
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_EQ(ReadFile(missing.string() + ".part"), "");
  EXPECT_EQ(result["partial_path"], missing.string() + ".part");

  // A leftover partial file is not taken over by a new download.
  EXPECT_EQ(RaisedBy({{"url", server.url("/file")}, {"output_path", missing.string()}}),
            "Cannot create partial file (it may already exist); choose Resume or another path");
}

TEST_F(HttpRequestEngineTest, DestinationAppearingDuringTheTransferIsKept) {
  const fs::path out = dir / "race.bin";
  bool planted = false;
  try {
    Perform({{"url", server.url("/bytes?n=200000")}, {"output_path", out.string()}}, nullptr,
        [&](double downloaded, double, double, double) {
          if (downloaded > 0 && !planted) {
            WriteFile(out, "theirs");
            planted = true;
          }
        });
    FAIL() << "publishing over a new file should fail";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Cannot publish download; destination may already exist");
  }
  EXPECT_TRUE(planted);
  EXPECT_EQ(ReadFile(out), "theirs");
  EXPECT_EQ(fs::file_size(out.string() + ".part"), 200000u);
}

TEST_F(HttpRequestEngineTest, ResumeAppendsFromThePartialSize) {
  const std::string content = LocalHttpServer::FileContent();
  const fs::path out = dir / "resumed.bin";
  WriteFile(out.string() + ".part", content.substr(0, 100));
  double first_progress = -1;
  json result = Perform({{"url", server.url("/file")}, {"output_path", out.string()}, {"file_mode", "resume"}}, nullptr,
                    [&](double downloaded, double, double, double) {
                      if (first_progress < 0) first_progress = downloaded;
                    });
  EXPECT_EQ(server.seen().range, "bytes=100-");
  EXPECT_EQ(result["status"], 206);
  EXPECT_TRUE(result["saved"]) << result.dump();
  EXPECT_EQ(result["bytes"], 1000);
  EXPECT_GE(first_progress, 100);
  EXPECT_EQ(ReadFile(out), content);
  EXPECT_FALSE(fs::exists(out.string() + ".part"));

  // A server that ignores the range would duplicate the start: the transfer stops instead.
  const fs::path other = dir / "ignored.bin";
  WriteFile(other.string() + ".part", content.substr(0, 100));
  result = Perform({{"url", server.url("/no-range")}, {"output_path", other.string()}, {"file_mode", "resume"}});
  EXPECT_EQ(server.seen().range, "bytes=100-");
  EXPECT_EQ(result["status"], 200);
  EXPECT_FALSE(result["ok"]);
  EXPECT_NE(result["curl_code"], 0);  // libcurl's own range check or the write function's
  EXPECT_FALSE(fs::exists(other));
  EXPECT_EQ(ReadFile(other.string() + ".part"), content.substr(0, 100));

  // "resume" without a partial file starts one.
  const fs::path fresh = dir / "fresh.bin";
  result = Perform({{"url", server.url("/file")}, {"output_path", fresh.string()}, {"file_mode", "resume"}});
  EXPECT_TRUE(result["saved"]);
  EXPECT_EQ(server.seen().range, "");
  EXPECT_EQ(ReadFile(fresh), content);
}

TEST_F(HttpRequestEngineTest, PlantedLinkAtThePartialPathIsRefused) {
  const fs::path target = dir / "precious.txt";
  WriteFile(target, "keep me");
  for (const char* mode : {"create", "resume"}) {
    const fs::path out = dir / (std::string("linked-") + mode);
    fs::create_symlink(target, out.string() + ".part");
    EXPECT_EQ(RaisedBy({{"url", server.url("/file")}, {"output_path", out.string()}, {"file_mode", mode}}),
              "Partial file must not be a symbolic link")
        << mode;
    EXPECT_FALSE(fs::exists(out));
  }
  // A dangling link is refused too: creating through it would make a file elsewhere.
  const fs::path out = dir / "dangling";
  fs::create_symlink(dir / "nowhere", out.string() + ".part");
  EXPECT_EQ(RaisedBy({{"url", server.url("/file")}, {"output_path", out.string()}}),
            "Partial file must not be a symbolic link");
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  EXPECT_EQ(ReadFile(target), "keep me");
}

TEST_F(HttpRequestEngineTest, SizeLimit) {
  const fs::path out = dir / "big.bin";
  json result = Perform({{"url", server.url("/bytes?n=11")}, {"output_path", out.string()}, {"max_bytes", 10}});
  EXPECT_FALSE(result["ok"]);
  EXPECT_EQ(result["error"], "Download exceeds the allowed size");
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(result["saved"]);

  const fs::path exact = dir / "exact.bin";
  result = Perform({{"url", server.url("/bytes?n=10")}, {"output_path", exact.string()}, {"max_bytes", 10}});
  EXPECT_TRUE(result["saved"]);
  EXPECT_EQ(ReadFile(exact), "0123456789");
}

TEST_F(HttpRequestEngineTest, Cancel) {
  std::atomic<bool> cancel{true};
  try {
    Perform({{"url", server.url("/hello")}}, &cancel);
    FAIL() << "a cancelled request should not start";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Request cancelled");
  }

  cancel = false;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel = true;
  });
  const fs::path out = dir / "slow.bin";
  const json result = Perform({{"url", server.url("/slow")}, {"output_path", out.string()}}, &cancel);
  canceller.join();
  EXPECT_FALSE(result["ok"]);
  EXPECT_TRUE(result["cancelled"]);
  EXPECT_EQ(result["error"], "Request cancelled");
  EXPECT_NE(result["curl_code"], 0);
  EXPECT_FALSE(fs::exists(out));
  EXPECT_TRUE(fs::exists(out.string() + ".part"));
}

std::string RandomBytes(std::size_t n) {
  std::mt19937 random(42);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = char(random() & 0xff);
  return bytes;
}

TEST_F(HttpRequestEngineTest, UploadsArriveByteForByte) {
  const std::string bytes = RandomBytes(300000);
  const fs::path file = dir / "data.bin";
  WriteFile(file, bytes);

  json result = Perform({{"url", server.url("/upload")}, {"method", "PUT"}, {"upload_path", file.string()}});
  EXPECT_TRUE(result["ok"]) << result.dump();
  EXPECT_EQ(server.seen().method, "PUT");
  EXPECT_EQ(server.seen().body, bytes);
  EXPECT_EQ(result["uploaded_bytes"], 300000);

  result = Perform({{"url", server.url("/upload")}, {"method", "POST"}, {"upload_path", file.string()}});
  EXPECT_EQ(server.seen().method, "POST");
  EXPECT_EQ(server.seen().body, bytes);

  result = Perform({{"url", server.url("/upload")},
                {"method", "POST"},
                {"upload_path", file.string()},
                {"upload_mode", "multipart"},
                {"upload_field", "attachment"}});
  EXPECT_TRUE(result["ok"]) << result.dump();
  const auto seen = server.seen();
  EXPECT_TRUE(seen.multipart);
  EXPECT_EQ(seen.file_field_name, "attachment");
  EXPECT_EQ(seen.file_name, "data.bin");
  EXPECT_EQ(seen.file_content, bytes);

  fs::create_directories(dir / "folder");
  EXPECT_EQ(RaisedBy({{"url", server.url("/upload")}, {"method", "PUT"}, {"upload_path", (dir / "folder").string()}}),
            "Upload is not a regular file");
  EXPECT_EQ(RaisedBy({{"url", server.url("/upload")}, {"method", "PUT"}, {"upload_path", (dir / "none").string()}}),
            "Upload is not a regular file");
}

TEST_F(HttpRequestEngineTest, InvalidRequestsRaiseTheValidatorMessage) {
  EXPECT_EQ(RaisedBy({{"url", "ws://127.0.0.1/"}}), "A valid HTTP or HTTPS URL is required");
  EXPECT_EQ(RaisedBy({{"url", "ftp://127.0.0.1/"}}), "Only HTTP and HTTPS URLs are supported");
  EXPECT_EQ(RaisedBy(json::array()), "HTTP request must be an object");
}

TEST_F(HttpRequestEngineTest, SecretsAreRedactedInTheErrorDetail) {
  // Connecting to a closed port quotes host and port in libcurl's detail text.
  struct Case {
    json request;
    std::string secret;
  };
  const Case cases[] = {
      {{{"url", "http://127.0.0.1:1/"}, {"auth", "basic"}, {"username", "u"}, {"password", "127.0.0.1"}}, "127.0.0.1"},
      {{{"url", "http://127.0.0.1:1/"}, {"auth", "bearer"}, {"token", "127.0.0.1"}}, "127.0.0.1"},
      {{{"url", "http://127.0.0.1:1/"}, {"headers", "authorization: 127.0.0.1 port"}}, "127.0.0.1"},
      {{{"url", "http://127.0.0.1:1/"}, {"headers", "Proxy-Authorization: Basic 127.0.0.1"}}, "127.0.0.1"},
  };
  for (const Case& c : cases) {
    const json result = Perform(c.request);
    ASSERT_TRUE(result.contains("error_detail")) << result.dump();
    const std::string detail = result["error_detail"];
    EXPECT_EQ(detail.find(c.secret), std::string::npos) << detail;
    EXPECT_NE(detail.find("[redacted]"), std::string::npos) << detail;
  }
  // A proxy URL with credentials gives no detail at all.
  const json result = Perform({{"url", "http://127.0.0.1:1/"}, {"proxy", "http://user:secret@127.0.0.1:1"}});
  EXPECT_FALSE(result.contains("error_detail"));
  EXPECT_TRUE(result.contains("error"));
}

TEST(HttpRequestEngineTlsTest, UntrustedCertificateFailsUnlessInsecure) {
  test::HttpsPeer peer;
  ASSERT_TRUE(peer.ready()) << peer.failure();
  json result = Perform({{"url", peer.url("/hello")}, {"proxy", "direct"}});
  EXPECT_FALSE(result["ok"]);
  EXPECT_EQ(result["curl_code"], 60) << result.dump();
  EXPECT_EQ(result["status"], 0);

  result = Perform({{"url", peer.url("/hello")}, {"tls", "insecure"}});
  EXPECT_TRUE(result["ok"]) << result.dump();
  EXPECT_EQ(result["tls"], "insecure");
  EXPECT_EQ(result["body"], "hello over tls");

  result = Perform({{"url", peer.url("/hello")}, {"ca_file", peer.caFile()}});
  EXPECT_TRUE(result["ok"]) << result.dump();
  EXPECT_EQ(result["body"], "hello over tls");
  EXPECT_GT(result["tls_elapsed"].get<double>(), 0.0);

  result = Perform({{"url", peer.url("/other")}, {"ca_file", peer.caFile()}});
  EXPECT_EQ(result["error"], "HTTP 404");
}

}  // namespace
}  // namespace drelk
