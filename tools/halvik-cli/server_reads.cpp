/*
 * Sends requests over a session and copies the replies into plain records. A request goes through
 * DriveCall; the getters after it take their data from the reply the session then holds, so they
 * have to run before the next request replaces it. Result codes are passed up to the caller,
 * except where a missing part or a warning is an expected outcome. Fetching a waveform adds shared
 * state: one static slot links the library's progress hook to the fetch under way.
 */
#include "server_reads.h"

#include <cstdint>
#include <memory>
#include <new>

#include "call_driver.h"
#include "text_copy.h"

namespace halvik_cli {
namespace {

// A server that never reports the end of its list still ends the walk.
constexpr int kMostEvents = 100000;

std::string LastPayload(halvik_session* s) {
    const std::int32_t length = halvik_Session_Get_RespLen(s);
    std::string payload(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    std::int32_t copied = 0;
    if (length > 0) halvik_Session_Get_Response(s, payload.data(), length, &copied);
    // A negative copied count is taken as a full buffer, so the payload keeps its whole length.
    // With no reply length nothing is copied and the result is empty.
    payload.resize(static_cast<std::size_t>(copied < 0 ? length : copied));
    return payload;
}

std::int32_t ReadDevice(halvik_session* s, std::int32_t number, DeviceEntry* entry) {
    entry->number = number;
    // ReadDevices reuses one entry for the whole list, so the identifier is cleared here lest the
    // previous device's stay in an entry that names none.
    entry->id = 0;
    return CopyBounded(
        [s, number, entry](char* buffer, std::int32_t count, std::int32_t* copied) {
            return halvik_Session_Get_DeviceInfo(s, number, &entry->id, buffer, count, copied);
        },
        &entry->text);
}

// Fills the name text and the contents length in one call. ReadLogContents relies on that length,
// so this has to succeed first for the same entry.
std::int32_t ReadLogInfo(halvik_session* s, std::int32_t number, LogEntry* entry) {
    *entry = LogEntry{number, "", 0, ""};
    return CopyBounded(
        [s, entry](char* buffer, std::int32_t size, std::int32_t* copied) {
            return halvik_Session_Get_LogInfo(s, entry->number, buffer, size, &entry->length, copied);
        },
        &entry->text);
}

// The contents length is known, so one buffer of length + 1 holds them all.
std::int32_t ReadLogContents(halvik_session* s, LogEntry* entry) {
    // An empty log needs no call: contents is already "" from the reset in ReadLogInfo.
    if (entry->length <= 0) return RC_OK;
    std::vector<char> buffer(static_cast<std::size_t>(entry->length) + 1, '\0');
    std::int32_t copied = 0;
    const std::int32_t rc = halvik_Session_Get_LogContents(s, entry->number, buffer.data(), entry->length + 1, &copied);
    entry->contents.assign(buffer.data(), static_cast<std::size_t>(copied < 0 ? entry->length : copied));
    return rc;
}

// Fields are numbered from 1. The first real failure ends the loop and is returned, and the fields
// read until then stay in the record.
std::int32_t ReadFields(halvik_session* s, EventRecord* e) {
    std::int32_t count = 0;
    std::int32_t rc = halvik_Session_Get_EventNumFields(s, &count);
    for (std::int32_t i = 1; rc == RC_OK && i <= count; ++i) {
        std::string name;
        std::string value;
        rc = CopyTerminated([s, i](char* b, std::int32_t m,
                                   std::int32_t* c) { return halvik_Session_Get_EventFieldName(s, i, b, m, c); },
                            &name);
        if (rc != RC_OK) break;
        // "name=" picks this very field even when an earlier one starts with the name.
        const std::string key = name.find('=') == std::string::npos ? name + "=" : name;
        const auto byName = [s](const std::string& n) {
            return [s, n](char* b, std::int32_t m, std::int32_t* c) {
                return halvik_Session_Get_EventFieldValue(s, n.c_str(), b, m, c);
            };
        };
        // The plain name is tried only when the form with '=' finds nothing. If neither is found,
        // the field is kept with an empty value.
        if (CopyTerminated(byName(key), &value) == RC_NOT_FOUND) rc = CopyTerminated(byName(name), &value);
        if (rc == RC_NOT_FOUND) rc = RC_OK;  // a field without '=' has no value
        e->fields.emplace_back(name, value);
    }
    return rc;
}

// The rest of the event after halvik_Session_DEV_GET_EVENT succeeded.
std::int32_t ReadDetails(halvik_session* s, EventRecord* e) {
    std::int32_t* t = e->time;
    std::int32_t rc = halvik_Session_Get_EventTime(s, &t[0], &t[1], &t[2], &t[3], &t[4], &t[5], &e->time_real);
    // RC_NOT_FOUND means the event carries no time, which is normal: has_time stays false and
    // reading goes on. The waveform reference below is treated the same way.
    if (rc != RC_OK && rc != RC_NOT_FOUND) return rc;
    e->has_time = rc == RC_OK;
    rc = halvik_Session_Get_EventWaveInfo(s, &e->wave[0], &e->wave[1]);
    if (rc != RC_OK && rc != RC_NOT_FOUND) return rc;
    e->has_wave = rc == RC_OK;
    return ReadFields(s, e);
}

// The details are read only after RC_OK, because the getters for time, waveform and fields
// describe the event this request has just brought. The record is reset first, so nothing of an
// earlier event survives in it.
std::int32_t ReadEvent(halvik_session* s, char device, std::int32_t selector, EventRecord* e) {
    *e = EventRecord{};
    const std::int32_t rc = CopyBounded(
        [s, device, selector, e](char* buffer, std::int32_t count, std::int32_t* length) {
            return DriveCall(s, [&] {
                return halvik_Session_DEV_GET_EVENT(s, device, selector, &e->number, &e->type, buffer, count, length);
            });
        },
        &e->type_text);
    return rc == RC_OK ? ReadDetails(s, e) : rc;
}

std::string WarningText(halvik_session* s) {
    std::string text;
    CopyBounded([s](char* b, std::int32_t n, std::int32_t* l) { return halvik_Session_Get_WARNING_Msg(s, b, n, l); },
                &text);
    return text;
}

}  // namespace

std::int32_t ReadStatus(halvik_session* s, StatusRecord* status) {
    *status = StatusRecord{};
    const std::int32_t rc =
        DriveCall(s, [&] { return halvik_Session_GET_STATUS(s, &status->script, &status->do_state); });
    if (rc != RC_OK) return rc;
    // The payload is that of the last reply, so it is taken before anything else is asked of the
    // session.
    std::vector<std::string> lines = SplitLines(LastPayload(s));
    if (!lines.empty()) lines.erase(lines.begin());  // the OK line, whose states are read above
    status->lines = std::move(lines);
    return RC_OK;
}

std::int32_t ReadDevices(halvik_session* s, std::vector<DeviceEntry>* devices, std::vector<std::string>* notes) {
    std::int32_t count = 0;
    std::int32_t rc = DriveCall(s, [&] { return halvik_Session_GET_DEVICES(s, &count); });
    if (rc != RC_OK) return rc;
    // Servers may number entries from 0 or from 1.
    DeviceEntry entry;
    // Asking for entry 0 settles the numbering: with a count of 3 the loop covers 0 to 2 if it
    // exists, or 1 to 3 if it does not.
    const std::int32_t first = ReadDevice(s, 0, &entry) == RC_NOT_FOUND ? 1 : 0;
    for (std::int32_t n = first; n < first + count; ++n) {
        rc = ReadDevice(s, n, &entry);
        if (rc == RC_NOT_FOUND) {
            notes->push_back("the reply lacks device " + std::to_string(n));
            continue;
        }
        // An entry of unknown format is still listed, with whatever text was copied, so one odd
        // device does not hide the others.
        if (rc != RC_OK && rc != RC_UNKNOWN_FORMAT) return rc;
        devices->push_back(entry);
    }
    return RC_OK;
}

// Stricter than ReadDevices: a number missing from the reply ends the reading with RC_NOT_FOUND
// instead of a note. Logs read before a failure remain in *logs.
std::int32_t ReadLogs(halvik_session* s, const std::string& argument, bool contents, std::vector<LogEntry>* logs) {
    std::int32_t count = 0;
    const char* name = argument.empty() ? nullptr : argument.c_str();
    std::int32_t rc = DriveCall(s, [&] { return halvik_Session_GET_LOG(s, name, &count); });
    if (rc != RC_OK) return rc;
    LogEntry entry;
    const std::int32_t first = ReadLogInfo(s, 0, &entry) == RC_NOT_FOUND ? 1 : 0;
    for (std::int32_t n = first; n < first + count; ++n) {
        rc = ReadLogInfo(s, n, &entry);
        if (rc == RC_OK && contents) rc = ReadLogContents(s, &entry);
        if (rc != RC_OK) return rc;
        logs->push_back(entry);
    }
    return RC_OK;
}

// The first request uses start and the later ones step, so a limit of 1 never uses step. A limit
// of 0 or less means kMostEvents. *end is written only when a warning ends the walk, which may be
// at the first request, before on_event was called. The event passed to on_event is overwritten by
// the next read, so a callback that needs it later must copy it.
std::int32_t WalkEvents(halvik_session* s, char device, std::int32_t start, std::int32_t step, int limit,
                        const std::function<void(const EventRecord&)>& on_event, std::string* end) {
    EventRecord event;
    for (int n = 0; n < (limit > 0 ? limit : kMostEvents); ++n) {
        const std::int32_t rc = ReadEvent(s, device, n == 0 ? start : step, &event);
        if (rc == RC_SERVER_WARNING) {
            *end = WarningText(s);
            return RC_OK;
        }
        if (rc != RC_OK) return rc;
        on_event(event);
    }
    return RC_OK;
}

std::int32_t ReadWaveInfo(halvik_session* s, char device, std::int32_t waveform, WaveInfo* i) {
    *i = WaveInfo{};
    return DriveCall(s, [&] {
        return halvik_Session_DEV_GET_WAVEINFO(s, device, waveform, &i->sample_interval, &i->sample_count, &i->scale,
                                               &i->offset, &i->bits, &i->trigger, &i->blocks);
    });
}

namespace {

// Where the progress hook reports to while a fetch runs. It outlives every
// fetch, so the hook can stay set: unsetting it after the call would be a
// call of its own, and make LastError forget why the fetch failed.
struct ProgressSlot {
    // Both pointers are borrowed from the running FetchBlocks and are null between fetches.
    const BlockProgress* on_block = nullptr;
    WaveformFetch* fetch = nullptr;
};

// The library keeps this address as the hook's user pointer, so it must stay the same and valid
// after a fetch returns; a function-local static gives that. It holds one fetch at a time.
ProgressSlot& Slot() {
    static ProgressSlot slot;
    return slot;
}

void HALVIK_CALL OnBlock(void* user, std::int32_t done, std::int32_t blocks, std::int32_t stored) {
    const auto* slot = static_cast<const ProgressSlot*>(user);
    // The hook stays set after a fetch, so a call that comes outside one finds a null pointer and
    // does nothing.
    if (slot->fetch == nullptr) return;
    // stored is a running total, so it equals the size of block 1 only while one block is done:
    // totals of 500 and then 1000 leave 500 here.
    if (done == 1) slot->fetch->first_block_size = stored;
    slot->fetch->blocks_done = done;
    try {
        (*slot->on_block)(done, blocks, stored);
    } catch (...) {
        // Only the progress line is lost; nothing may leave into the library.
    }
}

// Room for every block at its largest, so that none is cut: a block's
// payload is under HALVIK_RESPONSE_LIMIT bytes, and a sample takes one
// digit at the least.
std::int32_t CapacityFor(std::int32_t blocks) {
    constexpr std::int32_t kMostPerBlock = HALVIK_RESPONSE_LIMIT;
    // Dividing first keeps the product from overflowing. If the limit were 1,000,000, 2147 blocks
    // would give 2,147,000,000, while 2148 would pass INT32_MAX and be held to it.
    return blocks > INT32_MAX / kMostPerBlock ? INT32_MAX : blocks * kMostPerBlock;
}

// The blocks of a waveform of `blocks` blocks, whole, at full width.
WaveformFetch FetchBlocks(halvik_session* s, char device, std::int32_t waveform, std::int32_t blocks,
                          std::vector<std::int32_t>* samples, const BlockProgress& on_block) {
    WaveformFetch fetch;
    fetch.described = true;
    // A waveform without blocks is a success: code stays RC_OK and *samples is left as it was.
    if (blocks <= 0) return fetch;
    const std::int32_t capacity = CapacityFor(blocks);
    // Left unwritten, so that only the pages the samples reach are taken.
    std::unique_ptr<std::int32_t[]> room;
    try {
        room = std::make_unique_for_overwrite<std::int32_t[]>(static_cast<std::size_t>(capacity));
    } catch (const std::bad_alloc&) {
        // code is still RC_OK here, so a caller has to check out_of_memory as well before using
        // the samples.
        fetch.out_of_memory = true;
        return fetch;
    }
    // The slot is filled before the request starts, since OnBlock may be called at any time during
    // it.
    Slot() = ProgressSlot{&on_block, &fetch};
    halvik_Session_SetProgress(s, OnBlock, &Slot());
    std::int32_t count = 0;
    fetch.code = DriveCall(
        s, [&] { return halvik_Session_Get_WaveformData32(s, device, waveform, room.get(), capacity, &count); });
    // Cleared before returning, because fetch and on_block may not outlive this call and a later
    // hook call would follow dangling pointers.
    Slot() = ProgressSlot{};
    // Done whatever the code, so after a failure *samples holds as many samples as the library
    // counted, and none if it counted none.
    samples->assign(room.get(), room.get() + count);
    return fetch;
}

}  // namespace

// Returning with described false means the description itself failed and *samples was not touched.
// on_block must hold a function: the call with 0 blocks done is made directly, so an exception
// from it reaches the caller, while those thrown during the fetch are swallowed in OnBlock.
WaveformFetch FetchWholeWaveform(halvik_session* s, char device, std::int32_t waveform, WaveInfo* info,
                                 std::vector<std::int32_t>* samples, const BlockProgress& on_block) {
    WaveformFetch fetch;
    fetch.code = ReadWaveInfo(s, device, waveform, info);
    if (fetch.code != RC_OK) return fetch;
    on_block(0, info->blocks, 0);
    return FetchBlocks(s, device, waveform, info->blocks, samples, on_block);
}

std::string NoRoomText(std::int32_t blocks) {
    return "out of memory for the samples of " + std::to_string(blocks) + " blocks";
}

}  // namespace halvik_cli
