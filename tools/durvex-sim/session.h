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
    int delay_ms = 0;          // wait before every reply
    std::size_t split = 0;     // send replies in pieces of this many bytes
    int drop_reply = 0;        // leave this command unanswered
    int hold_reply = 0;        // send this command's reply just before the next one's
    int close_after = 0;       // close the connection after answering this many
    int oversize_reply = 0;    // answer this command with more than the frame limit
    int bad_checksum = 0;      // send this block of every waveform with a wrong checksum
    int wrong_reply = 0;       // answer this command with another command's reply
    bool junk = false;         // send bytes outside any frame before every reply
    bool ignore_exit = false;  // EXIT ends the connection but not the server
    // Drop what follows the first frame of each read.
    bool one_frame_per_read = false;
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
    const std::string log_tag_;
    FrameReader reader_;
    ConnectionState connection_;
    int commands_ = 0;
    bool closed_ = false;
    std::string held_;  // the frame kept back by hold_reply
};

// The payload grown with filler lines past the frame limit.
std::string Oversize(std::string payload);

// A block reply whose BLOCK= line carries a checksum one off the samples'.
std::string WrongChecksum(std::string payload);

// What a client finds outside the frames with --junk-outside-frames.
inline constexpr const char* kJunk = "\r\n# noise between frames\r\n";

}  // namespace durvex
