// Each kind of failure raises its class, with the library's code, cause
// and server text; the error_code form gives the same code and throws
// nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "halvik.hpp"
#include "support/scripted_server.h"

namespace cpp_test {
namespace {

using halvik::testing::Frame;
using halvik::testing::Lines;
using halvik::testing::ScriptedServer;

// Uses the pointer form of dynamic_cast, which yields null on a mismatch where the reference form
// would throw. A class derived from Kind matches too.
template <typename Kind>
bool IsA(const halvik::Error& error) {
    return dynamic_cast<const Kind*>(&error) != nullptr;
}

// For codes raised as plain halvik::Error, here the refused texts. It rules out each of the five
// classes by name, so a class added to the library has to be added here as well, or a case using
// this check would accept it.
bool OfNoKind(const halvik::Error& error) {
    return !IsA<halvik::TimeoutError>(error) && !IsA<halvik::ConnectionError>(error) &&
           !IsA<halvik::ServerError>(error) && !IsA<halvik::ServerWarning>(error) && !IsA<halvik::ProtocolError>(error);
}

// Filled by position in Cases(), so the order of the fields matters. The connect flag stands last
// with a default, which lets NotConnected be the one case that spells it out.
struct ErrorCase {
    const char* name;
    std::function<void(ScriptedServer&)> serve;                    // one connection's steps
    // A null pointer selects the throwing form, so one callable serves both halves of the test.
    std::function<void(halvik::Session&, std::error_code*)> call;  // the error_code form when given one
    halvik::Code code;
    std::function<bool(const halvik::Error&)> is_kind;
    // Kind{} marks a code that belongs to no kind; the test then skips the comparison.
    halvik::Kind kind;
    // An empty string is found in any text, so "" leaves the cause unchecked.
    std::string cause;        // a part of it
    std::string server_text;  // whole
    bool connect = true;
};

// The casts to void give both arms of the conditional the same type and discard the returned
// status.
void Status(halvik::Session& s, std::error_code* ec) { ec != nullptr ? (void)s.status(*ec) : (void)s.status(); }

std::vector<ErrorCase> Cases() {
    using halvik::Code;
    using halvik::Kind;
    return {
        {"NoReplyInTime", [](ScriptedServer& server) { server.ExpectCommand(); }, Status, Code::kTimeout,
         IsA<halvik::TimeoutError>, Kind::kTimeout, "no reply byte within 100 ms; connection closed", ""},
        {"ServerHangsUp", [](ScriptedServer& server) { server.ExpectCommand().Close(); }, Status, Code::kSocketError,
         IsA<halvik::ConnectionError>, Kind::kConnection, "server closed the connection", ""},
        {"NotConnected", [](ScriptedServer&) {}, Status, Code::kNotConnected, IsA<halvik::ConnectionError>,
         Kind::kConnection, "", "", false},
        {"ErrorReply", [](ScriptedServer& server) { server.Reply("ERROR Device busy\r\nretry later"); },
         [](halvik::Session& s, std::error_code* ec) { ec != nullptr ? s.reset(*ec) : s.reset(); }, Code::kServerError,
         IsA<halvik::ServerError>, Kind::kServerError, "Device busy", "Device busy\r\nretry later"},
        {"WarningReply", [](ScriptedServer& server) { server.Reply("WARNING careful"); },
         [](halvik::Session& s, std::error_code* ec) { ec != nullptr ? s.do_command("X", *ec) : s.do_command("X"); },
         Code::kServerWarning, IsA<halvik::ServerWarning>, Kind::kServerWarning, "careful", "careful"},
        {"ReplyToAnotherCommand", [](ScriptedServer& server) { server.Reply("OK RESET"); }, Status,
         Code::kCommandMismatch, IsA<halvik::ProtocolError>, Kind::kProtocol, "", ""},
        {"BadChecksum",
         [](ScriptedServer& server) {
             // The digits still decode, 001 to 1 and 002 to 2, so the checksum is the one thing
             // left to fail.
             server.Reply(Lines({"OK DEV WAVEBLOCK=4:1", "BLOCK=2:12:5", ">001002"}));
         },
         [](halvik::Session& s, std::error_code* ec) {
             // The throwing form has no result to compare. If the call fails to throw, the plain
             // return leads to the test's "nothing thrown" failure.
             if (ec == nullptr) {
                 s.block('A', 4, 1);
                 return;
             }
             // The samples stored come back all the same.
             EXPECT_EQ(s.block('A', 4, 1, *ec), (std::vector<std::int32_t>{1, 2}));
         },
         Code::kChecksumMismatch, IsA<halvik::ProtocolError>, Kind::kProtocol, "", ""},
        {"SampleNotHexadecimal",
         [](ScriptedServer& server) {
             // The first sample, 001, is well formed; the x spoils the second, x02.
             server.Reply(Lines({"OK DEV WAVEBLOCK=4:1", "BLOCK=2:12:3", ">001x02"}));
         },
         [](halvik::Session& s, std::error_code* ec) {
             ec != nullptr ? (void)s.block('A', 4, 1, *ec) : (void)s.block('A', 4, 1);
         },
         Code::kBadSampleData, IsA<halvik::ProtocolError>, Kind::kProtocol, "", ""},
        {"StxInText", [](ScriptedServer&) {},
         [](halvik::Session& s, std::error_code* ec) {
             ec != nullptr ? s.file_open("a\x02", *ec) : s.file_open("a\x02");
         },
         Code::kIllegalCharacter, OfNoKind, Kind{}, "", ""},
        // C would cut the text at the NUL and send the rest.
        {"NulInText", [](ScriptedServer&) {},
         [](halvik::Session& s, std::error_code* ec) {
             // The length is given because the constructor taking only a pointer would stop at the
             // NUL and pass a harmless "RUN". The count is 3 for RUN, 1 for the NUL, 1 for the
             // space and 5 for ERASE.
             const std::string text("RUN\0 ERASE", 10);
             ec != nullptr ? s.do_command(text, *ec) : s.do_command(text);
         },
         Code::kIllegalCharacter, OfNoKind, Kind{}, "the text holds a NUL byte: nothing sent", ""},
        // The library's raw calls keep the connection; raw() does not.
        {"RawExchangeTimedOut", [](ScriptedServer& server) { server.ExpectCommand(); },
         [](halvik::Session& s, std::error_code* ec) {
             // With a null ec this line throws, so the check of connected() below runs in the
             // error_code form only.
             ec != nullptr ? (void)s.raw("GET STATUS", *ec) : (void)s.raw("GET STATUS");
             EXPECT_FALSE(s.connected());
         },
         Code::kTimeout, IsA<halvik::TimeoutError>, Kind::kTimeout, "; connection closed", ""},
    };
}

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class CppErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(CppErrors, RaiseTheirKindAndGiveTheSameCode) {
    const ErrorCase& c = GetParam();
    ScriptedServer server;
    c.serve(server);  // for the throwing form's connection,
    c.serve(server);  // then for the error_code form's
    // Each form gets a fresh session, since a failure may have closed the connection. The 100 ms
    // set here is the figure that the NoReplyInTime cause quotes.
    const auto session = [&] {
        halvik::Session s;
        s.set_timeout(std::chrono::milliseconds(100));
        if (c.connect) s.connect("127.0.0.1", server.port());
        return s;
    };

    // Stays zero if nothing is thrown, so the comparison with ec further down fails too.
    std::error_code thrown;
    {
        halvik::Session s = session();
        try {
            c.call(s, nullptr);
            ADD_FAILURE() << "nothing thrown";
        } catch (const halvik::Error& error) {
            thrown = error.code();
            EXPECT_TRUE(c.is_kind(error));
            EXPECT_EQ(error.code(), c.code);
            if (c.kind != halvik::Kind{}) {
                // Several codes share one kind: kSocketError and kNotConnected both equal
                // Kind::kConnection, though they differ as codes.
                EXPECT_EQ(error.code(), c.kind);
            }
            EXPECT_NE(error.cause().find(c.cause), std::string::npos) << error.cause();
            EXPECT_EQ(error.server_text(), c.server_text);
            EXPECT_NE(std::string(error.what()).find(error.code().message()), std::string::npos) << error.what();
            EXPECT_EQ(s.last_error().code(), error.code());
        }
    }  // hangs up, so that the server takes the next connection

    halvik::Session s = session();
    std::error_code ec;
    EXPECT_NO_THROW(c.call(s, &ec));
    EXPECT_EQ(ec, thrown);
    // Pins the category itself, since the comparison above only shows that both forms agree.
    EXPECT_EQ(ec.category(), halvik::category());
    // Without an exception to carry it, the server's text is reached through the session.
    EXPECT_EQ(s.last_error().server_text(), c.server_text);
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, CppErrors, ::testing::ValuesIn(Cases()),
                         [](const auto& named) { return std::string(named.param.name); });

// What a text holds goes out as it is, and only the server's own reply
// comes back: the texts refused above sent nothing.
TEST(CppErrorsSent, RefusedTextsSendNothing) {
    ScriptedServer server;
    server.Reply("OK DO");
    halvik::Session s;
    s.connect("127.0.0.1", server.port());
    std::error_code ec;
    // The length of 3 keeps the NUL and the B in the string.
    s.do_command(std::string("A\0B", 3), ec);
    EXPECT_EQ(ec, halvik::Code::kIllegalCharacter);
    s.do_command("A B");
    // Waits for the scripted exchange to finish before the commands are read.
    ASSERT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Commands(), (std::vector<std::string>{"DO A B"}));
}

}  // namespace
}  // namespace cpp_test
