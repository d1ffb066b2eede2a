/*
 * Polls with a zero time-out, then peeks one byte to tell a close, unasked data and a socket error
 * apart.
 */
#include "idle_check.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace halvik_cli {

std::string IdleConnectionProblem(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return {};
    char byte = 0;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return "the server closed the connection";
    if (n > 0) return "the server sent bytes unasked";
    // Nothing to read after all, or a signal cut in: neither counts as a problem.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return {};
    return std::string("the connection failed: ") + std::strerror(errno);
}

}  // namespace halvik_cli
