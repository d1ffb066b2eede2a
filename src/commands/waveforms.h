// Waveform transfer: a waveform's description, one block of samples, or
// the whole waveform gathered into one array. Samples are stored as
// int16_t (the low 16 bits of each value) or int32_t (the whole value for
// widths up to 32 bits, its low 32 bits for wider ones). Arguments are
// checked and entry values written by the caller.
#pragma once

#include <cstdint>

#include "commands/session.h"

namespace halvik::commands {

struct WaveInfo {
    double* info1;
    std::int32_t* info2;
    double* info3;
    double* info4;
    std::int32_t* info5;
    std::int32_t* info6;
    std::int32_t* block_count;
};

// Each value is stored as soon as its field has been read.
ResultCode GetWaveInfo(Session& session, std::int32_t device, std::int32_t waveform, const WaveInfo& out);

// samples may be null when capacity is 0 or less.
template <typename Sample>
ResultCode GetWaveBlock(Session& session, std::int32_t device, std::int32_t waveform, std::int32_t block,
                        Sample* samples, std::int32_t capacity, std::int32_t* sample_count);
// One pass of a whole-waveform call; the samples it has stored so far are
// StoredSamples(session), which its call writes out once it has ended,
// however it ended.
template <typename Sample>
ResultCode GetWaveformData(Session& session, std::int32_t device, std::int32_t waveform, Sample* samples,
                           std::int32_t capacity);
std::int32_t StoredSamples(const Session& session);

}  // namespace halvik::commands
