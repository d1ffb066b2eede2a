// The parsed reply's storage and reset.
#include "parse/parsed_response.h"

#include <cstdint>
#include <cstring>

#include "core/allocator.h"

namespace halvik::parse {
namespace {

constexpr std::size_t kFirstIndexCapacity = 16;

}  // namespace

void ParsedResponse::DropWorkingCopy() {
    mem::Release(copy_);
    copy_ = nullptr;
    copy_capacity_ = 0;
    copy_size_ = 0;
}

void ParsedResponse::DropIndex() {
    mem::Release(lines_);
    lines_ = nullptr;
    line_capacity_ = 0;
    line_count_ = 0;
}

// Doubles the index; on failure the index is released and left empty. The
// size check guards the multiplication; a payload's lines never come near.
bool ParsedResponse::GrowIndex() {
    const std::size_t capacity = line_capacity_ == 0 ? kFirstIndexCapacity : line_capacity_ * 2;
    // Branch left uncovered: overflow guard: capacities follow a payload of at most 16 KB.
    const bool fits = capacity <= SIZE_MAX / sizeof(LineEntry);                        // GCOVR_EXCL_BR_LINE
    void* grown = fits ? mem::Resize(lines_, capacity * sizeof(LineEntry)) : nullptr;  // GCOVR_EXCL_BR_LINE
    if (grown == nullptr) {
        DropIndex();
        return false;
    }
    lines_ = static_cast<LineEntry*>(grown);
    line_capacity_ = capacity;
    return true;
}

// Makes the working copy payload[0..length) followed by two NULs, growing
// its storage when needed. false when the storage cannot grow; then there
// is no working copy.
bool ParsedResponse::LoadWorkingCopy(const char* payload, std::int32_t length) {
    const std::size_t size = static_cast<std::size_t>(length) + 2;
    if (size > copy_capacity_) {
        void* grown = mem::Resize(copy_, size);
        if (grown == nullptr) {
            DropWorkingCopy();
            return false;
        }
        copy_ = static_cast<char*>(grown);
        copy_capacity_ = size;
    }
    if (length > 0) std::memcpy(copy_, payload, static_cast<std::size_t>(length));
    copy_[length] = '\0';
    copy_[length + 1] = '\0';
    copy_size_ = length + 2;
    return true;
}

void ParsedResponse::Reset() {
    line_count_ = 0;
    error_text_ = nullptr;
    warning_text_ = nullptr;
    command_kind_ = -1;
    fields_ = kNoOkLineFields;
}

void ParsedResponse::Release() {
    Reset();
    DropWorkingCopy();
    DropIndex();
}

ResultCode ParsedResponse::AppendLine(std::int32_t offset, std::int32_t continued) {
    // Entries always point inside the working copy, so texts stay in it.
    if (offset < 0 || offset >= copy_size_) return RC_BAD_PARAMETER;
    if (static_cast<std::size_t>(line_count_) == line_capacity_ && !GrowIndex()) return RC_OUT_OF_MEMORY;
    lines_[line_count_++] = LineEntry{offset, continued};
    return RC_OK;
}

void ParsedResponse::GetRunStates(std::int32_t* script_state, std::int32_t* do_state) const {
    *script_state = fields_.script_state;
    *do_state = fields_.do_state;
}

}  // namespace halvik::parse
