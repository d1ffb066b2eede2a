// Several clients served at once by one simulator, run in this process so
// that the sanitizers watch the server's threads too.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <thread>
#include <vector>

#include "log.h"
#include "sim_process.h"
#include "socket_server.h"
#include "wave_blocks.h"

namespace {

using tools_test::FrameClient;

// Runs a real SocketServer on a thread of this process. The thread works on the members through
// this, so the object has to stay in place and outlive the thread; the destructor sees to that by
// joining before any member is destroyed.
class ServerThread {
public:
    explicit ServerThread(durvex::FaultOptions faults = {}) : simulator_(durvex::DefaultDataSet()), faults_(faults) {
        durvex::SetQuiet(true);
        std::string error;
        // Port 0 lets the system pick a free port, which Port() then reports. Listening before the
        // thread starts matters: a client that connects as soon as the constructor returns is
        // queued even if Serve has not begun yet.
        if (!server_.Listen("127.0.0.1", 0, &error)) ADD_FAILURE() << error;
        thread_ = std::thread([this] { server_.Serve(simulator_, faults_); });
    }
    ~ServerThread() {
        // Stop has to come before the join, since Serve would otherwise keep running and the join
        // would not return.
        server_.Stop();
        WaitUntilStopped();
    }
    int Port() const { return server_.Port(); }
    // Only waits, without asking the server to stop, so after an EXIT command it returns once
    // Serve has ended by itself. The joinable check lets the destructor call it again after a test
    // already has.
    void WaitUntilStopped() {
        if (thread_.joinable()) thread_.join();
    }

private:
    durvex::Simulator simulator_;
    const durvex::FaultOptions faults_;
    durvex::SocketServer server_;
    std::thread thread_;
};

// Replies start with the expected text; the rest is checked elsewhere.
void ExpectStartsWith(const std::string& reply, const std::string& start, const std::string& what) {
    // A reply shorter than start is compared whole and fails, as do the texts for a closed or
    // silent connection. The message is cut to 80 characters so that a wave block does not flood
    // the output.
    EXPECT_EQ(reply.substr(0, start.size()), start) << what << " gave: " << reply.substr(0, 80);
}

TEST(SimClients, EachKeepsItsOwnPositionsAndAllShareTheRunState) {
    ServerThread server;
    std::array<std::unique_ptr<FrameClient>, 3> clients;
    for (auto& c : clients) c = std::make_unique<FrameClient>(server.Port());
    // The rows are one story and their order counts. Clients 0 and 1 walk the same events from
    // opposite ends, 1001 to 1002 and 1005 to 1004, while SCRIPT and DO sent by one client show up
    // in the status of another.
    const struct {
        int client;
        const char* command;
        const char* reply;
    } steps[] = {
        {0, "DEV A GET EVENT FIRST", "OK DEV A EVENT=1001"},
        {1, "DEV A GET EVENT LAST", "OK DEV A EVENT=1005"},
        {2, "DEV A GET EVENT CURRENT", "ERROR No current event"},
        {0, "DEV A GET EVENT NEXT", "OK DEV A EVENT=1002"},
        {1, "DEV A GET EVENT PREV", "OK DEV A EVENT=1004"},
        {1, "SCRIPT RUN", "OK SCRIPT RUN"},
        {0, "GET STATUS", "OK GET STATUS SCRIPT=RUN DO=IDLE"},
        {2, "SCRIPT RUN", "WARNING The script is already running"},
        {2, "DO MEASURE", "OK DO"},
        {0, "GET STATUS", "OK GET STATUS SCRIPT=RUN DO=RUN"},
        {1, "GET STATUS", "OK GET STATUS SCRIPT=RUN DO=IDLE"},  // the report to client 0 ended the DO
        {1, "RESET", "OK RESET"},
        {1, "DEV A GET EVENT CURRENT", "ERROR No current event"},  // RESET forgets the sender's positions
        {0, "DEV A GET EVENT CURRENT", "OK DEV A EVENT=1002"},     // and no one else's
        {2, "GET STATUS", "OK GET STATUS SCRIPT=STOP DO=IDLE"},
    };
    for (const auto& s : steps) {
        ExpectStartsWith(clients[static_cast<std::size_t>(s.client)]->Exchange(s.command), s.reply,
                         std::to_string(s.client) + ": " + s.command);
    }
    // All three ask before any reads its reply: each gets its own.
    for (std::size_t i = 0; i < clients.size(); ++i)
        clients[i]->Send(
            "\x02"
            "FILE OPEN c" +
            std::to_string(i) + "\x03");
    for (std::size_t i = 0; i < clients.size(); ++i) {
        EXPECT_EQ(clients[i]->Receive(), "OK FILE OPEN\r\nFILE=c" + std::to_string(i)) << i;
    }
}

TEST(SimClients, FaultOptionsCountTheCommandsOfEachConnection) {
    durvex::FaultOptions faults;
    faults.close_after = 2;
    ServerThread server(faults);
    FrameClient a(server.Port()), b(server.Port());
    ExpectStartsWith(a.Exchange("GET STATUS"), "OK GET STATUS", "a 1");
    ExpectStartsWith(b.Exchange("GET STATUS"), "OK GET STATUS", "b 1");
    ExpectStartsWith(a.Exchange("GET STATUS"), "OK GET STATUS", "a 2");
    EXPECT_EQ(a.Receive(), FrameClient::kClosed);
    ExpectStartsWith(b.Exchange("GET STATUS"), "OK GET STATUS", "b 2");
    EXPECT_EQ(b.Receive(), FrameClient::kClosed);
}

TEST(SimClients, NoClientHoldsUpTheOthers) {
    ServerThread server;
    // Declared after the server, so these sockets are closed before the server is stopped. The
    // first one never sends anything and just occupies a connection.
    FrameClient silent(server.Port()), halfway(server.Port()), greedy(server.Port()), other(server.Port());
    ASSERT_TRUE(halfway.Send("\x02GET STA"));
    // Far more reply bytes than the socket buffers hold, never read.
    std::string requests;
    for (int i = 0; i < 1000; ++i)
        requests +=
            "\x02"
            "DEV A GET WAVEBLOCK 1 1\x03";
    // 1000 frames of 25 bytes make only 25,000 bytes of requests, but each asks for a whole block
    // in return. The server must not wait for this client to read before it answers the others.
    ASSERT_TRUE(greedy.Send(requests));
    for (int i = 0; i < 3; ++i) ExpectStartsWith(other.Exchange("GET STATUS"), "OK GET STATUS", "other");
    // Completes the frame begun above, so the server has to have kept the first half while it
    // served the other connection.
    ASSERT_TRUE(halfway.Send("TUS\x03"));
    ExpectStartsWith(halfway.Receive(), "OK GET STATUS", "halfway");
}

TEST(SimClients, ExitClosesEveryConnectionAndStopsTheServer) {
    auto server = std::make_unique<ServerThread>();
    const int port = server->Port();
    FrameClient a(port), b(port), c(port);
    ASSERT_TRUE(c.Send("\x02GET"));  // mid-frame when the server goes
    ExpectStartsWith(b.Exchange("GET STATUS"), "OK GET STATUS", "b");
    EXPECT_EQ(a.Exchange("EXIT"), "OK EXIT");
    // The reply to EXIT was read first, so the close may only come after the answer has been
    // delivered in full.
    EXPECT_EQ(a.Receive(), FrameClient::kClosed);
    EXPECT_EQ(b.Receive(), FrameClient::kClosed);
    EXPECT_EQ(c.Receive(), FrameClient::kClosed);
    // The object still exists and Stop has not been called, so the refused connection below is the
    // effect of EXIT and not of the destructor.
    server->WaitUntilStopped();
    EXPECT_EQ(tools_test::ConnectLoopback(port), -1);
}

TEST(SimClients, IgnoredExitClosesOnlyThatConnection) {
    durvex::FaultOptions faults;
    faults.ignore_exit = true;
    ServerThread server(faults);
    FrameClient a(server.Port()), b(server.Port());
    EXPECT_EQ(a.Exchange("EXIT"), "OK EXIT");
    EXPECT_EQ(a.Receive(), FrameClient::kClosed);
    ExpectStartsWith(b.Exchange("GET STATUS"), "OK GET STATUS", "b");
    FrameClient later(server.Port());
    ExpectStartsWith(later.Exchange("GET STATUS"), "OK GET STATUS", "later");
}

// A server that takes one command per read: what follows the first frame
// of a read is lost, the start of the next frame too, and a frame cut
// across reads is still one frame.
TEST(SimClients, OneFramePerReadDropsWhatFollowsTheFirstFrame) {
    durvex::FaultOptions faults;
    faults.one_frame_per_read = true;
    ServerThread server(faults);
    FrameClient client(server.Port());
    ASSERT_TRUE(client.Send("\x02GET STATUS\x03\x02GET DEVICES\x03\x02GET LOG\x03"));
    ExpectStartsWith(client.Receive(), "OK GET STATUS", "the first of three frames in one write");
    ASSERT_TRUE(client.Send("\x02GET STATUS\x03\x02GET DEV"));
    ExpectStartsWith(client.Receive(), "OK GET STATUS", "a frame, then the start of one");
    ASSERT_TRUE(client.Send("ICES"));  // the rest of the dropped frame: junk now
    ASSERT_TRUE(
        client.Send("\x02"
                    "FILE OP"));
    ASSERT_TRUE(client.Send("EN f\x03"));
    // Had anything dropped been answered, its reply would come first.
    EXPECT_EQ(client.Receive(), "OK FILE OPEN\r\nFILE=f");
}

// Each thread walks the events, fetches blocks and changes the shared state;
// every reply must be the one its own connection asked for.
void MixedWorkload(int port, int id, const durvex::Device& device) {
    FrameClient client(port);
    const durvex::Waveform& wave = device.waveforms[0];
    for (int round = 0; round < 20; ++round) {
        // Thread 3 in round 7 opens t3-7, a name no other thread or round uses, so a reply
        // delivered to the wrong connection cannot match.
        const std::string file = "t" + std::to_string(id) + "-" + std::to_string(round);
        ASSERT_EQ(client.Exchange("FILE OPEN " + file), "OK FILE OPEN\r\nFILE=" + file);
        // The open file is shared by all clients, and another thread may have opened its own since
        // the line above. The check therefore stops at the t that all these names begin with. No
        // thread runs a script, so the states stay STOP and IDLE.
        ExpectStartsWith(client.Exchange("GET STATUS"),
                         "OK GET STATUS SCRIPT=STOP DO=IDLE\r\nSOURCE=startup.dsc\r\nFILE=t", "status");
        for (std::size_t e = 0; e < device.events.size(); ++e) {
            ExpectStartsWith(client.Exchange(std::string("DEV A GET EVENT ") + (e == 0 ? "FIRST" : "NEXT")),
                             "OK DEV A EVENT=" + std::to_string(device.events[e].number) + "\r\n", "event");
        }
        // Blocks count from 1, and the sum makes threads ask for different ones in the same round:
        // with four blocks, id 3 in round 2 asks for 1 + 5 % 4 = 2.
        const int block = 1 + (id + round) % wave.BlockCount();
        ASSERT_EQ(client.Exchange("DEV A GET WAVEBLOCK 1 " + std::to_string(block)),
                  durvex::WaveBlockReply('A', wave, block));
    }
}

TEST(SimClients, EightClientsAtOnceEachGetTheirOwnReplies) {
    ServerThread server;
    const durvex::DataSet data = durvex::DefaultDataSet();
    std::vector<std::thread> threads;
    // std::thread copies its arguments, so the device is passed by std::cref. The data outlives
    // the threads because all are joined before the test ends.
    for (int id = 0; id < 8; ++id) threads.emplace_back(MixedWorkload, server.Port(), id, std::cref(data.devices[0]));
    for (std::thread& t : threads) t.join();
}

}  // namespace
