// The time and wave lines of the last reply, whatever command it answered.
#include "commands/colon_fields.h"
#include "halvik.h"
#include "parse/field_parsers.h"
#include "parse/parsed_response.h"

using namespace halvik;

namespace {

constexpr int kTimeIntegers = 6;

}  // namespace

// Each integer is handed out as soon as it has been read.
extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Get_EventTime(int32_t* t1, int32_t* t2,
                                                               int32_t* t3, int32_t* t4,
                                                               int32_t* t5, int32_t* t6,
                                                               double* t7) {
    int32_t* const integers[kTimeIntegers] = {t1, t2, t3, t4, t5, t6};
    // Every pointer is checked before the reply is searched, so a null among the seven leaves all
    // outputs as the caller had them.
    for (int32_t* out : integers) {
        if (out == nullptr) return RC_BAD_PARAMETER;
    }
    if (t7 == nullptr) return RC_BAD_PARAMETER;
    char* line = nullptr;
    std::int32_t index = 0;
    const ResultCode found = parse::FindTaggedLine("TIME=", &line, &index);
    if (found != RC_OK) return found;
    commands::ColonFields fields(line);
    // Fields are consumed in order. If the third one cannot be read, t1 and t2 already hold new
    // values while t3 to t7 keep their old ones.
    for (int32_t* out : integers) {
        std::int32_t value = 0;
        if (!fields.NextDecimal(commands::kLineFieldLimit, &value)) return RC_INVALID_REQUEST;
        *out = value;
    }
    double real = 0.0;
    // The real number is whatever follows the sixth integer. When it cannot be read, t7 becomes
    // 0.0 and the six integers stay stored despite the error result.
    const bool read = parse::ParseReal(fields.Rest(), &real) == 1;
    *t7 = read ? real : 0.0;
    return read ? RC_OK : RC_INVALID_REQUEST;
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Get_EventWaveInfo(int32_t* first,
                                                                   int32_t* second) {
    if (first == nullptr || second == nullptr) return RC_BAD_PARAMETER;
    char* line = nullptr;
    std::int32_t index = 0;
    const ResultCode found = parse::FindTaggedLine("WAVE=", &line, &index);
    if (found != RC_OK) return found;
    commands::ColonFields fields(line);
    std::int32_t value = 0;
    // The first number is stored before the second is looked at, so RC_INVALID_REQUEST can come
    // back with first already changed.
    if (!fields.NextDecimal(commands::kLineFieldLimit, &value)) return RC_INVALID_REQUEST;
    *first = value;
    // value is reused here, but second is written only after the conversion has succeeded.
    if (parse::ParseDecimal(fields.Rest(), &value) != 1) return RC_INVALID_REQUEST;
    *second = value;
    return RC_OK;
}
