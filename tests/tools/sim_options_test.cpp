// durvex-sim's command line: argument errors, --version, --help and the
// exit codes of the program.
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "halvik_session.h"
#include "options.h"
#include "sim_process.h"

namespace {

// What one ParseOptions call leaves behind, kept by value so that a test can check the code, both
// output streams and the filled options after the call.
struct Parsed {
    int code;
    std::string out;
    std::string err;
    durvex::Options options;
};

// Runs the parser inside the test process, so no child is needed. The program name goes in first
// because the parser gets its arguments laid out as in main. argv points into the strings of args,
// so args must not change once the loop has run.
Parsed Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "durvex-sim");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    Parsed p;
    std::ostringstream out, err;
    p.code = durvex::ParseOptions(static_cast<int>(argv.size()), argv.data(), &p.options, out, err);
    p.out = out.str();
    p.err = err.str();
    return p;
}

TEST(SimOptions, ArgumentErrorsExit2AndNameTheOptionAndItsRange) {
    // error is a part of the expected message, not all of it. Where only the option's name stands,
    // as for a missing value or an unknown option, the rest of the wording is left free.
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"--port", "70000"}, "--port must be between 0 and 65535"},
        {{"--port", "-1"}, "--port must be between 0 and 65535"},
        {{"--port", "99999999999999999999999"}, "--port must be between 0 and 65535"},
        {{"--port", "x"}, "--port needs a whole number, not 'x'"},
        {{"--port"}, "--port"},
        {{"--delay-ms", "-5"}, "--delay-ms must be at least 0"},
        {{"--split", "-99999999999999999999999"}, "--split must be at least 0"},
        {{"--drop-reply", "99999999999999999999999"}, "--drop-reply must be at most 2147483647"},
        {{"--close-after", "1.5"}, "--close-after needs a whole number, not '1.5'"},
        {{"--oversize-reply", ""}, "--oversize-reply needs a whole number"},
        {{"--bogus"}, "--bogus"},
        {{"extra"}, "extra"},
    };
    // Catches a message that repeats an overflowing input or a clamped 64-bit limit. The largest
    // bound a message may show, 2147483647, has 10 digits and so stays below the 11 needed for a
    // match.
    const std::regex hugeNumber("[0-9]{11,}");
    for (const auto& c : cases) {
        const Parsed p = Parse(c.args);
        EXPECT_EQ(p.code, durvex::kExitBadArguments) << c.args[0];
        EXPECT_NE(p.err.find(c.error), std::string::npos) << c.args[0] << " gave: " << p.err;
        EXPECT_FALSE(std::regex_search(p.err, hugeNumber)) << p.err;
    }
}

TEST(SimOptions, GoodArgumentsFillTheOptions) {
    const Parsed p = Parse({"--port", "0", "--split", "5", "--drop-reply", "3", "--delay-ms", "20", "--ignore-exit"});
    ASSERT_EQ(p.code, durvex::kKeepGoing) << p.err;
    EXPECT_EQ(p.options.port, 0);
    EXPECT_EQ(p.options.faults.split, 5u);
    EXPECT_EQ(p.options.faults.drop_reply, 3);
    EXPECT_EQ(p.options.faults.delay_ms, 20);
    // Not among the arguments above, so this checks that an option not given keeps its default.
    EXPECT_EQ(p.options.faults.close_after, 0);
    EXPECT_TRUE(p.options.faults.ignore_exit);
    EXPECT_EQ(Parse({}).options.port, 6340);
}

TEST(SimOptions, OneFramePerReadIsAFlag) {
    const Parsed p = Parse({"--one-frame-per-read"});
    ASSERT_EQ(p.code, durvex::kKeepGoing) << p.err;
    EXPECT_TRUE(p.options.faults.one_frame_per_read);
    EXPECT_FALSE(Parse({}).options.faults.one_frame_per_read);
    // The flag takes no value, so the 1 is left over as a stray argument and refused, like "extra"
    // in the error table.
    EXPECT_EQ(Parse({"--one-frame-per-read", "1"}).code, durvex::kExitBadArguments);
}

// Help ends the run with kExitOk instead of kKeepGoing, and its text goes to the out stream, not
// to err.
TEST(SimOptions, HelpListsTheExitCodes) {
    const Parsed p = Parse({"--help"});
    EXPECT_EQ(p.code, durvex::kExitOk);
    EXPECT_NE(p.out.find("Exit codes: 0 stopped by EXIT"), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("3 the data file"), std::string::npos) << p.out;
}

TEST(SimProgram, VersionNamesTheToolAndTheLibrary) {
    const tools_test::SimRun run = tools_test::RunSim({"--version"});
    EXPECT_EQ(run.exit_code, 0);
    // Compared whole, newline included. The numbers come from the build's macros, so a version
    // change needs no edit here.
    EXPECT_EQ(run.out, std::string("durvex-sim ") + HALVIK_PROJECT_VERSION + " (halvik " +
                           std::to_string(HALVIK_SESSION_VERSION_MAJOR) + "." +
                           std::to_string(HALVIK_SESSION_VERSION_MINOR) + ")\n");
}

TEST(SimProgram, ExitCodesTellTheKindOfFailure) {
    // Holds its port for the whole test, which makes the last case fail to listen. It has to live
    // until the loop is done.
    tools_test::SimProcess busy;
    // Well-formed JSON that is refused for its content: a dialogue may not redefine a built-in
    // command.
    const std::string bad = tools_test::WriteTempFile(R"({"dialogues": [{"command": "GET STATUS", "ok": "X"}]})");
    // The data cases ask for port 0, so a port already in use cannot be what makes them fail.
    const struct {
        std::vector<std::string> args;
        int code;
        const char* error;
    } cases[] = {
        {{"--port", "65536"}, durvex::kExitBadArguments, "--port must be between 0 and 65535"},
        {{"--port", "0", "--data", "/nonexistent/data.json"},
         durvex::kExitBadData,
         "cannot open /nonexistent/data.json"},
        {{"--port", "0", "--data", bad}, durvex::kExitBadData, "dialogues[0].command: 'GET STATUS' is a built-in"},
        {{"--port", std::to_string(busy.Port())}, durvex::kExitCannotListen, "cannot listen on 127.0.0.1:"},
    };
    for (const auto& c : cases) {
        const tools_test::SimRun run = tools_test::RunSim(c.args);
        // The last argument labels the case, since every case starts with --port.
        EXPECT_EQ(run.exit_code, c.code) << c.args.back();
        EXPECT_NE(run.err.find(c.error), std::string::npos) << c.args.back() << " gave: " << run.err;
        // Failures are reported on stderr alone; stdout stays empty.
        EXPECT_EQ(run.out, "") << c.args.back();
    }
    ::unlink(bad.c_str());
}

}  // namespace
