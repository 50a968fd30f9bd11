#include "services/network/WebSocketClient.h"

#include <stdexcept>
#include <thread>

#include "net/HttpRequestValidator.h"
#include "services/network/WebSocketWorker.h"

namespace drelk::websocket {

namespace {

std::atomic<int> g_active_workers{0};

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

void RunConnection(std::shared_ptr<Client> client, nlohmann::json request) {
  try {
    WebSocketWorker(*client, request);
  } catch (const std::exception& e) {
    client->Push({"error", e.what(), false, 1006, 0});
  } catch (...) {
    client->Push({"error", "WebSocket worker failed", false, 1006, 0});
  }
  {
    std::lock_guard<std::mutex> lock(client->mutex);
    client->open = false;
  }
  client->finished = true;
  --g_active_workers;
}

}  // namespace

int ActiveWebSocketWorkers() { return g_active_workers.load(); }

bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t point = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      length = 2, point = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3, point = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4, point = c & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      point = (point << 6) | (next & 0x3F);
    }
    if ((length == 3 && point < 0x800) || (length == 4 && point < 0x10000) || point > 0x10FFFF ||
        (point >= 0xD800 && point <= 0xDFFF))
      return false;
    i += length;
  }
  return true;
}

std::string ValidateWebSocketRequest(const nlohmann::json& request) {
  if (!request.is_object()) return "WebSocket request must be a table";
  for (const auto& [name, value] : request.items()) {
    if (name != "url" && name != "headers" && name != "ca_file") return "Unknown WebSocket option: " + name;
    if (!value.is_string()) return "WebSocket options must be strings";
  }
  std::string url = RequestText(request, "url");
  if (url.rfind("ws://", 0) == 0)
    url = "http://" + url.substr(5);
  else if (url.rfind("wss://", 0) == 0)
    url = "https://" + url.substr(6);
  else
    return "Use a ws:// or wss:// URL";
  if (url.find('#') != std::string::npos) return "WebSocket URLs cannot contain fragments";
  nlohmann::json copy = request;
  copy["url"] = url;
  if (std::string message = HttpRequestValidator(copy); !message.empty()) return message;
  const std::string headers = RequestText(request, "headers");
  std::size_t start = 0;
  while (start < headers.size()) {
    std::size_t end = headers.find('\n', start);
    if (end == std::string::npos) end = headers.size();
    const std::string_view line(headers.data() + start, end - start);
    start = end + 1;
    const std::string name = LowerAscii(line.substr(0, line.find_first_of(":;")));
    if (name == "connection" || name == "upgrade" || name == "host" || name.rfind("sec-websocket-", 0) == 0)
      return "WebSocket handshake headers are managed by the transport";
    for (char c : line)
      if (static_cast<unsigned char>(c) < 32 && c != '\t' && c != '\r') return "Invalid control byte in header";
  }
  return {};
}

std::shared_ptr<Client> Client::Connect(const nlohmann::json& request) {
  if (std::string message = ValidateWebSocketRequest(request); !message.empty()) throw std::runtime_error(message);
  if (g_active_workers.fetch_add(1) >= kMaxWorkers) {
    --g_active_workers;
    throw std::runtime_error("Too many active WebSocket workers");
  }
  std::shared_ptr<Client> client;
  try {
    client = std::make_shared<Client>();
    std::thread(RunConnection, client, request).detach();
  } catch (...) {
    --g_active_workers;
    throw;
  }
  return client;
}

std::uint32_t Client::Send(std::string data, bool binary) {
  if (data.size() > kMaxMessageBytes) throw std::runtime_error("Message exceeds 1 MiB");
  if (!binary && !IsValidUtf8(data)) throw std::runtime_error("Text message must be valid UTF-8");
  std::lock_guard<std::mutex> lock(mutex);
  if (!open || close_requested || cancelled) throw std::runtime_error("WebSocket is not open");
  if (outgoing.size() >= kMaxOutgoing || data.size() > kMaxOutgoingBytes - outgoing_bytes)
    throw std::runtime_error("WebSocket send queue is full");
  ++next_id;
  outgoing_bytes += data.size();
  outgoing.push_back({"send", std::move(data), binary, 0, next_id});
  return next_id;
}

void Client::Push(Event event) {
  std::lock_guard<std::mutex> lock(mutex);
  if (cancelled) return;
  if (events.size() >= kMaxEvents || event.data.size() > kMaxEventBytes - event_bytes) {
    cancelled = true;
    events.push_back({"error", "Receive queue exceeded; connection closed", false, 1009, 0});
    return;
  }
  event_bytes += event.data.size();
  events.push_back(std::move(event));
}

std::vector<Event> Client::Poll() {
  std::lock_guard<std::mutex> lock(mutex);
  std::vector<Event> out(std::make_move_iterator(events.begin()), std::make_move_iterator(events.end()));
  events.clear();
  event_bytes = 0;
  return out;
}

}  // namespace drelk::websocket
