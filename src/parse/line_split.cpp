// The in-place line split. Ordinary lines get NULs over their CR LF; the
// lines of a continuation run are moved left over their '>' so that the run
// reads as one text. Bytes only ever move left, into what was already
// scanned, so the rest of the text stays as received.
#include "parse/line_split.h"

#include <cstring>

#include "parse/parsed_response.h"

namespace halvik::parse {
namespace {

constexpr std::int32_t kShortestLine = 3;

class Splitter {
public:
    Splitter(char* copy, ParsedResponse& reply) : copy_(copy), reply_(reply) {}

    // The line copy_[start..stop); stop is its CR, or the end of the text.
    ResultCode Take(std::int32_t start, std::int32_t stop) {
        if (stop - start < kShortestLine) return RC_OK;
        return copy_[start] == '>' ? TakeContinuation(start, stop) : TakeOrdinary(start, stop);
    }

    // Ends an open run at the CR of its last moved CR LF.
    void CloseRun() {
        if (run_open_) copy_[run_write_ - 2] = '\0';
        run_open_ = false;
    }

private:
    ResultCode TakeContinuation(std::int32_t start, std::int32_t stop) {
        if (!run_open_) {
            const ResultCode result = reply_.AppendLine(start, 1);
            if (result != RC_OK) return result;
            run_open_ = true;
            run_write_ = start;
        }
        // The text after '>' and the two bytes after it (CR LF, or the end's NULs).
        const std::int32_t moved = stop + 2 - (start + 1);
        std::memmove(copy_ + run_write_, copy_ + start + 1, static_cast<std::size_t>(moved));
        run_write_ += moved;
        return RC_OK;
    }

    ResultCode TakeOrdinary(std::int32_t start, std::int32_t stop) {
        CloseRun();
        copy_[stop] = '\0';
        copy_[stop + 1] = '\0';
        return reply_.AppendLine(start, 0);
    }

    char* copy_;
    ParsedResponse& reply_;
    bool run_open_ = false;
    std::int32_t run_write_ = 0;
};

// The CR of the first CR LF in copy[from..end), or end.
std::int32_t FindLineBreak(const char* copy, std::int32_t from, std::int32_t end) {
    while (from + 1 < end) {
        const void* cr = std::memchr(copy + from, '\r', static_cast<std::size_t>(end - 1 - from));
        if (cr == nullptr) return end;
        const std::int32_t i = static_cast<std::int32_t>(static_cast<const char*>(cr) - copy);
        if (copy[i + 1] == '\n') return i;
        from = i + 1;
    }
    return end;
}

}  // namespace

ResultCode SplitLines(char* copy, std::int32_t length, ParsedResponse& reply) {
    const void* nul = std::memchr(copy, '\0', static_cast<std::size_t>(length));
    const std::int32_t end = nul != nullptr ? static_cast<std::int32_t>(static_cast<const char*>(nul) - copy) : length;
    Splitter splitter(copy, reply);
    for (std::int32_t start = 0;;) {
        const std::int32_t stop = FindLineBreak(copy, start, end);
        const ResultCode result = splitter.Take(start, stop);
        if (result != RC_OK) return result;
        if (stop == end) break;
        start = stop + 2;
    }
    splitter.CloseRun();
    return RC_OK;
}

}  // namespace halvik::parse
