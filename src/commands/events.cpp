// One event of one device: its number and its type (a number and a text),
// then its time and wave lines, read from whatever reply came last.
#include "commands/events.h"

#include <string_view>

#include "commands/colon_fields.h"
#include "commands/device_command.h"
#include "core/bounded_copy.h"
#include "parse/field_parsers.h"

namespace halvik::commands {
namespace {

// Indexed by the event selector.
constexpr std::string_view kSelectorWords[] = {"FIRST", "LAST", "NEXT", "PREV", "CURRENT"};

// The type line is optional; when present its number must be readable.
ResultCode ReadType(const parse::ParsedResponse& parsed, std::int32_t* type_number, char* type_text,
                    std::int32_t type_text_count, std::int32_t* type_text_length) {
    char* line = nullptr;
    std::int32_t index = 0;
    // A reply without this line still counts as success, and the three type outputs then keep what
    // the caller put there.
    if (parsed.FindTaggedLine("TYPE=", &line, &index) != RC_OK) return RC_OK;
    ColonFields fields(line);
    std::int32_t number = 0;
    // The number goes into a local first, so an unreadable one leaves both the type number and the
    // type text untouched.
    if (!fields.NextDecimal<kLineFieldLimit>(&number)) return RC_UNKNOWN_FORMAT;
    *type_number = number;
    *type_text_length = BoundedCopy(fields.Rest(), type_text, type_text_count);
    return RC_OK;
}

}  // namespace

ResultCode GetEvent(Session& session, std::int32_t device, std::int32_t selector, std::int32_t* event_number,
                    std::int32_t* type_number, char* type_text, std::int32_t type_text_count,
                    std::int32_t* type_text_length) {
    // The selector indexes the word table directly, so it must be 0 to 4. Device 65 ('A') with
    // selector 2 sends "DEV A GET EVENT NEXT".
    const ResultCode result = DeviceCommand(device, "EVENT").Word(kSelectorWords[selector]).Run(session);
    if (result != RC_OK) return result;
    *event_number = session.parsed.GetEventNumber();
    // The number is stored before this test, so a negative one reaches the caller together with
    // RC_UNKNOWN_FORMAT.
    if (*event_number < 0) return RC_UNKNOWN_FORMAT;
    // A failure here does not undo the event number, which is already stored.
    return ReadType(session.parsed, type_number, type_text, type_text_count, type_text_length);
}

ResultCode EventTime(const Session& session, std::int32_t* const (&integers)[6], double* real) {
    char* line = nullptr;
    std::int32_t index = 0;
    const ResultCode found = session.parsed.FindTaggedLine("TIME=", &line, &index);
    if (found != RC_OK) return found;
    ColonFields fields(line);
    // The array reference fixes the count at six, and the order of the pointers is the order of
    // the fields. An unreadable field ends the loop, leaving the earlier pointers written and the
    // later ones, real included, untouched.
    for (std::int32_t* out : integers) {
        std::int32_t value = 0;
        if (!fields.NextDecimal<kLineFieldLimit>(&value)) return RC_INVALID_REQUEST;
        *out = value;
    }
    double value = 0.0;
    // The rest of the line after six integers is the real number; on failure real is set to 0.0,
    // not left alone.
    const bool read = parse::ParseReal(fields.Rest(), &value);
    *real = read ? value : 0.0;
    return read ? RC_OK : RC_INVALID_REQUEST;
}

ResultCode EventWaveInfo(const Session& session, std::int32_t* first, std::int32_t* second) {
    char* line = nullptr;
    std::int32_t index = 0;
    const ResultCode found = session.parsed.FindTaggedLine("WAVE=", &line, &index);
    if (found != RC_OK) return found;
    ColonFields fields(line);
    std::int32_t value = 0;
    if (!fields.NextDecimal<kLineFieldLimit>(&value)) return RC_INVALID_REQUEST;
    *first = value;
    // By now first is stored, so an unreadable second number changes one output and not the other.
    if (!parse::ParseDecimal(fields.Rest(), &value)) return RC_INVALID_REQUEST;
    *second = value;
    return RC_OK;
}

}  // namespace halvik::commands
