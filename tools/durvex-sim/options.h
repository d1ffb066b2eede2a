// durvex-sim's command line: where to listen, what to serve, which faults.
#pragma once

#include <iosfwd>
#include <string>

#include "default_port.h"
#include "json_data.h"
#include "session.h"

namespace durvex {

// The exit codes, also listed by --help and in tools/README.md.
enum ExitCode : int {
    kExitOk = 0,            // stopped by EXIT; also after --help and --version
    kExitCannotListen = 1,  // the address cannot be resolved or listened on
    kExitBadArguments = 2,
    kExitBadData = 3,  // the data file cannot be read or is not valid
};

// Returned by ParseOptions when the server is to run.
inline constexpr int kKeepGoing = -1;

struct Options {
    std::string host = "127.0.0.1";  // a name, or an IPv4 or IPv6 address
    int port = halvik_tools::kDefaultPort;
    std::string data_file;
    int sample_budget = static_cast<int>(kDefaultSampleBudget);  // --sample-budget
    bool quiet = false;
    FaultOptions faults;
};

// The tool's version and the library version of the same tree, e.g.
// "durvex-sim 1.6.0 (halvik 1.6)".
std::string VersionText();

// Reads the arguments into *options. Returns kKeepGoing, or the exit code
// once --help or --version has printed to `out` or an argument error to `err`.
int ParseOptions(int argc, const char* const* argv, Options* options, std::ostream& out, std::ostream& err);

}  // namespace durvex
