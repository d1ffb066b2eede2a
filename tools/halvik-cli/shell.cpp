// shell: the subcommands at a prompt, with line editing and history.
// A lost connection is re-established before the next prompt, and the
// prompt says so, or that there is none.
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

enum class Link { kUp, kRestored, kDown };

// Connects quietly when there is no connection.
Link Reconnect(Context& ctx) {
  if (ctx.connected) return Link::kUp;
  halvik_Set_Timeout(ctx.timeout);
  if (halvik_Connect(ctx.host.c_str(), ctx.port) != RC_OK) return Link::kDown;
  ctx.connected = true;
  return Link::kRestored;
}

std::string Prompt(const Context& ctx, Link link) {
  static const char* const kState[] = {"", " (reconnected)", " (disconnected)"};
  return "halvik " + ctx.host + ":" + std::to_string(ctx.port) + kState[static_cast<int>(link)] + "> ";
}

bool IsCommand(const CLI::App& app, const std::string& name) {
  try {
    return app.get_subcommand(name) != nullptr;
  } catch (const CLI::OptionNotFound&) {
    return false;
  }
}

int RunLine(Context& ctx, const std::vector<std::string>& words) {
  CLI::App app{"Commands; help shows this, quit or Ctrl-D leaves the shell.", ""};
  std::function<int()> action;
  bool json = ctx.json;
  app.add_flag("--json", json, "JSON output for this command");
  app.fallthrough();
  app.require_subcommand(1);
  AddCommands(app, ctx, &action, true);
  if (words[0] == "help") {
    std::printf("%s", app.help().c_str());
    return kExitOk;
  }
  const auto name = std::find_if(words.begin(), words.end(), [](const std::string& w) { return w[0] != '-'; });
  if (name != words.end() && !IsCommand(app, *name)) {
    std::fprintf(stderr, "halvik: unknown command '%s' (help lists them)\n", name->c_str());
    return kExitUsage;
  }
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
  EnsureConnected(ctx);
  int last = kExitOk;
  for (;;) {
    char* raw = readline(Prompt(ctx, Reconnect(ctx)).c_str());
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
  if (interactive) std::printf("\n");
  return last;
}

}  // namespace halvik_cli
