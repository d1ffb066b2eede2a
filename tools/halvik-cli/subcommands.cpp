// The subcommands and their options, registered on an app: shared by the
// command line and the shell.
#include <climits>
#include <memory>
#include <vector>

#include "commands.h"
#include "number_text.h"

namespace halvik_cli {
namespace {

// Quotes are not put back: the words "open" and "my file" give "open my file".
std::string Join(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
    return text;
}

// As CLI11 expects of a check, an empty result accepts the text and any other is the error shown.
// The size is in bytes, so a character that takes two bytes in UTF-8 is refused.
std::string OneCharacter(const std::string& text) {
    return text.size() == 1 ? std::string() : "a device is named by its one identifier character";
}

// A unit goes into a CSV header as it is: no separators, quotes or controls.
std::string UnitText(const std::string& text) {
    if (text.empty()) return "--unit needs a text such as V";
    for (const char c : text) {
        // The cast matters where char is signed: the bytes of a UTF-8 degree sign would be
        // negative there, and so below 0x20, and the unit would be refused as holding control
        // characters.
        if (c == ',' || c == '"' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return "--unit may not hold commas, quotes or control characters";
        }
    }
    return {};
}

// Numbers are kept as text and read here, so that an error reads
// "--count must be at least 1".
int Whole(const std::string& name, const std::string& text, long long low) {
    // The upper limit of INT_MAX makes the cast to int at the end lossless. A bad number is thrown
    // as a CLI11 error, and as the callbacks call this during the parse, it is reported like any
    // other wrong option.
    long long value = 0;
    if (std::string error = halvik_tools::ReadWhole(name, text, low, INT_MAX, &value); !error.empty()) {
        throw CLI::ValidationError(error);
    }
    return static_cast<int>(value);
}

// Does for real numbers what Whole does for whole ones: the reader's error text becomes a parse
// error.
double Seconds(const std::string& name, const std::string& text) {
    double value = 0;
    if (std::string error = halvik_tools::ReadReal(name, text, 0, true, 1e6, &value); !error.empty()) {
        throw CLI::ValidationError(error);
    }
    return value;
}

// Storage for parsed arguments that outlives the parse.
struct Arguments {
    // Shared by do, open and raw, which each join the words into one text.
    std::vector<std::string> words;
    std::string text;
    std::string file;
    bool contents = false;
    bool yes = false;
    // The defaults are texts too, so they go through Whole or Seconds just like typed values. The
    // numbers in the option structs below are set only when the subcommand's callback runs.
    std::string events_count = "0";
    std::string latency_count = "0";
    std::string interval = "0.01";
    std::string number;
    std::string probe = "99";
    EventOptions events;
    WaveOptions wave;
    LatencyOptions latency;
    SnapshotOptions snapshot;
};

using Action = std::function<int()>;

// Shown under the help of waveform and snapshot, the two subcommands here that write files.
constexpr const char* kFileNames =
    "A file that exists is left alone unless --overwrite is given; {n} in a file name is the run's number\n"
    "(halvik -r 3 waveform A 1 --csv w{n}.csv writes w1.csv, w2.csv and w3.csv).";

// Registers the commands that act on the server. Here, as in AddListings and AddTools, a callback
// does not run the command: it stores a closure in *action for the caller to run after the parse.
// The closures hold references to ctx and to the arguments, so both must still exist when the
// action runs.
void AddControl(CLI::App& app, Context& ctx, Action* action, Arguments& a) {
    app.add_subcommand("status", "Show the script and DO states and every other line of the status")
        ->callback([&ctx, action] { *action = [&ctx] { return RunStatus(ctx); }; });
    app.add_subcommand("reset", "Reset the server")->callback([&ctx, action] {
        *action = [&ctx] { return RunReset(ctx); };
    });
    auto* exit = app.add_subcommand("server-exit", "Ask the server application to exit (asks first on a terminal)");
    exit->add_flag("-y,--yes", a.yes, "Do not ask for confirmation");
    // a.yes is read when the action runs, not when it is stored, which works because the arguments
    // outlive the parse.
    exit->callback([&ctx, action, &a] { *action = [&ctx, &a] { return RunServerExit(ctx, a.yes); }; });
    auto* run = app.add_subcommand("do", "Run a DO command on the server");
    run->add_option("text", a.words, "Command text (words are joined by blanks)")->required();
    run->callback([&ctx, action, &a] { *action = [&ctx, &a] { return RunDo(ctx, Join(a.words)); }; });
    auto* open = app.add_subcommand("open", "Open a file on the server (FILE OPEN)");
    open->add_option("file", a.words, "File name as the server knows it")->required();
    open->callback([&ctx, action, &a] { *action = [&ctx, &a] { return RunOpen(ctx, Join(a.words)); }; });

    auto* script = app.add_subcommand("script", "Control the server's script: run, pause, resume, end, source FILE");
    // Exactly one verb must follow; script has no action of its own.
    script->require_subcommand(1);
    // The closures copy verb, a pointer to a string literal, which stays valid after the loop. A
    // reference to the loop variable would dangle by the time the action runs.
    for (const char* verb : {"run", "pause", "resume", "end"}) {
        script->add_subcommand(verb, std::string("SCRIPT ") + verb)->callback([&ctx, action, verb] {
            *action = [&ctx, verb] { return RunScript(ctx, verb, ""); };
        });
    }
    auto* source = script->add_subcommand("source", "Load a script file (SCRIPT SOURCE)");
    source->add_option("file", a.file, "Script file name as the server knows it")->required();
    // One option takes one word here, so a file name with blanks must be quoted, whereas open
    // joins its words.
    source->callback([&ctx, action, &a] { *action = [&ctx, &a] { return RunScript(ctx, "source", a.file); }; });
}

// Registers the commands that read and show data. Those that take numbers convert them in the
// callback, before the action is set, so a bad number leaves *action as it was.
void AddListings(CLI::App& app, Context& ctx, Action* action, Arguments& a) {
    app.add_subcommand("devices", "List the server's devices")->callback([&ctx, action] {
        *action = [&ctx] { return RunDevices(ctx); };
    });
    auto* logs = app.add_subcommand("logs", "List the server's logs");
    // Not required: without a name, a.text stays empty and RunLogs gets "".
    logs->add_option("name", a.text, "Argument passed with GET LOG (a log name)");
    logs->add_flag("--contents", a.contents, "Print each log's contents");
    logs->callback([&ctx, action, &a] { *action = [&ctx, &a] { return RunLogs(ctx, a.text, a.contents); }; });

    auto* events = app.add_subcommand("events", "List a device's events with their time, wave reference and fields");
    events->add_option("device", a.events.device, "Device identifier character")
        ->required()
        ->check(OneCharacter)
        ->type_name("ID");
    // capture_default_str puts the value a.events.from has at this moment into the help, so the
    // default is kept only in EventOptions.
    events
        ->add_option("--from", a.events.from,
                     "Start at the first or last event, or after the current one (from last: backwards)")
        ->check(CLI::IsMember({"first", "last", "current"}, CLI::ignore_case))
        ->capture_default_str();
    events->add_option("--count", a.events_count, "Stop after N events (0: all)")->type_name("N");
    events->callback([&ctx, action, &a] {
        // The lowest value allowed is 0, which stands for all events; a negative count is a parse
        // error.
        a.events.count = Whole("--count", a.events_count, 0);
        *action = [&ctx, &a] { return RunEvents(ctx, a.events); };
    });

    auto* wave = app.add_subcommand("waveform", "Fetch a waveform block by block at full width");
    wave->add_option("device", a.wave.device, "Device identifier character")
        ->required()
        ->check(OneCharacter)
        ->type_name("ID");
    wave->add_option("number", a.number, "Waveform number")->required()->type_name("N");
    wave->add_option("--csv", a.wave.csv, "Write the samples as CSV (- for standard output)")->type_name("FILE");
    wave->add_option("--plot", a.wave.plot, "Draw the samples; the extension picks SVG, PNG or PDF")
        ->type_name("FILE.svg|.png|.pdf");
    // Kept in a variable because --unit refers to it below: needs(scaled) refuses a unit when
    // --scaled is not given.
    auto* scaled = wave->add_flag("--scaled", a.wave.scaled,
                                  "Also give each sample as offset + scale x count (text, CSV, plot, JSON)");
    wave->add_option("--unit", a.wave.unit,
                     "The unit of the scaled values, for the plot, the CSV header and the files (V, degC)")
        ->type_name("TEXT")
        ->needs(scaled)
        ->check(UnitText);
    wave->add_option("--hdf5", a.wave.hdf5,
                     "Write the waveform as the group /DEVICE/NUMBER of an HDF5 file (NeXus NXdata)")
        ->type_name("FILE");
    wave->add_option("--npy", a.wave.npy, "Write the counts (or, --scaled, the values) as NPY, described in FILE.json")
        ->type_name("FILE");
    wave->add_flag("--overwrite", a.wave.overwrite, "Replace files, and the waveform's group in an HDF5 file");
    wave->footer(kFileNames);
    wave->callback([&ctx, action, &a] {
        a.wave.waveform = Whole("the waveform number", a.number, 0);
        *action = [&ctx, &a] { return RunWaveform(ctx, a.wave); };
    });
}

// Registers raw, latency, snapshot and, outside the shell, the shell itself.
void AddTools(CLI::App& app, Context& ctx, Action* action, Arguments& a, bool in_shell) {
    auto* raw = app.add_subcommand("raw", "Send a command text as it is and print the reply payload");
    raw->add_option("command", a.words, "Command text (words are joined by blanks)")->required();
    raw->callback([&ctx, action, &a] { *action = [&ctx, &a] { return RunRaw(ctx, Join(a.words)); }; });

    auto* latency = app.add_subcommand("latency", "Time GET STATUS round trips (until Ctrl-C without --count)");
    latency->add_option("--count", a.latency_count, "Round trips (0: until Ctrl-C)")->type_name("N");
    latency
        ->add_option("--interval", a.interval, "Seconds between round trips (default 0.01; 0 sends the next at once)")
        ->type_name("SECONDS");
    // Both texts are converted before the action is stored, so a wrong interval stops the command
    // even when the count is good.
    latency->callback([&ctx, action, &a] {
        a.latency.count = Whole("--count", a.latency_count, 0);
        a.latency.interval = Seconds("--interval", a.interval);
        *action = [&ctx, &a] { return RunLatency(ctx, a.latency); };
    });

    auto* snapshot = app.add_subcommand(
        "snapshot", "Save everything the server holds as a durvex-sim data file, an HDF5 file or both");
    // Neither this nor --hdf5 is required, because either alone is enough. CheckFiles refuses a
    // command that gives neither, once the action runs.
    snapshot->add_option("file", a.snapshot.file, "The data file to write (- for standard output)")
        ->type_name("FILE.json");
    snapshot->add_option("--hdf5", a.snapshot.hdf5, "Also, or only, write the snapshot as an HDF5 file")
        ->type_name("FILE");
    snapshot->add_flag("--overwrite", a.snapshot.overwrite, "Replace files that exist");
    snapshot->footer(kFileNames);
    snapshot
        ->add_option("--probe", a.probe, "Also ask each device for waveforms 0 to N that no event names (default 99)")
        ->type_name("N");
    snapshot->callback([&ctx, action, &a] {
        // With 0 as the lowest value, the probe cannot be turned off altogether: waveform 0 is
        // still asked for on each device.
        a.snapshot.probe = Whole("--probe", a.probe, 0);
        *action = [&ctx, &a] { return RunSnapshot(ctx, a.snapshot); };
    });
    // Keeps a shell from being started inside a shell. A command registered below this line would
    // be missing there, so new ones for both places belong above it.
    if (in_shell) return;
    app.add_subcommand("shell", "Interactive shell with line editing, completion and history")
        ->callback([&ctx, action] { *action = [&ctx] { return RunShell(ctx); }; });
}

}  // namespace

// Registers every subcommand on the app, for the command line or, with in_shell, for a line of the
// shell. Each call makes its own Arguments, so the values of one app do not carry over into
// another. The app, ctx and *action must all still be there when the chosen action runs.
void AddCommands(CLI::App& app, Context& ctx, std::function<int()>* action, bool in_shell) {
    // Owned by the app so that it lives as long as the parsed values.
    auto arguments = std::make_shared<Arguments>();
    // The callback does nothing but hold the pointer, and after this function returns it is the
    // only owner. Setting another callback on the same app would free the arguments while its
    // options and actions still refer to them.
    app.callback([arguments] {});
    AddControl(app, ctx, action, *arguments);
    AddListings(app, ctx, action, *arguments);
    AddTools(app, ctx, action, *arguments, in_shell);
}

}  // namespace halvik_cli
