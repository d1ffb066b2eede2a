// STX/ETX framing of commands on the byte stream from a client.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace durvex {

inline constexpr char kStx = 0x02;
inline constexpr char kEtx = 0x03;
// Longest command accepted; a longer frame is answered with an error.
inline constexpr std::size_t kMaxCommand = 4096;

struct FrameEvent {
    enum Kind {
        kCommand,   // a complete command in `text`
        kTooLong,   // a complete frame that was too long: answer it with an error
        kDiscarded  // bytes dropped without a reply; `text` says why
    };
    Kind kind;
    std::string text;
};

class FrameReader {
public:
    // Appends to *events what the bytes complete, in stream order.
    void Feed(std::string_view bytes, std::vector<FrameEvent>* events);

private:
    void Outside(char c, std::vector<FrameEvent>* events);
    void Inside(char c, std::vector<FrameEvent>* events);
    void NoteJunk(std::vector<FrameEvent>* events);

    enum class Mode { kOutside, kInside, kSkipping } mode_ = Mode::kOutside;
    std::string command_;
    std::size_t junk_ = 0;  // bytes seen outside any frame, not yet reported
};

std::string Frame(std::string_view payload);

}  // namespace durvex
