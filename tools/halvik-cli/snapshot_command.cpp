// snapshot: everything a server holds, written as a durvex-sim data file.
#include <cstdio>
#include <set>

#include "commands.h"
#include "output_file.h"
#include "progress.h"
#include "repeat.h"
#include "server_reads.h"
#include "snapshot_hdf5.h"
#include "snapshot_json.h"
#include "time_text.h"

namespace halvik_cli {
namespace {

// Sums over all devices: ReadDevice adds the events and ReadWaveform adds a waveform and its
// samples once the last block is in, so skipped numbers count for nothing.
struct Totals {
    std::size_t events = 0, waveforms = 0, samples = 0;
};

// Reads one server into a Snapshot: status, devices and logs first, then device by device the
// events and the waveforms. It keeps references to the context and options, so both must outlive
// it. The totals start at zero with the object and are not reset by Read, so one reader serves one
// Read.
class SnapshotReader {
public:
    SnapshotReader(Context& ctx, const SnapshotOptions& options) : ctx_(ctx), options_(options) {}

    // The exit code; kExitOk with *snapshot filled.
    int Read(Snapshot* snapshot) {
        progress_.Show("status, devices and logs");
        // Any failure from here on returns at once and may leave *snapshot partly filled.
        // RunSnapshot then returns the code without writing a file.
        if (std::int32_t rc = ReadStatus(ctx_.session, &snapshot->status); rc != RC_OK) {
            return Fail(ctx_, Doing("snapshot", "status"), rc);
        }
        std::vector<DeviceEntry> entries;
        std::vector<std::string> notes;
        if (std::int32_t rc = ReadDevices(ctx_.session, &entries, &notes); rc != RC_OK) {
            return Fail(ctx_, Doing("snapshot", "devices"), rc);
        }
        if (std::int32_t rc = ReadLogs(ctx_.session, "", true, &snapshot->logs); rc != RC_OK) {
            return Fail(ctx_, Doing("snapshot", "logs"), rc);
        }
        for (const DeviceEntry& entry : entries) {
            // Events and waveforms are asked for by the identifier character, so an entry without
            // one cannot be read. It costs a note, not the run.
            if (entry.id == 0) {
                notes.push_back("device " + std::to_string(entry.number) + " has no identifier and is left out");
                continue;
            }
            SnapshotDevice device;
            device.id = static_cast<char>(entry.id);
            std::tie(device.name, device.description) = NameAndDescription(entry.text);
            if (int rc = ReadDevice(&device)) return rc;
            // Added only after ReadDevice has succeeded, so a device in the list has its events
            // and waveforms complete.
            snapshot->devices.push_back(std::move(device));
        }
        // The notes wait until the progress line is ended, or they would be printed into the
        // middle of it.
        EndProgressLine();
        for (const std::string& note : notes) std::fprintf(stderr, "halvik: snapshot: %s\n", note.c_str());
        return kExitOk;
    }

    const Totals& Counted() const { return totals_; }

private:
    // Reads the events before the waveforms, because the events name some of the waveform numbers
    // to ask for. Returns kExitOk or the exit code of the first failure.
    int ReadDevice(SnapshotDevice* device) {
        const std::string where = std::string("device ") + device->id;
        progress_.Show(where + ": events");
        std::string end;
        const std::int32_t rc = WalkEvents(
            ctx_.session, device->id, ES_FIRST, ES_NEXT, 0,
            [device](const EventRecord& e) { device->events.push_back(e); }, &end);
        if (rc != RC_OK) return Fail(ctx_, Doing("snapshot", where + " events"), rc);
        totals_.events += device->events.size();
        // No command lists a device's waveforms: take those the events name and
        // try the numbers from 0 to --probe.
        std::set<std::int32_t> numbers;
        // The set drops repeats and sorts: events that name 120, 3 and 3 with a probe of 99 give 0
        // to 99 and then 120, each asked for once. A probe of 0 still asks for waveform 0.
        for (const EventRecord& e : device->events) {
            if (e.has_wave) numbers.insert(e.wave[0]);
        }
        for (std::int32_t n = 0; n <= options_.probe; ++n) numbers.insert(n);
        for (std::int32_t number : numbers) {
            if (int failed = ReadWaveform(device, number)) return failed;
        }
        return kExitOk;
    }

    // Fetches one waveform and appends it to the device. A number the server does not have also
    // returns kExitOk, with nothing appended or counted, since most probed numbers may well be
    // absent.
    int ReadWaveform(SnapshotDevice* device, std::int32_t number) {
        const std::string where = std::string("device ") + device->id + " waveform " + std::to_string(number);
        SnapshotWaveform wave;
        wave.number = number;
        const auto on_block = [&](std::int32_t done, std::int32_t blocks, std::int32_t) {
            progress_.Show(Bar(done, blocks) + where + ", block " + std::to_string(done) + " of " +
                           std::to_string(blocks));
        };
        const WaveformFetch fetch =
            FetchWholeWaveform(ctx_.session, device->id, number, &wave.info, &wave.samples, on_block);
        // The order of these tests matters: a server error counts as absence only while no
        // description has come. The same code after the description is a failed block and ends the
        // snapshot below.
        if (!fetch.described && fetch.code == RC_SERVER_ERROR) return kExitOk;  // no such waveform
        if (!fetch.described) return Fail(ctx_, Doing("snapshot", where), fetch.code);
        if (fetch.out_of_memory)
            return Problem(ctx_, "snapshot", where + ": " + NoRoomText(wave.info.blocks), kExitData);
        // blocks_done counts finished blocks, so the one that failed is the next: after 4 good
        // blocks the message names block 5.
        if (fetch.code != RC_OK) {
            return Fail(ctx_, Doing("snapshot", where + " block " + std::to_string(fetch.blocks_done + 1)), fetch.code);
        }
        wave.block_samples = fetch.first_block_size;
        wave.fetched = UtcNow();
        // Counted before the move below, which takes the samples out of wave.
        totals_.waveforms += 1;
        totals_.samples += wave.samples.size();
        device->waveforms.push_back(std::move(wave));
        return kExitOk;
    }

    Context& ctx_;
    const SnapshotOptions& options_;
    Progress progress_;
    Totals totals_;
};

// "out.json", "out.h5", or "out.json and out.h5".
std::string Written(const SnapshotOptions& o) {
    // With one name empty, joining the two gives just the other. CheckFiles has already refused
    // the case where both are empty.
    if (o.file.empty() || o.hdf5.empty()) return o.file + o.hdf5;
    return o.file + " and " + o.hdf5;
}

// Tells the user what was saved, as JSON or as one line of text. The JSON names only the files
// that were asked for, but it gives the counts even when they are zero.
void Report(const Context& ctx, const SnapshotOptions& o, const Snapshot& snapshot, const Totals& t) {
    if (ctx.json) {
        Json out = Json::object();
        if (!o.file.empty()) out["snapshot"] = o.file;
        if (!o.hdf5.empty()) out["hdf5"] = o.hdf5;
        out.update(Json{{"devices", snapshot.devices.size()},
                        {"events", t.events},
                        {"waveforms", t.waveforms},
                        {"samples", t.samples},
                        {"logs", snapshot.logs.size()}});
        PrintJson(out);
        return;
    }
    const auto n = [](std::size_t count, const char* noun) { return Counted(static_cast<long long>(count), noun); };
    // With "-" the data file itself went to standard output, so the summary goes to standard error
    // to keep that output valid JSON.
    std::fprintf(o.file == "-" ? stderr : stdout, "snapshot %s: %s, %s, %s (%s), %s\n", Written(o).c_str(),
                 n(snapshot.devices.size(), "device").c_str(), n(t.events, "event").c_str(),
                 n(t.waveforms, "waveform").c_str(), n(t.samples, "sample").c_str(),
                 n(snapshot.logs.size(), "log").c_str());
}

// The files, checked before anything is read: an exit code and the
// problem, or kExitOk.
int CheckFiles(Context& ctx, const SnapshotOptions& o) {
    if (o.file.empty() && o.hdf5.empty()) {
        return Problem(ctx, "snapshot",
                       "give the data file to write (FILE.json, - for standard output), --hdf5 FILE, "
                       "or both",
                       kExitUsage);
    }
    // Report prints its JSON to standard output too, and two documents in one stream could not be
    // read as one data file.
    if (o.file == "-" && ctx.json) {
        return Problem(ctx, "snapshot", "a snapshot to - and --json would both write to standard output", kExitUsage);
    }
    // A clash between the two names is a mistake in the command and gives kExitUsage; a file that
    // may not be written gives kExitData.
    if (std::string same = SameFileText({{"the data file", o.file}, {"--hdf5", o.hdf5}}); !same.empty()) {
        return Problem(ctx, "snapshot", same, kExitUsage);
    }
    if (!o.file.empty()) {
        if (std::string error = CheckWritable(o.file, o.overwrite); !error.empty()) {
            return Problem(ctx, "snapshot", error, kExitData);
        }
    }
    if (o.hdf5.empty()) return kExitOk;
    std::string error = CheckHdf5Snapshot(o.hdf5, o.overwrite);
    return error.empty() ? kExitOk : Problem(ctx, "snapshot", error, o.hdf5 == "-" ? kExitUsage : kExitData);
}

// Returns "" or the first problem. The data file goes first: if it fails, the HDF5 file is not
// tried, and if the HDF5 file fails, the data file is already in place.
std::string WriteFiles(const Context& ctx, const SnapshotOptions& o, const Snapshot& snapshot) {
    if (!o.file.empty()) {
        const std::string text = DataFileText(SnapshotJson(snapshot));
        if (std::string error = WriteOutput(o.file, text, o.overwrite); !error.empty()) return error;
    }
    if (o.hdf5.empty()) return {};
    std::vector<std::string> notes;
    // UtcNow() is called here, after all reading, so it marks the end of the snapshot; each
    // waveform carries its own earlier time.
    const std::string error = WriteHdf5Snapshot(o.hdf5, snapshot, {ctx.Where(), UtcNow()}, o.overwrite, &notes);
    for (const std::string& note : notes) std::fprintf(stderr, "halvik: snapshot: %s\n", note.c_str());
    return error;
}

}  // namespace

// Works on a copy of the options because the file names are rewritten for this run. The caller's
// {n} pattern stays as it was, so a later run can fill in its own number.
int RunSnapshot(Context& ctx, const SnapshotOptions& given) {
    SnapshotOptions o = given;
    o.file = ForRun(o.file, CurrentRun());
    o.hdf5 = ForRun(o.hdf5, CurrentRun());
    // Checked before connecting, so that a bad file name does not cost a long read of the server
    // first.
    if (int rc = CheckFiles(ctx, o)) return rc;
    if (int rc = EnsureConnected(ctx, "snapshot")) return rc;
    Snapshot snapshot;
    Totals totals;
    {
        // The block ends the reader, and its Progress with it, before files are written and the
        // report is printed. The totals are copied out because they go with the reader.
        SnapshotReader reader(ctx, o);
        if (int rc = reader.Read(&snapshot)) return rc;
        totals = reader.Counted();
    }
    if (std::string error = WriteFiles(ctx, o, snapshot); !error.empty()) {
        return Problem(ctx, "snapshot", error, kExitData);
    }
    Report(ctx, o, snapshot, totals);
    return kExitOk;
}

}  // namespace halvik_cli
