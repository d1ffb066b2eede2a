// Test fixture base: a ScriptedServer and the library connected to it.
//
//   class DevicesTest : public halvik::testing::ConnectedTest {};
//   TEST_F(DevicesTest, Lists) {
//       server.Reply(Lines({"OK GET COUNT=1", "DEV1=x:A:y"}));
//       int32_t count = 0;
//       EXPECT_EQ(halvik_GET_DEVICES(&count), RC_OK);
//   }
//
// TearDown disconnects and puts the time-out back to 5 seconds, so no test
// leaves the module-wide state changed for the next.
#pragma once

#include <gtest/gtest.h>

#include "halvik.h"
#include "support/scripted_server.h"

namespace halvik::testing {

class ConnectedTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(halvik_Connect("127.0.0.1", server_.port()), RC_OK); }
    void TearDown() override {
        halvik_Disconnect();
        halvik_Set_Timeout(5);
    }

    ScriptedServer server_;
};

}  // namespace halvik::testing
