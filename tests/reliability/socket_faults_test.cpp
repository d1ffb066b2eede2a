// Real loopback faults met by the command exports: a peer that resets or
// closes in the middle of a reply, hangs up before a command, trickles its
// replies byte by byte or never answers. The command reports the fault,
// the process lives, the last parsed reply stays readable, and a new
// connection works.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "halvik.h"
#include "halvik_session.h"
#include "interrupted_syscalls.h"
#include "platform/socket_api.h"
#include "support/connected_test.h"
#include "support/deadlines.h"
#include "support/default_session.h"
#include "support/descriptors.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

namespace halvik::testing {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kDevices = Lines({"OK GET DEVICES COUNT=2", "DEV1=scope:A:ready", "DEV2=probe:B:idle"});
const std::string kInfo = Lines({"OK DEV WAVEINFO=4", "INFO=0.5:100:1.25:2.5:12:3", "BLOCKS=2"});
const std::string kBlock1 = Lines({"OK DEV WAVEBLOCK=4:1", "BLOCK=3:12:F804", ">800 FFF", ">005"});
const std::string kBlock2 = Lines({"OK DEV WAVEBLOCK=4:2", "BLOCK=2:12:0", ">001FFF"});

// The device entry the listing left, as the accessor reads it.
std::string Device(std::int32_t number) {
    char buffer[32];
    std::int32_t identifier = 0, copied = 0;
    const std::int32_t rc = halvik_Get_DeviceInfo(number, &identifier, buffer, sizeof buffer, &copied);
    if (rc != RC_OK) return "rc " + std::to_string(rc);
    return std::string(1, static_cast<char>(identifier)) + " " + std::string(buffer, static_cast<size_t>(copied));
}

// The whole two-block waveform of the session, as a host reads it.
std::vector<std::int16_t> Waveform(std::int32_t* rc) {
    std::vector<std::int16_t> samples(10, 0);
    std::int32_t count = 0;
    *rc = halvik_Get_WaveformData('A', 4, samples.data(), 10, &count);
    samples.resize(static_cast<size_t>(count));
    return samples;
}

const std::vector<std::int16_t> kWholeWaveform = {-2048, -1, 5, 1, -1};

// Whether the server's hang-up (FIN or RST) has reached the library's socket.
bool HangUpArrived() {
    const net::Handle socket = DefaultSession().connection.Handle();
    return net::WaitReadable(socket, static_cast<int>(Scaled(Millis(5000)).count())) == net::Ready::kReady;
}

// A SIGPIPE at its default action would end the test program.
class DefaultSigpipe {
public:
#ifndef _WIN32
    DefaultSigpipe() : saved_(std::signal(SIGPIPE, SIG_DFL)) {}
    ~DefaultSigpipe() { std::signal(SIGPIPE, saved_); }

private:
    void (*saved_)(int);
#endif
};

class SocketFaultsTest : public ConnectedTest {
protected:
    // A listing whose entries must survive the faults that follow.
    void ListDevices() {
        server_.Reply(kDevices);
        std::int32_t count = 0;
        ASSERT_EQ(halvik_GET_DEVICES(&count), RC_OK);
        ASSERT_EQ(count, 2);
        ASSERT_EQ(Device(1), "A scope:A:ready");
    }

    // After a fault that ended the connection: commands say so, and a new
    // connection to the same server works.
    void ExpectReconnectWorks() {
        std::int32_t count = -5;
        EXPECT_EQ(halvik_GET_DEVICES(&count), RC_NOT_CONNECTED);
        EXPECT_EQ(count, -5);
        ASSERT_EQ(halvik_Connect("127.0.0.1", server_.port()), RC_OK);
        server_.Reply("OK GET STATUS SCRIPT=STOP DO=RUN");
        std::int32_t script = 0, doing = 0;
        EXPECT_EQ(halvik_GET_STATUS(&script, &doing), RC_OK);
        EXPECT_EQ(script, RS_STOP);
        EXPECT_EQ(doing, RS_RUN);
    }

    DefaultSigpipe sigpipe_;
};

struct HangUp {
    const char* name;
    std::string partial;  // sent before the hang-up
    bool reset;           // RST rather than FIN
};

class PeerHangsUpMidReplyTest : public SocketFaultsTest, public ::testing::WithParamInterface<HangUp> {};

TEST_P(PeerHangsUpMidReplyTest, CommandFailsAndLastReplyStays) {
    ListDevices();
    server_.ExpectCommand().Send(GetParam().partial);
    if (GetParam().reset) {
        server_.Reset();
    } else {
        server_.Close();
    }
    std::int32_t script = 0, doing = 0;
    EXPECT_EQ(halvik_GET_STATUS(&script, &doing), RC_SOCKET_ERROR);
    EXPECT_EQ(script, -1);
    EXPECT_EQ(doing, -1);
    EXPECT_FALSE(Connected());
    EXPECT_EQ(Device(2), "B probe:B:idle");
    ExpectReconnectWorks();
}

INSTANTIATE_TEST_SUITE_P(Faults, PeerHangsUpMidReplyTest,
                         ::testing::Values(HangUp{"ResetAfterStx", "\x02OK GET STA", true},
                                           HangUp{"CloseAfterStx", "\x02OK GET STA", false},
                                           HangUp{"ResetBeforeEtx", Frame("OK GET STATUS").substr(0, 14), true},
                                           HangUp{"CloseBeforeEtx", Frame("OK GET STATUS").substr(0, 14), false}),
                         [](const auto& named) { return std::string(named.param.name); });

class PeerGoneBeforeCommandTest : public SocketFaultsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PeerGoneBeforeCommandTest, NoSigpipeAndReconnectWorks) {
    ListDevices();
    if (GetParam()) {
        server_.Reset();
    } else {
        server_.Close();
    }
    ASSERT_TRUE(server_.WaitDone());
    ASSERT_TRUE(HangUpArrived());
    // The first send may still be taken; either that send or the wait for
    // its reply finds the peer gone. Later sends meet a broken pipe.
    for (int i = 0; i < 3; ++i) {
        const std::int32_t rc = halvik_DO("MEASURE");
        EXPECT_TRUE(rc == RC_SOCKET_ERROR || rc == RC_NOT_CONNECTED) << rc;
    }
    EXPECT_EQ(Device(1), "A scope:A:ready");
    halvik_Disconnect();
    ASSERT_EQ(halvik_Connect("127.0.0.1", server_.port()), RC_OK);
    server_.Reply("OK DO");
    EXPECT_EQ(halvik_DO("MEASURE"), RC_OK);
}

INSTANTIATE_TEST_SUITE_P(Faults, PeerGoneBeforeCommandTest, ::testing::Bool(),
                         [](const auto& named) { return named.param ? "Reset" : "Close"; });

TEST_F(SocketFaultsTest, SilentPeerTimesOutWithinTheSetting) {
    ListDevices();
    ASSERT_EQ(halvik_Set_Timeout(1), RC_OK);
    server_.ExpectCommand();
    const auto start = Clock::now();
    std::int32_t count = -5;
    EXPECT_EQ(halvik_GET_DEVICES(&count), RC_TIMEOUT);
    const auto waited = Clock::now() - start;
    EXPECT_LT(waited, Millis(1000) + Scaled(Millis(1000)));
    EXPECT_EQ(count, -5);
    EXPECT_TRUE(Connected());
    EXPECT_EQ(Device(1), "A scope:A:ready");
}

TEST_F(SocketFaultsTest, TrickledRepliesArriveWhole) {
    for (const std::string& reply : {kInfo, kBlock1, kBlock2}) {
        server_.ExpectCommand().Send(Frame(reply), 1, Millis(1));
    }
    std::int32_t rc = -1;
    EXPECT_EQ(Waveform(&rc), kWholeWaveform);
    EXPECT_EQ(rc, RC_OK);
    EXPECT_EQ(server_.Commands(),
              (std::vector<std::string>{"DEV A GET WAVEINFO 4", "DEV A GET WAVEBLOCK 4 1", "DEV A GET WAVEBLOCK 4 2"}));
}

#ifndef _WIN32

// ---- Signals ----------------------------------------------------------------

// Blocks SIGALRM in the constructing thread for as long as it lives, so
// threads started meanwhile (the scripted server's) never take it.
class AlarmBlocked {
public:
    AlarmBlocked() {
        sigset_t alarm;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &alarm, &saved_);
    }
    void Unblock() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

private:
    sigset_t saved_{};
};

std::atomic<int> g_alarms{0};
void CountAlarm(int) { ++g_alarms; }

// SIGALRM every millisecond, with a handler installed without SA_RESTART,
// so every blocking call the library makes is interrupted again and again.
class AlarmStormTest : public ::testing::Test {
protected:
    void SetUp() override {
        blocked_.Unblock();
        struct sigaction action {};
        action.sa_handler = CountAlarm;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ASSERT_EQ(sigaction(SIGALRM, &action, &saved_action_), 0);
        g_alarms = 0;
        const itimerval every_millisecond{{0, 1000}, {0, 1000}};
        ASSERT_EQ(setitimer(ITIMER_REAL, &every_millisecond, nullptr), 0);
    }
    void TearDown() override {
        const itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &saved_action_, nullptr);
        halvik_Disconnect();
        halvik_Set_Timeout(5);
    }

    AlarmBlocked blocked_;  // before the server, whose thread inherits it
    ScriptedServer server_;
    struct sigaction saved_action_ {};
};

TEST_F(AlarmStormTest, InterruptedCallsCarryOn) {
    ASSERT_EQ(halvik_Connect("127.0.0.1", server_.port()), RC_OK);
    server_.ExpectCommand().Send(Frame(kDevices), 3, Millis(2));
    std::int32_t count = 0;
    EXPECT_EQ(halvik_GET_DEVICES(&count), RC_OK);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(Device(2), "B probe:B:idle");

    for (const std::string& reply : {kInfo, kBlock1, kBlock2}) {
        server_.ExpectCommand().Pause(Millis(30)).Send(Frame(reply), 4, Millis(1));
    }
    std::int32_t rc = -1;
    EXPECT_EQ(Waveform(&rc), kWholeWaveform);
    EXPECT_EQ(rc, RC_OK);

    // A time-out is neither cut short nor stretched by the interruptions.
    ASSERT_EQ(halvik_Set_Timeout(1), RC_OK);
    server_.ExpectCommand();
    const auto start = Clock::now();
    EXPECT_EQ(halvik_RESET(), RC_TIMEOUT);
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, Millis(900));
    EXPECT_LT(waited, Millis(1000) + Scaled(Millis(1000)));
    EXPECT_GT(g_alarms, 100);
}

// A loopback listener whose queue is full, so it answers no further SYN,
// and which starts accepting only after a while: a connect to it waits for
// the retransmitted SYN. Made before the storm starts, so its thread never
// takes the alarms.
class SlowListener {
public:
    SlowListener() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 0) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            ADD_FAILURE() << "no listener";
            return;
        }
        port_ = ntohs(address.sin_port);
        // Connects until one is not answered: the queue is full.
        for (bool answered = true; answered && fillers_.size() < 8;) {
            const int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
            fillers_.push_back(filler);
            pollfd entry{filler, POLLOUT, 0};
            answered = poll(&entry, 1, 100) == 1;
        }
        thread_ = std::thread([this] { AcceptLate(); });
    }
    ~SlowListener() {
        stop_ = true;
        thread_.join();
        for (const int fd : fillers_) close(fd);
        for (const int fd : accepted_) close(fd);
        close(listener_);
    }
    std::uint16_t port() const { return port_; }

private:
    void AcceptLate() {
        std::this_thread::sleep_for(Millis(300));
        while (!stop_) {
            pollfd entry{listener_, POLLIN, 0};
            if (poll(&entry, 1, 20) == 1) accepted_.push_back(accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC));
        }
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::vector<int> fillers_;
    std::vector<int> accepted_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class SlowListenerTest : public AlarmStormTest, public ::testing::WithParamInterface<bool> {
protected:
    SlowListener listener_;
};

TEST_P(SlowListenerTest, ConnectDuringTheStormSucceeds) {
    halvik_session* session = nullptr;
    ASSERT_EQ(halvik_Session_Create(&session), RC_OK);
    const int alarms = g_alarms;
    const std::int32_t rc = GetParam() ? halvik_Session_Connect(session, "127.0.0.1", listener_.port())
                                       : halvik_Connect("127.0.0.1", listener_.port());
    const int interruptions = g_alarms - alarms;
    EXPECT_EQ(rc, RC_OK);
    EXPECT_TRUE(GetParam() ? session->session.connection.IsOpen() : Connected());
    EXPECT_GT(interruptions, 100) << "the connect did not wait: the listener was not full";
    halvik_Session_Destroy(session);
}

INSTANTIATE_TEST_SUITE_P(Signals, SlowListenerTest, ::testing::Bool(),
                         [](const auto& named) { return named.param ? "Session" : "Exports"; });

// ---- A descriptor above 1024 ----------------------------------------------

// Occupies every descriptor number up to above 1024, so the library's own
// socket, made by the native socket operations, is numbered above it.
class HighDescriptorTest : public ConnectedTest {
protected:
    static constexpr int kAbove = 1100;

    void SetUp() override {
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved_), 0);
        if (saved_.rlim_max != RLIM_INFINITY && saved_.rlim_max < kAbove + 64) {
            GTEST_SKIP() << "descriptor limit too low";
        }
        rlimit raised = saved_;
        if (raised.rlim_cur != RLIM_INFINITY && raised.rlim_cur < kAbove + 64) raised.rlim_cur = kAbove + 64;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
        const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(null, 0);
        fillers_.push_back(null);
        for (int fd = 0; fd >= 0 && fd < kAbove;) {
            fd = fcntl(null, F_DUPFD_CLOEXEC, 0);
            if (fd >= 0) fillers_.push_back(fd);
        }
        ConnectedTest::SetUp();
    }
    void TearDown() override {
        ConnectedTest::TearDown();
        for (const int fd : fillers_) close(fd);
        setrlimit(RLIMIT_NOFILE, &saved_);
    }

    rlimit saved_{};
    std::vector<int> fillers_;
};

TEST_F(HighDescriptorTest, SessionWorks) {
    EXPECT_GT(DefaultSession().connection.Handle(), 1024);
    server_.Reply(kDevices);
    for (const std::string& reply : {kInfo, kBlock1, kBlock2}) server_.Reply(reply);
    std::int32_t count = 0;
    EXPECT_EQ(halvik_GET_DEVICES(&count), RC_OK);
    EXPECT_EQ(Device(1), "A scope:A:ready");
    std::int32_t rc = -1;
    EXPECT_EQ(Waveform(&rc), kWholeWaveform);
    EXPECT_EQ(rc, RC_OK);
    ASSERT_EQ(halvik_Set_Timeout(1), RC_OK);
    server_.ExpectCommand();
    EXPECT_EQ(halvik_RESET(), RC_TIMEOUT);
    EXPECT_TRUE(Connected());
}

// ---- Descriptor 0, and a socket() that was interrupted ---------------------

// With standard input closed the socket is numbered 0; a socket() cut short
// by a signal is made again, and nothing is left open afterwards.
TEST(InterruptedSocket, OnDescriptorZeroLeavesNothingOpen) {
    ScriptedServer server;
    const int saved = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    ASSERT_GE(saved, 0);
    const int before = OpenDescriptors();
    ASSERT_EQ(close(STDIN_FILENO), 0);
    interrupts::Arm();
    const std::int32_t connected = halvik_Connect("127.0.0.1", server.port());
    const int interruptions = interrupts::Delivered();
    interrupts::Disarm();
    const platform::SocketHandle handle = DefaultSession().connection.Handle();
    halvik_Disconnect();
    const bool closed = server.WaitClosedByClient(1);
    const int after = OpenDescriptors();
    dup2(saved, STDIN_FILENO);
    close(saved);
    EXPECT_EQ(connected, RC_OK);
    EXPECT_GE(interruptions, 1);
    EXPECT_EQ(handle, 0);
    EXPECT_TRUE(closed);
    EXPECT_EQ(after, before - 1) << "a descriptor leaked";
}

#endif  // !_WIN32

}  // namespace
}  // namespace halvik::testing
