#pragma once
// The control API's HTTP server: cpp-httplib's, with a gate in front of its workers. A
// connection reaches a worker only once its whole request head has arrived, which must happen
// within kHeadDeadline of the accept; until then one thread watches every waiting connection,
// so slow or idle clients hold no worker and cannot keep a valid call waiting. A kept-alive
// connection goes back to the gate after each request, under the same rule for the next.
#include <chrono>
#include <memory>

#include "services/HttpLib.h"

namespace drelk {

class ControlHttpServer : public httplib::Server {
 public:
  static constexpr std::chrono::seconds kHeadDeadline{5};
  static constexpr std::size_t kHeadLimit = 65536;  // a larger head goes on, for the library to refuse

  ControlHttpServer();
  ~ControlHttpServer() override;

  // Closes the connections still at the gate and waits for the workers; after stop() and
  // after the listening thread returned.
  void StopServing();

 private:
  bool process_and_close_socket(socket_t sock) override;
  // One request of the connection, the `served`th before it; then back to the gate or closed.
  void Serve(socket_t sock, std::size_t served);

  struct Gate;
  std::unique_ptr<Gate> gate_;
  std::shared_ptr<httplib::ThreadPool> workers_;
};

}  // namespace drelk
