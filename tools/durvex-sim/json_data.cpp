/*
 * Turns JSON text into a checked DataSet, or into a message saying what is wrong and where.
 * LoadDataFile reads a file and hands its text to ParseDataSet, which parses it, checks the sample
 * budget, builds the data through one reader per kind of object and runs Validate on the result.
 * The readers pass down the path of the value at hand, such as devices[0].events[2].time[1], and
 * stop at the first problem by throwing DataError. ParseDataSet turns exceptions into the error
 * text, and the caller's DataSet is replaced only on success.
 */
#include "json_data.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <new>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "signals.h"
#include "validation.h"
#include "wave_blocks.h"

namespace durvex {
namespace {

using Json = nlohmann::ordered_json;

// A problem in the file, with the path of the offending value.
struct DataError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The noreturn mark lets functions with a result, such as FieldText and ReadRunState, end in a
// call to Fail without a return statement.
[[noreturn]] void Fail(const std::string& where, const std::string& what) { throw DataError(where + ": " + what); }

// Called first by the object readers, so the lookups after it can rely on having an object.
// Refusing unknown keys means a misspelled optional key is reported instead of silently leaving
// the default in force. A new key must be added to its reader's list.
void OnlyKeys(const Json& object, const std::string& where, std::initializer_list<const char*> keys) {
    if (!object.is_object()) Fail(where, "expected an object");
    for (const auto& [key, value] : object.items()) {
        bool known = false;
        for (const char* k : keys) known = known || key == k;
        if (!known) Fail(where, "unknown key '" + key + "'");
    }
}

// The pointer leads into the parsed document, which stays unchanged while the readers run. A key
// with the value null counts as present and so fails the type check of its reader.
const Json* Find(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::int32_t Int(const Json& value, const std::string& where) {
    if (!value.is_number_integer()) Fail(where, "expected an integer");
    // Read as 64 bits first, so that 3000000000 is refused by the range test instead of being cut
    // down to 32 bits. A number written as 3.0 is no integer for the parser and is refused above.
    const auto v = value.get<std::int64_t>();
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
        Fail(where, "out of the 32-bit range");
    }
    return static_cast<std::int32_t>(v);
}

double Real(const Json& value, const std::string& where) {
    // Integers pass as well, so a scale may be written as 1 or as 1.0.
    if (!value.is_number()) Fail(where, "expected a number");
    return value.get<double>();
}

std::string Text(const Json& value, const std::string& where) {
    if (!value.is_string()) Fail(where, "expected a string");
    return value.get<std::string>();
}

// An absent key leaves *out alone, so the defaults are those the target held before the call. The
// reader gets the path extended by the key, which is how nested errors find their full place.
template <typename T, typename Read>
void Optional(const Json& object, const char* key, const std::string& where, T* out, Read read) {
    if (const Json* v = Find(object, key)) *out = read(*v, where + "." + key);
}

// The result type is whatever the reader returns. The missing key is reported at the path of the
// object, since there is no value to point at.
template <typename Read>
auto Required(const Json& object, const char* key, const std::string& where, Read read) {
    const Json* v = Find(object, key);
    if (!v) Fail(where, std::string("missing '") + key + "'");
    return read(*v, where + "." + key);
}

// A field value may be written as a string or as a number.
std::string FieldText(const Json& value, const std::string& where) {
    if (value.is_string()) return value.get<std::string>();
    // dump gives the JSON spelling, so 5 becomes "5" and true becomes "true".
    if (value.is_number() || value.is_boolean()) return value.dump();
    Fail(where, "expected a string or a number");
}

Event ReadEvent(const Json& j, const std::string& where) {
    OnlyKeys(j, where, {"number", "type", "text", "time", "fraction", "wave", "fields"});
    Event e;
    e.number = Required(j, "number", where, Int);
    Optional(j, "type", where, &e.type, Int);
    Optional(j, "text", where, &e.type_text, Text);
    Optional(j, "fraction", where, &e.time_fraction, Real);
    if (const Json* t = Find(j, "time")) {
        if (!t->is_array() || t->size() != 6) Fail(where + ".time", "expected 6 integers");
        for (std::size_t i = 0; i < 6; ++i) e.time[i] = Int((*t)[i], where + ".time[" + std::to_string(i) + "]");
        // CheckDate also tells which of the six parts is wrong, in the order year, month, day,
        // hour, minute, second. A month of 13 is thus reported at time[1].
        if (const DateProblem date = CheckDate(e.time); !date.text.empty()) {
            Fail(where + ".time[" + std::to_string(date.part) + "]", date.text);
        }
        e.has_time = true;
    } else if (Find(j, "fraction")) {
        // A fraction alone would never be shown, because event replies print it only as the end of
        // the TIME line.
        Fail(where + ".fraction", "needs 'time'");
    }
    if (const Json* w = Find(j, "wave")) {
        if (!w->is_array() || w->size() != 2) Fail(where + ".wave", "expected [waveform, sample]");
        // Only the shape and the integer ranges are checked here. The device's waveforms are read
        // after its events, so the number can't be looked up yet.
        e.wave = std::make_pair(Int((*w)[0], where + ".wave[0]"), Int((*w)[1], where + ".wave[1]"));
    }
    if (const Json* f = Find(j, "fields")) {
        if (!f->is_object()) Fail(where + ".fields", "expected an object of name: value");
        // The ordered JSON type keeps the names in file order, so the reply lists the fields as
        // the file wrote them.
        for (const auto& [name, value] : f->items())
            e.fields.emplace_back(name, FieldText(value, where + ".fields." + name));
    }
    return e;
}

SignalSpec ReadSignal(const Json& j, const std::string& where) {
    OnlyKeys(j, where, {"kind", "count", "start", "amplitude", "period", "decay", "noise", "baseline", "seed"});
    SignalSpec s;
    Optional(j, "kind", where, &s.kind, Text);
    // Runs whether or not the key was given, so the default kind has to pass the test too.
    if (!IsSignalKind(s.kind)) Fail(where + ".kind", "one of decaying_sine, sine, step, square, noise");
    Optional(j, "count", where, &s.count, Int);
    Optional(j, "start", where, &s.start, Int);
    Optional(j, "amplitude", where, &s.amplitude, Real);
    Optional(j, "period", where, &s.period, Real);
    Optional(j, "decay", where, &s.decay, Real);
    Optional(j, "noise", where, &s.noise, Real);
    Optional(j, "baseline", where, &s.baseline, Real);
    // Goes through a signed integer because Int reads that range; the cast then maps -1 to
    // 4294967295. An entry without a seed uses 1 and gives the same noise each time.
    std::int32_t seed = 1;
    Optional(j, "seed", where, &seed, Int);
    s.seed = static_cast<std::uint32_t>(seed);
    // This bounds one signal, while the budget checked earlier bounds the sum over the whole file.
    // A count of 0 is allowed and asks for no samples.
    if (s.count < 0 || s.count > 10'000'000) Fail(where + ".count", "between 0 and 10000000");
    // Zero is refused along with negative values, for either number. The path is that of the
    // signal because the test covers two keys.
    if (s.period <= 0 || s.decay <= 0) Fail(where, "period and decay must be positive");
    return s;
}

Waveform ReadWaveform(const Json& j, const std::string& where) {
    OnlyKeys(j, where,
             {"number", "bits", "block_samples", "sample_interval", "scale", "offset", "trigger", "samples", "signal"});
    Waveform w;
    w.number = Required(j, "number", where, Int);
    Optional(j, "bits", where, &w.bits, Int);
    Optional(j, "sample_interval", where, &w.sample_interval, Real);
    Optional(j, "scale", where, &w.scale, Real);
    Optional(j, "offset", where, &w.offset, Real);
    Optional(j, "trigger", where, &w.trigger, Int);
    // Must come before LargestBlock, which is given the width. 12 and 24 pass; 10 fails the
    // multiple of 4 and 36 the upper limit.
    if (w.bits < 4 || w.bits > 32 || w.bits % 4 != 0) Fail(where + ".bits", "4, 8, ... or 32");
    // The default is 1024 samples, or fewer where LargestBlock gives a lower limit for this width.
    // A value in the file then replaces it.
    w.block_samples = std::min(1024, LargestBlock(w.bits));
    Optional(j, "block_samples", where, &w.block_samples, Int);
    const Json* samples = Find(j, "samples");
    const Json* signal = Find(j, "signal");
    // The two tests are equal when both keys are present and when both are absent, so one
    // comparison refuses either case.
    if ((samples != nullptr) == (signal != nullptr)) Fail(where, "give either 'samples' or 'signal'");
    try {
        if (samples) {
            if (!samples->is_array()) Fail(where + ".samples", "expected an array of integers");
            w.samples.reserve(samples->size());
            for (std::size_t i = 0; i < samples->size(); ++i) {
                w.samples.push_back(Int((*samples)[i], where + ".samples[" + std::to_string(i) + "]"));
            }
        } else {
            const SignalSpec spec = ReadSignal(*signal, where + ".signal");
            w.samples = GenerateSignal(spec, w.bits);
            // Without a trigger of its own, a generated waveform is triggered where its signal
            // starts, as in the built-in data. Stored samples have no start, so they keep the
            // default or the value given.
            if (!Find(j, "trigger")) w.trigger = spec.start;
        }
    } catch (const std::bad_alloc&) {
        // Names the waveform and the option that helps, which the general out-of-memory message in
        // ParseDataSet can't do. A DataError thrown inside the try block is not caught here and
        // passes through unchanged.
        Fail(where, "out of memory for its samples (--sample-budget lowers what a file may hold)");
    }
    return w;
}

// An absent key gives an empty list, not an error, so every list in the file is optional. Elements
// are read in order and the first bad one stops the reading.
template <typename T, typename Read>
std::vector<T> ReadArray(const Json& object, const char* key, const std::string& where, Read read) {
    std::vector<T> out;
    const Json* array = Find(object, key);
    if (!array) return out;
    // Top-level lists pass an empty path, which gives devices[0] and not .devices[0].
    const std::string path = where.empty() ? key : where + "." + key;
    if (!array->is_array()) Fail(path, "expected an array");
    for (std::size_t i = 0; i < array->size(); ++i)
        out.push_back(read((*array)[i], path + "[" + std::to_string(i) + "]"));
    return out;
}

Device ReadDevice(const Json& j, const std::string& where) {
    OnlyKeys(j, where, {"id", "name", "description", "events", "waveforms"});
    Device d;
    const std::string id = Required(j, "id", where, Text);
    // size counts bytes, so a letter outside ASCII, which takes two or more bytes in UTF-8, is
    // refused as well.
    if (id.size() != 1) Fail(where + ".id", "expected exactly one character");
    d.id = id[0];
    Optional(j, "name", where, &d.name, Text);
    Optional(j, "description", where, &d.description, Text);
    d.events = ReadArray<Event>(j, "events", where, ReadEvent);
    d.waveforms = ReadArray<Waveform>(j, "waveforms", where, ReadWaveform);
    return d;
}

Log ReadLog(const Json& j, const std::string& where) {
    OnlyKeys(j, where, {"name", "lines"});
    Log log;
    log.name = Required(j, "name", where, Text);
    log.lines = ReadArray<std::string>(j, "lines", where, Text);
    return log;
}

// The reply is given by its kind: "ok" (a text, or the lines of the reply),
// "warning" or "error" (a text); the simulator adds the leading word.
Dialogue ReadDialogue(const Json& j, const std::string& where) {
    OnlyKeys(j, where, {"command", "ok", "warning", "error"});
    Dialogue d;
    d.command = Required(j, "command", where, Text);
    const std::pair<const char*, Dialogue::Kind> kinds[] = {
        {"ok", Dialogue::Kind::Ok}, {"warning", Dialogue::Kind::Warning}, {"error", Dialogue::Kind::Error}};
    // Counts the kinds that are present, so both none and several are refused after the loop.
    // Until then a second kind would overwrite d.kind and add its lines to the first one's, which
    // is harmless because such an entry never leaves this function.
    int given = 0;
    for (const auto& [key, kind] : kinds) {
        const Json* reply = Find(j, key);
        if (!reply) continue;
        ++given;
        d.kind = kind;
        const std::string path = where + "." + key;
        // Only ok may be a list; an array under warning or error falls through to the message
        // below. An empty array passes and leaves the dialogue without lines.
        if (reply->is_array() && kind == Dialogue::Kind::Ok) {
            for (std::size_t i = 0; i < reply->size(); ++i) {
                d.lines.push_back(Text((*reply)[i], path + "[" + std::to_string(i) + "]"));
            }
        } else if (reply->is_string()) {
            d.lines.push_back(reply->get<std::string>());
        } else {
            Fail(path, kind == Dialogue::Kind::Ok ? "expected a string or an array of strings" : "expected a string");
        }
    }
    if (given != 1) Fail(where, "give exactly one of 'ok', 'warning' or 'error'");
    return d;
}

// Tries each state's word from RunStateWord, so a file uses the spelling GET STATUS prints. Case
// matters: "Run" is refused.
RunState ReadRunState(const Json& value, const std::string& where) {
    const std::string word = Text(value, where);
    for (RunState state : {RunState::Stop, RunState::Run, RunState::Pause, RunState::Idle, RunState::Error}) {
        if (word == RunStateWord(state)) return state;
    }
    Fail(where, "one of STOP, RUN, PAUSE, IDLE, ERROR");
}

// Writes straight into the data set, so keys that are absent leave its starting states as they
// are.
void ReadStatus(const Json& j, DataSet* data) {
    const std::string where = "status";
    OnlyKeys(j, where, {"script", "do", "file"});
    Optional(j, "script", where, &data->script_state, ReadRunState);
    Optional(j, "do", where, &data->do_state, ReadRunState);
    Optional(j, "file", where, &data->open_file, Text);
}

// The samples a waveform entry asks for, as far as it can be told before
// reading it (a bad entry counts 0 here and is refused when read).
long long SamplesOf(const Json& waveform) {
    // Returning 0 for a malformed entry leaves the error to its reader, which has the better
    // message.
    if (!waveform.is_object()) return 0;
    if (const Json* samples = Find(waveform, "samples"))
        return samples->is_array() ? static_cast<long long>(samples->size()) : 0;
    const Json* signal = Find(waveform, "signal");
    if (!signal || !signal->is_object()) return 0;
    const Json* count = Find(*signal, "count");
    // ReadSignal would start from the same default, so the budget has to count it too.
    if (!count) return SignalSpec{}.count;
    // Negative counts are raised to 0, since they would otherwise lower the total and make room
    // for other waveforms.
    return count->is_number_integer() ? std::max<long long>(0, count->get<long long>()) : 0;
}

// Before any sample is generated or stored: a file over the budget is
// refused at once, naming the waveform that crosses it.
void CheckSampleBudget(const Json& j, long long budget) {
    // Wrong shapes are passed over in silence here and reported by ReadDataSet, which runs next.
    const Json* devices = j.is_object() ? Find(j, "devices") : nullptr;
    if (!devices || !devices->is_array()) return;
    long long total = 0;
    for (std::size_t d = 0; d < devices->size(); ++d) {
        const Json& device = (*devices)[d];
        const Json* waveforms = device.is_object() ? Find(device, "waveforms") : nullptr;
        if (!waveforms || !waveforms->is_array()) continue;
        for (std::size_t w = 0; w < waveforms->size(); ++w) {
            const long long samples = SamplesOf((*waveforms)[w]);
            // The total runs across all devices. With a budget of 10000 and waveforms of 4096 and
            // 6000 samples on the first device, the sum reaches 10096 at the second, and the error
            // names devices[0].waveforms[1]. A total equal to the budget is accepted.
            total += samples;
            if (total <= budget) continue;
            Fail("devices[" + std::to_string(d) + "].waveforms[" + std::to_string(w) + "]",
                 "its " + std::to_string(samples) + " samples bring the file to " + std::to_string(total) +
                     ", over the budget of " + std::to_string(budget) + " samples (--sample-budget)");
        }
    }
}

// Each part is optional, so an empty object gives a data set with no devices; whether that may be
// served is left to Validate.
DataSet ReadDataSet(const Json& j) {
    OnlyKeys(j, "data", {"devices", "logs", "script", "status", "dialogues"});
    DataSet data;
    data.devices = ReadArray<Device>(j, "devices", "", ReadDevice);
    data.logs = ReadArray<Log>(j, "logs", "", ReadLog);
    data.dialogues = ReadArray<Dialogue>(j, "dialogues", "", ReadDialogue);
    Optional(j, "script", "data", &data.script, Text);
    if (const Json* status = Find(j, "status")) ReadStatus(*status, &data);
    return data;
}

}  // namespace

// On failure *data is untouched and *error holds the message. The bad_alloc handler stands before
// the general one because that type derives from std::exception and would be caught there first;
// syntax errors from the parser take the general path.
bool ParseDataSet(std::string_view json, DataSet* data, std::string* error, long long sample_budget) {
    try {
        const Json document = Json::parse(json.begin(), json.end());
        // Comes before ReadDataSet because that call generates and stores the samples: a signal
        // entry of a few bytes can ask for millions.
        CheckSampleBudget(document, sample_budget);
        DataSet parsed = ReadDataSet(document);
        // Covers the finished data set, so it can check rules between parts that the single
        // readers, each seeing one entry, can't.
        if (std::string problem = Validate(parsed); !problem.empty()) {
            *error = problem;
            return false;
        }
        *data = std::move(parsed);
        return true;
    } catch (const std::bad_alloc&) {
        *error = "out of memory while reading the data";
        return false;
    } catch (const std::exception& e) {
        *error = e.what();
        return false;
    }
}

bool LoadDataFile(const std::string& path, DataSet* data, std::string* error, long long sample_budget) {
    // Binary mode hands the bytes to the parser as they are, without line-end conversion, so
    // positions in its messages fit the file.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string text;
    try {
        std::ostringstream read;
        read << in.rdbuf();
        text = read.str();
    } catch (const std::bad_alloc&) {
        *error = path + ": out of memory while reading the file";
        return false;
    }
    // The message gets the file's path in front, since ParseDataSet knows only the text. An empty
    // file ends here too, because an empty text is not valid JSON.
    if (!ParseDataSet(text, data, error, sample_budget)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}

}  // namespace durvex
