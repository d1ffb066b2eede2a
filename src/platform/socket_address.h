// The table's Address to and from the system's socket addresses. POSIX and
// Winsock name the structures alike; each platform file includes its own
// socket headers before this one.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/socket_api.h"

namespace halvik::platform {

// Fills `remote` for the address and port; the size of what was filled.
inline std::size_t ToSystemAddress(const Address& address, std::uint16_t port, sockaddr_storage* remote) {
    *remote = sockaddr_storage{};
    if (address.family == kIPv6) {
        auto* six = reinterpret_cast<sockaddr_in6*>(remote);
        six->sin6_family = AF_INET6;
        six->sin6_port = htons(port);
        std::memcpy(&six->sin6_addr, address.bytes, 16);
        return sizeof *six;
    }
    auto* four = reinterpret_cast<sockaddr_in*>(remote);
    four->sin_family = AF_INET;
    four->sin_port = htons(port);
    std::memcpy(&four->sin_addr, address.bytes, 4);
    return sizeof *four;
}

// False for a family other than IPv4 and IPv6.
inline bool FromSystemAddress(const sockaddr* found, Address* address) {
    if (found->sa_family == AF_INET) {
        address->family = kIPv4;
        std::memcpy(address->bytes, &reinterpret_cast<const sockaddr_in*>(found)->sin_addr, 4);
        return true;
    }
    // Branch left uncovered: a look-up gives only IPv4 and IPv6 addresses for a stream socket.
    if (found->sa_family == AF_INET6) {  // GCOVR_EXCL_BR_LINE
        address->family = kIPv6;
        std::memcpy(address->bytes, &reinterpret_cast<const sockaddr_in6*>(found)->sin6_addr, 16);
        return true;
    }
    return false;
}

}  // namespace halvik::platform
