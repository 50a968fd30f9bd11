#include "services/network/WebSocketWorker.h"

#include <curl/curl.h>
#include <mbedtls/sha1.h>
#include <poll.h>

#include <chrono>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <thread>

#include "net/HttpRequestValidator.h"
#include "net/LibcurlCore.h"
#include "platform/Random.h"
#include "services/AtomicSave.h"
#include "services/network/WebSocketClient.h"

namespace drelk::websocket {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr const char* kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr std::uint64_t kHeaderLimit = 65536;
constexpr std::size_t kReceiveBuffer = 16384;
constexpr int kReceiveCalls = 64;
constexpr std::size_t kClosePayloadLimit = 125;

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

[[noreturn]] void FailCode(CURLcode code) { throw std::runtime_error(curl_easy_strerror(code)); }

template <typename T>
void SetOption(CURL* handle, CURLoption option, T value) {
  if (CURLcode code = curl_easy_setopt(handle, option, value); code != CURLE_OK) FailCode(code);
}

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

std::string Trim(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

int ProgressAbort(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* client = static_cast<Client*>(data);
  return client->cancelled || client->close_requested ? 1 : 0;
}

bool ValidPeerCode(int code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

// A masked client frame holding the whole payload.
std::string EncodeFrame(int opcode, std::string_view payload) {
  std::string frame;
  frame.reserve(payload.size() + 14);
  frame += char(0x80 | opcode);
  const std::uint64_t n = payload.size();
  if (n < 126) {
    frame += char(0x80 | n);
  } else if (n < 65536) {
    frame += char(0x80 | 126);
    frame += char(n >> 8);
    frame += char(n & 0xff);
  } else {
    frame += char(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += char((n >> shift) & 0xff);
  }
  unsigned char mask[4];
  if (!platform::RandomBytes(mask, sizeof mask)) throw std::runtime_error("WebSocket entropy unavailable");
  frame.append(reinterpret_cast<const char*>(mask), 4);
  const std::size_t start = frame.size();
  frame.append(payload);
  for (std::size_t i = 0; i < n; ++i) frame[start + i] = char(frame[start + i] ^ mask[i % 4]);
  return frame;
}

// Waits until the socket is ready for `events` or `wait` passes.
void WaitSocket(CURL* handle, short events, milliseconds wait) {
  curl_socket_t socket = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(handle, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK || socket == CURL_SOCKET_BAD) {
    std::this_thread::sleep_for(wait);
    return;
  }
  pollfd fd{static_cast<int>(socket), events, 0};
  ::poll(&fd, 1, static_cast<int>(wait.count()));
}

struct Url {
  std::string target;  // path and query
  std::string host;    // Host header value
};

Url ParseUrl(const std::string& http_url) {
  struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
  };
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, http_url.c_str(), 0) != CURLUE_OK)
    throw std::runtime_error("A valid HTTP or HTTPS URL is required");
  auto part = [&](CURLUPart which) {
    char* value = nullptr;
    std::string text;
    if (curl_url_get(url.get(), which, &value, 0) == CURLUE_OK && value) text = value;
    curl_free(value);
    return text;
  };
  Url out;
  out.target = part(CURLUPART_PATH);
  if (out.target.empty()) out.target = "/";
  if (const std::string query = part(CURLUPART_QUERY); !query.empty()) out.target += "?" + query;
  out.host = part(CURLUPART_HOST);
  if (const std::string port = part(CURLUPART_PORT); !port.empty()) out.host += ":" + port;
  return out;
}

// A frame that breaks the protocol's rules: the connection is failed with `code` (a close
// frame with it goes out when the socket takes it at once) and the client reports the error.
class ProtocolError : public std::runtime_error {
 public:
  ProtocolError(int code, const char* message) : std::runtime_error(message), code(code) {}
  const int code;
};

class Worker {
 public:
  Worker(Client& client, const nlohmann::json& request) : client_(client), request_(request) {}

  void Run() {
    if (!Open()) return;
    try {
      Loop();
    } catch (const ProtocolError& error) {
      FailConnection(error.code);
      client_.Push({"error", error.what(), false, error.code, 0});
    }
  }

 private:
  // The opening: false when the run is over (cancelled or closed before it opened).
  bool Open() {
    easy_.reset(curl_easy_init());
    if (!easy_) throw std::runtime_error("WebSocket initialization failed");
    CURL* h = easy_.get();
    std::string url = RequestText(request_, "url");
    url = url.rfind("wss://", 0) == 0 ? "https://" + url.substr(6) : "http://" + url.substr(5);
    SetOption(h, CURLOPT_URL, url.c_str());
    SetOption(h, CURLOPT_CONNECT_ONLY, 1L);
    SetOption(h, CURLOPT_PROTOCOLS_STR, "http,https");
    SetOption(h, CURLOPT_FOLLOWLOCATION, 0L);
    SetOption(h, CURLOPT_NOSIGNAL, 1L);
    SetOption(h, CURLOPT_CONNECTTIMEOUT, 15L);
    SetOption(h, CURLOPT_TIMEOUT, 30L);
    SetOption(h, CURLOPT_SSL_VERIFYPEER, 1L);
    SetOption(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const std::string ca = RequestText(request_, "ca_file"); !ca.empty()) SetOption(h, CURLOPT_CAINFO, ca.c_str());
    SetOption(h, CURLOPT_NOPROGRESS, 0L);
    SetOption(h, CURLOPT_XFERINFODATA, static_cast<void*>(&client_));
    using XferInfo = int (*)(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    SetOption(h, CURLOPT_XFERINFOFUNCTION, static_cast<XferInfo>(&ProgressAbort));

    const std::string hex = RandomHex(16);
    if (hex.size() != 32) throw std::runtime_error("WebSocket entropy unavailable");
    std::string raw;
    for (std::size_t i = 0; i < 32; i += 2) raw += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    const std::string key = EncodeBase64(raw);
    const std::string input = key + kGuid;
    unsigned char digest[20];
    if (mbedtls_sha1_ret(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest) != 0)
      throw std::runtime_error("WebSocket handshake hashing failed");
    const std::string expected = EncodeBase64(std::string_view(reinterpret_cast<const char*>(digest), 20));

    const Url target = ParseUrl(url);
    std::string upgrade = "GET " + target.target + " HTTP/1.1\r\nHost: " + target.host +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                          "Sec-WebSocket-Key: " + key + "\r\n";
    const std::string extra = RequestText(request_, "headers");
    for (std::size_t start = 0; start < extra.size();) {
      std::size_t end = extra.find('\n', start);
      if (end == std::string::npos) end = extra.size();
      std::string line = extra.substr(start, end - start);
      start = end + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) upgrade += line + "\r\n";
    }
    upgrade += "\r\n";

    const auto deadline = Clock::now() + seconds(30);
    const CURLcode performed = curl_easy_perform(h);
    if (client_.cancelled) return false;
    if (client_.close_requested) {
      client_.Push({"close", "Connection cancelled", false, 1000, 0});
      return false;
    }
    if (performed != CURLE_OK) FailCode(performed);
    SetOption(h, CURLOPT_NOPROGRESS, 1L);

    if (!SendHandshake(upgrade, deadline)) return false;
    HandshakeHeaders headers;
    if (!ReadHandshake(headers, deadline)) return false;
    if (headers.duplicate_accept) throw std::runtime_error("Invalid WebSocket upgrade response");
    auto value = [&](const char* name) {
      const auto it = headers.headers.find(name);
      return it == headers.headers.end() ? std::string() : it->second;
    };
    if (value("sec-websocket-accept") != expected || !HeaderHasToken(headers, "upgrade", "websocket") ||
        !HeaderHasToken(headers, "connection", "upgrade") || headers.headers.count("sec-websocket-extensions") ||
        headers.headers.count("sec-websocket-protocol"))
      throw std::runtime_error("Invalid WebSocket upgrade response");
    {
      std::lock_guard<std::mutex> lock(client_.mutex);
      client_.open = true;
    }
    client_.Push({"open", "Connected", false, 0, 0});
    return true;
  }

  // Stops the handshake when the owner cancels or closes meanwhile.
  bool HandshakeGoesOn() {
    if (client_.cancelled) return false;
    if (client_.close_requested) {
      client_.Push({"close", "Connection cancelled", false, 1000, 0});
      return false;
    }
    return true;
  }

  bool SendHandshake(const std::string& text, Clock::time_point deadline) {
    std::size_t offset = 0;
    while (offset < text.size()) {
      if (!HandshakeGoesOn()) return false;
      if (Clock::now() >= deadline) FailCode(CURLE_OPERATION_TIMEDOUT);
      std::size_t sent = 0;
      const CURLcode code = curl_easy_send(easy_.get(), text.data() + offset, text.size() - offset, &sent);
      if (code == CURLE_AGAIN) {
        WaitSocket(easy_.get(), POLLOUT, milliseconds(5));
        continue;
      }
      if (code != CURLE_OK) FailCode(code);
      offset += sent;
    }
    return true;
  }

  // Reads response header sections up to the final one; bytes after it stay in `in_`.
  bool ReadHandshake(HandshakeHeaders& headers, Clock::time_point deadline) {
    char buffer[4096];
    while (true) {
      std::size_t end;
      while ((end = in_.find('\n')) != std::string::npos) {
        const std::string line = in_.substr(0, end + 1);
        in_.erase(0, end + 1);
        if (OnHandshakeHeader(line.data(), line.size(), headers) != line.size()) FailCode(CURLE_WRITE_ERROR);
        if (line == "\r\n") {
          if (headers.status >= 100 && headers.status < 200 && headers.status != 101) continue;
          if (headers.status != 101) FailCode(CURLE_HTTP_RETURNED_ERROR);
          return true;
        }
      }
      if (in_.size() + headers.total > kHeaderLimit) FailCode(CURLE_WRITE_ERROR);
      if (!HandshakeGoesOn()) return false;
      if (Clock::now() >= deadline) FailCode(CURLE_OPERATION_TIMEDOUT);
      std::size_t got = 0;
      const CURLcode code = curl_easy_recv(easy_.get(), buffer, sizeof buffer, &got);
      if (code == CURLE_AGAIN) {
        WaitSocket(easy_.get(), POLLIN, milliseconds(5));
        continue;
      }
      if (code != CURLE_OK) FailCode(code);
      if (got == 0) FailCode(CURLE_GOT_NOTHING);
      in_.append(buffer, got);
    }
  }

  void Loop() {
    while (true) {
      const auto now = Clock::now();
      if (client_.cancelled) return;
      if (client_.close_requested && !close_deadline_) close_deadline_ = now + seconds(2);
      if (close_deadline_ && now >= *close_deadline_) {
        client_.Push({"close", "Close handshake timed out", false, 1006, 0});
        return;
      }
      if (write_deadline_ && now >= *write_deadline_) throw std::runtime_error("WebSocket write timed out");
      if (message_deadline_ && now >= *message_deadline_)
        throw std::runtime_error("Incomplete WebSocket message timed out");
      if (!sending_) TakeNext(now);
      if (sending_ && !WriteCurrent()) {
        // CURLE_AGAIN: the rest goes next turn.
      }
      if (close_received_ && close_sent_) {
        const std::string reason = close_payload_.size() > 2 ? close_payload_.substr(2) : std::string();
        client_.Push({"close", reason, false, peer_code_, 0});
        return;
      }
      if (!close_received_ && !Receive()) return;
      std::this_thread::sleep_for(milliseconds(5));
    }
  }

  void TakeNext(Clock::time_point now) {
    std::optional<Event> next;
    {
      std::lock_guard<std::mutex> lock(client_.mutex);
      if (client_.close_requested && !close_sent_) {
        client_.outgoing.clear();
        client_.outgoing_bytes = 0;
        pongs_.clear();
        next = Event{"close", close_received_ ? close_payload_ : std::string("\x03\xe8", 2), false, 0, 0};
      } else if (!pongs_.empty()) {
        next = Event{"pong", std::move(pongs_.front()), false, 0, 0};
        pongs_.erase(pongs_.begin());
      } else if (!client_.close_requested && !client_.outgoing.empty()) {
        next = std::move(client_.outgoing.front());
        client_.outgoing.pop_front();
        client_.outgoing_bytes -= next->data.size();
      }
    }
    if (!next) return;
    const int opcode = next->type == "close" ? 8 : next->type == "pong" ? 10 : next->binary ? 2 : 1;
    frame_ = EncodeFrame(opcode, next->data);
    current_ = std::move(*next);
    current_.data.clear();
    offset_ = 0;
    sending_ = true;
    write_deadline_ = now + seconds(30);
  }

  // False while part of the frame is still unwritten.
  bool WriteCurrent() {
    while (offset_ < frame_.size()) {
      std::size_t sent = 0;
      const CURLcode code = curl_easy_send(easy_.get(), frame_.data() + offset_, frame_.size() - offset_, &sent);
      if (code == CURLE_AGAIN) return false;
      if (code != CURLE_OK) FailCode(code);
      offset_ += sent;
    }
    if (current_.type == "close")
      close_sent_ = true;
    else if (current_.type == "send")
      client_.Push({"sent", "", current_.binary, 0, current_.id});
    sending_ = false;
    write_deadline_.reset();
    frame_.clear();
    return true;
  }

  // One try at a close frame with `code`; a frame half written before it ends the stream.
  void FailConnection(int code) {
    if (sending_ || close_sent_) return;
    const char payload[2] = {char(code >> 8), char(code & 0xff)};
    const std::string frame = EncodeFrame(8, std::string_view(payload, 2));
    std::size_t sent = 0;
    (void)curl_easy_send(easy_.get(), frame.data(), frame.size(), &sent);
  }

  // Reads and handles frames; false when the run ended with an event.
  bool Receive() {
    char buffer[kReceiveBuffer];
    for (int call = 0; call < kReceiveCalls; ++call) {
      std::size_t got = 0;
      const CURLcode code = curl_easy_recv(easy_.get(), buffer, sizeof buffer, &got);
      if (code == CURLE_AGAIN) break;
      if (code == CURLE_GOT_NOTHING || code == CURLE_RECV_ERROR || (code == CURLE_OK && got == 0)) {
        // What arrived before the end still counts: a close frame completes the handshake.
        if (!ParseFrames() || close_received_) return true;
        client_.Push({"close", "Peer closed without handshake", false, 1006, 0});
        return false;
      }
      if (code != CURLE_OK) FailCode(code);
      in_.append(buffer, got);
      if (in_.size() >= kMaxMessageBytes + 16) break;
    }
    ParseFrames();
    return true;
  }

  // Handles every complete frame in `in_`; false once the peer's close frame was read.
  bool ParseFrames() {
    while (!close_received_ && in_.size() >= 2) {
      const auto* p = reinterpret_cast<const unsigned char*>(in_.data());
      const bool fin = p[0] & 0x80;
      const int opcode = p[0] & 0x0f;
      // No extension is negotiated, so every reserved bit must be clear; a server never masks.
      if (p[0] & 0x70) throw ProtocolError(1002, "Reserved WebSocket frame bits set");
      if (p[1] & 0x80) throw ProtocolError(1002, "Masked WebSocket frame from the server");
      std::uint64_t length = p[1] & 0x7f;
      std::size_t head = 2;
      if (length == 126) {
        if (in_.size() < 4) return true;
        length = (std::uint64_t(p[2]) << 8) | p[3];
        head = 4;
      } else if (length == 127) {
        if (in_.size() < 10) return true;
        length = 0;
        for (int i = 0; i < 8; ++i) length = (length << 8) | p[2 + i];
        head = 10;
      }
      if (opcode >= 8) {
        if (opcode == 8 && length > kClosePayloadLimit) throw ProtocolError(1002, "Invalid close frame");
        if ((opcode != 9 && opcode != 10 && opcode != 8) || length > kClosePayloadLimit || !fin)
          throw ProtocolError(1002, "Invalid data frame");
      } else {
        if (opcode == 0 ? !in_message_ : (opcode != 1 && opcode != 2) || in_message_)
          throw ProtocolError(1002, "Invalid data frame");
        if (length > kMaxMessageBytes || message_.size() + length > kMaxMessageBytes)
          throw ProtocolError(1009, "Incoming message exceeds 1 MiB");
        if (!message_deadline_) message_deadline_ = Clock::now() + seconds(30);
      }
      if (in_.size() < head + length) return true;
      std::string payload = in_.substr(head, length);
      in_.erase(0, head + length);
      if (opcode == 9) {
        pongs_.push_back(std::move(payload));
      } else if (opcode == 8) {
        HandleClose(std::move(payload));
        return false;
      } else if (opcode != 10) {
        if (opcode != 0) {
          in_message_ = true;
          message_binary_ = opcode == 2;
        }
        message_ += payload;
        if (fin) {
          if (!message_binary_ && !IsValidUtf8(message_)) throw ProtocolError(1007, "Incoming text is not UTF-8");
          if (!client_.close_requested) client_.Push({"message", std::move(message_), message_binary_, 0, 0});
          message_.clear();
          in_message_ = false;
          message_deadline_.reset();
        }
      }
    }
    return true;
  }

  void HandleClose(std::string payload) {
    if (payload.size() == 1) throw ProtocolError(1002, "Invalid close frame");
    if (payload.empty()) {
      peer_code_ = 1005;
    } else {
      peer_code_ = (int(static_cast<unsigned char>(payload[0])) << 8) | static_cast<unsigned char>(payload[1]);
      if (!ValidPeerCode(peer_code_) || !IsValidUtf8(std::string_view(payload).substr(2)))
        throw ProtocolError(1002, "Invalid close code or UTF-8 reason");
    }
    close_payload_ = std::move(payload);
    client_.close_requested = true;
    close_received_ = true;
  }

  Client& client_;
  const nlohmann::json& request_;
  std::unique_ptr<CURL, EasyDeleter> easy_;
  std::string in_;  // received bytes not yet handled
  Event current_;
  std::string frame_;
  std::size_t offset_ = 0;
  bool sending_ = false;
  std::vector<std::string> pongs_;
  std::optional<Clock::time_point> write_deadline_, message_deadline_, close_deadline_;
  std::string message_;
  bool in_message_ = false;
  bool message_binary_ = false;
  std::string close_payload_;
  int peer_code_ = 1000;
  bool close_received_ = false;
  bool close_sent_ = false;
};

}  // namespace

std::size_t OnHandshakeHeader(const char* data, std::size_t length, HandshakeHeaders& h) {
  if (h.total + length > kHeaderLimit) return 0;
  h.total += length;
  const std::string_view line(data, length);
  if (length >= 5 && line.substr(0, 5) == "HTTP/") {
    h.headers.clear();
    h.duplicate_accept = false;
    const std::size_t space = line.find(' ');
    h.status = space == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
    return length;
  }
  if (line == "\r\n") return length;
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0 || line[0] == ' ' || line[0] == '\t') return 0;
  const std::string name = Lower(std::string(line.substr(0, colon)));
  const std::string value = Trim(line.substr(colon + 1));
  const auto it = h.headers.find(name);
  if (it == h.headers.end()) {
    h.headers.emplace(name, value);
  } else {
    it->second += "," + value;
    if (name == "sec-websocket-accept") h.duplicate_accept = true;
  }
  return length;
}

bool HeaderHasToken(const HandshakeHeaders& h, const std::string& name, const std::string& token) {
  const auto it = h.headers.find(name);
  if (it == h.headers.end()) return false;
  const std::string value = Lower(it->second);
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t end = value.find(',', start);
    if (end == std::string::npos) end = value.size();
    if (Trim(std::string_view(value).substr(start, end - start)) == token) return true;
    start = end + 1;
  }
  return false;
}

void WebSocketWorker(Client& client, const nlohmann::json& request) { Worker(client, request).Run(); }

}  // namespace drelk::websocket
