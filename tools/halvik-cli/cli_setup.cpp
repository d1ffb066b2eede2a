// Subcommand definitions, shared by the command line and the shell.
#include <memory>
#include <vector>

#include "commands.h"

namespace halvik_cli {
namespace {

// Blanks inside a quoted word survive, while those between words become one: "a  b" and c give "a
// b c".
std::string Join(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

// A CLI11 check: an empty result accepts the value, any other text is the error shown. The size is
// in bytes, so a character that takes several in UTF-8 is refused.
std::string OneCharacter(const std::string& text) {
  return text.size() == 1 ? std::string() : "a device is named by its one identifier character";
}

// Storage for parsed arguments that outlives the parse.
struct Arguments {
  // Bound by do, open and raw alike, which each join it into one text.
  std::vector<std::string> words;
  std::string text;
  std::string file;
  bool contents = false;
  int count = 100;
  EventOptions events;
  WaveOptions wave;
};

// The callbacks only store a closure in *action; nothing is sent while the line is still being
// parsed. The closures refer to ctx and a, so both must still exist when the caller runs the
// action.
void AddControl(CLI::App& app, Context& ctx, std::function<int()>* action, Arguments& a) {
  app.add_subcommand("status", "Show the script and DO run states")->callback([&ctx, action] {
    *action = [&ctx] { return RunStatus(ctx); };
  });
  app.add_subcommand("reset", "Reset the server")->callback([&ctx, action] {
    *action = [&ctx] { return RunReset(ctx); };
  });
  app.add_subcommand("exit", "Ask the server application to exit")->callback([&ctx, action] {
    *action = [&ctx] { return RunExit(ctx); };
  });
  auto* run = app.add_subcommand("do", "Run a DO command on the server");
  // A vector option takes all the words that follow, so a command needs no quotes: do run fast
  // sends "run fast".
  run->add_option("text", a.words, "Command text (words are joined by blanks)")->required();
  run->callback([&ctx, action, &a] { *action = [&ctx, &a] { return RunDo(ctx, Join(a.words)); }; });
  auto* open = app.add_subcommand("open", "Open a file on the server (FILE OPEN)");
  open->add_option("file", a.words, "File name as the server knows it")->required();
  open->callback([&ctx, action, &a] { *action = [&ctx, &a] { return RunOpen(ctx, Join(a.words)); }; });

  auto* script = app.add_subcommand("script", "Control the server's script");
  // script has no callback of its own. Without this rule a bare "script" would parse and leave
  // *action as it was.
  script->require_subcommand(1);
  // verb is captured by value: it points to a string literal, which outlives the loop, whereas a
  // reference to the loop variable would dangle by the time the action runs.
  for (const char* verb : {"run", "pause", "resume", "end"}) {
    script->add_subcommand(verb, std::string("SCRIPT ") + verb)->callback([&ctx, action, verb] {
      *action = [&ctx, verb] { return RunScript(ctx, verb, ""); };
    });
  }
  auto* source = script->add_subcommand("source", "Load a script file (SCRIPT SOURCE)");
  // One word only, unlike open: a script name with blanks has to be quoted.
  source->add_option("file", a.file, "Script file name as the server knows it")->required();
  source->callback([&ctx, action, &a] { *action = [&ctx, &a] { return RunScript(ctx, "source", a.file); }; });
}

void AddListings(CLI::App& app, Context& ctx, std::function<int()>* action, Arguments& a) {
  app.add_subcommand("devices", "List the server's devices")->callback([&ctx, action] {
    *action = [&ctx] { return RunDevices(ctx); };
  });
  auto* logs = app.add_subcommand("logs", "List the server's logs");
  // Not required; without it RunLogs gets an empty text.
  logs->add_option("argument", a.text, "Argument passed with GET LOG (a log name)");
  logs->add_flag("--contents", a.contents, "Print each log's contents");
  logs->callback([&ctx, action, &a] { *action = [&ctx, &a] { return RunLogs(ctx, a.text, a.contents); }; });

  auto* events = app.add_subcommand("events", "List a device's events with their time, wave reference and fields");
  events->add_option("device", a.events.device, "Device identifier character")->required()->check(OneCharacter);
  // check() tests the value without rewriting it, so "LAST" passes and reaches RunEvents in that
  // spelling.
  events->add_option("--from", a.events.from, "Start at the first, last or current event (from last: backwards)")
      ->check(CLI::IsMember({"first", "last", "current"}, CLI::ignore_case))
      ->capture_default_str();
  // Zero is allowed here because it means all events; the count of latency must be positive.
  events->add_option("--count", a.events.count, "Stop after N events (0: all)")->check(CLI::NonNegativeNumber);
  events->callback([&ctx, action, &a] { *action = [&ctx, &a] { return RunEvents(ctx, a.events); }; });

  auto* wave = app.add_subcommand("waveform", "Fetch a waveform block by block");
  wave->add_option("device", a.wave.device, "Device identifier character")->required()->check(OneCharacter);
  wave->add_option("number", a.wave.waveform, "Waveform number")->required();
  wave->add_option("--csv", a.wave.csv, "Write the samples as CSV");
  wave->add_option("--plot", a.wave.plot, "Write an SVG plot of the samples");
  wave->callback([&ctx, action, &a] { *action = [&ctx, &a] { return RunWaveform(ctx, a.wave); }; });
}

void AddTools(CLI::App& app, Context& ctx, std::function<int()>* action, Arguments& a, bool inShell) {
  auto* raw = app.add_subcommand("raw", "Send a command text as it is and print the reply payload");
  raw->add_option("command", a.words, "Command text (words are joined by blanks)")->required();
  raw->callback([&ctx, action, &a] { *action = [&ctx, &a] { return RunRaw(ctx, Join(a.words)); }; });
  auto* latency = app.add_subcommand("latency", "Time repeated GET STATUS round trips");
  latency->add_option("--count", a.count, "Round trips")->check(CLI::PositiveNumber)->capture_default_str();
  latency->callback([&ctx, action, &a] { *action = [&ctx, &a] { return RunLatency(ctx, a.count); }; });
  // Whatever is registered below this line is missing in the shell, which keeps a shell from being
  // started inside another.
  if (inShell) return;
  app.add_subcommand("shell", "Interactive shell with line editing and history")->callback([&ctx, action] {
    *action = [&ctx] { return RunShell(ctx); };
  });
}

}  // namespace

// Binds all the subcommands to one Arguments object. *action stays untouched until a subcommand is
// parsed, and it must run before app is destroyed, because the closures point into that object.
void AddCommands(CLI::App& app, Context& ctx, std::function<int()>* action, bool inShell) {
  // Owned by the app so that it lives as long as the parsed values.
  auto arguments = std::make_shared<Arguments>();
  // The callback does nothing when called; its capture is what keeps the arguments alive. Giving
  // app another callback would release them and leave the registered options writing to freed
  // memory.
  app.callback([arguments] {});
  AddControl(app, ctx, action, *arguments);
  AddListings(app, ctx, action, *arguments);
  AddTools(app, ctx, action, *arguments, inShell);
}

}  // namespace halvik_cli
