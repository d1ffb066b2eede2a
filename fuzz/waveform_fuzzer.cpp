// Waveform descriptions, block decoding and whole-waveform gathering over
// arbitrary replies, into host arrays of every capacity: the library must
// never store beyond the capacity, nor count what it did not store.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fake_peer.h"
#include "halvik.h"
#include "host_checks.h"
#include "transport/connection.h"

namespace halvik::fuzz {
namespace {

constexpr std::int16_t kUntouchedSample = 0x5A5A;
constexpr std::int32_t kSentinel = 0x5A5A5A5A;

struct Request {
    std::int32_t device;
    std::int32_t waveform;
    std::int32_t block;
    std::int32_t capacity;
};

Request ChooseRequest(ByteSource& control) {
    static constexpr std::int32_t kCapacities[] = {4096, 0, 1, 2, 3, 5, 100, -1};
    Request request{};
    const std::uint8_t device = control.Next();
    request.device = device < 0x80 ? 'A' + device % 2 : device;
    request.waveform = static_cast<std::int8_t>(control.Next());
    request.block = 1 + static_cast<std::int8_t>(control.Next());
    request.capacity = kCapacities[control.Next() % 8];
    return request;
}

// Exactly `capacity` elements, or no array at all when there is no room.
std::vector<std::int16_t> Samples(std::int32_t capacity) {
    return std::vector<std::int16_t>(capacity > 0 ? static_cast<std::size_t>(capacity) : 0,
                                     kUntouchedSample);
}

void CheckStored(const std::vector<std::int16_t>& samples, std::int32_t capacity, std::int32_t count,
                 bool rest_untouched) {
    Check(count >= 0 && count <= (capacity > 0 ? capacity : 0), "sample count beyond the capacity");
    if (!rest_untouched) return;
    for (std::size_t i = static_cast<std::size_t>(count); i < samples.size(); ++i) {
        Check(samples[i] == kUntouchedSample, "a sample stored but not counted");
    }
}

void WaveInfo(const Request& request) {
    double info1 = -1.0, info3 = -1.0, info4 = -1.0;
    std::int32_t info2 = kSentinel, info5 = kSentinel, info6 = kSentinel, blocks = kSentinel;
    const std::int32_t rc = halvik_DEV_GET_WAVEINFO(request.device, request.waveform, &info1, &info2,
                                                    &info3, &info4, &info5, &info6, &blocks);
    CheckKnownCode(rc);
    // Each out-value is set at entry; the block count only on success.
    Check(info2 != kSentinel && info5 != kSentinel && info6 != kSentinel && blocks != kSentinel,
          "an info value not set at entry");
    if (rc != RC_OK) Check(blocks == 0, "block count after a failure");
}

void WaveBlock(const Request& request) {
    std::vector<std::int16_t> samples = Samples(request.capacity);
    std::int32_t count = kSentinel;
    const std::int32_t rc = halvik_DEV_GET_WAVEBLOCK(request.device, request.waveform, request.block,
                                                     samples.empty() ? nullptr : samples.data(),
                                                     request.capacity, &count);
    CheckKnownCode(rc);
    CheckStored(samples, request.capacity, count, true);
    if (rc != RC_OK && rc != RC_BAD_SAMPLE_DATA && rc != RC_CHECKSUM_MISMATCH) {
        Check(count == 0, "samples counted after a failed block");
    }
}

void WaveformData(const Request& request) {
    std::vector<std::int16_t> samples = Samples(request.capacity);
    std::int32_t count = kSentinel;
    const std::int32_t rc = halvik_Get_WaveformData(request.device, request.waveform,
                                                    samples.empty() ? nullptr : samples.data(),
                                                    request.capacity, &count);
    CheckKnownCode(rc);
    CheckStored(samples, request.capacity, count, rc == RC_OK);
}

}  // namespace
}  // namespace halvik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace halvik::fuzz;
    FuzzInput input(data, size, 2);
    ByteSource& plan = input.Block(0);
    FakePeer peer(&input.Block(1), input.stream, input.stream_size, /*gated=*/true);
    InjectAllocationFailure(plan.Next());
    for (int round = 0; round < 8 && !(peer.Drained() && plan.Empty()); ++round) {
        if (!halvik::transport::IsConnected()) halvik_Connect("127.0.0.1", 7000);
        const std::uint8_t operation = plan.Next();
        const Request request = ChooseRequest(plan);
        switch (operation % 3) {
            case 0: WaveformData(request); break;
            case 1: WaveBlock(request); break;
            default: WaveInfo(request); break;
        }
    }
    StopAllocationFailure();
    halvik_Disconnect();
    CheckNothingHeldAfterTeardown(peer.OpenSockets());
    return 0;
}
