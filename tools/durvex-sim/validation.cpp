/*
 * Checks a whole data set against the rules that serving it relies on and returns the first
 * problem as text, or an empty string when there is none. Validate goes from the top down: each
 * device with its waveforms and then its events, then the logs, the script state and last the
 * added commands. The checks rest on earlier ones, for example a month is known to be valid before
 * its days are looked up, so their order matters. CheckDate can also be called alone and names the
 * part of the date at fault.
 */
#include "validation.h"

#include <set>

#include "dialogues.h"
#include "reply.h"
#include "wave_blocks.h"

namespace durvex {
namespace {

// Under the Gregorian rule 2024 and 2000 are leap years and 1900 is not.
bool LeapYear(std::int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month indexes the table directly, so it must already be known to lie between 1 and 12.
int DaysIn(std::int32_t year, std::int32_t month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && LeapYear(year) ? 29 : kDays[month - 1];
}

std::string CheckEvent(const Device& device, const Event& event) {
    const std::string where = "event " + std::to_string(event.number) + " of device " + device.id + ": ";
    if (event.number < 0) return where + "the number must not be negative";
    // An event without a time keeps an array of zeros, which CheckDate would refuse for its year
    // 0.
    if (event.has_time) {
        if (const DateProblem date = CheckDate(event.time); !date.text.empty()) return where + date.text;
    }
    if (HasControl(event.type_text)) return where + "the type text holds a control character";
    // A linear search is enough here; an event that refers to no waveform skips it.
    if (event.wave) {
        bool found = false;
        for (const Waveform& w : device.waveforms) found = found || w.number == event.wave->first;
        if (!found)
            return where + "refers to waveform " + std::to_string(event.wave->first) + ", which the device lacks";
    }
    for (const auto& [name, value] : event.fields) {
        if (name.empty() || name.find('=') != std::string::npos || HasControl(name)) {
            return where + "field name '" + name + "' must be non-empty, without '=' or control characters";
        }
        // Replies are built from lines, so a CR or LF in a value would split one line into two.
        // Tabs are allowed.
        if (HasControl(value)) return where + "the value of field " + name + " holds a control character";
    }
    return {};
}

std::string CheckWaveform(const Device& device, const Waveform& wave) {
    const std::string where = "waveform " + std::to_string(wave.number) + " of device " + device.id + ": ";
    // The width comes first because the block size and sample range below are computed from it. 12
    // passes, while 10 and 36 are refused.
    if (wave.bits < 4 || wave.bits > 32 || wave.bits % 4 != 0) return where + "bits must be 4, 8, ... or 32";
    const int largest = LargestBlock(wave.bits);
    // The lower bound also keeps BlockCount from treating a waveform with samples as one without
    // blocks.
    if (wave.block_samples < 1 || wave.block_samples > largest) {
        return where + "block_samples must lie between 1 and " + std::to_string(largest) + " at this width";
    }
    for (std::int32_t v : wave.samples) {
        if (v < SampleMin(wave.bits) || v > SampleMax(wave.bits)) {
            return where + "sample " + std::to_string(v) + " does not fit in " + std::to_string(wave.bits) + " bits";
        }
    }
    // The real reply for block 1 is built and measured, as no other block holds more samples. The
    // 2 counts STX and ETX, as in Simulator::Handle. A waveform without samples has no block 1 to
    // build.
    if (wave.BlockCount() > 0 && WaveBlockReply(device.id, wave, 1).size() + 2 > kReplyLimit) {
        return where + "a block reply would exceed the frame limit";
    }
    return {};
}

std::string CheckDevice(const Device& device) {
    // The cast puts bytes from 0x80 up above the limit whether or not plain char is signed. What
    // remains is 0x21 to 0x7E without the colon, so a space is refused as well.
    const auto id = static_cast<unsigned char>(device.id);
    if (id <= 0x20 || id >= 0x7F || device.id == ':') {
        return "device identifier must be one printable character other than ':'";
    }
    if (HasControl(device.name) || HasControl(device.description) || device.name.find(':') != std::string::npos) {
        return std::string("device ") + device.id + ": name without ':' and texts without control characters";
    }
    std::set<std::int32_t> numbers;
    for (const Waveform& wave : device.waveforms) {
        // insert() reports false for a number already in the set. Numbers need to be unique only
        // within one device, because the set is made anew for each.
        if (!numbers.insert(wave.number).second) {
            return std::string("device ") + device.id + ": waveform " + std::to_string(wave.number) + " appears twice";
        }
        if (auto error = CheckWaveform(device, wave); !error.empty()) return error;
    }
    // Events follow the waveforms they may refer to, so a faulty waveform is reported ahead of any
    // event.
    for (const Event& event : device.events) {
        if (auto error = CheckEvent(device, event); !error.empty()) return error;
    }
    return {};
}

}  // namespace

DateProblem CheckDate(const std::array<std::int32_t, 6>& t) {
    // Carries the index of the faulty part along with the text, so a caller can point at that
    // element of the date.
    const auto outside = [](std::size_t part, const char* name, std::int32_t value, int low, int high) {
        return DateProblem{part, std::string(name) + " " + std::to_string(value) + " is not between " +
                                     std::to_string(low) + " and " + std::to_string(high)};
    };
    if (t[0] < 1 || t[0] > 9999) return outside(0, "year", t[0], 1, 9999);
    if (t[1] < 1 || t[1] > 12) return outside(1, "month", t[1], 1, 12);
    // Safe to look up only now that year and month have passed their checks.
    const int days = DaysIn(t[0], t[1]);
    // For 29 February 2023 days is 28, and the message reads "day 29 is not between 1 and 28
    // (month 2 of 2023)". The month and year are named because the limit depends on them.
    if (t[2] < 1 || t[2] > days) {
        return {2, "day " + std::to_string(t[2]) + " is not between 1 and " + std::to_string(days) + " (month " +
                       std::to_string(t[1]) + " of " + std::to_string(t[0]) + ")"};
    }
    if (t[3] < 0 || t[3] > 23) return outside(3, "hour", t[3], 0, 23);
    if (t[4] < 0 || t[4] > 59) return outside(4, "minute", t[4], 0, 59);
    // A leap second written as 60 is refused.
    if (t[5] < 0 || t[5] > 59) return outside(5, "second", t[5], 0, 59);
    // An empty text is the sign of a valid date; the part index means nothing then.
    return {};
}

std::string Validate(const DataSet& data) {
    std::set<char> ids;
    for (const Device& device : data.devices) {
        if (auto error = CheckDevice(device); !error.empty()) return error;
        // The identifier is compared after CheckDevice has passed it, so the character put in this
        // message is known to be printable.
        if (!ids.insert(device.id).second) return std::string("device identifier ") + device.id + " appears twice";
    }
    for (const Log& log : data.logs) {
        if (log.name.empty() || HasControl(log.name)) return "a log needs a name without control characters";
        for (const std::string& line : log.lines) {
            if (HasControl(line)) return "log " + log.name + ": a line holds a control character";
        }
    }
    if (HasControl(data.script)) return "the script name holds a control character";
    if (HasControl(data.open_file)) return "status.file: the file name holds a control character";
    // Only running and paused need a script to act on; the other states are accepted without one.
    if (data.script.empty() && (data.script_state == RunState::Run || data.script_state == RunState::Pause)) {
        return "status.script: a running or paused script needs 'script', the script loaded";
    }
    // The added commands are checked last, and their result, empty or not, is the result of the
    // whole validation.
    return CheckDialogues(data.dialogues);
}

}  // namespace durvex
