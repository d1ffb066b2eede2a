// The C host loads the real halvik.dll (so its DllMain starts and stops
// Winsock) and talks to the scripted server.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "module_files.h"
#include "support/deadlines.h"
#include "support/scripted_server.h"

namespace halvik::testing {
namespace {

// Stays at its defaults when the pipe or the process cannot be made; RunHost has then already
// recorded a test failure.
struct HostRun {
    DWORD exit_code = 0;
    std::string output;
};

// Runs the host with `arguments`, collecting what it prints. The wait is
// only a guard against a hung child.
HostRun RunHost(const std::string& arguments) {
    HostRun run;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, &inherit, 0)) {
        ADD_FAILURE() << "CreatePipe";
        return run;
    }
    ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    PROCESS_INFORMATION process{};
    // The quotes keep a program path with spaces in one piece.
    std::string command = "\"" + BesideTestProgram("halvik_c_host.exe") + "\" " + arguments;
    // The child inherits the write end. The parent's own copy is closed right after the start,
    // because ReadFile reports the end of the pipe only once every write handle is gone.
    const BOOL started =
        ::CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    ::CloseHandle(write_end);
    if (!started) {
        ADD_FAILURE() << "cannot start " << command;
        ::CloseHandle(read_end);
        return run;
    }
    char chunk[256];
    DWORD got = 0;
    // Drained before the wait for the process, since a child that fills the pipe blocks until
    // somebody reads.
    while (::ReadFile(read_end, chunk, sizeof chunk, &got, nullptr) && got > 0) {
        run.output.append(chunk, got);
    }
    ::CloseHandle(read_end);
    if (::WaitForSingleObject(process.hProcess, static_cast<DWORD>(Scaled(Millis(60000)).count())) != WAIT_OBJECT_0) {
        ::TerminateProcess(process.hProcess, 99);
        ADD_FAILURE() << "host did not finish";
    }
    ::GetExitCodeProcess(process.hProcess, &run.exit_code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return run;
}

TEST(CHost, LoadsTheDllAndRunsASessionThroughOrdinalsAndNames) {
    ScriptedServer server;
    // Replies are queued in the order the host asks: the raw GET TIME first, then GET_STATUS.
    server.Reply("OK GET TIME=12:34:56");
    server.Reply("OK GET SCRIPT=RUN DO=IDLE");

    const HostRun run = RunHost(std::to_string(server.port()));

    // The C runtime's text mode turns each \n into \r\n. In the raw line, 0 is the result and both
    // 20s are the length of "OK GET TIME=12:34:56", as given by WaitCmdResp and by Get_RespLen.
    EXPECT_EQ(run.output,
              "exports: 32 by ordinal and by name\r\n"
              "version: 1.3\r\n"
              "timeout: 0\r\n"
              "connect: 0\r\n"
              "raw: 0 20 20 OK GET TIME=12:34:56\r\n"
              "status: 0 1 3\r\n"
              "after disconnect: 2 Connection is closed\r\n"
              "unloaded\r\n");
    EXPECT_EQ(run.exit_code, 0u);
    ASSERT_TRUE(server.WaitDone());
    // The command sent after the disconnect is missing here: it was refused inside the library.
    EXPECT_EQ(server.Commands(), (std::vector<std::string>{"GET TIME", "GET STATUS"}));
    EXPECT_TRUE(server.WaitClosedByClient(1));
}

}  // namespace
}  // namespace halvik::testing
