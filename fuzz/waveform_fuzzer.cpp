// Waveform descriptions, block decoding and whole-waveform gathering over
// arbitrary replies, into host arrays of every capacity: the library must
// never store beyond the capacity, nor count what it did not store.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fake_peer.h"
#include "halvik.h"
#include "host_checks.h"
#include "parse/parsed_response.h"
#include "reference_fields.h"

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

// ---- an independent decoder of one block, written from the rules alone ----

struct Decoded {
    std::int32_t rc;
    std::vector<std::int16_t> stored;
};

Decoded ReferenceBlock(std::int32_t capacity) {
    char* header_text = nullptr;
    std::int32_t index = 0;
    if (Reply().FindTaggedLine("BLOCK=", &header_text, &index) != RC_OK) return {RC_NOT_FOUND, {}};
    const std::string header = header_text;
    std::size_t at = 0;
    std::string field;
    std::int32_t n = 0, bits = 0;
    if (!ReferenceColonField(header, &at, 50, &field) || !ReferenceDecimal(field, &n)) return {RC_INVALID_REQUEST, {}};
    if (!ReferenceColonField(header, &at, 50, &field) || !ReferenceDecimal(field, &bits)) return {RC_INVALID_REQUEST, {}};
    std::uint32_t checksum = 0;
    if (!ReferenceHex(header.c_str() + at, std::min<std::size_t>(header.size() - at, 8), &checksum)) {
        return {RC_INVALID_REQUEST, {}};
    }
    std::int32_t continued = 0;
    char* entry = nullptr;
    if (Reply().GetLine(index + 1, &continued, &entry) != RC_OK || continued == 0) return {RC_INVALID_REQUEST, {}};
    std::string text;
    for (const char* p = entry; *p != '\0'; ++p) {
        if (*p != '\r' && *p != '\n' && *p != ' ' && *p != '\t') text += *p;
    }
    const std::int32_t digits = bits / 4;
    if (static_cast<std::int64_t>(text.size()) != static_cast<std::int64_t>(n) * digits) {
        return {RC_SAMPLE_COUNT_MISMATCH, {}};
    }
    const std::uint32_t mask = bits <= 0 ? 0 : bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    Decoded decoded{RC_OK, {}};
    std::uint32_t sum = 0;
    for (std::int64_t j = 0; j < n; ++j) {
        std::uint32_t raw = 0;
        if (digits > 0 && !ReferenceHex(text.c_str() + j * digits, std::min(digits, 8), &raw)) {
            decoded.rc = RC_BAD_SAMPLE_DATA;
            return decoded;
        }
        std::int64_t value = raw & mask;
        if (bits >= 1 && bits <= 31 && (value >> (bits - 1)) != 0) value -= std::int64_t{1} << bits;
        sum += static_cast<std::uint32_t>(value);
        if (j < capacity) decoded.stored.push_back(static_cast<std::int16_t>(value & 0xFFFF));
        // Samples without digits are all zero: the rest adds nothing.
        if (digits <= 0 && j >= capacity) break;
    }
    if ((sum & 0xFFFFu) != checksum) decoded.rc = RC_CHECKSUM_MISMATCH;
    return decoded;
}

// Whether the reply to this very request was parsed and echoed it, so that
// what the block export decoded can be decoded again independently.
bool BlockReplyParsed(const Request& request, std::int32_t rc) {
    const bool after_transaction = rc == RC_OK || rc == RC_INVALID_REQUEST || rc == RC_NOT_FOUND ||
                                   rc == RC_SAMPLE_COUNT_MISMATCH || rc == RC_BAD_SAMPLE_DATA ||
                                   rc == RC_CHECKSUM_MISMATCH;
    // A failed "WAVEBLOCK=" tag leaves the block number at -1.
    return after_transaction && request.block >= 0 && halvik_Get_RespLen() > 0 &&
           Reply().GetCommandKind() == CMD_DEV && Reply().GetWaveBlockWaveform() == request.waveform &&
           Reply().GetWaveBlockNumber() == request.block;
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
    if (!BlockReplyParsed(request, rc)) return;
    const Decoded expected = ReferenceBlock(request.capacity);
    Check(rc == expected.rc, "block result differs from the reference decoder");
    Check(count == static_cast<std::int32_t>(expected.stored.size()), "stored count differs from the reference");
    Check(std::equal(expected.stored.begin(), expected.stored.end(), samples.begin()),
          "stored samples differ from the reference decoder");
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
        if (!Connected()) halvik_Connect("127.0.0.1", 7000);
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
