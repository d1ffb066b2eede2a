/*
 * Lays out a Snapshot as an HDF5 file in memory and then hands the finished bytes to WriteOutput
 * in one piece. WriteAll puts the server's details and script at the root, then the status, the
 * devices with their events and waveforms, and the logs. All of it goes through one H5Writer,
 * which carries the error: the steps return no codes, and WriteHdf5Snapshot asks ok() once at the
 * end, before anything goes to WriteOutput. Texts from the server pass through Utf8 on their way
 * in, and fields that cannot be stored are reported through the notes.
 */
#include "snapshot_hdf5.h"

#include <algorithm>
#include <cstddef>

#include "output_file.h"
#include "time_text.h"
#include "wave_hdf5.h"

namespace halvik_cli {
namespace {

// One row of a device's `events`: its number, type, time and waveform
// reference (-1 and -1 for none); the texts as UTF-8.
struct EventRow {
    std::int32_t number;
    std::int32_t type;
    // The row only borrows the characters of text and time. WriteEvents owns the strings and must
    // keep them unchanged until H5Dwrite has read them.
    const char* text;
    const char* time;
    std::int32_t waveform;
    std::int32_t sample;
};

// A link name from a text: '/' parts a path, and "." and "" name no link.
std::string LinkName(hid_t group, std::string wanted) {
    // "a/b" becomes "a_b"; left as it was, HDF5 would look for a group "a" with a link "b" in it.
    for (char& c : wanted) {
        if (c == '/') c = '_';
    }
    if (wanted.empty() || wanted == ".") wanted = "_";
    // Two of one name (a server's repeated event number) are told apart.
    std::string name = wanted;
    // A second event 7 becomes "7 (2)" and a third "7 (3)". H5Lexists gives a negative number on
    // failure, which also ends the loop.
    for (int k = 2; H5Lexists(group, name.c_str(), H5P_DEFAULT) > 0; ++k)
        name = wanted + " (" + std::to_string(k) + ")";
    return name;
}

// The fields as the JSON data file keeps them: a name given twice keeps
// its first place and its last value.
std::vector<std::pair<std::string, std::string>> UniqueFields(const EventRecord& e) {
    // Fields a=1, b=2, a=3 come out as a=3, b=2. WriteEvents relies on this to write each name
    // once per event group.
    std::vector<std::pair<std::string, std::string>> unique;
    for (const auto& field : e.fields) {
        auto same = std::find_if(unique.begin(), unique.end(), [&](const auto& u) { return u.first == field.first; });
        if (same == unique.end()) {
            unique.push_back(field);
        } else {
            same->second = field.second;
        }
    }
    return unique;
}

// Stores the events twice over: a table `events` with one row each, and a group `event_fields`
// with one subgroup per event, even for an event without fields. WriteDevice calls it only when
// there are events.
void WriteEvents(H5Writer& w, hid_t device, const SnapshotDevice& d, std::vector<std::string>* notes) {
    std::vector<std::string> texts, times;
    std::vector<EventRow> rows;
    // All strings are made before the first row takes a pointer. Filling rows in this loop would
    // leave dangling pointers, because a growing vector moves its strings.
    for (const EventRecord& e : d.events) {
        texts.push_back(Utf8(e.type_text));
        times.push_back(IsoTime(e));
    }
    for (std::size_t i = 0; i < d.events.size(); ++i) {
        const EventRecord& e = d.events[i];
        rows.push_back({e.number, e.type, texts[i].c_str(), times[i].c_str(), e.has_wave ? e.wave[0] : -1,
                        e.has_wave ? e.wave[1] : -1});
    }
    const H5Handle text = H5Writer::TextType();
    // The compound type mirrors EventRow in memory, with offsetof taking care of any padding. A
    // field added to the struct needs its own H5Tinsert here, or it will not reach the file.
    const H5Handle row(w.Run([] { return H5Tcreate(H5T_COMPOUND, sizeof(EventRow)); }), H5Tclose);
    w.Run([&] { return H5Tinsert(row.get(), "number", offsetof(EventRow, number), H5T_NATIVE_INT32); });
    w.Run([&] { return H5Tinsert(row.get(), "type", offsetof(EventRow, type), H5T_NATIVE_INT32); });
    w.Run([&] { return H5Tinsert(row.get(), "text", offsetof(EventRow, text), text.get()); });
    w.Run([&] { return H5Tinsert(row.get(), "time", offsetof(EventRow, time), text.get()); });
    w.Run([&] { return H5Tinsert(row.get(), "waveform", offsetof(EventRow, waveform), H5T_NATIVE_INT32); });
    w.Run([&] { return H5Tinsert(row.get(), "sample", offsetof(EventRow, sample), H5T_NATIVE_INT32); });
    const hsize_t dims[1] = {rows.size()};
    // No maximum is given, so the table has a fixed length of one row per event.
    const H5Handle space(w.Run([&] { return H5Screate_simple(1, dims, nullptr); }), H5Sclose);
    const H5Handle set(w.Run([&] {
        return H5Dcreate2(device, "events", row.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    }),
                       H5Dclose);
    w.Run([&] { return H5Dwrite(set.get(), row.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, rows.data()); });

    const H5Handle fields = w.NewGroup(device, "event_fields");
    for (const EventRecord& e : d.events) {
        // Groups are made in the order of the table's rows, so with a repeated number the plain
        // name belongs to the earlier row and "(2)" to the next.
        const H5Handle group = w.NewGroup(fields.get(), LinkName(fields.get(), std::to_string(e.number)));
        for (const auto& [name, value] : UniqueFields(e)) {
            if (!name.empty()) {
                w.Text(group.get(), Utf8(name), Utf8(value));
                continue;
            }
            notes->push_back(std::string("device ") + d.id + " event " + std::to_string(e.number) +
                             ": a field without a name is left out of the HDF5 file");
        }
    }
}

void WriteDevice(H5Writer& w, hid_t file, const SnapshotDevice& d, const SnapshotSource& source,
                 std::vector<std::string>* notes) {
    const std::string id(1, d.id);
    // An identifier that cannot name a group is handed to the writer as its failure, and nothing
    // of this device is written.
    if (std::string problem = GroupNameProblem(id); !problem.empty()) return w.Fail(problem);
    const H5Handle device = DeviceGroup(w, file, Utf8(id));
    w.Text(device.get(), "name", Utf8(d.name));
    w.Text(device.get(), "description", Utf8(d.description));
    if (!d.events.empty()) WriteEvents(w, device.get(), d, notes);
    for (const SnapshotWaveform& wave : d.waveforms) {
        // The time is that of this waveform's last block, not the snapshot's end in
        // source.fetched.
        const WaveSource from{id, wave.number, source.server, wave.fetched, wave.block_samples};
        WriteWaveGroup(w, device.get(), from, wave.info, wave.samples, {});
    }
}

void WriteLogs(H5Writer& w, hid_t file, const std::vector<LogEntry>& logs) {
    const H5Handle group = w.NewGroup(file, "logs");
    w.Text(group.get(), "NX_class", "NXcollection");
    for (const LogEntry& log : logs) {
        const std::string name = Utf8(LogName(log));
        std::vector<std::string> lines;
        for (const std::string& line : SplitLines(log.contents)) lines.push_back(Utf8(line));
        // LinkName may change the name, so the log's own name is stored with the set: a log "a/b"
        // sits under "a_b" and still says "a/b".
        const H5Handle set = w.Texts(group.get(), LinkName(group.get(), name), lines);
        w.Text(set.get(), "name", name);
    }
}

// The script's name goes on the file's root and the rest into the `status` group, the same split
// as in the JSON data file. A negative state is left out.
void WriteStatus(H5Writer& w, hid_t file, const StatusRecord& status) {
    std::string text;
    if (StatusValue(status, "SOURCE", &text)) w.Text(file, "script", Utf8(text));
    const H5Handle group = w.NewGroup(file, "status");
    w.Text(group.get(), "NX_class", "NXcollection");
    if (status.script >= 0) w.Text(group.get(), "script", StateName(status.script));
    if (status.do_state >= 0) w.Text(group.get(), "do", StateName(status.do_state));
    if (StatusValue(status, "FILE", &text)) w.Text(group.get(), "file", Utf8(text));
}

void WriteAll(H5Writer& w, hid_t file, const Snapshot& snapshot, const SnapshotSource& source,
              std::vector<std::string>* notes) {
    WriteRootAttributes(w, file);
    w.Text(file, "server", source.server);
    w.Text(file, "fetched", source.fetched);
    w.Text(file, "halvik_version", HalvikVersion());
    WriteStatus(w, file, snapshot.status);
    for (const SnapshotDevice& d : snapshot.devices) WriteDevice(w, file, d, source, notes);
    WriteLogs(w, file, snapshot.logs);
}

}  // namespace

std::string CheckHdf5Snapshot(const std::string& path, bool overwrite) {
    if (path == "-") return "--hdf5 needs a file name: HDF5 cannot go to standard output";
    return CheckWritable(path, overwrite);
}

// Returns "" or the problem. The image is complete and the writer is closed before WriteOutput is
// called, so a failed layout does not get that far.
std::string WriteHdf5Snapshot(const std::string& path, const Snapshot& snapshot, const SnapshotSource& source,
                              bool overwrite, std::vector<std::string>* notes) {
    std::size_t samples = 0;
    for (const SnapshotDevice& d : snapshot.devices) {
        for (const SnapshotWaveform& wave : d.waveforms) samples += wave.samples.size();
    }
    std::string image;
    {
        H5Writer w(path);
        // Allows 12 bytes a sample, an int32 and a double, and 1 MiB for everything else: 100,000
        // samples give 1,200,000 + 1,048,576 = 2,248,576 bytes.
        H5Handle file = w.CreateInMemory(samples * (sizeof(std::int32_t) + sizeof(double)) + (1 << 20));
        WriteAll(w, file.get(), snapshot, source, notes);
        image = w.Image(file.get());
        // Tested after Image, so that a failure in taking the image is caught as well as one in
        // any step before it.
        if (!w.ok()) return w.error();
    }
    return WriteOutput(path, image, overwrite);
}

}  // namespace halvik_cli
