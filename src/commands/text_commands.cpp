// Commands made of a fixed prefix and one text of the host's.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "commands/command_text.h"
#include "commands/transaction.h"
#include "halvik.h"
#include "transport/allocator.h"

using namespace halvik;

namespace {

// Builds prefix + text in a block of exactly its length + 1 and runs it;
// the block is released right after the send, before the wait.
ResultCode RunTextCommand(std::string_view prefix, const char* text, std::int32_t expected_kind) {
    if (text == nullptr) return RC_BAD_PARAMETER;
    std::size_t text_length = 0;
    if (!commands::MeasureCommandArgument(text, &text_length)) return RC_ILLEGAL_CHARACTER;
    // The command's length must fit the send's 32-bit length.
    if (text_length > static_cast<std::size_t>(INT32_MAX) - prefix.size()) return RC_BAD_PARAMETER;
    const std::size_t length = prefix.size() + text_length;
    char* block = static_cast<char*>(mem::Allocate(length + 1));
    if (block == nullptr) return RC_OUT_OF_MEMORY;
    std::memcpy(block, prefix.data(), prefix.size());
    std::memcpy(block + prefix.size(), text, text_length + 1);
    return commands::RunTransactionReleasing(block, static_cast<std::int32_t>(length),
                                             expected_kind, mem::Release);
}

}  // namespace

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_DO(const char* text) {
    return RunTextCommand("DO ", text, CMD_DO);
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_FILE_OPEN(const char* text) {
    return RunTextCommand("FILE OPEN ", text, CMD_FILE);
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_SCRIPT_SOURCE(const char* text) {
    return RunTextCommand("SCRIPT SOURCE ", text, CMD_SCRIPT);
}
