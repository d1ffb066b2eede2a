// What each export must give, worked out from the model of the reply it
// read and the documented rules of each command, independently of the
// library's code: the command text on the wire, states, counts, entries
// and identifiers, event numbers, types, times, wave lines and fields,
// the six waveform values, and every sample of a block with its position.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reply_model.h"

namespace halvik::fuzz {

// Results of the steps before a reply is parsed (the arguments, sending,
// waiting, and any failed allocation): the parsed reply may be the one
// before, so no value can be worked out.
bool BeforeParse(std::int32_t rc);

// The transaction's result for a reply that came whole: the parse's, or
// RC_COMMAND_MISMATCH for another keyword than `kind`.
std::int32_t Transaction(const ReplyModel& reply, std::int32_t kind);

// STX, the command text, ETX.
std::string FrameOf(const std::string& text);
// "DEV <letter> GET <what>": the letter is the device's low byte.
std::string DeviceCommand(std::int32_t device, const std::string& what);

struct Status {
    std::int32_t rc, script, doing;
};
// What GET STATUS gives for the reply: in a session, or from the 32 exports.
Status StatusOf(const ReplyModel& reply, bool in_session);

// A device or log entry of a GET reply.
struct Entry {
    std::int32_t rc;
    bool found;
    std::string value;        // the text after the tag
    std::int32_t identifier;  // devices: the character between the first two colons
    bool has_contents;        // logs: a continuation entry right after
    std::string contents;
};
Entry DeviceEntry(const ReplyModel& reply, std::int32_t device);
Entry LogEntry(const ReplyModel& reply, std::int32_t log);

struct Event {
    std::int32_t rc, event, type;
    bool type_text_copied;
    std::string type_text;
};
Event EventOf(const ReplyModel& reply);

struct Time {
    std::int32_t rc;
    int integers_written;
    std::int32_t integers[6];
    bool real_written;
    double real;
};
Time TimeOf(const ReplyModel& reply);

struct WaveLine {
    std::int32_t rc;
    int written;
    std::int32_t first, second;
};
WaveLine WaveLineOf(const ReplyModel& reply);

// The event fields: every line of the continuation entries, in order.
std::vector<std::string> FieldsOf(const ReplyModel& reply);
std::string FieldName(const std::string& field);
// The value of the first field that begins with name (letter case aside);
// false when none does.
bool FieldValue(const std::vector<std::string>& fields, const std::string& name, std::string* value);

// The seven values of a waveform description in order (info1 to info6,
// then the block count), integers held exactly as doubles; `written` of
// them are stored.
struct WaveInfo {
    std::int32_t rc;
    int written;
    double values[7];
};
WaveInfo WaveInfoOf(const ReplyModel& reply, std::int32_t waveform);

// One block: the samples stored from element 0 on (the count reported is
// their number), as int16_t or, `wide`, as int32_t.
struct Block {
    std::int32_t rc;
    std::vector<std::int64_t> stored;
};
Block BlockOf(const ReplyModel& reply, std::int32_t waveform, std::int32_t block, std::int32_t capacity, bool wide);

}  // namespace halvik::fuzz
