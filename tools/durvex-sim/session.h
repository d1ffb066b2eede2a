// One client connection: commands from the byte stream in, framed replies
// out, with the fault options applied. Knows nothing of sockets.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "frame.h"
#include "simulator.h"

namespace durvex {

// Numbers count commands on one connection from 1; 0 turns an option off.
struct FaultOptions {
    int delayMs = 0;          // wait before every reply
    std::size_t split = 0;    // send replies in pieces of this many bytes
    int dropReply = 0;        // leave this command unanswered
    int holdReply = 0;        // send this command's reply just before the next one's
    int closeAfter = 0;       // close the connection after answering this many
    int oversizeReply = 0;    // answer this command with more than the frame limit
    bool ignoreExit = false;  // EXIT ends the connection but not the server
    // Drop what follows the first frame of each read.
    bool oneFramePerRead = false;
};

struct Outgoing {
    std::string frame;   // empty when nothing is sent
    bool close = false;  // close the connection once this is sent
    bool stop = false;   // then stop serving
};

class Session {
public:
    // `id` numbers the connection in the log.
    Session(Simulator& simulator, const FaultOptions& faults, int id);
    std::vector<Outgoing> Feed(std::string_view bytes);
    // A line in the log, marked with the connection's number.
    void Log(const std::string& text) const;

private:
    Outgoing Answer(const FrameEvent& event);

    Simulator& simulator_;
    const FaultOptions& faults_;
    const std::string logTag_;
    FrameReader reader_;
    ConnectionState connection_;
    int commands_ = 0;
    bool closed_ = false;
    std::string held_;  // the frame kept back by holdReply
};

// The payload grown with filler lines past the frame limit.
std::string Oversize(std::string payload);

}  // namespace durvex
