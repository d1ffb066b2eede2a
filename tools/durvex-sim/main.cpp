// durvex-sim: a stand-in DURVEX server for developing and testing hosts.
#include <csignal>
#include <cstdio>

#include <CLI/CLI.hpp>

#include "json_data.h"
#include "log.h"
#include "socket_server.h"

int main(int argc, char** argv) {
  CLI::App app{"durvex-sim: a stand-in DURVEX server on loopback.\n"
               "Prints 'listening HOST PORT' on its first line of output once it accepts clients."};
  std::string host = "127.0.0.1";
  int port = 6340;
  std::string dataFile;
  bool quiet = false;
  durvex::FaultOptions faults;
  app.add_option("--host", host, "Address to listen on")->capture_default_str();
  app.add_option("--port", port, "Port to listen on; 0 picks a free one")->capture_default_str()->check(
      CLI::Range(0, 65535));
  app.add_option("--data", dataFile, "JSON data set to serve in place of the built-in one")->check(
      CLI::ExistingFile);
  app.add_option("--delay-ms", faults.delayMs, "Wait this long before every reply")->check(CLI::NonNegativeNumber);
  app.add_option("--split", faults.split, "Send replies in pieces of N bytes");
  app.add_option("--drop-reply", faults.dropReply, "Leave the K-th command of each connection unanswered")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--close-after", faults.closeAfter, "Close each connection after answering N commands")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--oversize-reply", faults.oversizeReply,
                 "Answer the K-th command of each connection with more than 16384 bytes")
      ->check(CLI::NonNegativeNumber);
  app.add_flag("--ignore-exit", faults.ignoreExit, "EXIT closes the connection but keeps the server running");
  app.add_flag("--quiet", quiet, "Do not log commands to stderr");
  CLI11_PARSE(app, argc, argv);

  durvex::SetQuiet(quiet);
  durvex::DataSet data = durvex::DefaultDataSet();
  std::string error;
  if (!dataFile.empty() && !durvex::LoadDataFile(dataFile, &data, &error)) {
    std::fprintf(stderr, "durvex-sim: %s\n", error.c_str());
    return 1;
  }
  std::signal(SIGPIPE, SIG_IGN);
  durvex::SocketServer server;
  if (!server.Listen(host, port, &error)) {
    std::fprintf(stderr, "durvex-sim: %s\n", error.c_str());
    return 1;
  }
  std::printf("listening %s %d\n", host.c_str(), server.Port());
  std::fflush(stdout);
  durvex::LogLine(std::to_string(data.devices.size()) + " devices, " + std::to_string(data.logs.size()) +
                  " logs" + (dataFile.empty() ? " (built-in data)" : " from " + dataFile));
  durvex::Simulator simulator(std::move(data));
  server.Serve(simulator, faults);
  return 0;
}
