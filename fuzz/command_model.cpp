/*
 * Works out from a ReplyModel the values a command should give, as plain structs that can be
 * compared with real results. Checks run in a fixed order and the first failure decides the result
 * code: where the transaction is checked, that comes before the search for a tagged entry, and the
 * entry's colon fields are then read from left to right. Successive field reads share the position
 * `at`, so they must follow the order of the text. Values read before a failure can stay in the
 * result, with the `written` counts telling how far the reading got. No state is kept between
 * calls.
 */
#include "command_model.h"

#include <algorithm>

#include "halvik.h"
#include "reference_fields.h"

namespace halvik::fuzz {
namespace {

// The colon field at *at (at most `limit` characters) read as a decimal.
bool DecimalField(const std::string& line, std::size_t* at, std::size_t limit, std::int32_t* value) {
    // A field without its closing ':' and a field that is not a number both come back as false, so
    // callers give one code for the two. InfoField below keeps them apart.
    std::string field;
    return ReferenceColonField(line, at, limit, &field) && ReferenceDecimal(field, value);
}

// A description field: not closed by ':' is a malformed line, a value that
// does not read is a missing one.
std::int32_t InfoField(const std::string& line, std::size_t* at, bool real, double* value) {
    std::string field;
    if (!ReferenceColonField(line, at, 20, &field)) return RC_INVALID_REQUEST;
    std::int32_t integer = 0;
    if (real ? !ReferenceReal(field, value) : !ReferenceDecimal(field, &integer)) return RC_NOT_FOUND;
    if (!real) *value = integer;
    return RC_OK;
}

// The first `digits` characters as upper-case hexadecimal.
bool Hex(const std::string& text, std::size_t from, std::size_t digits, std::uint32_t* value) {
    // Nothing here bounds the pointer. Callers must keep `from` plus `digits` within the text, as
    // the length check in Decode and the clamp in BlockOf do.
    return ReferenceHex(text.c_str() + from, digits, value);
}

// Decodes the compacted sample text of a block by its header.
Block Decode(const std::string& text, std::int32_t count, std::int32_t bits, std::uint32_t checksum,
             std::int32_t capacity, bool wide) {
    // Division rounds down, so a width of 10 bits is read as 2 digits a sample, and widths below 4
    // have none.
    const std::int32_t digits = bits / 4;
    // The product is taken in 64 bits because two 32-bit header fields could overflow 32. Once it
    // matches with positive digits, the count cannot be negative and each sample lies wholly
    // inside the text.
    if (static_cast<std::int64_t>(count) * digits != static_cast<std::int64_t>(text.size())) {
        return {RC_SAMPLE_COUNT_MISMATCH, {}};
    }
    const std::int64_t room = capacity > 0 ? capacity : 0;
    Block block{RC_OK, {}};
    if (digits <= 0) {
        // No digits: every announced sample is 0.
        block.stored.assign(static_cast<std::size_t>(std::min<std::int64_t>(std::max(count, 0), room)), 0);
        // Samples of 0 sum to 0, so no other checksum can match.
        block.rc = checksum == 0 ? RC_OK : RC_CHECKSUM_MISMATCH;
        return block;
    }
    // A 32-bit value shifted by 32 or more is undefined, so such widths take the full mask
    // directly.
    const std::uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    std::uint32_t sum = 0;
    for (std::int64_t j = 0; j < count; ++j) {
        const std::size_t first = static_cast<std::size_t>(j * digits);
        std::uint32_t raw = 0, low = 0;
        // The value is read from the first 8 digits at most; a wide sample
        // of more than 8 keeps its last 8, which must read too.
        if (!Hex(text, first, static_cast<std::size_t>(std::min(digits, 8)), &raw) ||
            (wide && digits > 8 && !Hex(text, first + static_cast<std::size_t>(digits) - 8, 8, &low))) {
            // Samples stored before the bad one stay in the block, so the prefix can still be
            // compared.
            block.rc = RC_BAD_SAMPLE_DATA;
            return block;
        }
        std::int64_t value = raw & mask;
        // Extends the sign from the top bit of the width. With 12 bits, FFF reads as 4095, bit 11
        // is set, and 4095 - 4096 gives -1. From 32 bits on, the later cast to int32_t does this
        // instead.
        if (bits < 32 && (value >> (bits - 1)) != 0) value -= std::int64_t{1} << bits;
        // The sum takes the value from the first 8 digits even when a wide sample stores its last
        // 8.
        sum += static_cast<std::uint32_t>(value);
        // Samples past the capacity are still read and summed, so a bad digit or a wrong checksum
        // beyond the array changes the result although nothing more is stored.
        if (j < room) {
            const std::int64_t stored = !wide        ? static_cast<std::int16_t>(value & 0xFFFF)
                                        : digits > 8 ? static_cast<std::int32_t>(low)
                                                     : static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
            block.stored.push_back(stored);
        }
    }
    // Only the sum is cut to 16 bits, so a header checksum above 0xFFFF cannot match. The stored
    // samples are kept on a mismatch.
    if ((sum & 0xFFFFu) != checksum) block.rc = RC_CHECKSUM_MISMATCH;
    return block;
}

}  // namespace

bool BeforeParse(std::int32_t rc) {
    return rc == RC_TIMEOUT || rc == RC_NOT_CONNECTED || rc == RC_SOCKET_ERROR || rc == RC_BAD_PARAMETER ||
           rc == RC_ILLEGAL_CHARACTER || rc == RC_OUT_OF_MEMORY || rc == RC_RESPONSE_TOO_LARGE;
}

std::int32_t Transaction(const ReplyModel& reply, std::int32_t kind) {
    // A parse failure outranks a wrong keyword, so the keyword is compared only for a reply that
    // parsed.
    if (reply.rc != RC_OK) return reply.rc;
    return reply.kind == kind ? RC_OK : RC_COMMAND_MISMATCH;
}

std::string FrameOf(const std::string& text) { return "\x02" + text + "\x03"; }

std::string DeviceCommand(std::int32_t device, const std::string& what) {
    // Device 321 is 0x141, whose low byte 0x41 gives "DEV A GET ...". The string is built with a
    // length of one, so a low byte of 0 is kept as a character.
    return "DEV " + std::string(1, static_cast<char>(device & 0xFF)) + " GET " + what;
}

Status StatusOf(const ReplyModel& reply, bool in_session) {
    const std::int32_t rc = Transaction(reply, CMD_GET);
    if (rc != RC_OK) return {rc, -1, -1};
    // A session takes a GET reply that names no state for another GET's.
    if (in_session && !reply.names_a_state) return {RC_COMMAND_MISMATCH, -1, -1};
    return {rc, reply.script, reply.doing};
}

Entry DeviceEntry(const ReplyModel& reply, std::int32_t device) {
    Entry entry{RC_OK, false, "", 0, false, ""};
    if (reply.kind != CMD_GET) return {RC_INVALID_REQUEST, false, "", 0, false, ""};
    // The '=' is part of the tag, so a search for device 1 does not stop at the entry of device
    // 12.
    if (reply.Find("DEV" + std::to_string(device) + "=", &entry.value) < 0) {
        return {RC_NOT_FOUND, false, "", 0, false, ""};
    }
    entry.found = true;
    const std::size_t colon = entry.value.find(':');
    // The second colon must stand exactly two places after the first: "x:A:y" gives 'A', while
    // "x::y" and "x:AB:y" are unknown formats. In those cases the entry still counts as found and
    // keeps its value, with identifier 0.
    if (colon == std::string::npos || entry.value.find(':', colon + 1) != colon + 2) {
        entry.rc = RC_UNKNOWN_FORMAT;
    } else {
        // Going through signed char makes bytes from 0x80 up negative on every platform: 0xE9
        // gives -23.
        entry.identifier = static_cast<signed char>(entry.value[colon + 1]);
    }
    return entry;
}

Entry LogEntry(const ReplyModel& reply, std::int32_t log) {
    Entry entry{RC_OK, false, "", 0, false, ""};
    if (reply.kind != CMD_GET) return {RC_INVALID_REQUEST, false, "", 0, false, ""};
    const std::int32_t index = reply.Find("LOG" + std::to_string(log) + "=", &entry.value);
    if (index < 0) return {RC_NOT_FOUND, false, "", 0, false, ""};
    entry.found = true;
    const std::size_t next = static_cast<std::size_t>(index) + 1;
    // Only the entry directly after the log's own can hold its contents. The bound comes first
    // because the log may be the last entry.
    if (next < reply.entries.size() && reply.entries[next].continued != 0) {
        entry.has_contents = true;
        entry.contents = reply.entries[next].text;
    }
    return entry;
}

Event EventOf(const ReplyModel& reply) {
    Event event{Transaction(reply, CMD_DEV), -1, -1, false, ""};
    if (event.rc != RC_OK) return event;
    event.event = reply.event;
    if (event.event < 0) {
        event.rc = RC_UNKNOWN_FORMAT;
        return event;
    }
    std::string line;
    // A missing TYPE entry is no error: the result stays RC_OK with type -1 and no text copied.
    if (reply.Find("TYPE=", &line) < 0) return event;
    std::size_t at = 0;
    std::int32_t type = 0;
    if (!DecimalField(line, &at, 20, &type)) {
        event.rc = RC_UNKNOWN_FORMAT;
        return event;
    }
    event.type = type;
    event.type_text_copied = true;
    // The text is what follows the type's colon, so "7:Trip" gives type 7 and "Trip". It may be
    // empty and still counts as copied.
    event.type_text = line.substr(at);
    return event;
}

Time TimeOf(const ReplyModel& reply) {
    Time time{RC_NOT_FOUND, 0, {}, false, 0.0};
    std::string line;
    if (reply.Find("TIME=", &line) < 0) return time;
    std::size_t at = 0;
    // Integers before a bad field stay in place, and integers_written tells how many: "1:2:x:"
    // stops with 2 and RC_INVALID_REQUEST.
    for (; time.integers_written < 6; ++time.integers_written) {
        std::int32_t value = 0;
        if (!DecimalField(line, &at, 20, &value)) {
            time.rc = RC_INVALID_REQUEST;
            return time;
        }
        time.integers[time.integers_written] = value;
    }
    // Once six integers are read the real counts as written even when it does not read; its value
    // is then 0.0.
    time.real_written = true;
    time.rc = ReferenceReal(line.substr(at), &time.real) ? RC_OK : RC_INVALID_REQUEST;
    if (time.rc != RC_OK) time.real = 0.0;
    return time;
}

WaveLine WaveLineOf(const ReplyModel& reply) {
    WaveLine wave{RC_NOT_FOUND, 0, 0, 0};
    std::string line;
    if (reply.Find("WAVE=", &line) < 0) return wave;
    std::size_t at = 0;
    // Set ahead of the reads so that both early returns carry it. "3:250" gives 3 and 250, while
    // "3:x" leaves written at 1.
    wave.rc = RC_INVALID_REQUEST;
    if (!DecimalField(line, &at, 20, &wave.first)) return wave;
    wave.written = 1;
    if (!ReferenceDecimal(line.substr(at), &wave.second)) return wave;
    wave.written = 2;
    wave.rc = RC_OK;
    return wave;
}

std::vector<std::string> FieldsOf(const ReplyModel& reply) {
    std::vector<std::string> fields;
    for (const ModelEntry& entry : reply.entries) {
        if (entry.continued == 0) continue;
        std::size_t start = 0;
        // Blank lines are kept as empty fields, but a closing CRLF adds none: "A=1\r\n\r\nB=2\r\n"
        // gives "A=1", "" and "B=2". Entries are split one by one, so a line does not run on into
        // the next entry.
        for (std::size_t crlf; (crlf = entry.text.find("\r\n", start)) != std::string::npos; start = crlf + 2) {
            fields.push_back(entry.text.substr(start, crlf - start));
        }
        if (start < entry.text.size()) fields.push_back(entry.text.substr(start));
    }
    return fields;
}

// Without '=' find gives npos, and the whole field is the name.
std::string FieldName(const std::string& field) { return field.substr(0, field.find('=')); }

bool FieldValue(const std::vector<std::string>& fields, const std::string& name, std::string* value) {
    for (const std::string& field : fields) {
        if (!BeginsNoCase(field, 0, name)) continue;
        // Skips any mix of blanks and '=' after the name, so "Rate = 50" looked up as "rate" gives
        // "50". With no '\r' left, the length passed to substr is larger than the rest and the
        // value runs to the end.
        std::size_t start = name.size();
        while (start < field.size() && (field[start] == ' ' || field[start] == '\t' || field[start] == '=')) ++start;
        *value = field.substr(start, field.find('\r', start) - start);
        return true;
    }
    return false;
}

WaveInfo WaveInfoOf(const ReplyModel& reply, std::int32_t waveform) {
    WaveInfo info{Transaction(reply, CMD_DEV), 0, {}};
    if (info.rc != RC_OK) return info;
    if (reply.wave_info != waveform) return {RC_COMMAND_MISMATCH, 0, {}};
    std::string line;
    if (reply.Find("INFO=", &line) < 0) return {RC_NOT_FOUND, 0, {}};
    // Kinds of the five fields closed by ':', in order. The sixth value is the rest of the line
    // and the seventh comes from the BLOCKS entry.
    static constexpr bool kReal[] = {true, false, true, true, false};
    std::size_t at = 0;
    for (const bool real : kReal) {
        info.rc = InfoField(line, &at, real, &info.values[info.written]);
        if (info.rc != RC_OK) return info;
        // Counted only after a successful read, so `written` is also the index of the next free
        // value.
        ++info.written;
    }
    std::int32_t value = 0;
    if (!ReferenceDecimal(line.substr(at), &value)) {
        info.rc = RC_NOT_FOUND;
        return info;
    }
    info.values[info.written++] = value;
    std::string blocks;
    if (reply.Find("BLOCKS=", &blocks) < 0) {
        info.rc = RC_NOT_FOUND;
        return info;
    }
    // An unreadable block count is an invalid request, whereas an unreadable sixth value above is
    // a missing one.
    if (!ReferenceDecimal(blocks, &value)) {
        info.rc = RC_INVALID_REQUEST;
        return info;
    }
    info.values[info.written++] = value;
    return info;
}

Block BlockOf(const ReplyModel& reply, std::int32_t waveform, std::int32_t block, std::int32_t capacity, bool wide) {
    const std::int32_t rc = Transaction(reply, CMD_DEV);
    if (rc != RC_OK) return {rc, {}};
    if (reply.block_waveform != waveform || reply.block_number != block) return {RC_COMMAND_MISMATCH, {}};
    std::string header;
    const std::int32_t index = reply.Find("BLOCK=", &header);
    if (index < 0) return {RC_NOT_FOUND, {}};
    std::size_t at = 0;
    std::int32_t count = 0, bits = 0;
    std::uint32_t checksum = 0;
    // The checksum is not closed by ':', so up to 8 of the remaining characters are read as its
    // digits.
    if (!DecimalField(header, &at, 50, &count) || !DecimalField(header, &at, 50, &bits) ||
        !Hex(header, at, std::min<std::size_t>(header.size() - at, 8), &checksum)) {
        return {RC_INVALID_REQUEST, {}};
    }
    const std::size_t text = static_cast<std::size_t>(index) + 1;
    // The sample text must be the continuation entry directly after the header.
    if (text >= reply.entries.size() || reply.entries[text].continued == 0) return {RC_INVALID_REQUEST, {}};
    // The count is checked against the compacted length. Header "2:12:0001" with text "FFF002" has
    // 6 characters for 2 samples of 3 digits; they read as -1 and 2, and their sum 1 matches.
    return Decode(Compacted(reply.entries[text].text), count, bits, checksum, capacity, wide);
}

}  // namespace halvik::fuzz
