// DllMain's load and unload, driven with a socket table whose service
// start can be made to fail and a message box that only records.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "api/module.h"
#include "api/module_win32.h"
#include "halvik.h"
#include "platform/socket_api.h"
#include "support/scripted_server.h"

namespace halvik::testing {
namespace {

struct Recorded {
    int starts = 0;
    int stops = 0;
    int boxes = 0;
    std::string text;
    UINT type = 0;
};
Recorded g_recorded;
bool g_start_succeeds = true;

bool CountedStart() {
    ++g_recorded.starts;
    return g_start_succeeds;
}
void CountedStop() { ++g_recorded.stops; }

int WINAPI RecordMessageBox(HWND, LPCSTR text, LPCSTR, UINT type) {
    ++g_recorded.boxes;
    g_recorded.text = text;
    g_recorded.type = type;
    return IDOK;
}

// Winsock itself stays up throughout (the test environment holds it); only
// the library's start and stop are replaced and counted.
class DllLoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        api::ModuleUnload();
        ops_ = platform::NativeSocketOps();
        ops_.start_service = CountedStart;
        ops_.stop_service = CountedStop;
        platform::SetSocketOps(&ops_);
        api::SetMessageBoxFunction(RecordMessageBox);
        g_recorded = Recorded{};
        g_start_succeeds = true;
    }
    void TearDown() override {
        api::ModuleUnload();
        platform::SetSocketOps(nullptr);
        api::SetMessageBoxFunction(nullptr);
        ASSERT_TRUE(api::ModuleLoad());
    }

    platform::SocketOps ops_{};
};

TEST_F(DllLoadTest, FailedSocketStartShowsTheMessageAndFailsTheLoad) {
    g_start_succeeds = false;
    EXPECT_FALSE(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr));
    EXPECT_EQ(g_recorded.starts, 1);
    EXPECT_EQ(g_recorded.boxes, 1);
    EXPECT_EQ(g_recorded.text, "Windows sockets initialization failed.");
    EXPECT_EQ(g_recorded.type & MB_TYPEMASK, UINT{MB_OK});
    // The system detaches a module whose load failed; a service that never
    // started is not stopped.
    EXPECT_TRUE(DllMain(nullptr, DLL_PROCESS_DETACH, nullptr));
    EXPECT_EQ(g_recorded.stops, 0);
}

TEST_F(DllLoadTest, LoadStartsTheServiceAndUnloadStopsItOnce) {
    EXPECT_TRUE(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr));
    EXPECT_EQ(g_recorded.starts, 1);
    EXPECT_EQ(g_recorded.boxes, 0);
    EXPECT_TRUE(DllMain(nullptr, DLL_PROCESS_DETACH, nullptr));
    EXPECT_TRUE(DllMain(nullptr, DLL_PROCESS_DETACH, nullptr));
    EXPECT_EQ(g_recorded.stops, 1);
}

TEST_F(DllLoadTest, UnloadClosesTheConnection) {
    ASSERT_TRUE(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr));
    ScriptedServer server;
    ASSERT_EQ(halvik_Connect("127.0.0.1", server.port()), RC_OK);
    EXPECT_TRUE(DllMain(nullptr, DLL_PROCESS_DETACH, nullptr));
    EXPECT_TRUE(server.WaitClosedByClient(1));
    EXPECT_EQ(halvik_SendCmd("GET STATUS", 10), RC_NOT_CONNECTED);
    EXPECT_EQ(g_recorded.stops, 1);
}

TEST_F(DllLoadTest, ProcessExitLeavesSocketsToTheSystem) {
    ASSERT_TRUE(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr));
    ScriptedServer server;
    ASSERT_EQ(halvik_Connect("127.0.0.1", server.port()), RC_OK);
    int not_null = 0;
    EXPECT_TRUE(DllMain(nullptr, DLL_PROCESS_DETACH, &not_null));
    EXPECT_EQ(g_recorded.stops, 0);
    halvik_Disconnect();
}

}  // namespace
}  // namespace halvik::testing
