// Test programs link the static library, whose DllMain never runs: start
// the socket service the way loading the DLL would, and stop it at the end.
#include <gtest/gtest.h>

#include "api/module.h"
#include "support/test_sockets.h"

namespace {

class WinsockEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // A reference of the tests' own keeps Winsock up for the scripted
        // server when a test stops the library's service.
        ASSERT_TRUE(halvik::testing::net::Startup());
        ASSERT_TRUE(halvik::api::ModuleLoad());
    }
    void TearDown() override { halvik::api::ModuleUnload(); }
};

const ::testing::Environment* const kRegistered = ::testing::AddGlobalTestEnvironment(new WinsockEnvironment);

}  // namespace
