/*
 * Accepts TCP clients and serves each on its own thread until a session or Stop() ends the run.
 * Listen must succeed before Serve, whose loop accepts a socket, registers it through Admit,
 * starts a worker and joins those that have finished. One mutex covers both the stop flag and the
 * set of open sockets. Stopping shuts sockets down so that blocked threads wake; each worker then
 * closes its own socket, and Serve joins them all before it returns.
 */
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

// Numeric flags keep this free of name lookups, which could delay the client. A failed getpeername
// gives "?", and an IPv6 peer is bracketed, as in "[::1]:6340", to set its colons apart from the
// port's.
std::string PeerName(int fd) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) return "?";
    char host[NI_MAXHOST] = "?";
    char port[NI_MAXSERV] = "?";
    ::getnameinfo(reinterpret_cast<sockaddr*>(&peer), size, host, sizeof host, port, sizeof port,
                  NI_NUMERICHOST | NI_NUMERICSERV);
    return peer.ss_family == AF_INET6 ? "[" + std::string(host) + "]:" + port : std::string(host) + ":" + port;
}

// The address to listen on: an IPv4 one when the name has one (so that
// "localhost" serves IPv4 clients), else the first IPv6 one.
bool Resolve(const std::string& host, int port, sockaddr_storage* address, socklen_t* size, std::string* error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0 || !found) {
        *error = "cannot resolve " + host + ": " + ::gai_strerror(rc);
        return false;
    }
    const addrinfo* chosen = found;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        if (a->ai_family == AF_INET) {
            chosen = a;
            break;
        }
    }
    // The copy has to come before freeaddrinfo, since `chosen` points into the list it frees.
    // sockaddr_storage has room for either address family.
    std::memcpy(address, chosen->ai_addr, chosen->ai_addrlen);
    *size = chosen->ai_addrlen;
    ::freeaddrinfo(found);
    return true;
}

// "host:port", with an IPv6 address in brackets.
std::string Endpoint(const std::string& host, int port) {
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

int PortOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

}  // namespace

SocketServer::~SocketServer() {
    if (listener_ >= 0) ::close(listener_);
}

// On a failure after socket() the descriptor stays in listener_, and the destructor closes it.
bool SocketServer::Listen(const std::string& host, int port, std::string* error) {
    sockaddr_storage address{};
    socklen_t size = 0;
    if (!Resolve(host, port, &address, &size, error)) return false;
    listener_ = ::socket(address.ss_family, SOCK_STREAM, 0);
    if (listener_ < 0) {
        *error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    // SO_REUSEADDR lets a restarted server bind its port while connections of the previous run
    // linger in TIME_WAIT.
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, SOMAXCONN) != 0) {
        *error = "cannot listen on " + Endpoint(host, port) + ": " + std::strerror(errno);
        return false;
    }
    // For port 0 the system chooses the number during bind, so the real one is read back. The size
    // is set anew because getsockname takes it as the room available.
    size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = PortOf(address);
    return true;
}

void SocketServer::Serve(Simulator& simulator, const FaultOptions& faults) {
    int clients = 0;
    while (!Stopping()) {
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) {
            // Saved at once, because the locking inside Stopping() may change errno.
            const int error = errno;
            // Stopping shuts the listener down, which wakes this accept.
            if (Stopping()) break;
            // An interrupted call or a client that gave up is retried at once. Other errors, such
            // as running out of descriptors, can persist, and the pause keeps the loop from
            // spinning on them.
            if (error != EINTR && error != ECONNABORTED) {
                LogLine(std::string("accept: ") + std::strerror(error));
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            continue;
        }
        // A stop may arrive between accept and this call. The socket is then not in open_, so no
        // other code would close it.
        if (!Admit(client)) {
            ::close(client);
            break;
        }
        Start(client, ++clients, simulator, faults);
        JoinFinished(false);
    }
    // Workers hold references to `simulator` and `faults`, so returning before the last one is
    // joined would leave them dangling.
    JoinFinished(true);
}

void SocketServer::Start(int client, int id, Simulator& simulator, const FaultOptions& faults) {
    // The thread keeps a reference to its list element. A std::list leaves elements in place while
    // others are added or erased, which a vector would not.
    Worker& worker = workers_.emplace_back();
    try {
        worker.thread = std::thread([this, &worker, client, id, &simulator, &faults] {
            RunClient(client, id, simulator, faults);
            worker.done = true;
        });
    } catch (const std::system_error& e) {
        // The std::thread constructor threw, so no thread runs and the element can be dropped
        // without a join. RunClient will not run for this socket, hence the cleanup here.
        LogLine(std::string("cannot serve another client: ") + e.what());
        workers_.pop_back();
        Forget(client);
        ::close(client);
    }
}

void SocketServer::RunClient(int client, int id, Simulator& simulator, const FaultOptions& faults) {
    // TCP_NODELAY sends small replies at once instead of holding them back to be merged with later
    // data.
    const int on = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    Session session(simulator, faults, id);
    session.Log("client " + PeerName(client) + " connected");
    // The callback spares this client's own socket, so a stop requested by this session does not
    // cut off its own connection.
    ServeConnection(client, session, faults, [this, client] { StopAllBut(client); });
    Forget(client);
    ::close(client);
    session.Log("client gone");
}

void SocketServer::JoinFinished(bool all) {
    for (auto it = workers_.begin(); it != workers_.end();) {
        // `done` is the last thing a worker sets, so joining a finished one hardly waits. With
        // `all` set, the join blocks until the client's thread ends.
        if (all || it->done) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

bool SocketServer::Admit(int client) {
    // The flag is tested and the socket inserted under one lock. A socket is therefore either
    // registered in time for StopAllBut to shut it down, or refused.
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
    // The listener is shut down on the first call only, but later calls still go through the open
    // sockets. Shutdown wakes a blocked thread yet leaves the descriptor for its owner to close.
    // Stop() passes -1, which matches no socket, so none is spared.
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
