// Connecting, disconnecting, the time-out and the module's unload.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "api/module.h"
#include "core/allocator.h"
#include "halvik.h"
#include "halvik_session.h"
#include "platform/socket_api.h"
#include "support/case_names.h"
#include "support/default_session.h"
#include "support/scripted_server.h"
#include "support/test_sockets.h"

namespace {

using halvik::testing::Connected;
using halvik::testing::DefaultSession;

using halvik::testing::PrintTo;
using halvik::testing::ScriptedServer;

namespace net = halvik::testing::net;

// A port on which nothing listens: bound and held without listening, so
// connects are refused and no other test can take the port meanwhile.
class RefusingPort {
public:
    // BoundLoopback returns the handle and writes the port through the pointer. The constructor
    // cannot ASSERT, so a failed bind is recorded and the destructor checks the handle again.
    RefusingPort() : held_(net::BoundLoopback(&port_)) { EXPECT_NE(held_, net::kInvalid); }
    ~RefusingPort() {
        if (held_ != net::kInvalid) net::Close(held_);
    }
    // A copy would hold the same handle and close it a second time.
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    uint16_t port() const { return port_; }

private:
    // Must stay declared before held_. Members are initialised in this order, so declared later,
    // the port would be set back to 0 after BoundLoopback had written it.
    uint16_t port_ = 0;
    net::Handle held_;
};

// One exchange; true when the server's reply came back.
bool ExchangeWorks(ScriptedServer& server) {
    // The reply is handed to the server before the command goes out, so it is ready when the
    // command arrives. The expected length of 8 is "OK RESET" without the frame bytes.
    server.Reply("OK RESET");
    int32_t length = 0;
    return halvik_SendCmd("RESET", 5) == RC_OK && halvik_WaitCmdResp(&length) == RC_OK && length == 8;
}

// The tests share the library's default session and allocator within one process, so TearDown puts
// both back. The failure hook goes first, so that nothing after it runs with failing allocations.
// The time-out returns to the 5 seconds that TimeoutOutlivesConnections expects to find.
class ConnectTest : public ::testing::Test {
protected:
    void TearDown() override {
        halvik::mem::SetFailureHook(nullptr, nullptr);
        halvik_Disconnect();
        halvik_Set_Timeout(5);
    }

    ScriptedServer server_;
};

class ConnectPortTest : public ConnectTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(ConnectPortTest, UsesLowSixteenBits) {
    // The high bits are added to the server's real port and must be ignored. With port 5000 and
    // 0xffff0000 the argument is 0xffff1388, the negative number -60536, and the connect must
    // still reach port 5000.
    const auto port = static_cast<int32_t>(GetParam() | server_.port());
    ASSERT_EQ(halvik_Connect("127.0.0.1", port), RC_OK);
    EXPECT_TRUE(ExchangeWorks(server_));
}

INSTANTIATE_TEST_SUITE_P(Connect, ConnectPortTest, ::testing::Values(0u, 0x10000u, 0x7fff0000u, 0xffff0000u));

TEST_F(ConnectTest, HostNameIsLookedUp) {
    ASSERT_EQ(halvik_Connect("localhost", server_.port()), RC_OK);
    EXPECT_TRUE(ExchangeWorks(server_));
}

// When closed_port is set the connect goes to a refusing port, otherwise to the listening server,
// so that only the host can be the reason for the failure.
struct FailureCase {
    const char* name;
    const char* host;
    bool closed_port;
};

class ConnectFailureTest : public ConnectTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ConnectFailureTest, LeavesNoConnection) {
    // Made while connected: the earlier connection goes too.
    ASSERT_EQ(halvik_Connect("127.0.0.1", server_.port()), RC_OK);
    // Counted while connected, so the count includes the socket object of the first connection.
    // One block less afterwards means that this object was freed and the failed attempt left
    // nothing behind.
    const int64_t live = halvik::mem::LiveBlocks();
    // Has to live until the connect below has failed, since it keeps the port taken.
    const RefusingPort refusing;
    const int32_t port = GetParam().closed_port ? refusing.port() : server_.port();
    EXPECT_EQ(halvik_Connect(GetParam().host, port), RC_SOCKET_ERROR);
    EXPECT_FALSE(Connected());
    EXPECT_EQ(halvik::mem::LiveBlocks(), live - 1);
    EXPECT_EQ(halvik_SendCmd("RESET", 5), RC_NOT_CONNECTED);
    EXPECT_TRUE(server_.WaitClosedByClient(1));
}

// Names under .invalid are reserved and do not resolve, and 256 is too large for a part of an IPv4
// address.
INSTANTIATE_TEST_SUITE_P(Connect, ConnectFailureTest,
                         ::testing::Values(FailureCase{"UnresolvableName", "no-such-host.invalid", false},
                                           FailureCase{"NotAnAddress", "127.0.0.256", false},
                                           FailureCase{"ClosedPort", "127.0.0.1", true}),
                         [](const auto& named) { return std::string(named.param.name); });

TEST_F(ConnectTest, ReconnectClosesEarlierConnection) {
    ASSERT_EQ(halvik_Connect("127.0.0.1", server_.port()), RC_OK);
    const int64_t live = halvik::mem::LiveBlocks();
    ASSERT_EQ(halvik_Connect("127.0.0.1", server_.port()), RC_OK);
    // The count is unchanged because the old socket object was freed and a new one took its place.
    EXPECT_EQ(halvik::mem::LiveBlocks(), live);
    EXPECT_TRUE(server_.WaitClosedByClient(1));
    EXPECT_TRUE(ExchangeWorks(server_));
    EXPECT_EQ(server_.Accepted(), 2);
}

TEST_F(ConnectTest, MissingHostChangesNothing) {
    ASSERT_EQ(halvik_Connect("127.0.0.1", server_.port()), RC_OK);
    // The argument is checked before the old connection is touched, so the exchange below still
    // runs over the first connection and the server has seen no close.
    EXPECT_EQ(halvik_Connect(nullptr, server_.port()), RC_BAD_PARAMETER);
    EXPECT_TRUE(ExchangeWorks(server_));
    EXPECT_EQ(server_.ClosedByClient(), 0);
    EXPECT_EQ(server_.Accepted(), 1);
}

TEST_F(ConnectTest, SocketObjectAllocationFails) {
    ASSERT_EQ(halvik_Connect("127.0.0.1", server_.port()), RC_OK);
    const int64_t live = halvik::mem::LiveBlocks();
    // The hook makes every allocation fail while it is set. The earlier connection is closed even
    // so, as the count and the server both show.
    halvik::mem::SetFailureHook([](uint64_t, size_t, void*) { return true; }, nullptr);
    EXPECT_EQ(halvik_Connect("127.0.0.1", server_.port()), RC_OUT_OF_MEMORY);
    // Removed before the later connect, which needs to allocate its socket object again.
    halvik::mem::SetFailureHook(nullptr, nullptr);
    EXPECT_FALSE(Connected());
    EXPECT_EQ(halvik::mem::LiveBlocks(), live - 1);
    EXPECT_TRUE(server_.WaitClosedByClient(1));
    ASSERT_EQ(halvik_Connect("127.0.0.1", server_.port()), RC_OK);
    EXPECT_TRUE(ExchangeWorks(server_));
}

TEST_F(ConnectTest, DisconnectIsSafeAtAnyTime) {
    // Taken before any connection, so equality at the end means that connecting and disconnecting
    // twice left no block and freed none twice.
    const int64_t live = halvik::mem::LiveBlocks();
    halvik_Disconnect();
    ASSERT_EQ(halvik_Connect("127.0.0.1", server_.port()), RC_OK);
    halvik_Disconnect();
    halvik_Disconnect();
    EXPECT_EQ(halvik::mem::LiveBlocks(), live);
    EXPECT_FALSE(Connected());
    EXPECT_TRUE(server_.WaitClosedByClient(1));
}

TEST_F(ConnectTest, UnloadDisconnectsAndReleasesTheReplyBuffer) {
    ASSERT_EQ(halvik_Connect("127.0.0.1", server_.port()), RC_OK);
    // The exchange makes the library allocate storage for the reply. Without it the unload would
    // free one block and not two.
    ASSERT_TRUE(ExchangeWorks(server_));
    const int64_t live = halvik::mem::LiveBlocks();
    halvik::api::ModuleUnload();
    EXPECT_FALSE(Connected());
    EXPECT_EQ(halvik::mem::LiveBlocks(), live - 2);  // socket object and storage
    EXPECT_EQ(halvik_Get_RespLen(), 0);
    EXPECT_TRUE(server_.WaitClosedByClient(1));
    // The module is loaded again because later tests in this process use it.
    EXPECT_TRUE(halvik::api::ModuleLoad());
}

// The replacement functions below capture nothing, so their counts have to live outside the test.
int g_starts = 0;
int g_stops = 0;

// Each platform's service is started at load and stopped at unload, once,
// whether or not it needs it.
TEST_F(ConnectTest, UnloadStopsTheSocketServiceOnce) {
    // Starts from the native operations and replaces only two of them. Both replacements pass the
    // call on, so the platform's service really starts and stops.
    halvik::platform::SocketOps ops = halvik::platform::NativeSocketOps();
    ops.start_service = [] {
        ++g_starts;
        return halvik::platform::NativeSocketOps().start_service();
    };
    ops.stop_service = [] {
        ++g_stops;
        halvik::platform::NativeSocketOps().stop_service();
    };
    // The module is unloaded first so that the native start is matched by a native stop. Only then
    // are the operations exchanged and the counters cleared, and the load that follows is the
    // first start counted. The second unload finds nothing loaded and must not stop the service
    // again.
    halvik::api::ModuleUnload();
    halvik::platform::SetSocketOps(&ops);
    g_starts = g_stops = 0;
    EXPECT_TRUE(halvik::api::ModuleLoad());
    halvik::api::ModuleUnload();
    halvik::api::ModuleUnload();
    EXPECT_EQ(g_starts, 1);
    EXPECT_EQ(g_stops, 1);
    // The native operations must be back before the module is loaded for the tests that follow,
    // and before the local ops goes out of scope.
    halvik::platform::SetSocketOps(nullptr);
    EXPECT_TRUE(halvik::api::ModuleLoad());
}

// ---- The response time-out --------------------------------------------

struct TimeoutCase {
    int32_t seconds;
    int32_t result;
};

void PrintTo(const TimeoutCase& c, std::ostream* os) { *os << c.seconds; }

class SetTimeoutTest : public ConnectTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(SetTimeoutTest, StoresOnlyPositiveValues) {
    // 7 differs from every value in the table, so finding it afterwards proves that a refused call
    // left the setting alone.
    ASSERT_EQ(halvik_Set_Timeout(7), RC_OK);
    EXPECT_EQ(halvik_Set_Timeout(GetParam().seconds), GetParam().result);
    // The session keeps milliseconds. The largest accepted value, 2147483647 seconds, is
    // 2147483647000 ms, so the field has to be wider than 32 bits.
    EXPECT_EQ(DefaultSession().timeout_ms / 1000, GetParam().result == RC_OK ? GetParam().seconds : 7);
}

INSTANTIATE_TEST_SUITE_P(Connect, SetTimeoutTest,
                         ::testing::Values(TimeoutCase{0, RC_BAD_PARAMETER}, TimeoutCase{-5, RC_BAD_PARAMETER},
                                           TimeoutCase{INT32_MIN, RC_BAD_PARAMETER}, TimeoutCase{1, RC_OK},
                                           TimeoutCase{INT32_MAX, RC_OK}));

TEST_F(ConnectTest, TimeoutOutlivesConnections) {
    EXPECT_EQ(DefaultSession().timeout_ms / 1000, 5);
    ASSERT_EQ(halvik_Set_Timeout(9), RC_OK);
    ASSERT_EQ(halvik_Connect("127.0.0.1", server_.port()), RC_OK);
    halvik_Disconnect();
    ASSERT_EQ(halvik_Connect("127.0.0.1", server_.port()), RC_OK);
    EXPECT_EQ(DefaultSession().timeout_ms / 1000, 9);
}

#if !defined(_WIN32)
// A name with eight addresses, of which only the last one listens: a
// session tries them all. (Loopback addresses other than 127.0.0.1 refuse
// at once here; Windows retries a refused connect for seconds.)
int EightAddresses(const char*, halvik::platform::Lookup, halvik::platform::Address* addresses, int capacity) {
    int count = 0;
    for (; count < capacity && count < 8; ++count) {
        const auto last = static_cast<std::uint8_t>(count < 7 ? count + 2 : 1);
        addresses[count] = halvik::platform::Address{halvik::platform::kIPv4, {127, 0, 0, last}};
    }
    return count;
}

TEST_F(ConnectTest, ASessionTriesEveryAddressOfAName) {
    halvik::platform::SocketOps ops = halvik::platform::NativeSocketOps();
    ops.resolve = EightAddresses;
    halvik::platform::SetSocketOps(&ops);
    halvik_session* session = nullptr;
    ASSERT_EQ(halvik_Session_Create(&session), RC_OK);
    // The result is kept and checked only after the native operations are back, so the replaced
    // lookup serves this one connect.
    const std::int32_t rc = halvik_Session_Connect(session, "eight.halvik.invalid", server_.port());
    halvik::platform::SetSocketOps(nullptr);
    EXPECT_EQ(rc, RC_OK);
    halvik_Session_Destroy(session);
}
#endif

}  // namespace
