// A Winsock SOCKET is pointer-sized, 64 bits on x64: the library has to
// carry its socket handle whole from creation to close. Here every handle
// it gets has its second-highest bit set, which a trip through a 32-bit
// int on x64 would lose; the socket table checks the bit on every call.
#include <gtest/gtest.h>

#include <climits>

#include "halvik.h"
#include "platform/socket_api.h"
#include "support/default_session.h"
#include "support/scripted_server.h"

namespace halvik::testing {
namespace {

using platform::NativeSocketOps;
using platform::SocketHandle;

constexpr SocketHandle kMark = SocketHandle{1} << (sizeof(SocketHandle) * CHAR_BIT - 2);
int g_unmarked = 0;

// The native handle behind a marked one; counts a handle that lost its mark.
SocketHandle Native(SocketHandle socket) {
    if ((socket & kMark) == 0) {
        ++g_unmarked;
        return platform::kNoSocket;
    }
    return socket & ~kMark;
}

platform::SocketOps MarkingOps() {
    platform::SocketOps ops = NativeSocketOps();
    ops.create = [](int family) {
        const SocketHandle socket = NativeSocketOps().create(family);
        return socket == platform::kNoSocket ? socket : socket | kMark;
    };
    ops.connect = [](SocketHandle socket, const platform::Address& address, std::uint16_t port) {
        return NativeSocketOps().connect(Native(socket), address, port);
    };
    ops.connect_state = [](SocketHandle socket) { return NativeSocketOps().connect_state(Native(socket)); };
    ops.send = [](SocketHandle socket, const char* data, std::int32_t length) {
        return NativeSocketOps().send(Native(socket), data, length);
    };
    ops.wait = [](SocketHandle socket, int events, std::int32_t milliseconds, platform::WaitStyle style) {
        return NativeSocketOps().wait(Native(socket), events, milliseconds, style);
    };
    ops.bytes_waiting = [](SocketHandle socket) { return NativeSocketOps().bytes_waiting(Native(socket)); };
    ops.receive = [](SocketHandle socket, char* data, std::int32_t length) {
        return NativeSocketOps().receive(Native(socket), data, length);
    };
    ops.close = [](SocketHandle socket) { NativeSocketOps().close(Native(socket)); };
    return ops;
}

TEST(SocketWidth, TheHandleStaysWholeFromConnectToDisconnect) {
    const platform::SocketOps ops = MarkingOps();
    platform::SetSocketOps(&ops);
    g_unmarked = 0;
    ScriptedServer server;
    server.Reply("OK GET SCRIPT=RUN DO=IDLE");

    ASSERT_EQ(halvik_Connect("127.0.0.1", server.port()), RC_OK);
    EXPECT_EQ(DefaultSession().connection.Handle() & kMark, kMark);
    int32_t script = -1;
    int32_t run = -1;
    EXPECT_EQ(halvik_GET_STATUS(&script, &run), RC_OK);
    EXPECT_EQ(script, 1);
    halvik_Disconnect();
    platform::SetSocketOps(nullptr);

    EXPECT_EQ(g_unmarked, 0);
    EXPECT_TRUE(server.WaitClosedByClient(1));
}

}  // namespace
}  // namespace halvik::testing
