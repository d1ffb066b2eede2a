// Soak against the stand-in server: 100,000 exchanges on one connection,
// then 10,000 connections made and closed, with no growth in resident
// memory, open descriptors or library blocks once warmed up. And 60,000
// connections that the library closes first against a plain loopback
// listener: more than the whole ephemeral port range, each closed port
// left in TIME_WAIT on our side.
//
// durvex-sim is looked for next to this program's build tree
// (<build>/tools/durvex-sim/durvex-sim); without it the first two are
// skipped. These tests run apart from the quick suite (CTest label soak).
#include <gtest/gtest.h>

#ifndef _WIN32

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/allocator.h"
#include "halvik.h"
#include "support/deadlines.h"
#include "support/default_session.h"
#include "support/descriptors.h"

extern char** environ;

namespace halvik::testing {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

constexpr int kExchanges = 100000;
constexpr int kConnections = 10000;
constexpr int kWarmUp = 5000;
// Allocator noise, not growth: far below what one leaked block per
// exchange or per connection would add up to.
constexpr long kResidentSlackKb = 512;

std::string SimulatorPath() {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return {};
    std::string path(self, static_cast<std::size_t>(length));
    path.erase(path.rfind('/'));  // <build>/tests
    path.erase(path.rfind('/'));  // <build>
    path += "/tools/durvex-sim/durvex-sim";
    return access(path.c_str(), X_OK) == 0 ? path : std::string();
}

// One durvex-sim process on a free loopback port, ended with the object.
class Simulator {
public:
    Simulator(const std::string& path, std::vector<std::string> options) {
        int out[2];
        if (pipe(out) != 0) return;
        std::vector<std::string> words = {path, "--host", "127.0.0.1", "--port", "0", "--quiet"};
        words.insert(words.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        FILE* stream = fdopen(out[0], "r");
        char host[64];
        int port = 0;
        if (pid_ > 0 && std::fscanf(stream, "listening %63s %d", host, &port) == 2) port_ = port;
        std::fclose(stream);
    }
    ~Simulator() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

long ResidentKb() {
    long pages = 0, resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return -1;
    const int read = std::fscanf(statm, "%ld %ld", &pages, &resident);
    std::fclose(statm);
    return read == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

struct Usage {
    long resident_kb;
    int descriptors;
    std::int64_t blocks;
};

Usage Measure() { return {ResidentKb(), OpenDescriptors(), mem::LiveBlocks()}; }

// One exchange of a mix that reaches every kind of reply the server sends;
// false (with a failure recorded) when it does not give what it should.
bool OneExchange(int i) {
    static char text[256];
    static std::int16_t samples[2048];
    std::int32_t a = 0, b = 0, c = 0;
    switch (i % 8) {
        case 0:
            return halvik_GET_STATUS(&a, &b) == RC_OK;
        case 1:
            return halvik_GET_DEVICES(&a) == RC_OK && a > 0 &&
                   halvik_Get_DeviceInfo(1, &b, text, sizeof text, &c) == RC_OK;
        case 2:
            return halvik_GET_LOG(nullptr, &a) == RC_OK && halvik_Get_LogContents(1, text, sizeof text, &c) == RC_OK;
        case 3: {
            const std::int32_t rc =
                halvik_DEV_GET_EVENT('A', i % 16 == 3 ? ES_FIRST : ES_NEXT, &a, &b, text, sizeof text, &c);
            if (rc == RC_SERVER_WARNING) return true;  // no event after the last
            return rc == RC_OK && halvik_Get_EventNumFields(&a) == RC_OK &&
                   halvik_Get_EventFieldValue("CHANNEL", text, sizeof text - 1, &c) == RC_OK;
        }
        case 4: {
            double x = 0, y = 0, z = 0;
            std::int32_t d = 0;
            return halvik_DEV_GET_WAVEINFO('A', 1, &x, &a, &y, &z, &b, &c, &d) == RC_OK && d == 4;
        }
        case 5:
            return halvik_DEV_GET_WAVEBLOCK('A', 1, 1 + (i / 8) % 4, samples, 2048, &a) == RC_OK && a == 1024;
        case 6:
            return halvik_SendCmd("GET STATUS", 10) == RC_OK && halvik_WaitCmdResp(&a) == RC_OK &&
                   halvik_Get_Response(text, sizeof text, &b) == RC_OK && b == a;
        default:
            return halvik_DEV_GET_EVENT('Q', ES_FIRST, &a, &b, text, sizeof text, &c) == RC_SERVER_ERROR;
    }
}

void Report(const char* phase, const Usage& before, const Usage& after, long peak_kb) {
    std::printf("%s: resident %ld kB -> %ld kB (peak %ld kB), descriptors %d -> %d, blocks %lld -> %lld\n", phase,
                before.resident_kb, after.resident_kb, peak_kb, before.descriptors, after.descriptors,
                static_cast<long long>(before.blocks), static_cast<long long>(after.blocks));
}

void ExpectNoGrowth(const Usage& before, const Usage& after) {
    EXPECT_EQ(after.descriptors, before.descriptors);
    EXPECT_EQ(after.blocks, before.blocks);
    // AddressSanitizer holds freed memory back in quarantine, so resident
    // memory says nothing there; its leak checker covers that build.
    if (!kAddressSanitizer) {
        EXPECT_LE(after.resident_kb - before.resident_kb, kResidentSlackKb);
    }
}

class Soak : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = SimulatorPath();
        if (path_.empty()) {
            GTEST_SKIP() << "durvex-sim is not built";
        }
    }
    void TearDown() override { halvik_Disconnect(); }

    std::string path_;
};

TEST_F(Soak, ExchangesHoldNothing) {
    Simulator simulator(path_, {});
    ASSERT_GT(simulator.port(), 0);
    ASSERT_EQ(halvik_Connect("127.0.0.1", simulator.port()), RC_OK);
    for (int i = 0; i < kWarmUp; ++i) ASSERT_TRUE(OneExchange(i)) << "warm-up exchange " << i;
    const Usage start = Measure();
    long peak = start.resident_kb;
    for (int i = 0; i < kExchanges; ++i) {
        ASSERT_TRUE(OneExchange(i)) << "exchange " << i;
        if (i % 10000 == 0) peak = std::max(peak, ResidentKb());
    }
    const Usage end = Measure();
    Report("100000 exchanges", start, end, peak);
    ExpectNoGrowth(start, end);
}

TEST_F(Soak, ConnectionsHoldNothing) {
    // The server hangs up after each answer, so the closed connections
    // wait out TIME_WAIT on its side and use up none of our ports.
    Simulator simulator(path_, {"--close-after", "1"});
    ASSERT_GT(simulator.port(), 0);
    std::int32_t script = 0, doing = 0;
    const auto cycle = [&](int i) {
        ASSERT_EQ(halvik_Connect("127.0.0.1", simulator.port()), RC_OK) << "connection " << i;
        ASSERT_EQ(halvik_GET_STATUS(&script, &doing), RC_OK) << "connection " << i;
        halvik_Disconnect();
    };
    for (int i = 0; i < kWarmUp / 10; ++i) ASSERT_NO_FATAL_FAILURE(cycle(i));
    const Usage start = Measure();
    long peak = start.resident_kb;
    for (int i = 0; i < kConnections; ++i) {
        ASSERT_NO_FATAL_FAILURE(cycle(i));
        if (i % 1000 == 0) peak = std::max(peak, ResidentKb());
    }
    const Usage end = Measure();
    Report("10000 connections", start, end, peak);
    ExpectNoGrowth(start, end);
}

// A loopback listener that takes each connection, reads it to its end and
// only then closes it: the client has always closed first.
class ClosingAfterClient {
public:
    ClosingAfterClient() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, SOMAXCONN) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~ClosingAfterClient() {
        // Wakes the blocked accept.
        ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }
    int ClosedByClient() const { return closed_by_client_; }

private:
    void Serve() {
        for (;;) {
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            char byte = 0;
            ssize_t got;
            do {
                got = ::recv(connection, &byte, 1, 0);
            } while (got < 0 && errno == EINTR);
            ::close(connection);
            // Counted once let go, so that a count reached means no
            // descriptor of the listener's is open any more.
            if (got == 0) ++closed_by_client_;
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<int> closed_by_client_{0};
    std::thread thread_;
};

constexpr int kClientClosedConnections = 60000;

TEST(SoakPorts, ClientClosesFirstSixtyThousandTimes) {
    ClosingAfterClient listener;
    ASSERT_GT(listener.port(), 0);
    const int descriptors = OpenDescriptors();
    const std::int64_t blocks = mem::LiveBlocks();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kClientClosedConnections; ++i) {
        ASSERT_EQ(halvik_Connect("127.0.0.1", listener.port()), RC_OK)
            << "connection " << i << ": " << DefaultSession().failure.text;
        halvik_Disconnect();
    }
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d connections closed by the client in %.1f s\n", kClientClosedConnections, seconds);
    EXPECT_EQ(mem::LiveBlocks(), blocks);
    // Every connection reached the listener, and each was ours to close.
    // The listener's thread lags behind the client: only once it has let
    // go of the last one are the descriptors left all the client's.
    WaitUntil([&] { return listener.ClosedByClient() >= kClientClosedConnections; });
    EXPECT_EQ(listener.ClosedByClient(), kClientClosedConnections);
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

}  // namespace
}  // namespace halvik::testing

#endif  // !_WIN32
