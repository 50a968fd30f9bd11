/*
 * Turns a received byte stream into JSON messages, and JSON messages into frames ready to write.
 * Received chunks gather in a buffer the caller owns; ReadLspMessage takes at most one message
 * from its front per call, so a caller repeats it until it returns nothing. The send side only
 * appends frames and raises queuedBytes.
 */
#include "code/clangd/LspFraming.h"

#include <stdexcept>

namespace drelk {

void Check(bool condition, const char* message) {
  if (!condition) throw std::runtime_error(message);
}

void AppendReceived(std::string& buffer, std::string_view chunk) {
  Check(buffer.size() + chunk.size() <= kLspMaxReceiveBuffer, "LSP receive buffer limit exceeded");
  buffer.append(chunk);
}

std::optional<nlohmann::json> ReadLspMessage(std::string& buffer) {
  if (buffer.size() < 4) return std::nullopt;
  const std::size_t headerEnd = buffer.find("\r\n\r\n");
  if (headerEnd == std::string::npos) {
    Check(buffer.size() <= kLspMaxHeader, "LSP header limit exceeded");
    return std::nullopt;
  }
  Check(headerEnd <= kLspMaxHeader, "LSP header limit exceeded");

  bool seen = false;
  std::size_t length = 0;
  std::size_t offset = 0;
  while (offset < headerEnd) {
    // For the last header line this finds the first half of the blank-line terminator, so lineEnd
    // is never npos inside the loop.
    const std::size_t lineEnd = buffer.find("\r\n", offset);
    const std::size_t colon = buffer.find(':', offset);
    Check(colon != std::string::npos && colon < lineEnd, "malformed LSP header");
    std::string name = buffer.substr(offset, colon - offset);
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (name == "content-length") {
      Check(!seen, "duplicate LSP content length");
      std::size_t at = colon + 1;
      while (at < lineEnd && buffer[at] == ' ') ++at;
      Check(at < lineEnd, "missing LSP content length");
      for (; at < lineEnd; ++at) {
        const char c = buffer[at];
        Check(c >= '0' && c <= '9', "invalid LSP content length");
        length = length * 10 + static_cast<std::size_t>(c - '0');
        // Checking after each digit keeps length within kLspMaxBody before the next
        // multiplication, so a long run of digits cannot overflow it.
        Check(length <= kLspMaxBody, "LSP message limit exceeded");
      }
      seen = true;
    }
    offset = lineEnd + 2;
  }
  Check(seen && length > 0, "missing LSP content length");
  // Nothing has been consumed yet, so the next call parses the header again. `Content-Length: 12`
  // has headerEnd 18: the body starts at 22 and 34 bytes are needed.
  if (buffer.size() < headerEnd + 4 + length) return std::nullopt;
  // A parse error leaves the buffer as it was.
  nlohmann::json message = nlohmann::json::parse(buffer.begin() + static_cast<std::ptrdiff_t>(headerEnd + 4),
                                                 buffer.begin() + static_cast<std::ptrdiff_t>(headerEnd + 4 + length));
  // Erased before the object check, so a well-formed message that is not an object has left the
  // buffer although the call throws.
  buffer.erase(0, headerEnd + 4 + length);
  Check(message.is_object(), "LSP response must be an object");
  return message;
}

void SendLspMessage(LspSendQueue& queue, nlohmann::json message) {
  message["jsonrpc"] = "2.0";
  const std::string text = message.dump();
  Check(text.size() <= kLspMaxBody, "LSP send limit exceeded");
  std::string frame = "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
  // Both limits are checked before the queue changes, so a refused message leaves it untouched.
  Check(queue.queuedBytes + frame.size() <= kLspMaxSendQueue, "clangd send queue limit exceeded");
  queue.queuedBytes += frame.size();
  queue.frames.push_back(std::move(frame));
}

void SendNotification(LspSendQueue& queue, const std::string& method, nlohmann::json params) {
  SendLspMessage(queue, nlohmann::json{{"method", method}, {"params", std::move(params)}});
}

}  // namespace drelk
