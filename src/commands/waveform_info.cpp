// A waveform's description: six values handed out as they come, and the
// number of blocks the waveform is sent in.
#include "commands/colon_fields.h"
#include "commands/device_command.h"
#include "halvik.h"
#include "parse/field_parsers.h"
#include "parse/parsed_response.h"

using namespace halvik;

namespace {

// The next info field: not closed by ':' is a malformed line, a value its
// parser refuses is a missing value.
ResultCode NextField(commands::ColonFields& fields, char (&field)[commands::kLineFieldLimit + 1]) {
    return fields.Next(field, commands::kLineFieldLimit) ? RC_OK : RC_INVALID_REQUEST;
}

ResultCode NextReal(commands::ColonFields& fields, double* out) {
    char field[commands::kLineFieldLimit + 1];
    const ResultCode closed = NextField(fields, field);
    if (closed != RC_OK) return closed;
    double value = 0.0;
    if (parse::ParseReal(field, &value) != 1) return RC_NOT_FOUND;
    *out = value;
    return RC_OK;
}

ResultCode Decimal(const char* text, int32_t* out, ResultCode refused) {
    std::int32_t value = 0;
    if (parse::ParseDecimal(text, &value) != 1) return refused;
    *out = value;
    return RC_OK;
}

ResultCode NextDecimal(commands::ColonFields& fields, int32_t* out) {
    char field[commands::kLineFieldLimit + 1];
    const ResultCode closed = NextField(fields, field);
    if (closed != RC_OK) return closed;
    return Decimal(field, out, RC_NOT_FOUND);
}

struct InfoValues {
    double* info1;
    int32_t* info2;
    double* info3;
    double* info4;
    int32_t* info5;
    int32_t* info6;
};

// Each value is stored as soon as its field has been read.
ResultCode ReadInfo(const InfoValues& out) {
    char* line = nullptr;
    std::int32_t index = 0;
    ResultCode result = parse::FindTaggedLine("INFO=", &line, &index);
    if (result != RC_OK) return result;
    commands::ColonFields fields(line);
    if ((result = NextReal(fields, out.info1)) != RC_OK) return result;
    if ((result = NextDecimal(fields, out.info2)) != RC_OK) return result;
    if ((result = NextReal(fields, out.info3)) != RC_OK) return result;
    if ((result = NextReal(fields, out.info4)) != RC_OK) return result;
    if ((result = NextDecimal(fields, out.info5)) != RC_OK) return result;
    return Decimal(fields.Rest(), out.info6, RC_NOT_FOUND);
}

ResultCode ReadBlockCount(int32_t* blockCount) {
    char* line = nullptr;
    std::int32_t index = 0;
    const ResultCode found = parse::FindTaggedLine("BLOCKS=", &line, &index);
    if (found != RC_OK) return found;
    return Decimal(line, blockCount, RC_INVALID_REQUEST);
}

}  // namespace

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_DEV_GET_WAVEINFO(int32_t device, int32_t waveform,
                                                                  double* info1, int32_t* info2,
                                                                  double* info3, double* info4,
                                                                  int32_t* info5, int32_t* info6,
                                                                  int32_t* blockCount) {
    if (info1 == nullptr || info2 == nullptr || info3 == nullptr || info4 == nullptr ||
        info5 == nullptr || info6 == nullptr || blockCount == nullptr) {
        return RC_BAD_PARAMETER;
    }
    *info1 = *info3 = *info4 = 0.0;
    *info2 = *info5 = *info6 = *blockCount = 0;
    ResultCode result = commands::DeviceCommand(device, "WAVEINFO").Number(waveform).Run();
    if (result != RC_OK) return result;
    if (parse::GetWaveInfoNumber() != waveform) return RC_COMMAND_MISMATCH;
    result = ReadInfo({info1, info2, info3, info4, info5, info6});
    if (result != RC_OK) return result;
    return ReadBlockCount(blockCount);
}
