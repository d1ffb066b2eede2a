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
// each to onEvent, at most `limit` of them. The server's warning at the end
// of the list ends the walk with RC_OK and its text in *end.
std::int32_t WalkEvents(halvik_session* s, char device, std::int32_t start, std::int32_t step, int limit,
                        const std::function<void(const EventRecord&)>& onEvent, std::string* end);

std::int32_t ReadWaveInfo(halvik_session* s, char device, std::int32_t waveform, WaveInfo* info);

struct BlockFetch {
  std::int32_t code = RC_OK;
  std::int32_t failedBlock = 0;   // where code is not RC_OK
  bool stopped = false;           // onBlock asked to stop
  std::int32_t firstBlockSize = 0;  // samples in block 1
};

// Appends blocks 1 to `blocks` at full width to *samples; after each block
// onBlock(done) may return false to stop before the next.
BlockFetch FetchBlocks(halvik_session* s, char device, std::int32_t waveform, std::int32_t blocks,
                       std::vector<std::int32_t>* samples, const std::function<bool(std::int32_t)>& onBlock);

}  // namespace halvik_cli
