// The lines of --trace, one for each frame and each event of a session:
//
//   SECONDS DIRECTION LENGTH BYTES
//
// with single blanks between the fields; the Python package's halvik
// logger writes the same lines.
// - SECONDS: since the first event the process traced, with six decimals
//   (0.000157).
// - DIRECTION: ">>" a frame sent, "<<" a frame received, "connect",
//   "disconnect", "time-out", "partial" (the reply bytes an exchange had
//   taken when it failed), or the number of a direction this tool does
//   not know.
// - LENGTH: the frame's or the event text's length in bytes.
// - BYTES: as shown (below); with no bytes the line ends after LENGTH.
//
// Shown: STX as <STX>, ETX as <ETX>, CR as \r, LF as \n, tab as \t, a
// backslash as \\, any other byte below 0x20 and from 0x7F up as \xHH
// (two upper-case hex digits), every other byte as itself. Unless the
// whole frame is asked for, a frame (>>, <<, partial) of more than 256
// bytes shows its first 160, " [N bytes cut] " and its last 64; the
// events' texts are never cut.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace halvik_cli {

inline constexpr std::size_t kTraceCutAbove = 256;
inline constexpr std::size_t kTraceHead = 160;
inline constexpr std::size_t kTraceTail = 64;

// The bytes as a trace shows them, whole.
std::string ShownBytes(std::string_view bytes);

// One line, without its line end. since_us counts from the first event
// traced; `full` shows long frames whole.
std::string TraceLine(std::int32_t direction, std::int64_t since_us, std::string_view bytes, bool full);

}  // namespace halvik_cli
