// Reading a server's state over a session into records; shared by the
// commands that show it and by snapshot. Each returns the library's result.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "halvik_session.h"
#include "records.h"

namespace halvik_cli {

std::int32_t ReadStatus(halvik_session* s, StatusRecord* status);

// Entries the reply announces but lacks are named in *notes.
std::int32_t ReadDevices(halvik_session* s, std::vector<DeviceEntry>* devices, std::vector<std::string>* notes);

// argument "" asks for every log.
std::int32_t ReadLogs(halvik_session* s, const std::string& argument, bool contents, std::vector<LogEntry>* logs);

// Walks a device's events from `start` by `step` (ES_ constants) and hands
// each to on_event, at most `limit` of them. The server's warning at the end
// of the list ends the walk with RC_OK and its text in *end.
std::int32_t WalkEvents(halvik_session* s, char device, std::int32_t start, std::int32_t step, int limit,
                        const std::function<void(const EventRecord&)>& on_event, std::string* end);

std::int32_t ReadWaveInfo(halvik_session* s, char device, std::int32_t waveform, WaveInfo* info);

// How far a whole waveform came.
struct WaveformFetch {
    std::int32_t code = RC_OK;
    bool described = false;             // the description came; a failure before it is its own
    std::int32_t blocks_done = 0;       // before a failure: it came at block blocks_done + 1
    std::int32_t first_block_size = 0;  // samples in block 1
    bool out_of_memory = false;         // no room for the samples: no block was asked
};

// After each block: the blocks done, of how many, and the samples so far.
using BlockProgress = std::function<void(std::int32_t done, std::int32_t blocks, std::int32_t samples)>;

// A whole waveform: its description into *info, then every block at full
// width into *samples, telling on_block once the description has come
// (done 0) and after each block. The one place that asks for a waveform's
// description before its blocks: the library's whole-waveform call asks
// for it again, for its block count, and says nothing of it.
WaveformFetch FetchWholeWaveform(halvik_session* s, char device, std::int32_t waveform, WaveInfo* info,
                                 std::vector<std::int32_t>* samples, const BlockProgress& on_block);

// What to say when there is no room for a waveform of `blocks` blocks.
std::string NoRoomText(std::int32_t blocks);

}  // namespace halvik_cli
