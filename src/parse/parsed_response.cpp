// The parsed reply's storage, reset and field getters. Storage is kept from
// reply to reply and only grows, so a reply no larger than an earlier one
// needs no allocation; it is released at unload.
#include "parse/parsed_response.h"

#include <cstring>

#include "parse/parse_state.h"
#include "transport/allocator.h"
#include "transport/module.h"

namespace halvik::parse {
namespace {

// Zero at load: no storage, no texts, numbers 0.
ParseState g_state;

constexpr std::size_t kFirstIndexCapacity = 16;

void ReleaseAtUnload() { transport::AtUnload(ReleaseParseStorage); }

void DropWorkingCopy() {
    mem::Release(g_state.copy);
    g_state.copy = nullptr;
    g_state.copyCapacity = 0;
    g_state.copySize = 0;
}

void DropIndex() {
    mem::Release(g_state.lines);
    g_state.lines = nullptr;
    g_state.lineCapacity = 0;
    g_state.lineCount = 0;
}

// Doubles the index; on failure the index is released and left empty.
bool GrowIndex() {
    const std::size_t capacity = g_state.lineCapacity == 0 ? kFirstIndexCapacity : g_state.lineCapacity * 2;
    void* grown = capacity <= SIZE_MAX / sizeof(LineEntry)
                      ? mem::Resize(g_state.lines, capacity * sizeof(LineEntry))
                      : nullptr;
    if (grown == nullptr) {
        DropIndex();
        return false;
    }
    if (g_state.lines == nullptr) ReleaseAtUnload();
    g_state.lines = static_cast<LineEntry*>(grown);
    g_state.lineCapacity = capacity;
    return true;
}

}  // namespace

ParseState& State() { return g_state; }

bool LoadWorkingCopy(const char* payload, std::int32_t length) {
    const std::size_t size = static_cast<std::size_t>(length) + 2;
    if (size > g_state.copyCapacity) {
        void* grown = mem::Resize(g_state.copy, size);
        if (grown == nullptr) {
            DropWorkingCopy();
            return false;
        }
        if (g_state.copy == nullptr) ReleaseAtUnload();
        g_state.copy = static_cast<char*>(grown);
        g_state.copyCapacity = size;
    }
    if (length > 0) std::memcpy(g_state.copy, payload, static_cast<std::size_t>(length));
    g_state.copy[length] = '\0';
    g_state.copy[length + 1] = '\0';
    g_state.copySize = length + 2;
    return true;
}

void ResetParse() {
    g_state.lineCount = 0;
    g_state.errorText = nullptr;
    g_state.warningText = nullptr;
    g_state.commandKind = -1;
    g_state.fields = kNoOkLineFields;
}

void ReleaseParseStorage() {
    ResetParse();
    DropWorkingCopy();
    DropIndex();
}

ResultCode AppendLine(std::int32_t offset, std::int32_t continued) {
    // Entries always point inside the working copy, so texts stay in it.
    if (offset < 0 || offset >= g_state.copySize) return RC_BAD_PARAMETER;
    if (static_cast<std::size_t>(g_state.lineCount) == g_state.lineCapacity && !GrowIndex()) {
        return RC_OUT_OF_MEMORY;
    }
    g_state.lines[g_state.lineCount++] = LineEntry{offset, continued};
    return RC_OK;
}

std::int32_t GetLineCount() { return g_state.lineCount; }
std::int32_t GetCommandKind() { return g_state.commandKind; }
std::int32_t GetCount() { return g_state.fields.count; }
std::int32_t GetEventNumber() { return g_state.fields.eventNumber; }
std::int32_t GetWaveInfoNumber() { return g_state.fields.waveInfoNumber; }
std::int32_t GetWaveBlockWaveform() { return g_state.fields.waveBlockWaveform; }
std::int32_t GetWaveBlockNumber() { return g_state.fields.waveBlockNumber; }
const char* GetErrorText() { return g_state.errorText; }
const char* GetWarningText() { return g_state.warningText; }

void GetRunStates(std::int32_t* script_state, std::int32_t* do_state) {
    if (script_state != nullptr) *script_state = g_state.fields.scriptState;
    if (do_state != nullptr) *do_state = g_state.fields.doState;
}

}  // namespace halvik::parse
