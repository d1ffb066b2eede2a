// DEV <id> GET EVENT | WAVEINFO | WAVEBLOCK.
#include <charconv>
#include <cstdio>

#include "commands.h"
#include "reply.h"
#include "wave_blocks.h"

namespace durvex {
namespace {

// The whole text must be a number that fits 32 bits: "12x", an empty text, "+5" and 3000000000 all
// fail. A minus sign is accepted, so callers must still check the range or look the number up.
bool ParseNumber(const std::string& text, std::int32_t* value) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, *value);
    return ec == std::errc() && ptr == end;
}

// Up to nine significant digits without trailing zeros: 0.000125 stays "0.000125" and 0.5 stays
// "0.5". The longest such text, with sign and exponent, fits the 32 bytes.
std::string Real(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

std::string EventReply(const Device& device, const Event& e) {
    ReplyBuilder reply(std::string("DEV ") + device.id + " EVENT=" + std::to_string(e.number));
    reply.Line("TYPE=" + std::to_string(e.type) + ":" + e.type_text);
    // The parts are joined without zero padding and the fraction follows as its own part, so the
    // first default event gives TIME=2024:5:17:14:3:12:0.000125. An event without a time gets no
    // TIME line at all.
    if (e.has_time) {
        std::string time = "TIME=";
        for (std::int32_t part : e.time) time += std::to_string(part) + ":";
        reply.Line(time + Real(e.time_fraction));
    }
    if (e.wave) reply.Line("WAVE=" + std::to_string(e.wave->first) + ":" + std::to_string(e.wave->second));
    for (const auto& [name, value] : e.fields) reply.Continuation(name + "=" + value);
    return reply.Payload();
}

// Moves the device's cursor as the selector asks, or explains why not.
std::string SelectEvent(ConnectionState& connection, const Device& device, const std::string& selector) {
    const std::size_t n = device.events.size();
    const std::string who = std::string(" for device ") + device.id;
    const bool known =
        selector == "FIRST" || selector == "LAST" || selector == "NEXT" || selector == "PREV" || selector == "CURRENT";
    // Tested before the empty list, so a misspelled selector is an error even on a device with no
    // events.
    if (!known) return ErrorReply("Unknown event selector: " + Printable(selector));
    if (n == 0) return WarningReply("No events recorded" + who);
    // The cursor is a position in the device's event list, kept per device id, so stepping through
    // one device leaves the others where they were.
    const auto it = connection.cursor.find(device.id);
    const bool hasCurrent = it != connection.cursor.end();
    std::size_t at = hasCurrent ? it->second : 0;
    if (selector == "FIRST") {
        at = 0;
    } else if (selector == "LAST") {
        // Can't wrap around, because an empty list has already returned above.
        at = n - 1;
    } else if (!hasCurrent) {
        return ErrorReply("No current event" + who + "; ask for FIRST or LAST");
    } else if (selector == "NEXT") {
        // Returning here leaves the cursor on the last event. Repeating NEXT gives the same
        // warning, and PREV goes on from there; PREV at the first event works the same way.
        if (at + 1 >= n) return WarningReply("No event after event " + std::to_string(device.events[at].number) + who);
        ++at;
    } else if (selector == "PREV") {
        if (at == 0) return WarningReply("No event before event " + std::to_string(device.events[at].number) + who);
        --at;
    }
    // CURRENT arrives here with the position unchanged and so repeats its event. Refusals and
    // warnings returned earlier and never move the cursor.
    connection.cursor[device.id] = at;
    return EventReply(device, device.events[at]);
}

// The pointer leads into the device's own list and holds only as long as that list isn't changed.
const Waveform* FindWaveform(const Device& device, std::int32_t number) {
    for (const Waveform& w : device.waveforms) {
        if (w.number == number) return &w;
    }
    return nullptr;
}

std::string WaveRequest(const Device& device, const CommandLine& line, bool block) {
    // The count includes DEV itself: DEV A GET WAVEBLOCK 1 2 is six words. Checking it first makes
    // the reads of words 4 and 5 below valid.
    const std::size_t words = block ? 6 : 5;
    if (line.Size() != words) {
        return ErrorReply(block ? "Usage: DEV <id> GET WAVEBLOCK <waveform> <block>"
                                : "Usage: DEV <id> GET WAVEINFO <waveform>");
    }
    std::int32_t number = 0;
    if (!ParseNumber(line.Word(4), &number)) return ErrorReply("Bad waveform number: " + Printable(line.Word(4)));
    const Waveform* wave = FindWaveform(device, number);
    if (!wave) return ErrorReply("No such waveform: " + std::to_string(number) + " on device " + device.id);
    if (!block) return WaveInfoReply(device.id, *wave);
    std::int32_t index = 0;
    if (!ParseNumber(line.Word(5), &index)) return ErrorReply("Bad block number: " + Printable(line.Word(5)));
    // Blocks count from 1. Waveform 1 of device A has 4096 samples in blocks of 1024, so 1 to 4
    // are served, and 0 and 5 are refused with the block count in the message.
    if (index < 1 || index > wave->BlockCount()) {
        return ErrorReply("No such block: " + std::to_string(index) + " (waveform " + std::to_string(number) + " has " +
                          std::to_string(wave->BlockCount()) + " blocks)");
    }
    return WaveBlockReply(device.id, *wave, index);
}

}  // namespace

std::string HandleDevice(const DataSet& data, ConnectionState& connection, const CommandLine& line) {
    // Four words are the least that lets the code below read the id, GET and the request name;
    // each request then checks its own exact count.
    if (line.Size() < 4) return ErrorReply("Usage: DEV <id> GET EVENT|WAVEINFO|WAVEBLOCK ...");
    const std::string& id = line.Word(1);
    const Device* device = nullptr;
    for (const Device& d : data.devices) {
        // The id is compared as written while the keywords go through Upper, so "a" doesn't find
        // device A. The size test keeps id[0] from being read as a match for a longer word.
        if (id.size() == 1 && d.id == id[0]) device = &d;
    }
    if (!device) return ErrorReply("No such device: " + Printable(id));
    if (line.Upper(2) != "GET") return ErrorReply("Unknown device request: " + Printable(line.After(2)));
    const std::string what = line.Upper(3);
    if (what == "EVENT") {
        if (line.Size() != 5) return ErrorReply("Usage: DEV <id> GET EVENT FIRST|LAST|NEXT|PREV|CURRENT");
        return SelectEvent(connection, *device, line.Upper(4));
    }
    if (what == "WAVEINFO") return WaveRequest(*device, line, false);
    if (what == "WAVEBLOCK") return WaveRequest(*device, line, true);
    return ErrorReply("Unknown device request: " + Printable(line.After(2)));
}

}  // namespace durvex
