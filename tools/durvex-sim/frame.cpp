/*
 * Cuts a client's byte stream into commands, one byte at a time. The mode, the partial command and
 * the count of stray bytes live in the reader between calls, so a frame may arrive split over
 * several reads, and one read may complete several frames. Each connection's stream therefore
 * needs its own reader.
 */
#include "frame.h"

namespace durvex {

void FrameReader::Feed(std::string_view bytes, std::vector<FrameEvent>* events) {
    for (char c : bytes) {
        if (mode_ == Mode::kOutside) {
            Outside(c, events);
        } else {
            Inside(c, events);
        }
    }
}

// Stray bytes are counted and reported together when the next STX arrives, not one event per byte.
void FrameReader::NoteJunk(std::vector<FrameEvent>* events) {
    if (junk_ == 0) return;
    events->push_back({FrameEvent::kDiscarded, std::to_string(junk_) + " bytes outside a frame"});
    junk_ = 0;
}

void FrameReader::Outside(char c, std::vector<FrameEvent>* events) {
    if (c != kStx) {
        ++junk_;
        return;
    }
    NoteJunk(events);
    command_.clear();
    mode_ = Mode::kInside;
}

void FrameReader::Inside(char c, std::vector<FrameEvent>* events) {
    if (c == kStx) {
        // A new frame began before this one ended: the client gave up on it.
        events->push_back({FrameEvent::kDiscarded,
                           "unfinished frame of " + std::to_string(command_.size()) + " bytes, restarted by STX"});
        command_.clear();
        mode_ = Mode::kInside;
        return;
    }
    if (c == kEtx) {
        if (mode_ == Mode::kSkipping) {
            events->push_back({FrameEvent::kTooLong, "command longer than " + std::to_string(kMaxCommand) + " bytes"});
        } else {
            events->push_back({FrameEvent::kCommand, command_});
        }
        command_.clear();
        mode_ = Mode::kOutside;
        return;
    }
    if (mode_ == Mode::kSkipping) return;
    command_ += c;
    // A command of exactly 4096 bytes passes. Byte 4097 drops the text and skips to the ETX, so
    // memory stays bounded and the client gets one error for the whole frame.
    if (command_.size() > kMaxCommand) {
        command_.clear();
        mode_ = Mode::kSkipping;
    }
}

std::string Frame(std::string_view payload) {
    std::string frame;
    frame.reserve(payload.size() + 2);
    frame += kStx;
    frame += payload;
    frame += kEtx;
    return frame;
}

}  // namespace durvex
