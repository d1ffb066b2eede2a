// halvik: talk to a DURVEX server from the command line.
#include <cstdio>

#include "commands.h"

int main(int argc, char** argv) {
  using namespace halvik_cli;
  CLI::App app{"halvik: command-line host for a DURVEX server.\n"
               "Exit codes: 0 ok, 1 the server answered ERROR or WARNING, 2 bad arguments,\n"
               "3 no connection, time-out or socket failure, 4 a reply that could not be read.",
               "halvik"};
  Context ctx;
  // Given twice, the last one counts, so scripts can override defaults.
  const auto last = CLI::MultiOptionPolicy::TakeLast;
  app.add_option("--host", ctx.host, "Server host")->capture_default_str()->multi_option_policy(last);
  app.add_option("--port", ctx.port, "Server port")
      ->capture_default_str()
      ->check(CLI::Range(1, 65535))
      ->multi_option_policy(last);
  app.add_option("--timeout", ctx.timeout, "Seconds to wait for each piece of a reply")
      ->capture_default_str()
      ->check(CLI::PositiveNumber)
      ->multi_option_policy(last);
  app.add_flag("--json", ctx.json, "JSON output for scripts");
  app.fallthrough();
  app.require_subcommand(1);
  std::function<int()> action;
  AddCommands(app, ctx, &action, false);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int rc = app.exit(e);
    return rc == 0 ? kExitOk : kExitUsage;
  }
  return action ? action() : kExitUsage;
}
