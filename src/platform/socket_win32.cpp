// Windows Sockets: the service is asked for 1.1 and nothing else is
// accepted; sockets are non-blocking and kept out of child processes, as
// SOCK_CLOEXEC does on POSIX. A wait that pumps serves only the calling
// thread's WM_PAINT messages, so a GUI host's window keeps painting while
// a connect or a send blocks, and nothing else is taken from its queue.
// winsock2.h before windows.h, which would bring the old winsock.h.
#include <winsock2.h>

#include <windows.h>
#include <ws2tcpip.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "core/limits.h"
#include "platform/socket_address.h"
#include "platform/socket_api.h"

namespace halvik::platform {
namespace {

constexpr WORD kVersion = MAKEWORD(1, 1);

SOCKET Native(SocketHandle socket) { return static_cast<SOCKET>(socket); }

bool StartService() {
    WSADATA data{};
    if (::WSAStartup(kVersion, &data) != 0) return false;
    if (data.wVersion == kVersion) return true;
    ::WSACleanup();
    return false;
}

void StopService() { ::WSACleanup(); }

bool SetNonBlocking(SOCKET socket) {
    u_long non_blocking = 1;
    return ::ioctlsocket(socket, FIONBIO, &non_blocking) == 0;
}

// No bind: the system picks the local port at connect time.
SocketHandle Create(int family) {
    const SOCKET fd = ::socket(family == kIPv6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd == INVALID_SOCKET) return kNoSocket;
    ::SetHandleInformation(reinterpret_cast<HANDLE>(fd), HANDLE_FLAG_INHERIT, 0);
    if (!SetNonBlocking(fd)) {
        const int error = ::WSAGetLastError();
        ::closesocket(fd);
        ::WSASetLastError(error);
        return kNoSocket;
    }
    return static_cast<SocketHandle>(fd);
}

bool ResolveDotted(const char* host, Address* address) {
    // inet_addr answers INADDR_NONE both for junk and for the broadcast
    // address, which is a valid dotted text.
    const unsigned long dotted = ::inet_addr(host);
    if (dotted == INADDR_NONE && std::strcmp(host, "255.255.255.255") != 0) return false;
    address->family = kIPv4;
    std::memcpy(address->bytes, &dotted, 4);
    return true;
}

int FirstIPv4(const char* host, Address* address) {
    if (ResolveDotted(host, address)) return 1;
    const hostent* found = ::gethostbyname(host);
    if (found == nullptr || found->h_addrtype != AF_INET || found->h_length != 4 || found->h_addr_list[0] == nullptr) {
        return 0;
    }
    address->family = kIPv4;
    std::memcpy(address->bytes, found->h_addr_list[0], 4);
    return 1;
}

int LookUp(const char* host, int flags, Address* addresses, int capacity) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return 0;
    int count = 0;
    for (const addrinfo* entry = found; entry != nullptr && count < capacity; entry = entry->ai_next) {
        if (FromSystemAddress(entry->ai_addr, &addresses[count])) ++count;
    }
    ::freeaddrinfo(found);
    return count;
}

int Resolve(const char* host, Lookup lookup, Address* addresses, int capacity) {
    // An empty text would otherwise name the local host.
    if (capacity < 1 || host[0] == '\0') {
        ::WSASetLastError(0);
        return 0;
    }
    if (lookup == Lookup::kFirstIPv4) return FirstIPv4(host, addresses);
    const int numeric = LookUp(host, AI_NUMERICHOST, addresses, capacity);
    return numeric > 0 ? numeric : LookUp(host, 0, addresses, capacity);
}

ConnectResult Connect(SocketHandle socket, const Address& address, std::uint16_t port) {
    sockaddr_storage remote{};
    const auto size = static_cast<int>(ToSystemAddress(address, port, &remote));
    if (::connect(Native(socket), reinterpret_cast<const sockaddr*>(&remote), size) == 0) {
        return ConnectResult::kConnected;
    }
    return ::WSAGetLastError() == WSAEWOULDBLOCK ? ConnectResult::kInProgress : ConnectResult::kFailed;
}

timeval TimeOf(std::int32_t milliseconds) {
    timeval time{};
    time.tv_sec = milliseconds / 1000;
    time.tv_usec = (milliseconds % 1000) * 1000;
    return time;
}

// Writable means connected or able to send; a failed connect shows in
// the exception set, which older versions' WSAPoll does not report.
int Select(SOCKET socket, int events, std::int32_t milliseconds, bool* failed_connect) {
    fd_set readable;
    fd_set writable;
    fd_set failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    if ((events & kReadable) != 0) FD_SET(socket, &readable);
    if ((events & kWritable) != 0) {
        FD_SET(socket, &writable);
        FD_SET(socket, &failed);
    }
    timeval timeout = TimeOf(milliseconds < 0 ? 0 : milliseconds);
    // The first argument is ignored by Winsock.
    const int ready = ::select(0, &readable, &writable, &failed, milliseconds < 0 ? nullptr : &timeout);
    if (failed_connect != nullptr) *failed_connect = ready > 0 && FD_ISSET(socket, &failed);
    return ready;
}

ConnectResult ConnectState(SocketHandle socket) {
    bool failed = false;
    const int ready = Select(Native(socket), kWritable, 0, &failed);
    if (ready < 0) return ConnectResult::kFailed;
    if (ready == 0) return ConnectResult::kInProgress;
    if (!failed) return ConnectResult::kConnected;
    int error = 0;
    int size = sizeof error;
    ::getsockopt(Native(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
    ::WSASetLastError(error);
    return ConnectResult::kFailed;
}

std::int32_t Send(SocketHandle socket, const char* data, std::int32_t length) {
    const int sent = ::send(Native(socket), data, length, 0);
    if (sent > 0) return sent;
    return ::WSAGetLastError() == WSAEWOULDBLOCK ? kWouldBlock : -1;
}

std::int64_t NowMicroseconds() {
    static const LONGLONG frequency = [] {
        LARGE_INTEGER f{};
        ::QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }();
    LARGE_INTEGER counter{};
    ::QueryPerformanceCounter(&counter);
    const LONGLONG seconds = counter.QuadPart / frequency;
    const LONGLONG rest = counter.QuadPart % frequency;
    return static_cast<std::int64_t>(seconds * 1000000 + rest * 1000000 / frequency);
}

void DispatchPaintMessages() {
    MSG message;
    while (::PeekMessageA(&message, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) ::DispatchMessageA(&message);
}

// Waits on the socket's network events and the thread's paint messages at
// once. Readiness is tested with a zero-time select each round, so no
// event missed between rounds can stall the wait.
WaitResult PumpingWait(SOCKET socket, int events, std::int32_t milliseconds) {
    const WSAEVENT event = ::WSACreateEvent();
    if (event == WSA_INVALID_EVENT) return WaitResult::kFailed;
    const long network = ((events & kReadable) != 0 ? FD_READ | FD_CLOSE : 0) |
                         ((events & kWritable) != 0 ? FD_WRITE | FD_CONNECT | FD_CLOSE : 0);
    if (::WSAEventSelect(socket, event, network) != 0) {
        ::WSACloseEvent(event);
        return WaitResult::kFailed;
    }
    const std::int64_t deadline = milliseconds < 0 ? -1 : NowMicroseconds() / 1000 + milliseconds;
    WaitResult result = WaitResult::kTimeout;
    for (;;) {
        const int ready = Select(socket, events, 0, nullptr);
        if (ready != 0) {
            result = ready > 0 ? WaitResult::kReady : WaitResult::kFailed;
            break;
        }
        DWORD left = INFINITE;
        if (deadline >= 0) {
            const std::int64_t rest = deadline - NowMicroseconds() / 1000;
            if (rest <= 0) break;
            left = static_cast<DWORD>(rest);
        }
        const DWORD woke = ::MsgWaitForMultipleObjectsEx(1, &event, left, QS_PAINT, MWMO_INPUTAVAILABLE);
        if (woke == WAIT_OBJECT_0) {
            // Clears the socket's record of network events with the event:
            // under wine a record left standing (one from an earlier wait,
            // say) signals the event again at once, and the paint messages
            // would never get their turn.
            WSANETWORKEVENTS happened;
            ::WSAEnumNetworkEvents(socket, event, &happened);
        } else if (woke == WAIT_OBJECT_0 + 1) {
            DispatchPaintMessages();
        } else if (woke == WAIT_FAILED) {
            result = WaitResult::kFailed;
            break;
        }
    }
    const int error = ::WSAGetLastError();
    // The socket leaves the event's hands and stays non-blocking.
    ::WSAEventSelect(socket, nullptr, 0);
    ::WSACloseEvent(event);
    SetNonBlocking(socket);
    ::WSASetLastError(error);
    return result;
}

WaitResult Wait(SocketHandle socket, int events, std::int32_t milliseconds, WaitStyle style) {
    if (style == WaitStyle::kPaintPump) return PumpingWait(Native(socket), events, milliseconds);
    const int ready = Select(Native(socket), events, milliseconds, nullptr);
    if (ready > 0) return WaitResult::kReady;
    if (ready == 0) return WaitResult::kTimeout;
    return WaitResult::kFailed;
}

std::int32_t BytesWaiting(SocketHandle socket) {
    u_long waiting = 0;
    if (::ioctlsocket(Native(socket), FIONREAD, &waiting) != 0) return -1;
    return ClampToInt32(static_cast<std::int64_t>(waiting));
}

std::int32_t Receive(SocketHandle socket, char* data, std::int32_t length) {
    const int got = ::recv(Native(socket), data, length, 0);
    if (got >= 0) return got;
    return ::WSAGetLastError() == WSAEWOULDBLOCK ? kWouldBlock : -1;
}

void Close(SocketHandle socket) { ::closesocket(Native(socket)); }

int LastError() { return ::WSAGetLastError(); }

constexpr SocketOps kWinsockOps = {
    StartService, StopService,  Create,  Resolve, Connect,   ConnectState,    Send,
    Wait,         BytesWaiting, Receive, Close,   LastError, NowMicroseconds,
};

struct ErrorName {
    int error;
    const char* text;
};

constexpr ErrorName kErrorNames[] = {
    {WSAECONNREFUSED, "connection refused"},    {WSAECONNRESET, "connection reset by peer"},
    {WSAECONNABORTED, "connection aborted"},    {WSAETIMEDOUT, "connection timed out"},
    {WSAENETUNREACH, "network is unreachable"}, {WSAEHOSTUNREACH, "no route to host"},
    {WSAENETDOWN, "network is down"},           {WSAEADDRNOTAVAIL, "address not available"},
    {WSAEADDRINUSE, "address already in use"},  {WSAEAFNOSUPPORT, "address family not supported"},
    {WSAEMFILE, "too many open sockets"},       {WSAENOBUFS, "no buffer space available"},
    {WSAHOST_NOT_FOUND, "host not found"},      {WSATRY_AGAIN, "temporary failure in name resolution"},
    {WSANO_DATA, "no address for the name"},    {WSANOTINITIALISED, "sockets not started"},
};

}  // namespace

const SocketOps& NativeSocketOps() { return kWinsockOps; }

void DescribeError(int error, char* buffer, std::size_t size) {
    if (size == 0) return;
    for (const ErrorName& name : kErrorNames) {
        if (name.error == error) {
            std::snprintf(buffer, size, "%s", name.text);
            return;
        }
    }
    std::snprintf(buffer, size, "Winsock error %d", error);
}

bool IsConnectionRefused(int error) { return error == WSAECONNREFUSED; }

int TimedOutError() { return WSAETIMEDOUT; }

}  // namespace halvik::platform
