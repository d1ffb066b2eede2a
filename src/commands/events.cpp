// One event of one device: its number and its type (a number and a text).
// The rest of the reply is read by the event accessors.
#include <string_view>

#include "commands/colon_fields.h"
#include "commands/device_command.h"
#include "halvik.h"
#include "parse/parsed_response.h"
#include "transport/bounded_copy.h"

using namespace halvik;

namespace {

// Indexed by the event selector.
constexpr std::string_view kSelectorWords[] = {"FIRST", "LAST", "NEXT", "PREV", "CURRENT"};

// The type line is optional; when present its number must be readable.
ResultCode ReadType(int32_t* typeNumber, char* typeText, int32_t typeTextCount,
                    int32_t* typeTextLength) {
    char* line = nullptr;
    std::int32_t index = 0;
    if (parse::FindTaggedLine("TYPE=", &line, &index) != RC_OK) return RC_OK;
    commands::ColonFields fields(line);
    std::int32_t number = 0;
    if (!fields.NextDecimal(commands::kLineFieldLimit, &number)) return RC_UNKNOWN_FORMAT;
    *typeNumber = number;
    *typeTextLength = BoundedCopy(fields.Rest(), typeText, typeTextCount);
    return RC_OK;
}

}  // namespace

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_DEV_GET_EVENT(int32_t device, int32_t selector,
                                                               int32_t* eventNumber,
                                                               int32_t* typeNumber,
                                                               char* typeText,
                                                               int32_t typeTextCount,
                                                               int32_t* typeTextLength) {
    if (eventNumber == nullptr || typeNumber == nullptr || typeTextLength == nullptr ||
        (typeText == nullptr && typeTextCount > 0)) {
        return RC_BAD_PARAMETER;
    }
    *eventNumber = -1;
    *typeNumber = -1;
    *typeTextLength = 0;
    if (selector < ES_FIRST || selector > ES_CURRENT) return RC_BAD_PARAMETER;
    const ResultCode result =
        commands::DeviceCommand(device, "EVENT").Word(kSelectorWords[selector]).Run();
    if (result != RC_OK) return result;
    *eventNumber = parse::GetEventNumber();
    if (*eventNumber < 0) return RC_UNKNOWN_FORMAT;
    return ReadType(typeNumber, typeText, typeTextCount, typeTextLength);
}
