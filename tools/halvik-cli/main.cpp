// halvik: talk to a DURVEX server from the command line.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "call_driver.h"
#include "command_words.h"
#include "commands.h"
#include "interrupt.h"
#include "number_text.h"
#include "repeat.h"
#include "trace_output.h"

namespace {

using namespace halvik_cli;

std::string FooterText() {
    const std::string port = std::to_string(kDefaultPort);
    return "Where to connect: the host comes from --host (or -u), else HALVIK_HOST, else 127.0.0.1; the port\n"
           "from --port, else the port in --host, else HALVIK_PORT, else the port in HALVIK_HOST, else " +
           port +
           ".\n"
           "A host is a name or an address: lab-pc, lab-pc:7000, ::1, [::1]:7000, durvex://lab-pc:7000.\n"
           "With no command, halvik opens the shell on a terminal. 'halvik help COMMAND' shows a command's options.\n"
           "--timeout bounds each wait, --deadline (or HALVIK_DEADLINE) the whole command.\n"
           "Exit codes: 0 ok, 1 the server answered ERROR or WARNING, 2 bad arguments, 3 no connection,\n"
           "time-out or socket failure, 4 a reply that could not be read or a file not written, 130 Ctrl-C.";
}

// The options before the command, as given.
struct GlobalOptions {
    AddressOptions address;
    std::string timeout = "5";
    std::optional<std::string> deadline;  // seconds; else HALVIK_DEADLINE, else none
    RepeatText repeat;
    std::string trace;  // "-" for standard error, else the file; "" when not given
    bool trace_full = false;
};

// CLI11 shows a flag that may take a value with its default, "--trace{-}".
class HelpFormatter : public CLI::Formatter {
public:
    std::string make_option_name(const CLI::Option* option, bool positional) const override {
        std::string name = CLI::Formatter::make_option_name(option, positional);
        if (const auto at = name.find("{-}"); at != std::string::npos) name.replace(at, 3, "[=FILE]");
        return name;
    }
};

std::string VersionText() {
    std::int32_t major = 0, minor = 0;
    halvik_Get_Version(&major, &minor);
    return std::string("halvik ") + HALVIK_CLI_VERSION + " (library release " +
           std::to_string(HALVIK_SESSION_VERSION_MAJOR) + "." + std::to_string(HALVIK_SESSION_VERSION_MINOR) +
           ", interface " + std::to_string(major) + "." + std::to_string(minor) + ")";
}

void AddGlobalOptions(CLI::App& app, GlobalOptions& g, Context& ctx) {
    // Given twice, the last one counts, so scripts can override defaults.
    const auto last = CLI::MultiOptionPolicy::TakeLast;
    app.add_option_function<std::string>(
           "--host", [&g](const std::string& v) { g.address.host = v; },
           "Server host, optionally with :PORT (default 127.0.0.1; [::1]:PORT for IPv6)")
        ->type_name("HOST[:PORT]")
        ->multi_option_policy(last);
    app.add_option_function<std::string>(
           "-u,--url", [&g](const std::string& v) { g.address.url = v; }, "Server as a URL, in place of --host")
        ->type_name("durvex://HOST[:PORT]")
        ->multi_option_policy(last);
    app.add_option_function<std::string>(
           "--port", [&g](const std::string& v) { g.address.port = v; },
           "Server port (default " + std::to_string(kDefaultPort) + ")")
        ->type_name("PORT")
        ->multi_option_policy(last);
    app.add_option("--timeout", g.timeout,
                   "Seconds to wait for the connection and for each piece of a reply (0.5 is 500 ms); each wait "
                   "starts afresh, so a reply that trickles in may take far longer: --deadline bounds that")
        ->type_name("SECONDS")
        ->capture_default_str()
        ->multi_option_policy(last);
    app.add_option_function<std::string>(
           "--deadline", [&g](const std::string& v) { g.deadline = v; },
           "Seconds a whole command may take, its connect and every exchange together, however slowly the "
           "replies come (default HALVIK_DEADLINE, else no limit)")
        ->type_name("SECONDS")
        ->multi_option_policy(last);
    app.add_flag("--json", ctx.json, "JSON output for scripts");
    AddRepeatOptions(app, g.repeat);
    // A flag, so that "--trace status" traces status: a file only as --trace=FILE.
    app.add_flag("--trace{-}", g.trace, "Trace every frame and connection event to stderr, or to FILE")
        ->multi_option_policy(last);
    app.add_flag("--trace-full", g.trace_full, "Trace long frames whole instead of cut to their head and tail");
    app.set_version_flag("--version", VersionText(), "Print halvik's version and the library's");
}

// Seconds as whole milliseconds, at least 1; "" or the error. Above ten
// minutes a line says which unit was taken: a count of milliseconds given
// here would wait for hours.
std::string ReadSeconds(const char* name, const std::string& text, std::int32_t* milliseconds) {
    double seconds = 0;
    if (std::string error = halvik_tools::ReadReal(name, text, 0, false, 2147483.0, &seconds); !error.empty()) {
        return error;
    }
    *milliseconds = static_cast<std::int32_t>(std::max(1.0, std::round(seconds * 1000)));
    if (seconds > 600) {
        std::fprintf(stderr, "halvik: %s %s is in seconds (%.1f minutes); for %s ms write %s %g\n", name, text.c_str(),
                     seconds / 60, text.c_str(), name, seconds / 1000);
    }
    return {};
}

// Reads the global options' texts into ctx and repeat; "" or the error.
std::string Settle(const GlobalOptions& g, Context& ctx, Repeat* repeat) {
    const Environment environment = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value && *value ? std::optional<std::string>(value) : std::nullopt;
    };
    if (std::string error = ResolveAddress(g.address, environment, &ctx.address); !error.empty()) return error;
    if (std::string error = ReadSeconds("--timeout", g.timeout, &ctx.timeout_ms); !error.empty()) return error;
    if (g.deadline) {
        if (std::string error = ReadSeconds("--deadline", *g.deadline, &ctx.deadline_ms); !error.empty()) return error;
    } else if (const auto variable = environment("HALVIK_DEADLINE")) {
        if (std::string error = ReadSeconds("HALVIK_DEADLINE", *variable, &ctx.deadline_ms); !error.empty()) {
            return error;
        }
    }
    return ReadRepeat(g.repeat, repeat);
}

// help, or help COMMAND.
int Help(const CLI::App& app, const std::string& topic) {
    if (topic.empty()) {
        std::printf("%s", app.help().c_str());
        return kExitOk;
    }
    if (const CLI::App* command = FindCommand(app, topic)) {
        std::printf("%s", command->help().c_str());
        return kExitOk;
    }
    std::fprintf(stderr, "halvik: help: unknown command '%s'; the commands are %s\n", topic.c_str(),
                 CommandList(app).c_str());
    return kExitUsage;
}

// Handles what CLI11 would get wrong: help COMMAND, an unknown command or
// option, exit. Returns -1 to go on with the parse.
int Precheck(CLI::App& app, const std::vector<std::string>& args) {
    int at = -1;
    if (std::string error = CheckOptionWords(app, args, &at); !error.empty()) {
        std::fprintf(stderr, "halvik: %s\n", error.c_str());
        return kExitUsage;
    }
    if (at < 0) return -1;
    const auto next = static_cast<std::size_t>(at) + 1;
    const std::string& word = args[static_cast<std::size_t>(at)];
    if (word == "help") return Help(app, next < args.size() ? args[next] : "");
    if (word == "exit" || word == "quit") {
        std::fprintf(stderr, "halvik: '%s' leaves the shell; to ask the server to exit, use 'server-exit'\n",
                     word.c_str());
        return kExitUsage;
    }
    const CommandWordProblem problem = CheckCommandWord(app, args, at);
    if (problem.text.empty()) return -1;
    std::fprintf(stderr, "halvik: %s%s\n", problem.text.c_str(),
                 problem.unknown_command ? ("; the commands are " + CommandList(app)).c_str() : "");
    return kExitUsage;
}

// Reads the command line into ctx, repeat and action; -1 to go on, or the
// exit code once help, the version or an error has been printed.
int ParseCommandLine(CLI::App& app, int argc, char** argv, GlobalOptions& global, Context& ctx, Repeat* repeat) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (const int rc = Precheck(app, args); rc >= 0) return rc;
    try {
        app.parse(argc, argv);
        if (std::string error = Settle(global, ctx, repeat); !error.empty()) throw CLI::ValidationError(error);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? kExitOk : kExitUsage;
    }
    return -1;
}

using SessionHandle = std::unique_ptr<halvik_session, decltype(&halvik_Session_Destroy)>;

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"halvik: command-line host for a DURVEX server.", "halvik"};
    app.formatter(std::make_shared<HelpFormatter>());
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        return std::string("halvik: ") + e.what() + "\nRun with --help for more information.\n";
    });
    Context ctx;
    GlobalOptions global;
    AddGlobalOptions(app, global, ctx);
    app.fallthrough();
    app.require_subcommand(0, 1);
    std::function<int()> action;
    AddCommands(app, ctx, &action, false);
    // After the commands, which would each take a copy of it otherwise: the
    // footer belongs to the top-level help alone.
    app.footer(FooterText());
    Repeat repeat;
    if (const int rc = ParseCommandLine(app, argc, argv, global, ctx, &repeat); rc >= 0) return rc;

    const bool shell = !action || app.got_subcommand("shell");
    if (!action) {
        if (::isatty(STDIN_FILENO) != 1) {
            std::fprintf(stderr, "%s", app.help().c_str());
            return kExitUsage;
        }
        action = [&ctx] { return RunShell(ctx); };
    }
    // The shell gives each of its lines the deadline; here the command has it.
    if (!shell) action = UnderDeadline(ctx, action);
    const bool traced = !global.trace.empty() || global.trace_full;
    if (std::string error = SetUpTrace({global.trace.empty() ? "-" : global.trace, global.trace_full});
        !error.empty()) {
        std::fprintf(stderr, "halvik: %s\n", error.c_str());
        return kExitData;
    }
    halvik_session* raw = nullptr;
    if (halvik_Session_Create(&raw) != RC_OK) {
        std::fprintf(stderr, "halvik: cannot create a session: out of memory\n");
        return kExitData;
    }
    const SessionHandle session(raw, halvik_Session_Destroy);
    ctx.session = session.get();
    // Every call is waited on beside Ctrl-C (DriveCall).
    halvik_Session_SetNonBlocking(ctx.session, 1);
    if (traced) TraceOn(ctx.session);
    // In the shell Ctrl-C only ever cancels; elsewhere a second one ends a stuck wait.
    InstallInterruptHandler(!shell);
    return Repeated(repeat, action);
}
