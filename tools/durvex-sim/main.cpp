// durvex-sim: a stand-in DURVEX server for developing and testing hosts.
#include <csignal>
#include <cstdio>
#include <iostream>
#include <new>

#include "json_data.h"
#include "log.h"
#include "options.h"
#include "socket_server.h"

namespace {

// The order of steps matters: the built-in set is in place before a data file is read, so data
// always holds a full set, and the file is checked before the port is opened, so bad data never
// leaves a client connected.
int Run(int argc, char** argv) {
    durvex::Options options;
    if (const int code = durvex::ParseOptions(argc, argv, &options, std::cout, std::cerr); code != durvex::kKeepGoing) {
        return code;
    }
    durvex::SetQuiet(options.quiet);
    durvex::DataSet data = durvex::DefaultDataSet();
    std::string error;
    if (!options.data_file.empty() && !durvex::LoadDataFile(options.data_file, &data, &error, options.sample_budget)) {
        std::fprintf(stderr, "durvex-sim: %s\n", error.c_str());
        return durvex::kExitBadData;
    }
    // Writing to a socket whose client has gone would otherwise raise SIGPIPE and end the whole
    // process, with every other connection.
    std::signal(SIGPIPE, SIG_IGN);
    durvex::SocketServer server;
    if (!server.Listen(options.host, options.port, &error)) {
        std::fprintf(stderr, "durvex-sim: %s\n", error.c_str());
        return durvex::kExitCannotListen;
    }
    // Port() is printed, not options.port, because with --port 0 the real port is known only after
    // Listen.
    std::printf("listening %s %d\n", options.host.c_str(), server.Port());
    // Stdout is usually block-buffered when it goes to a pipe, so without the flush a host waiting
    // for this line would not see it.
    std::fflush(stdout);
    durvex::LogLine(std::to_string(data.devices.size()) + " devices, " + std::to_string(data.logs.size()) + " logs, " +
                    std::to_string(data.dialogues.size()) + " dialogues" +
                    (options.data_file.empty() ? " (built-in data)" : " from " + options.data_file));
    // The simulator takes over the data here, so the counts logged above must be read before this
    // move.
    durvex::Simulator simulator(std::move(data));
    server.Serve(simulator, options.faults);
    return durvex::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "durvex-sim: out of memory\n");
        return durvex::kExitBadData;
    }
}
