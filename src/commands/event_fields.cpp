// The named fields of the last "DEV" reply: every line of its continuation
// runs is one field, "name=value", numbered from 1 across all the runs.
#include <cstring>

#include "commands/events.h"
#include "core/bounded_copy.h"
#include "parse/ascii.h"

namespace halvik::commands {
namespace {

struct Field {
    const char* text;
    std::int32_t length;  // up to its CR LF, or to the end of its run
};

// Hands the fields to visit(field) in order until it returns true; answers
// whether it did.
template <typename Visit>
bool WalkFields(const parse::ParsedResponse& parsed, Visit visit) {
    const std::int32_t count = parsed.GetLineCount();
    for (std::int32_t index = 0; index < count; ++index) {
        std::int32_t continued = 0;
        char* text = nullptr;
        parsed.GetLine(index, &continued, &text);  // in range: cannot fail
        if (continued == 0) continue;
        for (const char* start = text;;) {
            const char* end = std::strstr(start, "\r\n");
            if (end == nullptr) {
                const auto rest = static_cast<std::int32_t>(std::strlen(start));
                if (rest > 0 && visit(Field{start, rest})) return true;
                break;
            }
            if (visit(Field{start, static_cast<std::int32_t>(end - start)})) return true;
            start = end + 2;
        }
    }
    return false;
}

// Length of the field's text before `stop`, or its whole length.
std::int32_t LengthBefore(const Field& field, char stop, std::int32_t from = 0) {
    std::int32_t length = from;
    while (length < field.length && field.text[length] != stop) ++length;
    return length - from;
}

bool BeginsWithName(const Field& field, const char* name, std::size_t name_length) {
    return name_length <= static_cast<std::size_t>(field.length) &&
           parse::StartsWithNoCase(field.text, {name, name_length});
}

}  // namespace

ResultCode EventNumFields(const Session& session, std::int32_t* count) {
    if (session.parsed.GetCommandKind() != CMD_DEV) return RC_COMMAND_MISMATCH;
    std::int32_t fields = 0;
    WalkFields(session.parsed, [&](const Field&) {
        ++fields;
        return false;
    });
    *count = fields;
    return RC_OK;
}

ResultCode EventFieldName(const Session& session, std::int32_t field, char* name, std::int32_t maximum,
                          std::int32_t* copied) {
    if (session.parsed.GetCommandKind() != CMD_DEV) return RC_COMMAND_MISMATCH;
    std::int32_t number = 0;
    const bool found = WalkFields(session.parsed, [&](const Field& f) {
        if (++number != field) return false;
        *copied = TerminatedCopy(f.text, LengthBefore(f, '='), name, maximum);
        return true;
    });
    return found ? RC_OK : RC_NOT_FOUND;
}

// The first field that begins with the name (any letter case); its value
// follows any blanks and '=' after the name and ends at a CR.
ResultCode EventFieldValue(const Session& session, const char* name, char* value, std::int32_t maximum,
                           std::int32_t* copied) {
    if (session.parsed.GetCommandKind() != CMD_DEV) return RC_COMMAND_MISMATCH;
    const std::size_t name_length = std::strlen(name);
    const bool found = WalkFields(session.parsed, [&](const Field& f) {
        if (!BeginsWithName(f, name, name_length)) return false;
        auto start = static_cast<std::int32_t>(name_length);
        while (start < f.length && (parse::IsBlank(f.text[start]) || f.text[start] == '=')) ++start;
        *copied = TerminatedCopy(f.text + start, LengthBefore(f, '\r', start), value, maximum);
        return true;
    });
    return found ? RC_OK : RC_NOT_FOUND;
}

}  // namespace halvik::commands
