// Device and log listings end to end against the scripted server, and the
// accessors that read their entries out of the last reply.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "halvik.h"
#include "support/connected_test.h"
#include "support/host_buffer.h"

namespace {

using halvik::testing::ConnectedTest;
using halvik::testing::Frame;
using halvik::testing::HostBuffer;
using halvik::testing::kUntouched;
using halvik::testing::Lines;

class ListingTest : public ConnectedTest {
protected:
    // Runs a listing that the reply answers as a GET reply.
    void ParseListing(std::string_view reply) {
        server_.Reply(reply);
        int32_t count = -5;
        ASSERT_EQ(halvik_GET_DEVICES(&count), RC_OK);
    }
};

// ---- Devices --------------------------------------------------------------

TEST_F(ListingTest, DeviceListingAsIllustrated) {
    server_.Reply(Lines({"OK GET DEVICES COUNT=2", "DEV1=x:A:y", "DEV2=x:B:y"}));
    int32_t count = -5;
    EXPECT_EQ(halvik_GET_DEVICES(&count), RC_OK);
    EXPECT_EQ(count, 2);
    ASSERT_TRUE(server_.WaitDone());
    EXPECT_EQ(server_.Received(), Frame("GET DEVICES"));

    for (const auto& [device, letter] : {std::pair{1, 'A'}, std::pair{2, 'B'}}) {
        HostBuffer buffer;
        int32_t identifier = -5;
        int32_t copied = -5;
        EXPECT_EQ(halvik_Get_DeviceInfo(device, &identifier, buffer.bytes, 10, &copied), RC_OK);
        EXPECT_EQ(identifier, letter);
        EXPECT_EQ(copied, 5);
        EXPECT_EQ(buffer.Text(copied), std::string("x:") + letter + ":y");
        EXPECT_EQ(buffer.bytes[5], '\0');
        EXPECT_TRUE(buffer.UntouchedFrom(6));
    }
}

struct DeviceCase {
    int32_t device;
    int32_t result;
    int32_t identifier;
    const char* copied_text;  // nullptr: nothing copied
};

TEST_F(ListingTest, DeviceEntriesByTagAndIdentifier) {
    ParseListing(Lines({"OK GET DEVICES COUNT=9", "DEV10=x:J:y", "DEV11=x:K:y", "dev1=x:a:y", "DEV1=x:Z:y", "DEV3=x::y",
                        "DEV4=x:AB:y", "DEV5=x:A", "DEV6=xAy", "DEV7=x:A:", "DEV8=:\xE9:", ">DEV9=x:C:y", "DEV-1=x:N:y",
                        "DEV-2147483648=x:M:y", "DEV2147483647=x:P:y", "DEV12=%s:%:%d"}));
    const DeviceCase cases[] = {
        {1, RC_OK, 'a', "x:a:y"},  // any letter case; the first of two; never DEV10/DEV11
        {10, RC_OK, 'J', "x:J:y"},        {3, RC_UNKNOWN_FORMAT, 0, "x::y"}, {4, RC_UNKNOWN_FORMAT, 0, "x:AB:y"},
        {5, RC_UNKNOWN_FORMAT, 0, "x:A"}, {6, RC_UNKNOWN_FORMAT, 0, "xAy"},  {7, RC_OK, 'A', "x:A:"},
        {8, RC_OK, -23, ":\xE9:"},      // the character's code taken as signed
        {9, RC_NOT_FOUND, 0, nullptr},  // inside a continuation run
        {2, RC_NOT_FOUND, 0, nullptr},    {0, RC_NOT_FOUND, 0, nullptr},     {-1, RC_OK, 'N', "x:N:y"},
        {INT32_MIN, RC_OK, 'M', "x:M:y"}, {INT32_MAX, RC_OK, 'P', "x:P:y"},  {12, RC_OK, '%', "%s:%:%d"},
    };
    for (const DeviceCase& c : cases) {
        SCOPED_TRACE(c.device);
        HostBuffer buffer;
        int32_t identifier = -5;
        int32_t copied = -5;
        EXPECT_EQ(halvik_Get_DeviceInfo(c.device, &identifier, buffer.bytes, 20, &copied), c.result);
        EXPECT_EQ(identifier, c.identifier);
        if (c.copied_text == nullptr) {
            EXPECT_EQ(copied, 0);
            EXPECT_TRUE(buffer.UntouchedFrom(0));
        } else {
            EXPECT_EQ(buffer.Text(copied), c.copied_text);
            EXPECT_EQ(buffer.bytes[copied], '\0');
        }
    }
}

TEST_F(ListingTest, DeviceValueIsCutToTheBuffer) {
    ParseListing(Lines({"OK GET COUNT=1", "DEV1=x:A:y"}));
    const std::pair<int32_t, int32_t> cases[] = {{5, 5}, {4, -1}, {0, -1}, {-3, -1}};
    for (const auto& [size, expected] : cases) {
        SCOPED_TRACE(size);
        HostBuffer buffer;
        int32_t identifier = 0;
        int32_t copied = 0;
        EXPECT_EQ(halvik_Get_DeviceInfo(1, &identifier, buffer.bytes, size, &copied), RC_OK);
        EXPECT_EQ(identifier, 'A');
        EXPECT_EQ(copied, expected);
        const std::size_t written = size > 0 ? static_cast<std::size_t>(size) : 0;
        EXPECT_EQ(std::string(buffer.bytes, written), std::string("x:A:y").substr(0, written));
        EXPECT_TRUE(buffer.UntouchedFrom(written));
    }
}

struct CountCase {
    const char* reply;
    int32_t result;
    int32_t count;
};

TEST_F(ListingTest, CountOfEveryParsedReply) {
    const CountCase cases[] = {
        {"OK GET DEVICES", RC_OK, 0},
        {"OK GET COUNT=-1", RC_OK, -1},
        {"OK GET COUNT=2 MORE=3", RC_OK, 2},
        {"OK GET COUNT=2x", RC_OK, 0},
        {"OK DO COUNT=4", RC_COMMAND_MISMATCH, 4},
        {"ERROR COUNT=4", RC_SERVER_ERROR, 77},
        {"OK HELLO COUNT=4", RC_NO_COMMAND_NAME, 77},
    };
    using Listing = std::function<int32_t(int32_t*)>;
    const Listing listings[] = {halvik_GET_DEVICES, [](int32_t* count) { return halvik_GET_LOG("a", count); }};
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.reply);
        for (const Listing& listing : listings) {
            server_.Reply(c.reply);
            int32_t count = 77;
            EXPECT_EQ(listing(&count), c.result);
            EXPECT_EQ(count, c.count);
        }
    }
}

// ---- Logs -----------------------------------------------------------------

class ListingLogTest : public ListingTest {
protected:
    void SetUp() override {
        ListingTest::SetUp();
        server_.Reply(Lines({"OK GET LOG COUNT=2", "LOG1=x", ">first line", ">second line", "LOG2=y"}));
        int32_t count = -5;
        ASSERT_EQ(halvik_GET_LOG(nullptr, &count), RC_OK);
        ASSERT_EQ(count, 2);
    }
};

TEST_F(ListingLogTest, InfoGivesEntryAndContentsLength) {
    struct Case {
        int32_t log;
        int32_t result;
        const char* entry;  // nullptr: not found
        int32_t contents_length;
    };
    const Case cases[] = {{1, RC_OK, "x", 23}, {2, RC_OK, "y", 0}, {3, RC_NOT_FOUND, nullptr, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        HostBuffer buffer;
        int32_t contents_length = -5;
        int32_t copied = -5;
        EXPECT_EQ(halvik_Get_LogInfo(c.log, buffer.bytes, 10, &contents_length, &copied), c.result);
        EXPECT_EQ(contents_length, c.contents_length);
        if (c.entry == nullptr) {
            EXPECT_EQ(copied, 0);
            EXPECT_TRUE(buffer.UntouchedFrom(0));
        } else {
            EXPECT_EQ(copied, 1);
            EXPECT_STREQ(buffer.bytes, c.entry);
            EXPECT_TRUE(buffer.UntouchedFrom(2));
        }
    }
}

TEST_F(ListingLogTest, ContentsAreCutToTheBuffer) {
    const std::string contents = "first line\r\nsecond line";
    struct Case {
        int32_t log;
        int32_t size;
        int32_t result;
        int32_t copied;
        std::size_t written;  // bytes of contents written
        bool terminated;
    };
    const Case cases[] = {
        {1, 24, RC_OK, 23, 23, true},       {1, 23, RC_OK, 23, 23, false}, {1, 10, RC_OK, -1, 10, false},
        {1, 0, RC_OK, -1, 0, false},        {2, 24, RC_OK, 0, 0, false},  // no contents: not even a terminator
        {3, 24, RC_NOT_FOUND, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "log " << c.log << " size " << c.size);
        HostBuffer buffer;
        int32_t copied = -5;
        EXPECT_EQ(halvik_Get_LogContents(c.log, buffer.bytes, c.size, &copied), c.result);
        EXPECT_EQ(copied, c.copied);
        EXPECT_EQ(std::string(buffer.bytes, c.written), contents.substr(0, c.written));
        const std::size_t end = c.written + (c.terminated ? 1 : 0);
        if (c.terminated) {
            EXPECT_EQ(buffer.bytes[c.written], '\0');
        }
        EXPECT_TRUE(buffer.UntouchedFrom(end));
    }
}

TEST_F(ListingTest, LogWithoutContentsBeforeAnotherLine) {
    ParseListing(Lines({"OK GET LOG COUNT=3", "LOG1=a", "LOG2=b", ">only", "LOG3=c"}));
    struct Case {
        int32_t log;
        int32_t contents_length;
    };
    for (const Case& c : {Case{1, 0}, Case{2, 4}, Case{3, 0}}) {
        SCOPED_TRACE(c.log);
        char buffer[8];
        int32_t contents_length = -5;
        int32_t copied = -5;
        EXPECT_EQ(halvik_Get_LogInfo(c.log, buffer, sizeof buffer, &contents_length, &copied), RC_OK);
        EXPECT_EQ(contents_length, c.contents_length);
        EXPECT_EQ(halvik_Get_LogContents(c.log, buffer, sizeof buffer, &copied), RC_OK);
        EXPECT_EQ(copied, c.contents_length);
    }
}

TEST_F(ListingTest, LogContentsEndAtANul) {
    using namespace std::string_literals;
    ParseListing("OK GET LOG COUNT=1\r\nLOG1=a\r\n>a\0bcd"s);
    char buffer[8];
    int32_t contents_length = -5;
    int32_t copied = -5;
    EXPECT_EQ(halvik_Get_LogInfo(1, buffer, sizeof buffer, &contents_length, &copied), RC_OK);
    EXPECT_EQ(contents_length, 1);
    EXPECT_EQ(halvik_Get_LogContents(1, buffer, sizeof buffer, &copied), RC_OK);
    EXPECT_EQ(copied, 1);
    EXPECT_STREQ(buffer, "a");
}

TEST_F(ListingTest, LogArgumentOnTheWire) {
    const std::string longest(91, 'a');
    struct Case {
        const char* name;
        const char* argument;
        std::string wire;
    };
    const Case cases[] = {
        {"absent", nullptr, "GET LOG"},
        {"empty", "", "GET LOG"},
        {"one", "x", "GET LOG x"},
        {"plain", "today 3", "GET LOG today 3"},
        {"literal", " %s%d ", "GET LOG  %s%d "},
        {"longest", longest.c_str(), "GET LOG " + longest},
    };
    std::string expected_wire;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_.Reply("OK GET LOG COUNT=0");
        int32_t count = -5;
        EXPECT_EQ(halvik_GET_LOG(c.argument, &count), RC_OK);
        EXPECT_EQ(count, 0);
        expected_wire += Frame(c.wire);
    }
    ASSERT_TRUE(server_.WaitDone());
    EXPECT_EQ(server_.Received(), expected_wire);
    EXPECT_EQ(server_.Commands().back().size(), 99u);
}

// ---- Refusals and state ---------------------------------------------------

TEST_F(ListingTest, RefusesBeforeSending) {
    const std::string too_long(92, 'a');
    const std::string far_too_long(200, 'a');
    int32_t count = 77;
    EXPECT_EQ(halvik_GET_LOG(too_long.c_str(), &count), RC_BAD_PARAMETER);
    EXPECT_EQ(halvik_GET_LOG(far_too_long.c_str(), &count), RC_BAD_PARAMETER);
    EXPECT_EQ(halvik_GET_LOG("a\x03\x02GET DEVICES", &count), RC_ILLEGAL_CHARACTER);
    EXPECT_EQ(halvik_GET_LOG("\x02", &count), RC_ILLEGAL_CHARACTER);
    EXPECT_EQ(count, 77);
    EXPECT_EQ(halvik_GET_LOG("a", nullptr), RC_BAD_PARAMETER);
    EXPECT_EQ(halvik_GET_DEVICES(nullptr), RC_BAD_PARAMETER);

    server_.Reply("OK GET COUNT=1");
    EXPECT_EQ(halvik_GET_DEVICES(&count), RC_OK);
    ASSERT_TRUE(server_.WaitDone());
    EXPECT_EQ(server_.Received(), Frame("GET DEVICES"));
}

TEST_F(ListingTest, AccessorsRefuseMissingPointers) {
    ParseListing(Lines({"OK GET COUNT=1", "DEV1=x:A:y", "LOG1=x", ">abc"}));
    char buffer[8] = "#######";
    int32_t a = 77;
    int32_t b = 77;
    const std::function<int32_t()> calls[] = {
        [&] { return halvik_Get_DeviceInfo(1, nullptr, buffer, 8, &b); },
        [&] { return halvik_Get_DeviceInfo(1, &a, buffer, 8, nullptr); },
        [&] { return halvik_Get_DeviceInfo(1, &a, nullptr, 8, &b); },
        [&] { return halvik_Get_LogInfo(1, nullptr, 1, &a, &b); },
        [&] { return halvik_Get_LogInfo(1, buffer, 8, nullptr, &b); },
        [&] { return halvik_Get_LogInfo(1, buffer, 8, &a, nullptr); },
        [&] { return halvik_Get_LogContents(1, nullptr, 8, &b); },
        [&] { return halvik_Get_LogContents(1, buffer, 8, nullptr); },
    };
    for (const auto& call : calls) {
        EXPECT_EQ(call(), RC_BAD_PARAMETER);
        EXPECT_EQ(a, 77);
        EXPECT_EQ(b, 77);
        EXPECT_STREQ(buffer, "#######");
    }
    // A missing buffer is fine when nothing would be written through it.
    EXPECT_EQ(halvik_Get_DeviceInfo(1, &a, nullptr, 0, &b), RC_OK);
    EXPECT_EQ(a, 'A');
    EXPECT_EQ(b, -1);
    EXPECT_EQ(halvik_Get_LogInfo(1, nullptr, -1, &a, &b), RC_OK);
    EXPECT_EQ(a, 3);
    EXPECT_EQ(halvik_Get_LogContents(1, nullptr, 0, &b), RC_OK);
    EXPECT_EQ(b, -1);
}

TEST_F(ListingTest, AccessorsNeedAGetReply) {
    struct Case {
        const char* reply;
        int32_t result;
    };
    const Case cases[] = {
        {"OK GET STATUS SCRIPT=RUN DO=IDLE", RC_NOT_FOUND},
        {"OK RESET\r\nDEV1=x:A:y\r\nLOG1=x", RC_INVALID_REQUEST},
        {"ERROR DEV1=x:A:y", RC_INVALID_REQUEST},
        {"OK HELLO\r\nDEV1=x:A:y\r\nLOG1=x", RC_INVALID_REQUEST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        server_.Reply(c.reply);
        int32_t count = 0;
        halvik_GET_DEVICES(&count);  // whatever its result, the reply is parsed
        HostBuffer buffer;
        int32_t value = -5;
        int32_t copied = -5;
        EXPECT_EQ(halvik_Get_DeviceInfo(1, &value, buffer.bytes, 10, &copied), c.result);
        EXPECT_EQ(value, 0);
        EXPECT_EQ(copied, 0);
        value = copied = -5;
        EXPECT_EQ(halvik_Get_LogInfo(1, buffer.bytes, 10, &value, &copied), c.result);
        EXPECT_EQ(value, 0);
        EXPECT_EQ(copied, 0);
        copied = -5;
        EXPECT_EQ(halvik_Get_LogContents(1, buffer.bytes, 10, &copied), c.result);
        EXPECT_EQ(copied, 0);
        EXPECT_TRUE(buffer.UntouchedFrom(0));
    }
}

// What happens to the connection after a listing; the listing must stay
// readable through all of it.
struct Disruption {
    const char* name;
    void (*run)(halvik::testing::ScriptedServer& server);
};

void PrintTo(const Disruption& disruption, std::ostream* out) { *out << disruption.name; }

class ListingStateTest : public ListingTest, public ::testing::WithParamInterface<Disruption> {};

TEST_P(ListingStateTest, LastListingStaysReadable) {
    ParseListing(Lines({"OK GET COUNT=2", "DEV1=x:A:y", "LOG1=x", ">abc"}));
    GetParam().run(server_);

    char buffer[8] = {};
    int32_t identifier = 0;
    int32_t copied = 0;
    EXPECT_EQ(halvik_Get_DeviceInfo(1, &identifier, buffer, sizeof buffer, &copied), RC_OK);
    EXPECT_EQ(identifier, 'A');
    EXPECT_STREQ(buffer, "x:A:y");
    int32_t contents_length = 0;
    EXPECT_EQ(halvik_Get_LogInfo(1, buffer, sizeof buffer, &contents_length, &copied), RC_OK);
    EXPECT_EQ(contents_length, 3);
    EXPECT_EQ(halvik_Get_LogContents(1, buffer, sizeof buffer, &copied), RC_OK);
    EXPECT_STREQ(buffer, "abc");
}

INSTANTIATE_TEST_SUITE_P(ListingAfter, ListingStateTest,
                         ::testing::Values(Disruption{"Disconnect",
                                                      [](halvik::testing::ScriptedServer&) { halvik_Disconnect(); }},
                                           Disruption{"SendWithoutConnection",
                                                      [](halvik::testing::ScriptedServer&) {
                                                          halvik_Disconnect();
                                                          int32_t count = 77;
                                                          EXPECT_EQ(halvik_GET_DEVICES(&count), RC_NOT_CONNECTED);
                                                          EXPECT_EQ(count, 77);
                                                      }},
                                           Disruption{"TimeOut",
                                                      [](halvik::testing::ScriptedServer& server) {
                                                          server.ExpectCommand();
                                                          halvik_Set_Timeout(1);
                                                          int32_t count = 77;
                                                          EXPECT_EQ(halvik_GET_LOG("b", &count), RC_TIMEOUT);
                                                          EXPECT_EQ(count, 77);
                                                      }},
                                           Disruption{"ServerHangsUp",
                                                      [](halvik::testing::ScriptedServer& server) {
                                                          server.ExpectCommand().Close();
                                                          EXPECT_EQ(halvik_RESET(), RC_SOCKET_ERROR);
                                                      }}),
                         [](const ::testing::TestParamInfo<Disruption>& named) { return named.param.name; });

}  // namespace
