// Control commands end to end against the scripted server: the bytes on
// the wire, how each reply decides the result, the argument checks that
// come before any send, and the storage of the built command texts.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/allocator.h"
#include "halvik.h"
#include "support/connected_test.h"
#include "support/default_session.h"

namespace {

using halvik::testing::Reply;

using halvik::testing::ConnectedTest;
using halvik::testing::Frame;

using Call = std::function<int32_t()>;

// Gives the export the argument-free signature of Call, for cases where only the result and the
// wire bytes matter.
int32_t GetStatus() {
    int32_t script = 0;
    int32_t run = 0;
    return halvik_GET_STATUS(&script, &run);
}

// Records every allocation request; fails the one numbered fail_serial.
class AllocationRecorder {
public:
    struct Request {
        std::size_t size;
        // Taken inside the hook, before the requested block itself is counted.
        std::int64_t live_before;
    };

    // Requests are numbered from 1 for each recorder, so the default of 0 matches none and only
    // records. The hook holds a pointer to this object, which therefore must stay where it was
    // built.
    explicit AllocationRecorder(std::uint64_t fail_serial = 0) : fail_serial_(fail_serial) {
        halvik::mem::SetFailureHook(&Hook, this);
    }
    // Clears the hook rather than putting an earlier one back, so recorders must not overlap in
    // lifetime.
    ~AllocationRecorder() { halvik::mem::SetFailureHook(nullptr, nullptr); }

    const std::vector<Request>& requests() const { return requests_; }

private:
    static bool Hook(std::uint64_t serial, std::size_t size, void* context) {
        auto* self = static_cast<AllocationRecorder*>(context);
        self->requests_.push_back({size, halvik::mem::LiveBlocks()});
        // True makes the allocation fail. The request has been recorded by then, so a failed one
        // shows up in requests() as well.
        return serial == self->fail_serial_;
    }

    std::uint64_t fail_serial_;
    std::vector<Request> requests_;
};

class ControlTest : public ConnectedTest {
protected:
    // Runs one RESET exchange and checks that it is all the server ever
    // received: whatever was called before sent nothing.
    void ExpectNothingElseSent() {
        // RESET serves as a marker: Received() holds everything that arrived, so a stray byte from
        // an earlier call would stand before its frame. This needs the connection still open.
        server_.Reply("OK RESET");
        EXPECT_EQ(halvik_RESET(), RC_OK);
        ASSERT_TRUE(server_.WaitDone());
        EXPECT_EQ(server_.Received(), Frame("RESET"));
    }
};

struct WireCase {
    const char* name;
    Call call;
    // Without the STX and ETX, which Frame() puts around it.
    std::string wire;
    const char* reply;
};

TEST_F(ControlTest, SendsExactCommandTexts) {
    // An empty text still sends its prefix with the trailing space. The "do literal" case shows
    // that percent signs, tabs, outer blanks and bytes above 0x7F pass through unchanged, so the
    // text is never used as a format string.
    const std::vector<WireCase> cases = {
        {"status", GetStatus, "GET STATUS", "OK GET STATUS SCRIPT=RUN DO=IDLE"},
        {"reset", halvik_RESET, "RESET", "OK RESET"},
        {"exit", halvik_EXIT, "EXIT", "OK EXIT"},
        {"do", [] { return halvik_DO("MOVE 1 2"); }, "DO MOVE 1 2", "OK DO"},
        {"do empty", [] { return halvik_DO(""); }, "DO ", "OK DO"},
        {"do literal", [] { return halvik_DO(" 50%s %d\t\xE9 "); }, "DO  50%s %d\t\xE9 ", "OK DO"},
        {"file open", [] { return halvik_FILE_OPEN("C:\\data\\run 1.dat"); }, "FILE OPEN C:\\data\\run 1.dat",
         "OK FILE"},
        {"file open empty", [] { return halvik_FILE_OPEN(""); }, "FILE OPEN ", "OK FILE"},
        {"source", [] { return halvik_SCRIPT_SOURCE("a.scr"); }, "SCRIPT SOURCE a.scr", "OK SCRIPT"},
        {"source empty", [] { return halvik_SCRIPT_SOURCE(""); }, "SCRIPT SOURCE ", "OK SCRIPT"},
        {"end", [] { return halvik_SCRIPT_Ctrl(SA_END); }, "SCRIPT END", "OK SCRIPT"},
        {"pause", [] { return halvik_SCRIPT_Ctrl(SA_PAUSE); }, "SCRIPT PAUSE", "OK SCRIPT"},
        {"resume", [] { return halvik_SCRIPT_Ctrl(SA_RESUME); }, "SCRIPT RESUME", "OK SCRIPT"},
        {"run", [] { return halvik_SCRIPT_Ctrl(SA_RUN); }, "SCRIPT RUN", "OK SCRIPT"},
    };
    std::string expected_wire;
    for (const WireCase& c : cases) {
        SCOPED_TRACE(c.name);
        server_.Reply(c.reply);
        EXPECT_EQ(c.call(), RC_OK);
        // All cases share one connection, so the frames are added up in order and compared once as
        // a whole. That also catches extra bytes between two commands.
        expected_wire += Frame(c.wire);
    }
    ASSERT_TRUE(server_.WaitDone());
    EXPECT_EQ(server_.Received(), expected_wire);
}

struct StatusCase {
    const char* reply;
    int32_t result;
    // For this and run, -1 means that the reply gave no state that could be read.
    int32_t script;
    int32_t run;
};

TEST_F(ControlTest, StatusReadsRunStatesOfMatchingReply) {
    // The two states are read independently and in either order: RUNNING still counts as RS_RUN,
    // while the unknown WAIT gives -1 and leaves DO=RUN readable. GET DEVICES passes as a match
    // with no states. When the result is not RC_OK, both outputs are -1 even if the reply names
    // states.
    const StatusCase cases[] = {
        {"OK GET STATUS SCRIPT=RUNNING DO=IDLE", RC_OK, RS_RUN, RS_IDLE},
        {"OK GET STATUS DO=ERROR SCRIPT=STOP", RC_OK, RS_STOP, RS_ERROR},
        {"OKGET STATUS SCRIPT=PAUSE", RC_OK, RS_PAUSE, -1},
        {"OK GET STATUS SCRIPT=WAIT DO=RUN", RC_OK, -1, RS_RUN},
        {"OK GET STATUS", RC_OK, -1, -1},
        {"OK GET DEVICES COUNT=2", RC_OK, -1, -1},
        {"OK RESET SCRIPT=RUN DO=RUN", RC_COMMAND_MISMATCH, -1, -1},
        {"ERROR no status", RC_SERVER_ERROR, -1, -1},
        {"OK NOPE SCRIPT=RUN", RC_NO_COMMAND_NAME, -1, -1},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.reply);
        server_.Reply(c.reply);
        // Preset to 77 so that an expected -1 must have been written by the call.
        int32_t script = 77;
        int32_t run = 77;
        EXPECT_EQ(halvik_GET_STATUS(&script, &run), c.result);
        EXPECT_EQ(script, c.script);
        EXPECT_EQ(run, c.run);
    }
}

TEST_F(ControlTest, MismatchLeavesTheReplyParsed) {
    server_.Reply("OK RESET");
    int32_t script = 0;
    int32_t run = 0;
    EXPECT_EQ(halvik_GET_STATUS(&script, &run), RC_COMMAND_MISMATCH);
    // The refused reply can still be inspected: it is known as a RESET although GET STATUS was
    // asked.
    EXPECT_EQ(Reply().GetCommandKind(), CMD_RESET);
}

struct ReplyCase {
    const char* name;
    Call call;
    const char* reply;
    int32_t result;
    // Where a text is given, it is compared whole.
    const char* error_text = nullptr;  // nullptr: none stored
    const char* warning_text = nullptr;
};

// The server's text, or nullptr when the export stores nothing.
std::string ServerText(int32_t (*get)(char*, int32_t, int32_t*), bool* present) {
    char buffer[64] = {};
    int32_t written = 99;
    EXPECT_EQ(get(buffer, sizeof buffer, &written), RC_OK);
    *present = written != 0;
    // Built from the reported length, not from a terminating NUL. The test for a positive count
    // keeps a negative one from turning into a huge size.
    return std::string(buffer, written > 0 ? static_cast<std::size_t>(written) : 0);
}

TEST_F(ControlTest, ResultFollowsTheReply) {
    // Blanks after ERROR or WARNING are dropped, but line breaks inside the text stay. An ERROR
    // followed by blanks alone is not a server error: it gives RC_BAD_OK_RESPONSE and stores no
    // text. Keywords match in any case, as "ok exit now" and "error bad file" show.
    const std::vector<ReplyCase> cases = {
        {"reset answered by exit", halvik_RESET, "OK EXIT", RC_COMMAND_MISMATCH},
        {"exit answered by reset", halvik_EXIT, "OK RESET", RC_COMMAND_MISMATCH},
        {"do answered by dev", [] { return halvik_DO("x"); }, "OK DEV", RC_COMMAND_MISMATCH},
        {"file answered by get", [] { return halvik_FILE_OPEN("x"); }, "OK GET COUNT=1", RC_COMMAND_MISMATCH},
        {"script answered by do", [] { return halvik_SCRIPT_Ctrl(SA_RUN); }, "OK DO", RC_COMMAND_MISMATCH},
        {"source answered by file", [] { return halvik_SCRIPT_SOURCE("x"); }, "OK FILE", RC_COMMAND_MISMATCH},
        {"any case keyword", halvik_EXIT, "ok exit now", RC_OK},
        {"do error", [] { return halvik_DO("x"); }, "ERROR  No such command\r\nsecond line", RC_SERVER_ERROR,
         "No such command\r\nsecond line"},
        {"reset warning", halvik_RESET, "WARNING\t busy", RC_SERVER_WARNING, nullptr, "busy"},
        {"source error", [] { return halvik_SCRIPT_SOURCE("x"); }, "error bad file", RC_SERVER_ERROR, "bad file"},
        {"bare error", halvik_EXIT, "ERROR  ", RC_BAD_OK_RESPONSE},
        {"no ok", halvik_RESET, "NOPE", RC_BAD_OK_RESPONSE},
        {"unknown keyword", halvik_RESET, "OK HELLO", RC_NO_COMMAND_NAME},
        {"empty", halvik_RESET, "", RC_UNKNOWN_FORMAT},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        server_.Reply(c.reply);
        EXPECT_EQ(c.call(), c.result);
        bool present = false;
        const std::string error = ServerText(halvik_Get_ERROR_Msg, &present);
        // The cases run on one session, so this also proves that a text does not outlive its call:
        // "reset warning" follows "do error" and must find no error text.
        EXPECT_EQ(present, c.error_text != nullptr);
        if (c.error_text != nullptr) {
            EXPECT_EQ(error, c.error_text);
        }
        const std::string warning = ServerText(halvik_Get_WARNING_Msg, &present);
        EXPECT_EQ(present, c.warning_text != nullptr);
        if (c.warning_text != nullptr) {
            EXPECT_EQ(warning, c.warning_text);
        }
    }
}

struct RefusedCase {
    const char* name;
    Call call;
    int32_t result;
};

// Shared by the tests with and without a connection. The list is built on the first call and lives
// until the program ends, so the reference stays valid.
const std::vector<RefusedCase>& RefusedCalls() {
    // The text "x\x03\x02RESET" shows why these bytes are refused: the ETX would end the DO frame
    // early, and the STX would open a second command.
    static const std::vector<RefusedCase> cases = {
        {"action 4", [] { return halvik_SCRIPT_Ctrl(4); }, RC_BAD_PARAMETER},
        {"action -1", [] { return halvik_SCRIPT_Ctrl(-1); }, RC_BAD_PARAMETER},
        {"action min", [] { return halvik_SCRIPT_Ctrl(INT32_MIN); }, RC_BAD_PARAMETER},
        {"action max", [] { return halvik_SCRIPT_Ctrl(INT32_MAX); }, RC_BAD_PARAMETER},
        {"do without text", [] { return halvik_DO(nullptr); }, RC_BAD_PARAMETER},
        {"file without text", [] { return halvik_FILE_OPEN(nullptr); }, RC_BAD_PARAMETER},
        {"source without text", [] { return halvik_SCRIPT_SOURCE(nullptr); }, RC_BAD_PARAMETER},
        {"status without script state",
         [] {
             int32_t run = 77;
             const int32_t result = halvik_GET_STATUS(nullptr, &run);
             // A refused call leaves the valid output alone, unlike one that fails for want of a
             // connection, which sets both to -1.
             EXPECT_EQ(run, 77);
             return result;
         },
         RC_BAD_PARAMETER},
        {"status without do state",
         [] {
             int32_t script = 77;
             const int32_t result = halvik_GET_STATUS(&script, nullptr);
             EXPECT_EQ(script, 77);
             return result;
         },
         RC_BAD_PARAMETER},
        {"do with etx", [] { return halvik_DO("x\x03\x02RESET"); }, RC_ILLEGAL_CHARACTER},
        {"file with stx", [] { return halvik_FILE_OPEN("\x02name"); }, RC_ILLEGAL_CHARACTER},
        {"source with etx", [] { return halvik_SCRIPT_SOURCE("name\x03"); }, RC_ILLEGAL_CHARACTER},
    };
    return cases;
}

TEST_F(ControlTest, RefusesBadArgumentsBeforeAllocatingOrSending) {
    for (const RefusedCase& c : RefusedCalls()) {
        SCOPED_TRACE(c.name);
        // One recorder for each case, so a request is reported under the case that made it.
        AllocationRecorder recorder;
        EXPECT_EQ(c.call(), c.result);
        EXPECT_TRUE(recorder.requests().empty());
    }
    // Comes after the loop because a single exchange vouches for all the refused calls before it.
    ExpectNothingElseSent();
}

TEST_F(ControlTest, RefusesBadArgumentsAlsoWithoutConnection) {
    halvik_Disconnect();
    for (const RefusedCase& c : RefusedCalls()) {
        SCOPED_TRACE(c.name);
        // The results are the same as with a connection, so the arguments are checked first; in
        // the other order these calls would give RC_NOT_CONNECTED.
        EXPECT_EQ(c.call(), c.result);
    }
}

TEST_F(ControlTest, WithoutConnectionNothingIsKept) {
    halvik_Disconnect();
    // Counted after disconnecting, so that blocks released by the disconnect do not hide one kept
    // by the calls below.
    const std::int64_t live = halvik::mem::LiveBlocks();
    int32_t script = 77;
    int32_t run = 77;
    EXPECT_EQ(halvik_GET_STATUS(&script, &run), RC_NOT_CONNECTED);
    // The outputs are reset even though nothing could be sent, so a caller never reads a stale
    // state.
    EXPECT_EQ(script, -1);
    EXPECT_EQ(run, -1);
    EXPECT_EQ(halvik_RESET(), RC_NOT_CONNECTED);
    EXPECT_EQ(halvik_DO("x"), RC_NOT_CONNECTED);
    EXPECT_EQ(halvik_SCRIPT_SOURCE("x"), RC_NOT_CONNECTED);
    EXPECT_EQ(halvik::mem::LiveBlocks(), live);
}

struct TextCommandCase {
    const char* name;
    int32_t (*call)(const char*);
    // Exact, with no byte for a terminating NUL: "DO " is 3 long, so the first case comes to 1 + 3
    // + 3 + 1 = 8.
    std::size_t frame_size;  // STX, prefix, "abc", ETX
    const char* reply;
};

const TextCommandCase kTextCommands[] = {
    {"do", halvik_DO, 1 + 3 + 3 + 1, "OK DO"},
    {"file open", halvik_FILE_OPEN, 1 + 10 + 3 + 1, "OK FILE"},
    {"script source", halvik_SCRIPT_SOURCE, 1 + 14 + 3 + 1, "OK SCRIPT"},
};

TEST_F(ControlTest, FailedCommandFrameSendsNothing) {
    for (const TextCommandCase& c : kTextCommands) {
        SCOPED_TRACE(c.name);
        // Fails the first request, which is the frame, as the size checked below confirms.
        AllocationRecorder recorder(1);
        EXPECT_EQ(c.call("abc"), RC_OUT_OF_MEMORY);
        // Exactly one request means that the call gives up at once and neither retries nor
        // allocates anything else.
        ASSERT_EQ(recorder.requests().size(), 1u);
        EXPECT_EQ(recorder.requests()[0].size, c.frame_size);
    }
    // The last recorder is gone by now, so this RESET can allocate its frame.
    ExpectNothingElseSent();
}

TEST_F(ControlTest, CommandFrameIsReleasedBeforeTheWait) {
    for (const TextCommandCase& c : kTextCommands) {
        SCOPED_TRACE(c.name);
        server_.Reply(c.reply);
        // The baseline is taken just before the call, since the number of live blocks may differ
        // from one round to the next.
        const std::int64_t live = halvik::mem::LiveBlocks();
        AllocationRecorder recorder;
        EXPECT_EQ(c.call("abc"), RC_OK);
        // The frame, built once from the prefix and the text, then the
        // wait's first growth of the receive buffer: by then the frame is
        // no longer held.
        const auto& requests = recorder.requests();
        // Has to stop the test on failure, because requests[1] is read below.
        ASSERT_GE(requests.size(), 2u);
        EXPECT_EQ(requests[0].size, c.frame_size);
        // A frame still held here would make this live + 1.
        EXPECT_EQ(requests[1].live_before, live);
    }
}

TEST_F(ControlTest, ExitKeepsTheConnection) {
    server_.Reply("OK EXIT").Reply("OK RESET");
    EXPECT_EQ(halvik_EXIT(), RC_OK);
    EXPECT_EQ(halvik_RESET(), RC_OK);
    ASSERT_TRUE(server_.WaitDone());
    // One accepted connection shows that RESET went out over the same one and that the library did
    // not quietly reconnect after EXIT.
    EXPECT_EQ(server_.Accepted(), 1);
}

}  // namespace
