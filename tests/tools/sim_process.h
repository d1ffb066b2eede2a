// durvex-sim as a child process on a free loopback port, and a bare framed
// client to talk to it.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace tools_test {

class SimProcess {
public:
    // Starts the simulator with --port 0 --quiet and the given options, and
    // waits for the port it prints.
    explicit SimProcess(const std::vector<std::string>& options = {});
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    int Port() const { return port_; }
    // Waits for the process to end by itself; its exit status, or -1.
    int WaitForExit();

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

struct SimRun {
    int exit_code = -1;  // -1: killed, or did not end within 10 s (scaled)
    std::string out;
    std::string err;
};

// Runs durvex-sim with exactly these arguments until it ends by itself.
SimRun RunSim(const std::vector<std::string>& args);

// Writes text to a fresh file in the temporary directory; returns its path.
std::string WriteTempFile(const std::string& text);

// A socket connected to the loopback port, or -1.
int ConnectLoopback(int port);

// One connection that sends frames and reads the framed replies.
class FrameClient {
public:
    static constexpr const char* kClosed = "(closed)";  // the server closed the connection
    static constexpr const char* kSilent = "(silent)";  // no whole reply in time

    explicit FrameClient(int port);
    ~FrameClient();
    FrameClient(const FrameClient&) = delete;
    FrameClient& operator=(const FrameClient&) = delete;

    bool Connected() const { return fd_ >= 0; }
    bool Send(std::string_view bytes);
    // The payload of the next reply, or kClosed / kSilent (none within ms,
    // scaled by the tests' time factor).
    std::string Receive(int ms = 5000);
    std::string Exchange(std::string_view command, int ms = 5000);

private:
    int fd_ = -1;
    std::string pending_;
};

}  // namespace tools_test
