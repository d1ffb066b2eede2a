#include "text_copy.h"

#include <vector>

namespace halvik_cli {
namespace {

// No reply holds more than this, so a buffer this large is never cut.
constexpr std::int32_t kLargest = 1 << 16;

}  // namespace

std::int32_t CopyBounded(const BoundedCopy& copy, std::string* text, std::int32_t first) {
    for (std::int32_t count = first;; count *= 2) {
        std::vector<char> buffer(static_cast<std::size_t>(count) + 1, '\0');
        std::int32_t length = 0;
        const std::int32_t rc = copy(buffer.data(), count, &length);
        if (length >= 0 || count >= kLargest) {
            text->assign(buffer.data(), static_cast<std::size_t>(length >= 0 ? length : count));
            return rc;
        }
    }
}

std::int32_t CopyTerminated(const TerminatedCopy& copy, std::string* text, std::int32_t first) {
    for (std::int32_t maximum = first;; maximum *= 2) {
        std::vector<char> buffer(static_cast<std::size_t>(maximum) + 1, '\0');
        std::int32_t copied = 0;
        const std::int32_t rc = copy(buffer.data(), maximum, &copied);
        // A full buffer may mean a cut text: try again with more room.
        if (copied < maximum || maximum >= kLargest) {
            text->assign(buffer.data(), static_cast<std::size_t>(copied < 0 ? 0 : copied));
            return rc;
        }
    }
}

}  // namespace halvik_cli
