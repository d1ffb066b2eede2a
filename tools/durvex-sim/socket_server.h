// The listening socket and the serve loop: one client at a time, the next
// one accepted when the last has gone.
#pragma once

#include <string>

#include "session.h"

namespace durvex {

class SocketServer {
 public:
  SocketServer() = default;
  SocketServer(const SocketServer&) = delete;
  SocketServer& operator=(const SocketServer&) = delete;
  ~SocketServer();

  // Binds host:port (port 0 picks a free one) and listens.
  bool Listen(const std::string& host, int port, std::string* error);
  int Port() const { return port_; }
  // Serves until a session asks to stop (EXIT).
  void Serve(Simulator& simulator, const FaultOptions& faults);

 private:
  // Returns true when the server should stop.
  bool ServeClient(int client, Simulator& simulator, const FaultOptions& faults);

  int listener_ = -1;
  int port_ = 0;
};

}  // namespace durvex
