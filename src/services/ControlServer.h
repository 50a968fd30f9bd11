#pragma once
// The control API's loopback server: HTTP and WebSocket on 127.0.0.1 with one of three bearer
// tokens. Worker threads only authorise, parse and queue; the frame loop's pump hands each
// call to the main thread, which answers it through the dispatcher.
#include <functional>
#include <memory>
#include <string>

#include "services/ControlCall.h"

namespace drelk {

class ControlDispatcher;

// The three bearer tokens, read, edit and telemetry; an empty one is not configured.
struct ControlTokens {
  std::string read;       // DRELK_API_TOKEN
  std::string edit;       // DRELK_API_EDIT_TOKEN
  std::string telemetry;  // DRELK_API_TELEMETRY_TOKEN
};

class ControlServer {
 public:
  explicit ControlServer(ControlDispatcher& dispatcher);
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;
  ~ControlServer();

  // Validates the port and the tokens, binds 127.0.0.1 and starts listening. False with
  // `error` set and nothing listening on failure. Main thread.
  bool Start(int port, ControlTokens tokens, std::string& error);
  // The bound port (the system's choice for 0), or -1 before a successful Start.
  int Port() const;
  // Called (under the queue's mutex) whenever a call is queued; empty removes it.
  void SetWakeHandler(std::function<void()> handler);
  // Refuses new calls, answers the waiting ones "stopped", ends the streams and joins the
  // listener. Safe to repeat and without Start.
  void StopControlServer();
  // Main thread, once per frame: runs up to 4 queued calls, none started after 2 ms; the
  // number of entries taken off the queue (executed or dropped).
  int Pump();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace drelk
