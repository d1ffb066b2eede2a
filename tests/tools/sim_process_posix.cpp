/*
 * Runs the simulator binary as a child process and talks to servers over loopback TCP, in frames
 * that start with byte 0x02 and end with 0x03. A SimProcess keeps a child running and learns its
 * port from the first line it prints, while RunSim waits for a child to end and collects its
 * output through temporary files. FrameClient needs only a port, so it works with either a child
 * or a server inside the test process. Each object owns its child or socket and releases it in its
 * destructor.
 */
#include "sim_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/deadlines.h"

namespace tools_test {
namespace {

using halvik::testing::Scaled;
using std::chrono::milliseconds;

// Reads the first line the child prints, waiting at most 10 s (scaled) for
// each byte of it.
std::string FirstLine(int fd) {
    // Stops at a newline, a timeout, end of file or 200 characters and returns what it has, so the
    // caller must judge the text. Reading byte by byte takes nothing beyond the newline.
    std::string line;
    char c = 0;
    pollfd p{fd, POLLIN, 0};
    const int wait = static_cast<int>(Scaled(milliseconds(10000)).count());
    while (line.size() < 200 && ::poll(&p, 1, wait) == 1 && ::read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

// A file that cannot be opened reads as empty text.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The child's exit status, waiting at most 10 s (scaled) before killing it.
int WaitAtMost10s(pid_t pid) {
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs, so the test holds only once the
    // child has been reaped. A child ended by a signal counts as -1.
    if (halvik::testing::WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, milliseconds(10000))) {
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

// Called only in a forked child, and never returns. If execv fails, _exit leaves with 127 without
// running the exit handlers or flushing the stdio buffers copied from the test program.
void Exec(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

}  // namespace

SimProcess::SimProcess(const std::vector<std::string>& options) {
    int out[2];
    if (::pipe(out) != 0) {
        ADD_FAILURE() << "pipe failed";
        // pid_ is still -1 here, so the destructor and WaitForExit do nothing.
        return;
    }
    std::vector<std::string> args = {DURVEX_SIM_PATH, "--port", "0", "--quiet"};
    args.insert(args.end(), options.begin(), options.end());
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        Exec(args);
    }
    ::close(out[1]);
    // The parent has closed its write end by now, so a child that dies early gives end of file at
    // once instead of a full wait.
    const std::string line = FirstLine(out[0]);
    ::close(out[0]);
    // %*s skips a word without counting it, so one conversion means success: "listening x 4000"
    // would give port 4000. A failed fork also ends up here, with an empty line.
    if (std::sscanf(line.c_str(), "listening %*s %d", &port_) != 1)
        ADD_FAILURE() << "no port from durvex-sim: " << line;
}

SimProcess::~SimProcess() {
    // Needed before kill, where -1 would signal every process the user may signal and 0 the whole
    // process group.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

int SimProcess::WaitForExit() {
    int status = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) return -1;
    // The child is reaped and its number may be reused, so the destructor must not signal it. A
    // second call returns -1.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

SimRun RunSim(const std::vector<std::string>& args) {
    // With files instead of pipes, the child cannot block on a full pipe while the parent only
    // waits for it to end.
    const std::string out = WriteTempFile(""), err = WriteTempFile("");
    std::vector<std::string> argv = {DURVEX_SIM_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    SimRun run;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(::open(out.c_str(), O_WRONLY), STDOUT_FILENO);
        ::dup2(::open(err.c_str(), O_WRONLY), STDERR_FILENO);
        Exec(argv);
    }
    if (pid > 0) run.exit_code = WaitAtMost10s(pid);
    run.out = ReadFile(out);
    run.err = ReadFile(err);
    ::unlink(out.c_str());
    ::unlink(err.c_str());
    return run;
}

std::string WriteTempFile(const std::string& text) {
    // mkstemp writes the final name over the X's, so this must be a writable array. The caller
    // removes the file.
    char path[] = "/tmp/durvex-sim-test-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return {};
    ::close(fd);
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// The caller owns the returned socket and must close it.
int ConnectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

FrameClient::FrameClient(int port) : fd_(ConnectLoopback(port)) {}

FrameClient::~FrameClient() {
    if (fd_ >= 0) ::close(fd_);
}

bool FrameClient::Send(std::string_view bytes) {
    while (!bytes.empty()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error instead of a SIGPIPE that would end the test program.
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

std::string FrameClient::Receive(int ms) {
    if (fd_ < 0) return kClosed;
    const auto deadline = std::chrono::steady_clock::now() + Scaled(milliseconds(ms));
    for (;;) {
        // Bytes kept from earlier reads are searched first, so replies that arrived together come
        // out one per call, even after the server has closed. With 0x02 A 0x03 0x02 B pending, the
        // call returns A and keeps 0x02 B.
        const std::size_t stx = pending_.find('\x02');
        const std::size_t etx = stx == std::string::npos ? stx : pending_.find('\x03', stx);
        if (etx != std::string::npos) {
            std::string payload = pending_.substr(stx + 1, etx - stx - 1);
            pending_.erase(0, etx + 1);
            return payload;
        }
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd p{fd_, POLLIN, 0};
        // The deadline covers the whole reply, not each read. After kSilent a partial frame stays
        // in pending_, and a later call can complete it.
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) != 1) return kSilent;
        char buffer[65536];
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        if (got <= 0) return kClosed;
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
}

// Returns the next reply in order, so earlier replies must have been received first.
std::string FrameClient::Exchange(std::string_view command, int ms) {
    if (!Send("\x02" + std::string(command) + "\x03")) return kClosed;
    return Receive(ms);
}

}  // namespace tools_test
