#pragma once
// The life of one WebSocket connection on its connection thread: libcurl opens the TCP (and
// TLS) connection in connect-only mode; the upgrade request, the check of the answer and the
// RFC 6455 framing (masked client frames, PONG for PING, reassembly, the close handshake)
// are ours.
#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace drelk::websocket {

class Client;

// The response headers of the opening handshake.
struct HandshakeHeaders {
  std::uint64_t total = 0;                     // header bytes so far, at most 64 KiB
  std::map<std::string, std::string> headers;  // lower-case name -> values joined with ","
  bool duplicate_accept = false;
  int status = 0;  // status code of the current response
};

// One response header line (with its line end); returns `length` to accept it, 0 to abort.
std::size_t OnHandshakeHeader(const char* data, std::size_t length, HandshakeHeaders& headers);
// Whether the comma-separated value of `name` holds the lower-case `token`, ignoring case.
bool HeaderHasToken(const HandshakeHeaders& headers, const std::string& name, const std::string& token);

// Runs the connection until it closes, is cancelled (silently) or fails (throws
// std::runtime_error with the message).
void WebSocketWorker(Client& client, const nlohmann::json& request);

}  // namespace drelk::websocket
