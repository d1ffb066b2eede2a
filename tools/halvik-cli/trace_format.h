// The lines of --trace: one for each frame and each event of a session,
// made to be read, and simple enough to be produced the same way
// elsewhere:
//
//   SSS.UUUUUU DIRECTION  LENGTH SHOWN
//
// - the seconds and microseconds since the first event of the trace, the
//   seconds right-aligned in three places (more after 999 s);
// - one blank, then the direction, left-aligned in ten places: ">>" a
//   frame sent, "<<" a frame received, "connect", "disconnect", "timeout",
//   "partial" (the bytes an exchange had received when it failed), or the
//   number of a direction this tool does not know;
// - one blank, then the length in bytes (of the frame, or of the event's
//   text), right-aligned in five places (more for more digits);
// - when there are any bytes, one blank and the bytes as shown (below).
//
// Shown: STX as <STX>, ETX as <ETX>, CR as \r, LF as \n, tab as \t, a
// backslash as \\, any other byte below 0x20 and from 0x7F up as \xHH
// (two upper-case hex digits), every other byte as itself. Unless the
// whole frame is asked for, more than 256 bytes are cut to the first 128
// and the last 32, with "[... N bytes ...]" for the N left out between.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace halvik_cli {

inline constexpr std::size_t kTraceCutAbove = 256;
inline constexpr std::size_t kTraceHead = 128;
inline constexpr std::size_t kTraceTail = 32;

// The bytes as a trace shows them, whole.
std::string ShownBytes(std::string_view bytes);

// One line, without its line end. sinceUs counts from the trace's first
// event; `full` shows long frames whole.
std::string TraceLine(std::int32_t direction, std::int64_t sinceUs, std::string_view bytes, bool full);

}  // namespace halvik_cli
