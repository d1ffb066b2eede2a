// One block of a waveform: its header is checked against the request and
// its samples are decoded straight into the host's array.
#include "commands/block_decoder.h"
#include "commands/colon_fields.h"
#include "commands/device_command.h"
#include "halvik.h"
#include "parse/field_parsers.h"
#include "parse/parsed_response.h"

using namespace halvik;

namespace {

// "BLOCK=" sample count ':' width ':' checksum; its line index in *index.
ResultCode ReadHeader(commands::BlockHeader* header, std::int32_t* index) {
    char* line = nullptr;
    const ResultCode found = parse::FindTaggedLine("BLOCK=", &line, index);
    if (found != RC_OK) return found;
    commands::ColonFields fields(line);
    if (!fields.NextDecimal(commands::kHeaderFieldLimit, &header->samples) ||
        !fields.NextDecimal(commands::kHeaderFieldLimit, &header->width) ||
        parse::ParseHex(fields.Rest(), &header->checksum) != 1) {
        return RC_INVALID_REQUEST;
    }
    return RC_OK;
}

// The sample text: the continuation entry right after the header, with its
// blanks and line ends removed.
ResultCode SampleText(std::int32_t header_index, const char** text) {
    const std::int32_t index = header_index + 1;
    std::int32_t continued = 0;
    char* entry = nullptr;
    if (parse::GetLine(index, &continued, &entry) != RC_OK || continued == 0) {
        return RC_INVALID_REQUEST;
    }
    const ResultCode compacted = parse::CompactLine(index);
    if (compacted != RC_OK) return compacted;
    *text = entry;
    return RC_OK;
}

}  // namespace

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_DEV_GET_WAVEBLOCK(int32_t device,
                                                                   int32_t waveform,
                                                                   int32_t block,
                                                                   int16_t* samples,
                                                                   int32_t capacity,
                                                                   int32_t* sampleCount) {
    if (sampleCount == nullptr || (samples == nullptr && capacity > 0)) return RC_BAD_PARAMETER;
    *sampleCount = 0;
    ResultCode result =
        commands::DeviceCommand(device, "WAVEBLOCK").Number(waveform).Number(block).Run();
    if (result != RC_OK) return result;
    if (parse::GetWaveBlockWaveform() != waveform || parse::GetWaveBlockNumber() != block) {
        return RC_COMMAND_MISMATCH;
    }
    commands::BlockHeader header{};
    std::int32_t index = 0;
    if ((result = ReadHeader(&header, &index)) != RC_OK) return result;
    const char* text = nullptr;
    if ((result = SampleText(index, &text)) != RC_OK) return result;
    return commands::DecodeBlock(text, header, samples, capacity, sampleCount);
}
