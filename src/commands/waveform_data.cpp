// A whole waveform gathered into one host array: its description for the
// block count, then every block in turn until the array is full.
#include "halvik.h"

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Get_WaveformData(int32_t device,
                                                                  int32_t waveform,
                                                                  int16_t* samples,
                                                                  int32_t capacity,
                                                                  int32_t* sampleCount) {
    if (sampleCount == nullptr || (samples == nullptr && capacity > 0)) return RC_BAD_PARAMETER;
    *sampleCount = 0;
    double info1 = 0.0, info3 = 0.0, info4 = 0.0;
    int32_t info2 = 0, info5 = 0, info6 = 0, blocks = 0;
    const int32_t described = halvik_DEV_GET_WAVEINFO(device, waveform, &info1, &info2, &info3,
                                                      &info4, &info5, &info6, &blocks);
    if (described != RC_OK) return described;
    // Each block gets only the room that is left, so nothing lands beyond
    // the capacity whatever a block claims.
    for (int64_t block = 1; block <= blocks && *sampleCount < capacity; ++block) {
        int32_t stored = 0;
        const int32_t result =
            halvik_DEV_GET_WAVEBLOCK(device, waveform, static_cast<int32_t>(block),
                                     samples + *sampleCount, capacity - *sampleCount, &stored);
        if (result != RC_OK) return result;
        *sampleCount += stored;
    }
    return RC_OK;
}
