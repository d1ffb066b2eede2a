/*
 * Turns a Snapshot into the text of a data file in two separate steps. SnapshotJson builds the
 * document from the records, and since ordered_json keeps keys as they were inserted, the order of
 * the assignments is the order in the file. DataFileText then prints any such document: Write
 * picks the form for each value and calls itself through WriteMembers for nested ones.
 */
#include "snapshot_json.h"

#include <algorithm>

namespace halvik_cli {
namespace {

using Json = nlohmann::ordered_json;

Json EventJson(const EventRecord& e) {
    Json out = {{"number", e.number}, {"type", e.type}, {"text", e.type_text}};
    if (e.has_time) {
        // Copies the six whole numbers of the time; the fraction of a second stays a key of its
        // own.
        out["time"] = std::vector<std::int32_t>(e.time, e.time + 6);
        out["fraction"] = e.time_real;
    }
    if (e.has_wave) out["wave"] = {e.wave[0], e.wave[1]};
    if (!e.fields.empty()) {
        Json fields = Json::object();
        // A name given twice keeps its first place and takes the last value; UniqueFields in the
        // HDF5 writer follows the same rule.
        for (const auto& [name, value] : e.fields) fields[name] = value;
        out["fields"] = fields;
    }
    return out;
}

Json WaveformJson(const SnapshotWaveform& w) {
    Json out = {{"number", w.number}, {"bits", w.info.bits}};
    if (w.block_samples > 0) out["block_samples"] = w.block_samples;
    out["sample_interval"] = w.info.sample_interval;
    out["scale"] = w.info.scale;
    out["offset"] = w.info.offset;
    out["trigger"] = w.info.trigger;
    out["samples"] = w.samples;
    return out;
}

Json DeviceJson(const SnapshotDevice& d) {
    // The identifier is made a string because the JSON library would store a plain char as a
    // number.
    Json out = {{"id", std::string(1, d.id)}, {"name", d.name}, {"description", d.description}};
    // A device without events or waveforms gets no such key, unlike the top-level devices and
    // logs, which are there even when empty.
    if (!d.events.empty()) {
        out["events"] = Json::array();
        for (const EventRecord& e : d.events) out["events"].push_back(EventJson(e));
    }
    if (!d.waveforms.empty()) {
        out["waveforms"] = Json::array();
        for (const SnapshotWaveform& w : d.waveforms) out["waveforms"].push_back(WaveformJson(w));
    }
    return out;
}

Json LogJson(const LogEntry& log) {
    Json out = {{"name", LogName(log)}};
    const std::vector<std::string> lines = SplitLines(log.contents);
    if (!lines.empty()) out["lines"] = lines;
    return out;
}

// The states as GET STATUS named them, and the open file.
Json StatusJson(const StatusRecord& status) {
    Json out = Json::object();
    if (status.script >= 0) out["script"] = StateName(status.script);
    if (status.do_state >= 0) out["do"] = StateName(status.do_state);
    std::string file;
    if (StatusValue(status, "FILE", &file)) out["file"] = file;
    return out;
}

// Gives one value on one line. Bytes that are not valid UTF-8 are replaced; the library's default
// would throw on them.
std::string Scalar(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

void Write(const Json& value, std::size_t indent, std::string* out);

void WriteValues(const Json& array, std::size_t indent, std::string* out) {
    constexpr std::size_t kWidth = 100, kPerLine = 16;
    std::vector<std::string> items;
    // Counts the indent, two brackets and two characters a value for ", ". At indent 4, 18 values
    // of three characters make 6 + 90 = 96 and stay on one line; 19 make 101 and are split into 16
    // and 3. The key in front is not counted.
    std::size_t length = indent + 2;
    for (const Json& item : array) {
        items.push_back(Scalar(item));
        length += items.back().size() + 2;
    }
    const std::string pad(indent + 2, ' ');
    const bool oneLine = length <= kWidth;
    *out += oneLine ? "[" : "[\n" + pad;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) *out += !oneLine && i % kPerLine == 0 ? ",\n" + pad : ", ";
        *out += items[i];
    }
    *out += oneLine ? "]" : "\n" + std::string(indent, ' ') + "]";
}

// Prints objects, and arrays that hold at least one object or array, one member a line. For an
// array, items() gives the index as key, which is not printed. Write has already dealt with empty
// values.
void WriteMembers(const Json& value, std::size_t indent, std::string* out) {
    const bool object = value.is_object();
    *out += object ? "{\n" : "[\n";
    bool first = true;
    for (const auto& [key, member] : value.items()) {
        *out += first ? "" : ",\n";
        first = false;
        *out += std::string(indent + 2, ' ');
        if (object) *out += Scalar(Json(key)) + ": ";
        Write(member, indent + 2, out);
    }
    *out += "\n" + std::string(indent, ' ') + (object ? "}" : "]");
}

void Write(const Json& value, std::size_t indent, std::string* out) {
    if (!value.is_structured()) {
        *out += Scalar(value);
    } else if (value.empty()) {
        *out += value.is_object() ? "{}" : "[]";
    } else if (value.is_array() &&
               std::none_of(value.begin(), value.end(), [](const Json& v) { return v.is_structured(); })) {
        WriteValues(value, indent, out);
    } else {
        WriteMembers(value, indent, out);
    }
}

}  // namespace

std::string DataFileText(const Json& document) {
    std::string out;
    Write(document, 0, &out);
    return out + "\n";
}

// The script's name is taken out of the status and put at the top, before the status object.
Json SnapshotJson(const Snapshot& snapshot) {
    Json out = Json::object();
    std::string script;
    if (StatusValue(snapshot.status, "SOURCE", &script)) out["script"] = script;
    out["status"] = StatusJson(snapshot.status);
    out["devices"] = Json::array();
    for (const SnapshotDevice& d : snapshot.devices) out["devices"].push_back(DeviceJson(d));
    out["logs"] = Json::array();
    for (const LogEntry& log : snapshot.logs) out["logs"].push_back(LogJson(log));
    return out;
}

}  // namespace halvik_cli
