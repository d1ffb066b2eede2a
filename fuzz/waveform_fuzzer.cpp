// Waveform descriptions, block decoding and whole-waveform gathering over
// arbitrary replies, into host arrays of every capacity. Every result is
// compared with what the reply model gives for the payloads the fake peer
// delivered (reply_model.h, command_model.h): the six description values
// and the block count, every stored sample at its position (16-bit, and
// 32-bit through the session interface), the elements left untouched, and
// each command's text on the wire, block after block.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "api_calls.h"
#include "command_check.h"
#include "command_model.h"
#include "fake_peer.h"
#include "halvik.h"
#include "host_checks.h"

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

std::string WaveInfoText(const Request& request) {
    return DeviceCommand(request.device, "WAVEINFO " + std::to_string(request.waveform));
}

std::string WaveBlockText(const Request& request, std::int32_t block) {
    return DeviceCommand(request.device, "WAVEBLOCK " + std::to_string(request.waveform) + " " + std::to_string(block));
}

// Exactly `capacity` elements, or no array at all when there is no room.
template <typename Sample>
std::vector<Sample> Samples(std::int32_t capacity) {
    return std::vector<Sample>(capacity > 0 ? static_cast<std::size_t>(capacity) : 0, kUntouchedSample);
}

template <typename Sample>
Sample* ArrayOf(std::vector<Sample>& samples) {
    return samples.empty() ? nullptr : samples.data();
}

template <typename Sample>
void CheckSamples(const std::vector<Sample>& got, const std::vector<std::int64_t>& want) {
    Check(got.size() == want.size(), "array size");
    for (std::size_t i = 0; i < got.size(); ++i)
        Check(got[i] == want[i], "a sample differs from the model's at its position");
}

// What the array must hold: the untouched marker, with `stored` from `at` on.
std::vector<std::int64_t> Untouched(std::int32_t capacity) {
    return std::vector<std::int64_t>(capacity > 0 ? static_cast<std::size_t>(capacity) : 0, kUntouchedSample);
}

void Store(std::vector<std::int64_t>* array, std::size_t at, const std::vector<std::int64_t>& stored) {
    std::copy(stored.begin(), stored.end(), array->begin() + static_cast<std::ptrdiff_t>(at));
}

void Describe(FakePeer& peer, const Request& request) {
    double info1 = -1.0, info3 = -1.0, info4 = -1.0;
    std::int32_t info2 = kSentinel, info5 = kSentinel, info6 = kSentinel, blocks = kSentinel;
    CommandCheck check(peer);
    const std::int32_t rc = call::DEV_GET_WAVEINFO(request.device, request.waveform, &info1, &info2, &info3, &info4,
                                                   &info5, &info6, &blocks);
    CheckKnownCode(rc);
    check.CheckSent(rc, {WaveInfoText(request)});
    ReplyModel reply;
    const bool parsed = !BeforeParse(rc) && check.ReplyOf(check.Exchanges() - 1, &reply);
    Check(parsed || BeforeParse(rc), "parsed without a whole reply");
    const WaveInfo expected = parsed ? WaveInfoOf(reply, request.waveform) : WaveInfo{rc, 0, {}};
    Check(rc == expected.rc, "description result differs from the model's");
    // Each value is 0 from the entry on, and holds its field once read.
    const double got[7] = {info1,
                           static_cast<double>(info2),
                           info3,
                           info4,
                           static_cast<double>(info5),
                           static_cast<double>(info6),
                           static_cast<double>(blocks)};
    for (int k = 0; k < 7; ++k) {
        const double want = k < expected.written ? expected.values[k] : 0.0;
        Check(std::memcmp(&got[k], &want, sizeof want) == 0, "a description value differs from the model's");
    }
}

template <typename Sample>
std::int32_t FetchBlock(const Request& request, Sample* array, std::int32_t* count) {
    if constexpr (sizeof(Sample) == 4) {
        return halvik_Session_DEV_GET_WAVEBLOCK32(CurrentSession(), request.device, request.waveform, request.block,
                                                  array, request.capacity, count);
    } else {
        return call::DEV_GET_WAVEBLOCK(request.device, request.waveform, request.block, array, request.capacity, count);
    }
}

template <typename Sample>
std::int32_t FetchWaveform(const Request& request, Sample* array, std::int32_t* count) {
    if constexpr (sizeof(Sample) == 4) {
        return halvik_Session_Get_WaveformData32(CurrentSession(), request.device, request.waveform, array,
                                                 request.capacity, count);
    } else {
        return call::Get_WaveformData(request.device, request.waveform, array, request.capacity, count);
    }
}

template <typename Sample>
void WaveBlock(FakePeer& peer, const Request& request) {
    std::vector<Sample> samples = Samples<Sample>(request.capacity);
    std::int32_t count = kSentinel;
    CommandCheck check(peer);
    const std::int32_t rc = FetchBlock(request, ArrayOf(samples), &count);
    CheckKnownCode(rc);
    check.CheckSent(rc, {WaveBlockText(request, request.block)});
    ReplyModel reply;
    const bool parsed = !BeforeParse(rc) && check.ReplyOf(check.Exchanges() - 1, &reply);
    Check(parsed || BeforeParse(rc), "parsed without a whole reply");
    const Block expected =
        parsed ? BlockOf(reply, request.waveform, request.block, request.capacity, sizeof(Sample) == 4) : Block{rc, {}};
    Check(rc == expected.rc, "block result differs from the model's");
    Check(count == static_cast<std::int32_t>(expected.stored.size()), "stored count differs from the model's");
    std::vector<std::int64_t> array = Untouched(request.capacity);
    Store(&array, 0, expected.stored);
    CheckSamples(samples, array);
}

// The whole waveform, replayed exchange by exchange through the model:
// the description, then each block it asks for into the room that is left.
struct Gathered {
    bool known = true;  // false: a step before a parse ended it, result as the library's
    std::int32_t rc = RC_OK;
    std::int32_t count = 0;
    std::vector<std::int64_t> array;
    std::vector<std::string> texts;
};

// Takes exchange k's reply into g; false when the waveform is done then.
bool TakeReply(const ReplyModel& reply, std::size_t k, const Request& request, bool wide, std::int64_t* blocks,
               Gathered* g) {
    std::int32_t step = RC_OK;
    if (k == 0) {
        const WaveInfo info = WaveInfoOf(reply, request.waveform);
        step = info.rc;
        *blocks = step == RC_OK ? static_cast<std::int64_t>(info.values[6]) : 0;
    } else {
        const Block block =
            BlockOf(reply, request.waveform, static_cast<std::int32_t>(k), request.capacity - g->count, wide);
        Store(&g->array, static_cast<std::size_t>(g->count), block.stored);
        step = block.rc;
        if (step == RC_OK) g->count += static_cast<std::int32_t>(block.stored.size());
    }
    const std::int64_t next = static_cast<std::int64_t>(k) + 1;
    if (step != RC_OK || next > *blocks || g->count >= request.capacity) {
        g->rc = step;
        return false;
    }
    g->texts.push_back(WaveBlockText(request, static_cast<std::int32_t>(next)));
    return true;
}

// `rc` is the library's result. A failed allocation after the last reply
// came whole was its parse's, or the next command's when the reply asked
// for one: `after` then holds that second reading.
Gathered Replay(const CommandCheck& check, const Request& request, std::int32_t rc, bool wide, Gathered* after) {
    Gathered g;
    g.array = Untouched(request.capacity);
    g.texts = {WaveInfoText(request)};
    std::int64_t blocks = 0;
    for (std::size_t k = 0;; ++k) {
        ReplyModel reply;
        const bool last_sent = k + 1 >= check.Exchanges();
        if (k >= check.Exchanges() || (last_sent && BeforeParse(rc))) {
            // Ended before the reply to texts[k] was parsed, or just after.
            g.known = false;
            *after = g;
            if (rc == RC_OUT_OF_MEMORY && k < check.Exchanges() && check.ReplyOf(k, &reply) &&
                !TakeReply(reply, k, request, wide, &blocks, after)) {
                *after = g;
            }
            return g;
        }
        Check(check.ReplyOf(k, &reply), "a reply parsed that never came whole");
        if (!TakeReply(reply, k, request, wide, &blocks, &g)) {
            Check(check.Exchanges() == k + 1, "a block asked for after the waveform was done");
            *after = g;
            return g;
        }
    }
}

template <typename Sample>
void WaveformData(FakePeer& peer, const Request& request) {
    std::vector<Sample> samples = Samples<Sample>(request.capacity);
    std::int32_t count = kSentinel;
    CommandCheck check(peer);
    const std::int32_t rc = FetchWaveform(request, ArrayOf(samples), &count);
    CheckKnownCode(rc);
    Gathered after;
    Gathered expected = Replay(check, request, rc, sizeof(Sample) == 4, &after);
    if (count != expected.count && count == after.count) expected = after;
    check.CheckSent(rc, expected.texts);
    if (expected.known) Check(rc == expected.rc, "waveform result differs from the model's");
    Check(count == expected.count, "waveform sample count differs from the model's");
    CheckSamples(samples, expected.array);
}

template <typename Sample>
void Operation(FakePeer& peer, std::uint8_t operation, const Request& request) {
    switch (operation % 3) {
        case 0:
            WaveformData<Sample>(peer, request);
            break;
        case 1:
            WaveBlock<Sample>(peer, request);
            break;
        default:
            Describe(peer, request);
            break;
    }
}

}  // namespace
}  // namespace halvik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace halvik::fuzz;
    FuzzInput input(data, size, 2);
    ByteSource& plan = input.Block(0);
    FakePeer peer(&input.Block(1), input.stream, input.stream_size, /*gated=*/true);
    ChooseSession(plan.Next());
    InjectAllocationFailure(plan.Next());
    for (int round = 0; round < 8 && !(peer.Drained() && plan.Empty()); ++round) {
        if (!Connected()) call::Connect("127.0.0.1", 7000);
        const std::uint8_t operation = plan.Next();
        const Request request = ChooseRequest(plan);
        // Through the session interface odd capacities take 32-bit samples.
        if (CurrentSession() != nullptr && request.capacity % 2 != 0) {
            Operation<std::int32_t>(peer, operation, request);
        } else {
            Operation<std::int16_t>(peer, operation, request);
        }
    }
    StopAllocationFailure();
    call::Disconnect();
    CheckNothingHeldAfterTeardown(peer.OpenSockets());
    return 0;
}
