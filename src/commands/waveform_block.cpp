// One block of a waveform: its header is checked against the request and
// its samples are decoded straight into the host's array; and a whole
// waveform, its description for the block count, then every block in turn
// until the array is full.
#include "commands/block_decoder.h"
#include "commands/colon_fields.h"
#include "commands/device_command.h"
#include "commands/waveforms.h"
#include "parse/field_parsers.h"

namespace halvik::commands {
namespace {

// "BLOCK=" sample count ':' width ':' checksum; its line index in *index.
ResultCode ReadHeader(const parse::ParsedResponse& parsed, BlockHeader* header, std::int32_t* index) {
    char* line = nullptr;
    const ResultCode found = parsed.FindTaggedLine("BLOCK=", &line, index);
    if (found != RC_OK) return found;
    ColonFields fields(line);
    if (!fields.NextDecimal<kHeaderFieldLimit>(&header->samples) ||
        !fields.NextDecimal<kHeaderFieldLimit>(&header->width) || !parse::ParseHex(fields.Rest(), &header->checksum)) {
        return RC_INVALID_REQUEST;
    }
    return RC_OK;
}

// The sample text: the continuation entry right after the header, with its
// blanks and line ends removed.
ResultCode SampleText(parse::ParsedResponse& parsed, std::int32_t header_index, const char** text) {
    const std::int32_t index = header_index + 1;
    std::int32_t continued = 0;
    char* entry = nullptr;
    if (parsed.GetLine(index, &continued, &entry) != RC_OK || continued == 0) return RC_INVALID_REQUEST;
    // The index is in range, so the compaction cannot fail.
    parsed.CompactLine(index);
    *text = entry;
    return RC_OK;
}

// A reply that names another waveform or block than asked for; without a
// WAVEBLOCK= tag both read as -1.
ResultCode WrongBlock(Session& session, std::int32_t waveform, std::int32_t block) {
    const parse::ParsedResponse& parsed = session.parsed;
    const std::int32_t answered = parsed.GetWaveBlockWaveform();
    if (answered == -1 && parsed.GetWaveBlockNumber() == -1) {
        session.failure.Set(FailureStep::kReply, 0, "reply names no block (no WAVEBLOCK=); expected %d %d", waveform,
                            block);
    } else {
        session.failure.Set(FailureStep::kReply, 0, "reply answers DEV GET WAVEBLOCK %d %d; expected %d %d", answered,
                            parsed.GetWaveBlockNumber(), waveform, block);
    }
    return RC_COMMAND_MISMATCH;
}

// The sums a failed checksum compared, so that a host sees which is off.
ResultCode RecordChecksumMismatch(Session& session, std::int32_t block, const char* text, const BlockHeader& header) {
    session.failure.Set(FailureStep::kReply, 0, "block %d: checksum 0x%04X, samples sum to 0x%04X", block,
                        static_cast<unsigned>(header.checksum), static_cast<unsigned>(BlockSum(text, header)));
    return RC_CHECKSUM_MISMATCH;
}

}  // namespace

template <typename Sample>
ResultCode GetWaveBlock(Session& session, std::int32_t device, std::int32_t waveform, std::int32_t block,
                        Sample* samples, std::int32_t capacity, std::int32_t* sample_count) {
    ResultCode result = DeviceCommand(device, "WAVEBLOCK").Number(waveform).Number(block).Run(session);
    if (result != RC_OK) return result;
    parse::ParsedResponse& parsed = session.parsed;
    if (parsed.GetWaveBlockWaveform() != waveform || parsed.GetWaveBlockNumber() != block) {
        return WrongBlock(session, waveform, block);
    }
    BlockHeader header{};
    std::int32_t index = 0;
    if ((result = ReadHeader(parsed, &header, &index)) != RC_OK) return result;
    const char* text = nullptr;
    if ((result = SampleText(parsed, index, &text)) != RC_OK) return result;
    result = DecodeBlock(text, header, samples, capacity, sample_count);
    return result == RC_CHECKSUM_MISMATCH ? RecordChecksumMismatch(session, block, text, header) : result;
}

// A series of exchanges: how far it has got lives in the call, so that a
// call made again goes on with the next block and fetches none twice.
template <typename Sample>
ResultCode GetWaveformData(Session& session, std::int32_t device, std::int32_t waveform, Sample* samples,
                           std::int32_t capacity) {
    WaveformProgress& progress = session.call.waveform;
    if (!progress.described) {
        double info1 = 0.0, info3 = 0.0, info4 = 0.0;
        std::int32_t info2 = 0, info5 = 0, info6 = 0, blocks = 0;
        const ResultCode described =
            GetWaveInfo(session, device, waveform, {&info1, &info2, &info3, &info4, &info5, &info6, &blocks});
        if (described != RC_OK) return described;
        progress.described = true;
        progress.blocks = blocks;
    }
    // Each block gets only the room that is left, so nothing lands beyond
    // the capacity whatever a block claims.
    for (; progress.next_block <= progress.blocks && progress.stored < capacity; ++progress.next_block) {
        std::int32_t stored = 0;
        const ResultCode result =
            GetWaveBlock(session, device, waveform, static_cast<std::int32_t>(progress.next_block),
                         samples + progress.stored, capacity - progress.stored, &stored);
        if (result != RC_OK) return result;
        progress.stored += stored;
        if (session.progress != nullptr) {
            session.progress(session.progress_user, static_cast<std::int32_t>(progress.next_block),
                             static_cast<std::int32_t>(progress.blocks), progress.stored);
        }
    }
    return RC_OK;
}

std::int32_t StoredSamples(const Session& session) { return session.call.waveform.stored; }

template ResultCode GetWaveBlock(Session&, std::int32_t, std::int32_t, std::int32_t, std::int16_t*, std::int32_t,
                                 std::int32_t*);
template ResultCode GetWaveBlock(Session&, std::int32_t, std::int32_t, std::int32_t, std::int32_t*, std::int32_t,
                                 std::int32_t*);
template ResultCode GetWaveformData(Session&, std::int32_t, std::int32_t, std::int16_t*, std::int32_t);
template ResultCode GetWaveformData(Session&, std::int32_t, std::int32_t, std::int32_t*, std::int32_t);

}  // namespace halvik::commands
