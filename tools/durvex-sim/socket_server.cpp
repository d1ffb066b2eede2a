#include "socket_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "connection.h"
#include "log.h"

namespace durvex {
namespace {

std::string PeerName(int fd) {
  sockaddr_in peer{};
  socklen_t size = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) return "?";
  char text[INET_ADDRSTRLEN] = "?";
  ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(peer.sin_port));
}

bool Resolve(const std::string& host, in_addr* address, std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0 || !found) {
    *error = "cannot resolve " + host + ": " + ::gai_strerror(rc);
    return false;
  }
  *address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  ::freeaddrinfo(found);
  return true;
}

}  // namespace

SocketServer::~SocketServer() {
  if (listener_ >= 0) ::close(listener_);
}

bool SocketServer::Listen(const std::string& host, int port, std::string* error) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (!Resolve(host, &address.sin_addr, error)) return false;
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listener_ < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  const int on = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, SOMAXCONN) != 0) {
    *error = "cannot listen on " + host + ":" + std::to_string(port) + ": " + std::strerror(errno);
    return false;
  }
  socklen_t size = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  return true;
}

void SocketServer::Serve(Simulator& simulator, const FaultOptions& faults) {
  int clients = 0;
  while (!Stopping()) {
    const int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) {
      const int error = errno;
      // Stopping shuts the listener down, which wakes this accept.
      if (Stopping()) break;
      if (error != EINTR && error != ECONNABORTED) {
        LogLine(std::string("accept: ") + std::strerror(error));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      continue;
    }
    if (!Admit(client)) {
      ::close(client);
      break;
    }
    Start(client, ++clients, simulator, faults);
    JoinFinished(false);
  }
  JoinFinished(true);
}

void SocketServer::Start(int client, int id, Simulator& simulator, const FaultOptions& faults) {
  Worker& worker = workers_.emplace_back();
  try {
    worker.thread = std::thread([this, &worker, client, id, &simulator, &faults] {
      RunClient(client, id, simulator, faults);
      worker.done = true;
    });
  } catch (const std::system_error& e) {
    LogLine(std::string("cannot serve another client: ") + e.what());
    workers_.pop_back();
    Forget(client);
    ::close(client);
  }
}

void SocketServer::RunClient(int client, int id, Simulator& simulator, const FaultOptions& faults) {
  const int on = 1;
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  Session session(simulator, faults, id);
  session.Log("client " + PeerName(client) + " connected");
  ServeConnection(client, session, faults, [this, client] { StopAllBut(client); });
  Forget(client);
  ::close(client);
  session.Log("client gone");
}

void SocketServer::JoinFinished(bool all) {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (all || it->done) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

bool SocketServer::Admit(int client) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return false;
  open_.insert(client);
  return true;
}

// Under the lock, so that no socket is shut down after its number has been
// closed and reused.
void SocketServer::Forget(int client) {
  const std::lock_guard<std::mutex> lock(mutex_);
  open_.erase(client);
}

void SocketServer::StopAllBut(int keep) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!stopping_) ::shutdown(listener_, SHUT_RDWR);
  stopping_ = true;
  for (int fd : open_) {
    if (fd != keep) ::shutdown(fd, SHUT_RDWR);
  }
}

bool SocketServer::Stopping() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return stopping_;
}

}  // namespace durvex
