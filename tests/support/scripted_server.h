// A scripted loopback server for end-to-end tests.
//
// It listens on 127.0.0.1 at a free port and runs in a thread of the test
// process. Queue the script first, then let the client act:
//
//   halvik::testing::ScriptedServer server;
//   server.Reply(Lines({"OK GET COUNT=2", "DEV1=x:A:y"}));   // one exchange
//   server.ExpectCommand().Send(Frame("OK RESET"), 3, Millis(20));  // pieces
//   server.ExpectCommand().Close();                          // then hang up
//   halvik_Connect("127.0.0.1", server.port());
//   ...
//   ASSERT_TRUE(server.WaitDone());
//   EXPECT_EQ(server.Commands()[0], "GET DEVICES");
//
// Steps run in order, one connection at a time: ExpectCommand() reads until
// one whole STX..ETX frame and records its payload (bytes before the STX
// are ignored, bytes after the ETX are kept for the next ExpectCommand);
// Send() writes raw bytes, optionally cut into pieces of `piece_size` with
// `pause` between them; Reply() is ExpectCommand() then Send(Frame(payload));
// Close() hangs up (FIN), Reset() aborts (RST). After Close()/Reset(), or
// when the client hangs up, later steps apply to the next accepted
// connection. With no step left the server stays silent and keeps reading.
// Steps may be added at any time; each call returns the server for chaining.
// A Send() blocks while the client reads nothing, so keep what a test leaves
// unread well below the socket buffers (a few hundred KiB).
//
// Inside namespace halvik, refer to GoogleTest as ::testing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/test_sockets.h"

namespace halvik::testing {

using Millis = std::chrono::milliseconds;

// STX payload ETX.
std::string Frame(std::string_view payload);
// The lines joined by CR LF (no CR LF after the last one).
std::string Lines(std::initializer_list<std::string_view> lines);

class ScriptedServer {
public:
    ScriptedServer();
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::uint16_t port() const { return port_; }

    ScriptedServer& ExpectCommand();
    ScriptedServer& Send(std::string bytes, std::size_t piece_size = 0, Millis pause = Millis(0));
    ScriptedServer& Reply(std::string_view payload);
    ScriptedServer& Pause(Millis duration);
    ScriptedServer& Close();
    ScriptedServer& Reset();

    // Payloads of the frames taken by ExpectCommand, bytes exact.
    std::vector<std::string> Commands() const;
    // Every byte received, on every connection, in arrival order.
    std::string Received() const;
    // Connections accepted so far, and how many of them the client closed.
    int Accepted() const;
    int ClosedByClient() const;

    // True once every queued step has run. The waits give up after
    // `timeout` times the tests' time factor (support/deadlines.h).
    bool WaitDone(Millis timeout = Millis(5000));
    // True once the client has closed `count` connections.
    bool WaitClosedByClient(int count, Millis timeout = Millis(5000));
    // True once the server holds no connection: it has taken every one
    // made before the call, queued ones too, and let each go. It finds out
    // with a connection of its own, whose bytes end Received().
    bool WaitAllLetGo(Millis timeout = Millis(5000));

private:
    enum class Kind { kExpect, kSend, kPause, kClose, kReset };
    struct Step {
        Kind kind;
        std::string bytes;
        std::size_t piece_size = 0;
        Millis pause{0};
    };

    ScriptedServer& Add(Step step);
    void Run();
    bool NextStep(Step* step);
    void Execute(const Step& step);
    bool EnsureConnection();
    bool ReadSome(int milliseconds);
    bool TakeFrame();
    void DrainReadable();
    void DropConnection(bool by_client);
    bool Sleep(Millis duration);
    bool Stopping();

    std::uint16_t port_ = 0;
    net::Handle listener_ = net::kInvalid;
    net::Handle connection_ = net::kInvalid;  // server thread only
    std::string inbound_;                     // server thread only

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Step> steps_;
    std::size_t steps_done_ = 0;
    std::vector<std::string> commands_;
    std::string received_;
    int accepted_ = 0;
    int dropped_ = 0;
    int closed_by_client_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace halvik::testing
