// Waveforms: a description, one block, or the whole waveform; the session
// interface also stores samples at full width.
#include "api/default_session.h"
#include "commands/waveforms.h"

using namespace halvik;
using namespace halvik::api;
using commands::Session;

namespace halvik::api {
namespace {

std::int32_t WaveInfo(Session& session, std::int32_t device, std::int32_t waveform, double* info1, std::int32_t* info2,
                      double* info3, double* info4, std::int32_t* info5, std::int32_t* info6,
                      std::int32_t* block_count) {
    // The seven outputs are all required. One null refuses the call before anything is written, so
    // the zeroing below can dereference them freely.
    if (info1 == nullptr || info2 == nullptr || info3 == nullptr || info4 == nullptr || info5 == nullptr ||
        info6 == nullptr || block_count == nullptr) {
        return RC_BAD_PARAMETER;
    }
    *info1 = *info3 = *info4 = 0.0;
    *info2 = *info5 = *info6 = *block_count = 0;
    // The outputs are packed into one brace-initialised argument by position. info1, info3 and
    // info4 are all double pointers, and the other four are all int32_t pointers, so a swap within
    // either group compiles and puts values in the wrong place.
    return commands::RunCall(session, {commands::CallId::kGetWaveInfo, {device, waveform}}, [&](Session& s) {
        return commands::GetWaveInfo(s, device, waveform, {info1, info2, info3, info4, info5, info6, block_count});
    });
}

// Templated on the sample type so that the 16-bit and 32-bit paths share one rule for both
// WaveBlock and WaveformData.
template <typename Sample>
bool SamplesUsable(const Sample* samples, std::int32_t capacity, const std::int32_t* sample_count) {
    // A null sample buffer passes with capacity 0 and is refused with capacity 1024. The count
    // pointer is required in both cases, since the callers zero it right after this check.
    return sample_count != nullptr && (samples != nullptr || capacity <= 0);
}

template <typename Sample>
std::int32_t WaveBlock(Session& session, std::int32_t device, std::int32_t waveform, std::int32_t block,
                       Sample* samples, std::int32_t capacity, std::int32_t* sample_count) {
    if (!SamplesUsable(samples, capacity, sample_count)) return RC_BAD_PARAMETER;
    *sample_count = 0;
    constexpr auto kId = sizeof(Sample) == 2 ? commands::CallId::kGetWaveBlock : commands::CallId::kGetWaveBlock32;
    return commands::RunCall(session, {kId, {device, waveform, block, capacity}}, [&](Session& s) {
        return commands::GetWaveBlock(s, device, waveform, block, samples, capacity, sample_count);
    });
}

template <typename Sample>
std::int32_t WaveformData(Session& session, std::int32_t device, std::int32_t waveform, Sample* samples,
                          std::int32_t capacity, std::int32_t* sample_count) {
    if (!SamplesUsable(samples, capacity, sample_count)) return RC_BAD_PARAMETER;
    *sample_count = 0;
    constexpr auto kId =
        sizeof(Sample) == 2 ? commands::CallId::kGetWaveformData : commands::CallId::kGetWaveformData32;
    return commands::RunCall(
        session, {kId, {device, waveform, capacity}},
        [&](Session& s) { return commands::GetWaveformData(s, device, waveform, samples, capacity); },
        [&](const Session& s) { *sample_count = commands::StoredSamples(s); });
}

}  // namespace
}  // namespace halvik::api

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_DEV_GET_WAVEINFO(int32_t device, int32_t waveform, double* info1,
                                                                  int32_t* info2, double* info3, double* info4,
                                                                  int32_t* info5, int32_t* info6, int32_t* blockCount) {
    // This path skips OnSession, so a null among the outputs is reported by the return value
    // alone, with no record made in this layer.
    return api::WaveInfo(DefaultSession(), device, waveform, info1, info2, info3, info4, info5, info6, blockCount);
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_DEV_GET_WAVEBLOCK(int32_t device, int32_t waveform, int32_t block,
                                                                   int16_t* samples, int32_t capacity,
                                                                   int32_t* sampleCount) {
    // Sample is deduced as int16_t from the pointer, so changing the parameter's type would
    // silently switch the id as well.
    return api::WaveBlock(DefaultSession(), device, waveform, block, samples, capacity, sampleCount);
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Get_WaveformData(int32_t device, int32_t waveform, int16_t* samples,
                                                                  int32_t capacity, int32_t* sampleCount) {
    return api::WaveformData(DefaultSession(), device, waveform, samples, capacity, sampleCount);
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Session_DEV_GET_WAVEINFO(halvik_session* session, int32_t device,
                                                                          int32_t waveform, double* info1,
                                                                          int32_t* info2, double* info3, double* info4,
                                                                          int32_t* info5, int32_t* info6,
                                                                          int32_t* blockCount) {
    return OnSession(session, [&](Session& s) {
        // The order of the nine values after the session must match the helper's parameters, which
        // in turn must match the packed argument built there.
        return api::WaveInfo(s, device, waveform, info1, info2, info3, info4, info5, info6, blockCount);
    });
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Session_DEV_GET_WAVEBLOCK(halvik_session* session, int32_t device,
                                                                           int32_t waveform, int32_t block,
                                                                           int16_t* samples, int32_t capacity,
                                                                           int32_t* sampleCount) {
    return OnSession(session, [&](Session& s) {
        // sampleCount is zeroed inside the helper, so with a null handle it keeps the host's value
        // and only the result tells of the refusal.
        return api::WaveBlock(s, device, waveform, block, samples, capacity, sampleCount);
    });
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Session_Get_WaveformData(halvik_session* session, int32_t device,
                                                                          int32_t waveform, int16_t* samples,
                                                                          int32_t capacity, int32_t* sampleCount) {
    return OnSession(
        session, [&](Session& s) { return api::WaveformData(s, device, waveform, samples, capacity, sampleCount); });
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Session_DEV_GET_WAVEBLOCK32(halvik_session* session, int32_t device,
                                                                             int32_t waveform, int32_t block,
                                                                             int32_t* samples, int32_t capacity,
                                                                             int32_t* sampleCount) {
    // The body reads the same as the 16-bit twin; the int32_t pointer alone selects the 32-bit
    // instantiation and therefore kGetWaveBlock32.
    return OnSession(session, [&](Session& s) {
        return api::WaveBlock(s, device, waveform, block, samples, capacity, sampleCount);
    });
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Session_Get_WaveformData32(halvik_session* session, int32_t device,
                                                                            int32_t waveform, int32_t* samples,
                                                                            int32_t capacity, int32_t* sampleCount) {
    // Here too the int32_t pointer decides the width, giving kGetWaveformData32. The two 32-bit
    // exports take a handle, so they work on that session and not on the shared default one.
    return OnSession(
        session, [&](Session& s) { return api::WaveformData(s, device, waveform, samples, capacity, sampleCount); });
}
