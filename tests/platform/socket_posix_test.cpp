// The POSIX socket layer's safe forms: poll for any descriptor number, no
// SIGPIPE, signals retried, IPv4-only name look-up and no look-up at all
// for a dotted address.
#if !defined(_WIN32)

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>

#include "core/failure.h"
#include "halvik.h"
#include "platform/error_text.h"
#include "platform/socket_api.h"
#include "support/case_names.h"
#include "support/connected_test.h"
#include "support/deadlines.h"
#include "support/default_session.h"
#include "support/descriptors.h"
#include "support/test_sockets.h"
#include "transport/os_failure.h"

// Counts the library's name look-ups; the real resolver does the work,
// but for one name of the test's own, which it answers with three
// addresses.
namespace {

// Names under .invalid are reserved and never exist in the real name system, so only the
// getaddrinfo defined below can answer this one.
constexpr char kThreeAddresses[] = "three.halvik.invalid";
// The answer made for that name, which freeaddrinfo frees here.
struct MadeAnswer {
    // Entries and addresses share one heap block, because each entry's ai_addr points into the
    // second array. One delete therefore frees the whole list, and the block must not be copied or
    // moved once it is linked.
    addrinfo entries[3];
    sockaddr_in addresses[3];
};
// The made answer still to be freed, or null. There is room for one: MakeThreeAddresses stores it
// and freeaddrinfo clears it, so each made list must be freed before the made name is looked up
// again.
std::atomic<MadeAnswer*> g_made{nullptr};

// Builds the list a resolver would return. The braces zero the block first, so fields not set
// here, such as ai_flags and ai_canonname, are 0 or null.
addrinfo* MakeThreeAddresses() {
    auto* made = new MadeAnswer{};
    for (int i = 0; i < 3; ++i) {
        made->addresses[i].sin_family = AF_INET;
        made->addresses[i].sin_addr.s_addr = htonl(0x0a000001u + static_cast<unsigned>(i));
        addrinfo& entry = made->entries[i];
        entry.ai_family = AF_INET;
        entry.ai_socktype = SOCK_STREAM;
        entry.ai_protocol = IPPROTO_TCP;
        entry.ai_addrlen = sizeof(sockaddr_in);
        entry.ai_addr = reinterpret_cast<sockaddr*>(&made->addresses[i]);
        entry.ai_next = i < 2 ? &made->entries[i + 1] : nullptr;
    }
    // Recorded before the list is handed out, so that freeaddrinfo can tell it by its address from
    // one the real resolver made.
    g_made = made;
    return made->entries;
}

using halvik::testing::Connected;
using halvik::testing::DefaultSession;
// Counts calls of getaddrinfo, those that only parse a numeric text included. The counters are
// shared by the whole test program, so a test must zero what it reads.
std::atomic<int> g_lookups{0};
std::atomic<int> g_frees{0};
std::atomic<int> g_answers{0};
// The family asked for by the latest call; -1 means no call since the last reset.
std::atomic<int> g_lookup_family{-1};
}  // namespace

// Being defined in the test program, this takes the place of the C library's function of the same
// name, so the socket layer's calls arrive here. It counts the call, answers the made name itself
// and passes the rest on.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
    using Real = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    // RTLD_NEXT finds the next definition after this one, which is the real function; an ordinary
    // call by name would come back here without end. It is looked up once, on the first call.
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
    ++g_lookups;
    g_lookup_family = hints != nullptr ? hints->ai_family : AF_UNSPEC;
    if (node != nullptr && std::strcmp(node, kThreeAddresses) == 0) {
        // A call that accepts only numeric text must refuse a name, as the real resolver does. No
        // list is handed out, so g_answers stays as it is.
        if (hints != nullptr && (hints->ai_flags & AI_NUMERICHOST) != 0) return EAI_NONAME;
        *result = MakeThreeAddresses();
        ++g_answers;
        return 0;
    }
    const int status = real(node, service, hints, result);
    // Only a successful call hands out a list that must be freed, so failures are left out of the
    // balance with g_frees.
    if (status == 0) ++g_answers;
    return status;
}

// Takes the place of the C library's function in the same way. Made lists come from new and must
// go to delete, while real ones must go back to the real function.
extern "C" void freeaddrinfo(addrinfo* list) {
    using Real = void (*)(addrinfo*);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "freeaddrinfo"));
    ++g_frees;
    MadeAnswer* made = g_made.load();
    if (made != nullptr && list == made->entries) {
        // Cleared along with the delete: a later real list could be placed at the same address and
        // would otherwise be taken for the made one.
        g_made = nullptr;
        delete made;
        return;
    }
    real(list);
}

namespace {

using halvik::platform::NativeSocketOps;
using halvik::platform::SocketHandle;
using halvik::platform::SocketOps;
using halvik::testing::ConnectedTest;
using halvik::testing::Frame;
using halvik::testing::Millis;
using halvik::testing::PrintTo;
using halvik::testing::Scaled;
using halvik::testing::ScriptedServer;

// ---- Resolving --------------------------------------------------------

struct ResolveCase {
    const char* name;
    halvik::platform::Lookup lookup;
    const char* host;
    int addresses;  // at least this many
    // The exact number of getaddrinfo calls, numeric attempts included.
    int lookups;
    int family;  // of the look-up, when one is made
};

class PlatformResolveTest : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(PlatformResolveTest, LooksUpOnlyNames) {
    g_lookups = 0;
    g_frees = 0;
    g_answers = 0;
    g_lookup_family = -1;
    halvik::platform::Address found[8] = {};
    const int count = NativeSocketOps().resolve(GetParam().host, GetParam().lookup, found, 8);
    EXPECT_GE(count, GetParam().addresses);
    if (GetParam().addresses == 0) {
        EXPECT_EQ(count, 0);
    }
    // A numeric text of either family is tried as such first, without a look-up.
    EXPECT_EQ(g_lookups, GetParam().lookups);
    if (GetParam().lookups > 0) {
        EXPECT_EQ(g_lookup_family, GetParam().family);
    }
    EXPECT_EQ(g_frees, g_answers) << "answer not freed";
    if (GetParam().lookup == halvik::platform::Lookup::kFirstIPv4 && count > 0) {
        EXPECT_EQ(count, 1);
        EXPECT_EQ(found[0].family, halvik::platform::kIPv4);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(found[0].bytes), 4), std::string("\x7f\0\0\x01", 4));
    }
}

using halvik::platform::Lookup;
// Under kEvery a numeric text costs one call and a name two: the numeric attempt fails, then the
// name is looked up. Under kFirstIPv4 a dotted address costs none, while "::1" costs one IPv4-only
// call that finds nothing.
INSTANTIATE_TEST_SUITE_P(
    Platform, PlatformResolveTest,
    ::testing::Values(ResolveCase{"Dotted", Lookup::kFirstIPv4, "127.0.0.1", 1, 0, AF_INET},
                      ResolveCase{"Name", Lookup::kFirstIPv4, "localhost", 1, 1, AF_INET},
                      ResolveCase{"IPv6TextIsNoIPv4", Lookup::kFirstIPv4, "::1", 0, 1, AF_INET},
                      ResolveCase{"UnknownName", Lookup::kFirstIPv4, "no-such-host.invalid", 0, 1, AF_INET},
                      ResolveCase{"EveryDotted", Lookup::kEvery, "127.0.0.1", 1, 1, AF_UNSPEC},
                      ResolveCase{"EveryIPv6", Lookup::kEvery, "::1", 1, 1, AF_UNSPEC},
                      ResolveCase{"EveryName", Lookup::kEvery, "localhost", 1, 2, AF_UNSPEC},
                      ResolveCase{"EveryUnknownName", Lookup::kEvery, "no-such-host.invalid", 0, 2, AF_UNSPEC}),
    [](const auto& named) { return std::string(named.param.name); });

// A bound socket would hold its port in TIME_WAIT after each close, where
// no explicit bind may take it again: the port is chosen at connect time.
TEST(PlatformConnect, SocketIsNotBoundBeforeTheConnect) {
    const SocketHandle socket = NativeSocketOps().create(halvik::platform::kIPv4);
    ASSERT_NE(socket, halvik::platform::kNoSocket);
    sockaddr_in local{};
    socklen_t size = sizeof local;
    ASSERT_EQ(getsockname(static_cast<int>(socket), reinterpret_cast<sockaddr*>(&local), &size), 0);
    // An unbound socket reports port 0; a bind, even to port 0, would already have given it a
    // number.
    EXPECT_EQ(local.sin_port, 0);
    NativeSocketOps().close(socket);
}

TEST(PlatformConnect, DottedAddressMakesNoLookUp) {
    ScriptedServer server;
    // Zeroed after the server is set up, so that only calls made from the connect onwards are
    // counted.
    g_lookups = 0;
    ASSERT_EQ(halvik_Connect("127.0.0.1", server.port()), RC_OK);
    halvik_Disconnect();
    EXPECT_EQ(g_lookups, 0);
}

// ---- The operating system's words -------------------------------------

TEST(PlatformErrorText, FailuresCarryTheSystemsWords) {
    // The recorded text is the caller's words, a colon and the system's message with its first
    // letter lowered. The second record goes into the same object and must replace the first text
    // entirely.
    halvik::Failure failure;
    halvik::transport::RecordOsError(failure, halvik::FailureStep::kConnect, EADDRINUSE, "cannot connect to x:1");
    EXPECT_STREQ(failure.text, "cannot connect to x:1: address already in use");
    EXPECT_EQ(failure.os_error, EADDRINUSE);
    halvik::transport::RecordOsError(failure, halvik::FailureStep::kConnect, EHOSTUNREACH, "cannot connect to x:1");
    EXPECT_STREQ(failure.text, "cannot connect to x:1: no route to host");
}

// The system's text for EDOTDOT begins with the abbreviation RFS, so lowering the first letter, as
// is done for ordinary words, would spoil it.
TEST(PlatformErrorText, AnAbbreviationKeepsItsCapitals) {
    char buffer[64];
    halvik::platform::DescribeError(EDOTDOT, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer).substr(0, 3), "RFS");
}

TEST(PlatformResolve, LooksUpIntoTheRoomGiven) {
    halvik::platform::Address found[2] = {};
    // With no room the result is 0 even for a valid address. With room for one, localhost gives 1
    // however many addresses it has.
    EXPECT_EQ(NativeSocketOps().resolve("127.0.0.1", halvik::platform::Lookup::kEvery, found, 0), 0);
    EXPECT_EQ(NativeSocketOps().resolve("localhost", halvik::platform::Lookup::kEvery, found, 1), 1);

    // A name with more addresses than room: the room is filled, no more.
    for (const int room : {1, 2, 3}) {
        // One entry more than the largest room, so that three[room] is still inside the array when
        // room is 3 and can show a write past the end.
        halvik::platform::Address three[4];
        std::memset(three, 0x5A, sizeof three);
        EXPECT_EQ(NativeSocketOps().resolve(kThreeAddresses, halvik::platform::Lookup::kEvery, three, room), room);
        for (int i = 0; i < room; ++i) {
            EXPECT_EQ(three[i].family, halvik::platform::kIPv4);
            EXPECT_EQ(three[i].bytes[3], 1 + i);
        }
        // The entry just past the room must still hold the 0x5A fill in each of its bytes, padding
        // included.
        const auto* beyond = reinterpret_cast<const unsigned char*>(&three[room]);
        for (std::size_t i = 0; i < sizeof three[room]; ++i) EXPECT_EQ(beyond[i], 0x5A) << "room " << room;
    }
}

// A peer that has closed reads as 0 bytes, not as a receive that would block.
TEST(PlatformReceive, APeerThatClosedGivesNoBytes) {
    std::uint16_t port = 0;
    const auto listener = halvik::testing::net::ListenLoopback(&port);
    const SocketOps& ops = NativeSocketOps();
    const SocketHandle socket = ops.create(halvik::platform::kIPv4);
    ASSERT_NE(socket, halvik::platform::kNoSocket);
    const halvik::platform::Address loopback{halvik::platform::kIPv4, {127, 0, 0, 1}};
    // A connect may still be under way when the call returns, so only kFailed is ruled out; the
    // wait for kWritable then tells when it is finished.
    ASSERT_NE(ops.connect(socket, loopback, port), halvik::platform::ConnectResult::kFailed);
    ASSERT_EQ(ops.wait(socket, halvik::platform::kWritable, 5000, halvik::platform::WaitStyle::kPlain),
              halvik::platform::WaitResult::kReady);
    ASSERT_EQ(halvik::testing::net::WaitReadable(listener, 5000), halvik::testing::net::Ready::kReady);
    // The accepted connection is closed with nothing sent, so the client meets an orderly end of
    // stream and no data before it.
    halvik::testing::net::Close(halvik::testing::net::Accept(listener));
    // An end of stream makes a socket readable just as data does, so this wait returns as soon as
    // the close has arrived.
    ASSERT_EQ(ops.wait(socket, halvik::platform::kReadable, 5000, halvik::platform::WaitStyle::kPlain),
              halvik::platform::WaitResult::kReady);
    char byte = 0;
    EXPECT_EQ(ops.receive(socket, &byte, 1), 0);
    ops.close(socket);
    halvik::testing::net::Close(listener);
}

// A link-local IPv6 address without its interface is refused by the
// connect itself, before anything goes on the wire.
TEST(PlatformConnect, AConnectRefusedAtOnceFails) {
    const SocketHandle socket = NativeSocketOps().create(halvik::platform::kIPv6);
    if (socket == halvik::platform::kNoSocket) GTEST_SKIP() << "no IPv6 here";
    // The sixteen bytes are fe80::1 in network order.
    halvik::platform::Address link_local{halvik::platform::kIPv6,
                                         {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};
    EXPECT_EQ(NativeSocketOps().connect(socket, link_local, 9), halvik::platform::ConnectResult::kFailed);
    NativeSocketOps().close(socket);
}

// Only one strerror_r form is built here; both must give the text.
TEST(PlatformErrorText, BothFormsOfTheSystemsTextAreRead) {
    char buffer[] = "filled";
    char text[] = "from the library";
    // The literal 0 picks the form that takes an int, where 0 means the text was written to the
    // buffer and an error number means there is none. The pointer form returns the text itself,
    // which need not lie in the buffer.
    EXPECT_EQ(halvik::platform::ErrorTextOf(0, buffer), buffer);
    EXPECT_EQ(halvik::platform::ErrorTextOf(ERANGE, buffer), nullptr);
    EXPECT_EQ(halvik::platform::ErrorTextOf(text, buffer), text);
}

TEST(PlatformErrorText, ATextLongerThanItsBufferIsCutSafely) {
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    // A size of 5 leaves four characters and the NUL: "connection refused" becomes "conn", and
    // buffer[5] keeps its fill.
    halvik::platform::DescribeError(ECONNREFUSED, buffer, 5);
    EXPECT_STREQ(buffer, "conn");
    EXPECT_EQ(buffer[5], '#');
    // A size of 0 allows not even a NUL, so the earlier "conn" must remain.
    halvik::platform::DescribeError(ECONNREFUSED, buffer, 0);
    EXPECT_EQ(buffer[0], 'c');
}

// ---- A descriptor numbered above select()'s limit ---------------------

class PlatformHighDescriptorTest : public ::testing::Test {
protected:
    // Above 1024, the usual FD_SETSIZE, beyond which a descriptor does not fit into the fd_set
    // that select() uses.
    static constexpr int kLowest = 1500;

    void SetUp() override {
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved_), 0);
        // The hard limit cannot be raised without privilege, so the test needs one above 1516: the
        // lowest number used plus some spare.
        if (saved_.rlim_max != RLIM_INFINITY && saved_.rlim_max <= kLowest + 16) {
            GTEST_SKIP() << "descriptor limit too low";
        }
        rlimit raised = saved_;
        // Only the soft limit is changed. A common value of 1024, for example, becomes 1564; one
        // already above 1516 is kept.
        if (raised.rlim_cur == RLIM_INFINITY || raised.rlim_cur <= kLowest + 16) {
            raised.rlim_cur = kLowest + 64;
        }
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
        // A copy of the native table in which only create is replaced, so the other operations run
        // unchanged on the high descriptor.
        ops_ = NativeSocketOps();
        // The library's socket moved to a high number as soon as it exists.
        ops_.create = [](int family) {
            const SocketHandle low = NativeSocketOps().create(family);
            if (low == halvik::platform::kNoSocket) return low;
            // Gives the lowest free number from 1500 up for the same open socket. Closing the low
            // number afterwards leaves the socket open, and flags such as O_NONBLOCK carry over
            // since both numbers share them.
            const int high = fcntl(static_cast<int>(low), F_DUPFD_CLOEXEC, kLowest);
            close(static_cast<int>(low));
            return high < 0 ? halvik::platform::kNoSocket : SocketHandle{high};
        };
        halvik::platform::SetSocketOps(&ops_);
    }
    // Disconnects while the replaced table is still installed, then takes the table out before the
    // fixture that owns it is destroyed. It also runs after a skip in SetUp, when saved_ holds the
    // unchanged limits.
    void TearDown() override {
        halvik_Disconnect();
        halvik::platform::SetSocketOps(nullptr);
        setrlimit(RLIMIT_NOFILE, &saved_);
    }

    rlimit saved_{};
    SocketOps ops_{};
    ScriptedServer server_;
};

TEST_F(PlatformHighDescriptorTest, ExchangeWorks) {
    ASSERT_EQ(halvik_Connect("127.0.0.1", server_.port()), RC_OK);
    // Shows that the replaced create was really used; without this check the exchange could pass
    // on a low descriptor.
    EXPECT_GE(DefaultSession().connection.Handle(), kLowest);
    server_.Reply("OK RESET");
    ASSERT_EQ(halvik_SendCmd("RESET", 5), RC_OK);
    int32_t length = 0;
    EXPECT_EQ(halvik_WaitCmdResp(&length), RC_OK);
    EXPECT_EQ(length, 8);
}

// ---- Standard input closed --------------------------------------------

// With descriptor 0 free the library's socket is numbered 0, which must
// count as a socket like any other.
TEST(PlatformDescriptorZero, ConnectExchangeAndDisconnectWork) {
    ScriptedServer server;
    server.Reply("OK RESET");
    // The minimum of 3 keeps the saved copy clear of the standard streams' numbers, so that 0 is
    // free once standard input is closed.
    const int saved = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    ASSERT_GE(saved, 0);
    // Taken while both standard input and its saved copy are open, which is why the later count is
    // compared with one less.
    const int before = halvik::testing::OpenDescriptors();
    ASSERT_EQ(close(STDIN_FILENO), 0);
    // From here until standard input is back the results are only stored: a failing ASSERT would
    // return at once and leave the later tests without descriptor 0.
    const int32_t connected = halvik_Connect("127.0.0.1", server.port());
    const SocketHandle handle = DefaultSession().connection.Handle();
    int32_t length = 0;
    const int32_t sent = halvik_SendCmd("RESET", 5);
    const int32_t waited = halvik_WaitCmdResp(&length);
    halvik_Disconnect();
    const bool closed = server.WaitClosedByClient(1);
    const int after = halvik::testing::OpenDescriptors();
    dup2(saved, STDIN_FILENO);
    close(saved);
    EXPECT_EQ(connected, RC_OK);
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(sent, RC_OK);
    EXPECT_EQ(waited, RC_OK);
    EXPECT_EQ(length, 8);
    EXPECT_TRUE(closed);
    // Standard input was still closed at the second count, which accounts for the one missing; a
    // socket left open would make the counts equal.
    EXPECT_EQ(after, before - 1) << "a descriptor leaked";
    EXPECT_FALSE(Connected());
}

// ---- Signals ----------------------------------------------------------

std::atomic<int> g_signals{0};
// A signal handler may do very little, and raising an atomic counter is within what is allowed.
void CountSignal(int) { ++g_signals; }

// Installs a counting handler for one signal, without SA_RESTART, for the
// life of the object.
class CountingHandler {
public:
    // Without SA_RESTART a system call interrupted by the signal may return EINTR, so the
    // library's own retry is what the tests exercise.
    explicit CountingHandler(int signal) : signal_(signal) {
        g_signals = 0;
        struct sigaction action {};
        action.sa_handler = CountSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(signal_, &action, &saved_);
    }
    ~CountingHandler() { sigaction(signal_, &saved_, nullptr); }

private:
    int signal_;
    struct sigaction saved_ {};
};

class PlatformSignalTest : public ConnectedTest {};

// The default action of SIGPIPE would end the whole test program, so the handler turns a stray
// signal into a count that can be checked.
TEST_F(PlatformSignalTest, ClosedPeerRaisesNoSigpipe) {
    CountingHandler handler(SIGPIPE);
    server_.ExpectCommand().Reset();
    ASSERT_EQ(halvik_SendCmd("A", 1), RC_OK);
    ASSERT_TRUE(server_.WaitDone());
    const halvik::testing::net::Handle socket = DefaultSession().connection.Handle();
    // A reset makes the socket readable, so this waits until it has reached the client; sends made
    // earlier could still succeed.
    ASSERT_EQ(halvik::testing::net::WaitReadable(socket, static_cast<int>(Scaled(Millis(5000)).count())),
              halvik::testing::net::Ready::kReady)
        << "the reset has not arrived";
    // The first send after the reset may report the reset itself; the ones
    // after it meet a broken pipe.
    int failures = 0;
    // Five sends with three failures required leave room for two that do not fail while the broken
    // connection becomes known.
    for (int i = 0; i < 5; ++i) {
        if (halvik_SendCmd("MORE", 4) == RC_SOCKET_ERROR) ++failures;
    }
    EXPECT_GE(failures, 3);
    EXPECT_EQ(g_signals, 0);
    EXPECT_TRUE(Connected());  // a failed send keeps it
}

struct InterruptCase {
    const char* name;
    bool reply;
    int32_t result;
};

class PlatformInterruptedWaitTest : public ConnectedTest, public ::testing::WithParamInterface<InterruptCase> {};

// The signal comes at about 200 ms, the reply, if there is one, at about 500 ms and the timeout at
// one second. The wait must therefore go on after the signal in both cases.
TEST_P(PlatformInterruptedWaitTest, SignalNeitherFailsNorShortensTheWait) {
    CountingHandler handler(SIGUSR1);
    halvik_Set_Timeout(1);
    server_.ExpectCommand().Pause(Millis(500));
    if (GetParam().reply) server_.Send(Frame("OK RESET"));
    ASSERT_EQ(halvik_SendCmd("RESET", 5), RC_OK);

    // Taken in the thread that will wait: a signal sent to the process could be delivered to
    // another thread and interrupt nothing.
    const pthread_t waiter = pthread_self();
    std::thread interrupter([waiter] {
        std::this_thread::sleep_for(Millis(200));
        pthread_kill(waiter, SIGUSR1);
    });
    const auto start = std::chrono::steady_clock::now();
    const int32_t result = halvik_WaitCmdResp(nullptr);
    const auto waited = std::chrono::steady_clock::now() - start;
    interrupter.join();

    EXPECT_EQ(result, GetParam().result);
    EXPECT_EQ(g_signals, 1);
    if (result == RC_TIMEOUT) {
        // A wait cut short by the signal would last about 200 ms; the margin below one second
        // allows for the clock and for rounding.
        EXPECT_GE(waited, Millis(900));
    }
}

INSTANTIATE_TEST_SUITE_P(Platform, PlatformInterruptedWaitTest,
                         ::testing::Values(InterruptCase{"ReplyComes", true, RC_OK},
                                           InterruptCase{"ServerSilent", false, RC_TIMEOUT}),
                         [](const auto& named) { return std::string(named.param.name); });

}  // namespace

#endif  // !_WIN32
