// A waveform's description: six values handed out as they come, and the
// number of blocks the waveform is sent in.
#include "commands/colon_fields.h"
#include "commands/device_command.h"
#include "commands/waveforms.h"
#include "parse/field_parsers.h"

namespace halvik::commands {
namespace {

// The next info field: not closed by ':' is a malformed line, a value its
// parser refuses is a missing value.
ResultCode NextField(ColonFields& fields, char (&field)[kLineFieldLimit + 1]) {
    return fields.Next(field, kLineFieldLimit) ? RC_OK : RC_INVALID_REQUEST;
}

ResultCode NextReal(ColonFields& fields, double* out) {
    char field[kLineFieldLimit + 1];
    const ResultCode closed = NextField(fields, field);
    if (closed != RC_OK) return closed;
    double value = 0.0;
    if (!parse::ParseReal(field, &value)) return RC_NOT_FOUND;
    *out = value;
    return RC_OK;
}

ResultCode Decimal(const char* text, std::int32_t* out, ResultCode refused) {
    std::int32_t value = 0;
    if (!parse::ParseDecimal(text, &value)) return refused;
    *out = value;
    return RC_OK;
}

ResultCode NextDecimal(ColonFields& fields, std::int32_t* out) {
    char field[kLineFieldLimit + 1];
    const ResultCode closed = NextField(fields, field);
    if (closed != RC_OK) return closed;
    return Decimal(field, out, RC_NOT_FOUND);
}

// Each value is stored as soon as its field has been read.
ResultCode ReadInfo(const parse::ParsedResponse& parsed, const WaveInfo& out) {
    char* line = nullptr;
    std::int32_t index = 0;
    ResultCode result = parsed.FindTaggedLine("INFO=", &line, &index);
    if (result != RC_OK) return result;
    ColonFields fields(line);
    if ((result = NextReal(fields, out.info1)) != RC_OK) return result;
    if ((result = NextDecimal(fields, out.info2)) != RC_OK) return result;
    if ((result = NextReal(fields, out.info3)) != RC_OK) return result;
    if ((result = NextReal(fields, out.info4)) != RC_OK) return result;
    if ((result = NextDecimal(fields, out.info5)) != RC_OK) return result;
    return Decimal(fields.Rest(), out.info6, RC_NOT_FOUND);
}

ResultCode ReadBlockCount(const parse::ParsedResponse& parsed, std::int32_t* block_count) {
    char* line = nullptr;
    std::int32_t index = 0;
    const ResultCode found = parsed.FindTaggedLine("BLOCKS=", &line, &index);
    if (found != RC_OK) return found;
    return Decimal(line, block_count, RC_INVALID_REQUEST);
}

ResultCode WrongWaveform(Session& session, std::int32_t answered, std::int32_t expected) {
    // Without a WAVEINFO= tag the number reads as -1.
    if (answered == -1) {
        session.failure.Set(FailureStep::kReply, 0, "reply names no waveform (no WAVEINFO=); expected %d", expected);
    } else {
        session.failure.Set(FailureStep::kReply, 0, "reply answers DEV GET WAVEINFO %d; expected %d", answered,
                            expected);
    }
    return RC_COMMAND_MISMATCH;
}

}  // namespace

ResultCode GetWaveInfo(Session& session, std::int32_t device, std::int32_t waveform, const WaveInfo& out) {
    ResultCode result = DeviceCommand(device, "WAVEINFO").Number(waveform).Run(session);
    if (result != RC_OK) return result;
    if (session.parsed.GetWaveInfoNumber() != waveform) {
        return WrongWaveform(session, session.parsed.GetWaveInfoNumber(), waveform);
    }
    result = ReadInfo(session.parsed, out);
    if (result != RC_OK) return result;
    return ReadBlockCount(session.parsed, out.block_count);
}

}  // namespace halvik::commands
