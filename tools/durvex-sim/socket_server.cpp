#include "socket_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "log.h"

namespace durvex {
namespace {

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

// Sends the frame whole, or in pieces with a short gap so that they arrive
// as separate reads.
bool SendFrame(int fd, const std::string& frame, std::size_t split) {
  if (split == 0) return SendAll(fd, frame.data(), frame.size());
  for (std::size_t at = 0; at < frame.size(); at += split) {
    if (at > 0) Pause(2);
    if (!SendAll(fd, frame.data() + at, std::min(split, frame.size() - at))) return false;
  }
  return true;
}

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
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 8) != 0) {
    *error = "cannot listen on " + host + ":" + std::to_string(port) + ": " + std::strerror(errno);
    return false;
  }
  socklen_t size = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  return true;
}

void SocketServer::Serve(Simulator& simulator, const FaultOptions& faults) {
  for (;;) {
    const int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) {
      if (errno != EINTR) LogLine(std::string("accept: ") + std::strerror(errno));
      continue;
    }
    const int on = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const std::string peer = PeerName(client);
    LogLine("client " + peer + " connected");
    const bool stop = ServeClient(client, simulator, faults);
    ::close(client);
    LogLine("client " + peer + " gone");
    if (stop) return;
  }
}

bool SocketServer::ServeClient(int client, Simulator& simulator, const FaultOptions& faults) {
  Session session(simulator, faults);
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) LogLine(std::string("receive failed: ") + std::strerror(errno));
      return false;
    }
    for (const Outgoing& out : session.Feed(std::string_view(buffer, static_cast<std::size_t>(got)))) {
      // Stop listening before the last reply goes out, so that no client
      // connects to a server that is going away.
      if (out.stop && listener_ >= 0) {
        ::close(listener_);
        listener_ = -1;
      }
      if (!out.frame.empty()) {
        if (faults.delayMs > 0) Pause(faults.delayMs);
        if (!SendFrame(client, out.frame, faults.split)) {
          LogLine(std::string("send failed: ") + std::strerror(errno));
          return false;
        }
      }
      if (out.close) {
        LogLine(out.stop ? "closing the connection and stopping (EXIT)" : "closing the connection");
        return out.stop;
      }
    }
  }
}

}  // namespace durvex
