// shell: the subcommands at a prompt, with line editing, completion and
// history. A lost connection is made again before the next prompt, and
// the prompt says so, or that there is none; one the server closed while
// idle, before the next command. `connect` moves the shell to another
// server, `trace on|off` shows the wire.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "call_driver.h"
#include "command_words.h"
#include "commands.h"
#include "interrupt.h"
#include "line_editor.h"
#include "repeat.h"
#include "server_reads.h"
#include "shell_words.h"
#include "trace_output.h"

namespace halvik_cli {
namespace {

enum class Link { kUp, kRestored, kDown };

Link Reconnect(Context& ctx) {
    if (ctx.Connected()) return Link::kUp;
    return ConnectQuietly(ctx) ? Link::kRestored : Link::kDown;
}

std::string Prompt(const Context& ctx, Link link) {
    static const char* const kState[] = {"", " (reconnected)", " (disconnected)"};
    return "halvik " + ctx.Where() + kState[static_cast<int>(link)] + "> ";
}

constexpr const char* kShellHelp =
    "  connect      Connect to another server: connect HOST[:PORT] (alone: connect again)\n"
    "  trace        Trace every frame and connection event: trace on (to --trace's file, else stderr), trace off\n"
    "exit, quit or Ctrl-D leave the shell; Ctrl-C cancels the running command or clears the line.\n"
    "help COMMAND shows a command's options. Before a command: --json, -r N (run N times),\n"
    "-i SECONDS (between runs).\n";

// The options a shell line may give before or after its command.
struct LineOptions {
    bool json = false;
    RepeatText repeat;
};

void MakeApp(CLI::App& app, Context& ctx, LineOptions& line, std::function<int()>* action) {
    app.add_flag("--json", line.json, "JSON output for this command");
    AddRepeatOptions(app, line.repeat);
    app.fallthrough();
    app.require_subcommand(1);
    AddCommands(app, ctx, action, true);
}

int Help(const CLI::App& app, const std::vector<std::string>& words) {
    if (words.size() < 2) {
        std::printf("Commands:\n");
        for (const CLI::App* sub : app.get_subcommands({})) {
            std::printf("  %-12s %s\n", sub->get_name().c_str(), sub->get_description().c_str());
        }
        std::printf("%s", kShellHelp);
        return kExitOk;
    }
    if (const CLI::App* command = FindCommand(app, words[1])) {
        std::printf("%s", command->help().c_str());
        return kExitOk;
    }
    if (words[1] == "connect" || words[1] == "trace") {
        std::printf("%s", kShellHelp);
        return kExitOk;
    }
    std::fprintf(stderr, "halvik: help: unknown command '%s' (help lists them)\n", words[1].c_str());
    return kExitUsage;
}

// connect [HOST[:PORT]]: the shell's server from now on, connected at once.
int RunConnect(Context& ctx, const std::vector<std::string>& words) {
    if (words.size() > 2) {
        std::fprintf(stderr, "halvik: connect takes one HOST[:PORT]\n");
        return kExitUsage;
    }
    Address target = ctx.address;
    if (words.size() == 2) {
        if (std::string error = ReadConnectTarget(words[1], ctx.address, &target); !error.empty()) {
            std::fprintf(stderr, "halvik: %s\n", error.c_str());
            return kExitUsage;
        }
    }
    Disconnect(ctx);
    ctx.address = target;
    if (int rc = EnsureConnected(ctx, "connect")) return rc;
    if (ctx.json) {
        PrintJson(Json{{"command", "connect"}, {"address", ctx.Where()}, {"ok", true}});
    } else {
        std::printf("connected to %s\n", ctx.Where().c_str());
    }
    return kExitOk;
}

// trace on|off; alone, where the trace stands.
int RunTrace(Context& ctx, const std::vector<std::string>& words) {
    const std::string word = words.size() == 2 ? words[1] : "";
    if (words.size() > 2 || (words.size() == 2 && word != "on" && word != "off")) {
        std::fprintf(stderr, "halvik: trace takes on or off\n");
        return kExitUsage;
    }
    if (word == "on") TraceOn(ctx.session);
    if (word == "off") TraceOff(ctx.session);
    if (Tracing()) {
        std::printf("trace on, to %s\n", TraceDestination().c_str());
    } else {
        std::printf("trace off\n");
    }
    return kExitOk;
}

// Runs one line's command; errors never send the user to --help.
int RunLine(Context& ctx, const std::vector<std::string>& words) {
    CLI::App app{"", ""};
    LineOptions line;
    std::function<int()> action;
    MakeApp(app, ctx, line, &action);
    int at = -1;
    if (std::string error = CheckOptionWords(app, words, &at); !error.empty()) {
        std::fprintf(stderr, "halvik: %s\n", error.c_str());
        return kExitUsage;
    }
    if (at >= 0 && words[static_cast<std::size_t>(at)] == "help") return Help(app, words);
    if (at == 0 && words[0] == "connect") return RunConnect(ctx, words);
    if (at == 0 && words[0] == "trace") return RunTrace(ctx, words);
    if (at >= 0) {
        const CommandWordProblem problem = CheckCommandWord(app, words, at);
        if (!problem.text.empty()) {
            std::fprintf(stderr, "halvik: %s%s\n", problem.text.c_str(),
                         problem.unknown_command ? " (help lists them)" : "");
            return kExitUsage;
        }
    }
    Repeat repeat;
    try {
        std::vector<std::string> reversed(words.rbegin(), words.rend());
        app.parse(reversed);
        if (std::string error = ReadRepeat(line.repeat, &repeat); !error.empty()) throw CLI::ValidationError(error);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);  // COMMAND --help
        std::fprintf(stderr, "halvik: %s\n", e.what());
        return kExitUsage;
    }
    const bool saved = ctx.json;
    ctx.json = ctx.json || line.json;
    const int rc = action ? Repeated(repeat, UnderDeadline(ctx, action)) : kExitOk;
    ctx.json = saved;
    return rc;
}

bool IsLeave(const std::string& word) { return word == "exit" || word == "quit"; }

// One line: false when it asks to leave the shell. *rc becomes its exit
// code.
bool HandleLine(Context& ctx, const std::string& text, int* line_rc) {
    std::string error;
    const std::vector<std::string> words = SplitShellWords(text, &error);
    int rc = kExitOk;
    if (!error.empty()) {
        std::fprintf(stderr, "halvik: %s\n", error.c_str());
        rc = kExitUsage;
    } else if (!words.empty() && IsLeave(words[0])) {
        return false;
    } else if (!words.empty()) {
        rc = RunLine(ctx, words);
    }
    *line_rc = rc;
    std::fflush(stdout);
    ClearInterrupt();
    return true;
}

// Commands from a pipe or a file: no prompt, no editing. The exit code is
// that of the last line that failed, or 0, as for repeated runs.
int Piped(Context& ctx) {
    int failed = kExitOk;
    std::string text;
    for (int number = 1; std::getline(std::cin, text); ++number) {
        int rc = kExitOk;
        const bool more = HandleLine(ctx, text, &rc);
        if (rc != kExitOk) {
            // A script's failing line, found by its number.
            std::fprintf(stderr, "halvik: line %d failed: %s\n", number, text.c_str());
            failed = rc;
        }
        if (!more) break;
    }
    return failed;
}

// Tab's words: the commands, their options, and the server's devices.
CompletionSource Completions(Context& ctx) {
    CompletionSource source;
    CLI::App app{"", ""};
    LineOptions line;
    std::function<int()> action;
    MakeApp(app, ctx, line, &action);
    source.commands = CommandNames(app);
    for (const CLI::App* command : app.get_subcommands({})) {
        source.options[command->get_name()] = OptionNames(*command, app);
    }
    source.commands.insert(source.commands.end(), {"connect", "trace", "help", "exit", "quit"});
    source.device_commands = {"events", "waveform"};
    source.file_commands = {"snapshot"};
    source.file_options = {"--csv", "--plot"};
    source.device_ids = [&ctx] {
        std::vector<std::string> ids;
        std::vector<DeviceEntry> devices;
        std::vector<std::string> notes;
        const std::int32_t rc = ctx.Connected() ? ReadDevices(ctx.session, &devices, &notes) : RC_NOT_CONNECTED;
        // A Ctrl-C that stopped the look-up is spent: the line stays as it is.
        if (rc == kCallCancelled) ClearInterrupt();
        if (rc != RC_OK) return ids;
        for (const DeviceEntry& device : devices) {
            if (device.id != 0) ids.emplace_back(1, static_cast<char>(device.id));
        }
        return ids;
    };
    return source;
}

int Interactive(Context& ctx) {
    LineEditor editor(Completions(ctx));
    EnsureConnected(ctx, "shell");
    for (;;) {
        const Link link = Reconnect(ctx);
        ClearInterrupt();  // also one that cut the reconnect short
        const LineEditor::Line line = editor.Read(Prompt(ctx, link));
        if (line.end) break;
        if (line.cancelled) continue;
        editor.Remember(line.text);
        // At a prompt a failed line is answered there: leaving is no failure.
        int rc = kExitOk;
        if (!HandleLine(ctx, line.text, &rc)) return kExitOk;
    }
    std::printf("\n");
    return kExitOk;
}

}  // namespace

int RunShell(Context& ctx) { return ::isatty(STDIN_FILENO) == 1 ? Interactive(ctx) : Piped(ctx); }

}  // namespace halvik_cli
