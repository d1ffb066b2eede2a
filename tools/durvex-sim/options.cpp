/*
 * Turns the command line into an Options value or an exit code. Each whole-number option is handed
 * to CLI11 as plain text and converted only after the parse, so the texts, the ranges and the
 * targets sit together in one table. A parse error and a range error end in the same message and
 * exit code, while --help and --version arrive as exceptions with code 0 and print to the normal
 * output. After a failure *options may already be partly filled, so it is fit for use only when
 * kKeepGoing comes back.
 */
#include "options.h"

#include <climits>
#include <ostream>

#include <CLI/CLI.hpp>

#include "halvik_session.h"
#include "number_text.h"
#include "reply.h"

namespace durvex {
namespace {

// The codes repeat the ExitCode enum by hand, so a change to either must be made in both.
constexpr const char* kFooter =
    "Exit codes: 0 stopped by EXIT (also after --help and --version), 1 cannot listen on the address,\n"
    "2 bad arguments, 3 the data file cannot be read or is not valid.";

// A whole-number option, kept as text so that its errors name the option
// and a readable range rather than the bounds of a C++ type.
struct Number {
    const char* name;
    std::string help;
    int low;
    int high;  // INT_MAX: no bound worth naming
    // Where the converted number goes; the target must outlive the table that holds this entry.
    int* value;
    std::string text;
};

// Empty on success; otherwise what is wrong.
std::string Convert(const Number& n) {
    // Both bounds are ints, so a value that has passed the range check fits the narrowing cast
    // below.
    long long v = 0;
    std::string error = halvik_tools::ReadWhole(n.name, n.text, n.low, n.high, &v);
    if (error.empty()) *n.value = static_cast<int>(v);
    return error;
}

}  // namespace

std::string VersionText() {
    return std::string("durvex-sim ") + DURVEX_SIM_VERSION + " (halvik " +
           std::to_string(HALVIK_SESSION_VERSION_MAJOR) + "." + std::to_string(HALVIK_SESSION_VERSION_MINOR) + ")";
}

int ParseOptions(int argc, const char* const* argv, Options* options, std::ostream& out, std::ostream& err) {
    CLI::App app{
        "durvex-sim: a stand-in DURVEX server on loopback.\n"
        "Prints 'listening HOST PORT' on its first line of output once it accepts clients."};
    app.footer(kFooter);
    app.set_version_flag("--version", VersionText(), "Print durvex-sim's version and the halvik library's");
    FaultOptions& f = options->faults;
    // The table writes through int pointers but f.split is a size_t, so the number passes through
    // this local and is copied back at the end.
    int split = static_cast<int>(f.split);
    Number numbers[] = {
        {"--port", "Port to listen on; 0 picks a free one", 0, 65535, &options->port, {}},
        {"--delay-ms", "Wait this many milliseconds before every reply", 0, INT_MAX, &f.delay_ms, {}},
        {"--split", "Send replies in pieces of N bytes", 0, INT_MAX, &split, {}},
        {"--drop-reply", "Leave the N-th command of each connection unanswered", 0, INT_MAX, &f.drop_reply, {}},
        {"--hold-reply",
         "Hold the N-th command's reply back until the next command comes, then send it first",
         0,
         INT_MAX,
         &f.hold_reply,
         {}},
        {"--close-after", "Close each connection after answering N commands", 0, INT_MAX, &f.close_after, {}},
        {"--oversize-reply",
         "Answer the N-th command of each connection with more than " + std::to_string(kReplyLimit) + " bytes",
         0,
         INT_MAX,
         &f.oversize_reply,
         {}},
        {"--bad-checksum", "Send block N of every waveform with a wrong checksum", 0, INT_MAX, &f.bad_checksum, {}},
        {"--wrong-reply",
         "Answer the N-th command of each connection with another command's reply (GET DEVICES', or for that one "
         "GET STATUS')",
         0,
         INT_MAX,
         &f.wrong_reply,
         {}},
        {"--sample-budget",
         "Refuse a data file whose waveforms hold more samples than this in all",
         1,
         INT_MAX,
         &options->sample_budget,
         {}}};
    app.add_option("--host", options->host, "Address to listen on (a name, an IPv4 or an IPv6 address such as ::1)")
        ->capture_default_str();
    app.add_option("--data", options->data_file, "JSON data set to serve in place of the built-in one")
        ->type_name("FILE");
    for (Number& n : numbers) {
        // The current value becomes the starting text. It shows up as the default in --help, and
        // an option that is not given converts back to the same number. CLI11 keeps a reference to
        // n.text, which is why the loop runs by reference and the array must stay put until the
        // parse is over.
        n.text = std::to_string(*n.value);
        app.add_option(n.name, n.text, n.help)->type_name("N")->capture_default_str();
    }
    app.add_flag("--ignore-exit", f.ignore_exit, "EXIT closes the connection but keeps the server running");
    app.add_flag("--junk-outside-frames", f.junk, "Send a line of noise outside any frame before every reply");
    app.add_flag("--one-frame-per-read", f.one_frame_per_read,
                 "Drop whatever follows the first frame of each read, as a server that takes one command per read");
    app.add_flag("--quiet", options->quiet, "Do not log commands to stderr");
    std::string error;
    try {
        app.parse(argc, argv);
        // This covers options that were not given too, so each default must lie inside its own
        // range; the sample budget's 64000000, for example, lies between 1 and INT_MAX.
        for (const Number& n : numbers) {
            // The first error is kept and the options after it are not converted, so the user sees
            // one message at a time, in table order.
            if (error.empty()) error = Convert(n);
        }
    } catch (const CLI::ParseError& e) {
        // CLI11 reports a request for help or the version by throwing, with exit code 0. Its
        // exit() prints the text to out and returns that 0, which equals kExitOk.
        if (e.get_exit_code() == 0) return app.exit(e, out, err);  // --help, --version
        error = e.what();
    }
    if (!error.empty()) {
        err << "durvex-sim: " << error << "\nRun with --help for more information.\n";
        return kExitBadArguments;
    }
    // Reached only after every conversion succeeded, so split is at least 0 and the cast cannot
    // wrap.
    f.split = static_cast<std::size_t>(split);
    return kKeepGoing;
}

}  // namespace durvex
