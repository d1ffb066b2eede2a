// shell: the subcommands at a prompt, with line editing and history.
// A lost connection is re-established before the next command; the prompt
// shows when there is none.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <editline/readline.h>

#include "commands.h"
#include "halvik.h"
#include "shell_words.h"

namespace halvik_cli {
namespace {

std::string HistoryPath() {
  const char* home = std::getenv("HOME");
  return home && *home ? std::string(home) + "/.halvik_history" : std::string();
}

// Connects quietly; says so when this restores a connection that was lost.
void Reconnect(Context& ctx, bool wasConnected) {
  if (ctx.connected) return;
  halvik_Set_Timeout(ctx.timeout);
  if (halvik_Connect(ctx.host.c_str(), ctx.port) != RC_OK) return;
  ctx.connected = true;
  if (wasConnected) std::printf("(reconnected to %s:%d)\n", ctx.host.c_str(), ctx.port);
}

std::string Prompt(const Context& ctx) {
  const std::string where = ctx.host + ":" + std::to_string(ctx.port);
  return ctx.connected ? "halvik " + where + "> " : "halvik " + where + " (disconnected)> ";
}

int RunLine(Context& ctx, const std::vector<std::string>& words) {
  CLI::App app{"Commands (quit or Ctrl-D leaves the shell)", "halvik"};
  std::function<int()> action;
  AddCommands(app, ctx, &action, true);
  bool json = ctx.json;
  app.add_flag("--json", json, "JSON output for this command");
  app.require_subcommand(1);
  std::vector<std::string> reversed(words.rbegin(), words.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  const bool saved = ctx.json;
  ctx.json = json;
  const int rc = action ? action() : kExitOk;
  ctx.json = saved;
  return rc;
}

}  // namespace

int RunShell(Context& ctx) {
  const bool interactive = ::isatty(STDIN_FILENO) == 1;
  const std::string history = HistoryPath();
  using_history();
  if (interactive && !history.empty()) read_history(history.c_str());
  bool everConnected = EnsureConnected(ctx) == kExitOk;
  int last = kExitOk;
  for (;;) {
    Reconnect(ctx, everConnected);
    everConnected = everConnected || ctx.connected;
    char* raw = readline(Prompt(ctx).c_str());
    if (!raw) break;
    const std::string line = raw;
    std::free(raw);
    std::string error;
    const std::vector<std::string> words = SplitShellWords(line, &error);
    if (!error.empty()) {
      std::fprintf(stderr, "halvik: %s\n", error.c_str());
      continue;
    }
    if (words.empty()) continue;
    add_history(line.c_str());
    if (words[0] == "quit") break;
    last = RunLine(ctx, words);
    std::fflush(stdout);
  }
  if (interactive && !history.empty()) write_history(history.c_str());
  if (!interactive) std::printf("\n");
  return last;
}

}  // namespace halvik_cli
