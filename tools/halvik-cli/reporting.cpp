// How a failed call, a cancel or a problem of the tool is reported: on
// stderr, and as JSON on stdout with --json; and the exit code for it.
#include "reporting.h"

#include <cstdio>
#include <iostream>

#include "call_driver.h"
#include "failure_text.h"
#include "progress.h"
#include "text_copy.h"

namespace halvik_cli {
namespace {

int ExitCodeFor(std::int32_t code) {
    switch (code) {
        case RC_SERVER_ERROR:
        case RC_SERVER_WARNING:
            return kExitServer;
        case RC_TIMEOUT:
        case RC_NOT_CONNECTED:
        case RC_SOCKET_ERROR:
        case RC_RESPONSE_TOO_LARGE:
            return kExitTransport;
        case RC_BAD_PARAMETER:
        case RC_ILLEGAL_CHARACTER:
            return kExitUsage;
        default:
            return kExitData;
    }
}

// After these the stream may hold a late or unread reply, or be gone.
bool ConnectionSpoilt(std::int32_t code) {
    return code == RC_TIMEOUT || code == RC_NOT_CONNECTED || code == RC_SOCKET_ERROR || code == RC_RESPONSE_TOO_LARGE;
}

// The failures after which a reply, or its rest, may still come: the
// session closes the connection then (a raw exchange leaves that to the
// host, and this tool closes it too).
bool ReplyMayFollow(std::int32_t code) { return code == RC_TIMEOUT || code == RC_RESPONSE_TOO_LARGE; }

struct LastFailure {
    std::int32_t os_error = 0;
    std::string cause;
};

LastFailure ReadLastError(halvik_session* session) {
    LastFailure last;
    char text[512];
    std::int32_t length = 0;
    halvik_Session_LastError(session, &last.os_error, text, static_cast<std::int32_t>(sizeof text - 1), &length);
    last.cause.assign(text, length < 0 ? sizeof text - 1 : static_cast<std::size_t>(length));
    return last;
}

// The server's whole ERROR or WARNING text of the last reply ("" if none).
std::string ServerText(halvik_session* session, std::int32_t code) {
    std::string text;
    const auto copy = code == RC_SERVER_ERROR ? halvik_Session_Get_ERROR_Msg : halvik_Session_Get_WARNING_Msg;
    if (code == RC_SERVER_ERROR || code == RC_SERVER_WARNING) {
        CopyBounded([session, copy](char* b, std::int32_t n, std::int32_t* l) { return copy(session, b, n, l); },
                    &text);
    }
    return text;
}

int ReportCancel(const Context& ctx, const std::string& command, const std::string& cause) {
    ClearLine();
    std::fprintf(stderr, "halvik: %s: %s\n", command.c_str(), cause.c_str());
    if (ctx.json) PrintJson(Json{{"error", {{"command", command}, {"cause", cause}, {"cancelled", true}}}});
    return kExitCancelled;
}

// The report of one failed call, on stderr and, with --json, on stdout.
struct Report {
    Report(Doing d, std::string w, std::int32_t c, LastFailure l)
        : doing(std::move(d)), what(std::move(w)), code(c), last(std::move(l)) {}
    Doing doing;
    std::string what;  // the line's start: the command, or "cannot connect to H:P"
    std::int32_t code = 0;
    LastFailure last;
    FailureText text;
    std::string server;
};

// A time-out that the command's deadline, not a wait, brought about.
bool PastDeadline(const Context& ctx, std::int32_t code) {
    return code == RC_TIMEOUT && ctx.deadline_ms > 0 && DeadlinePassed();
}

std::string DeadlineWords(const Context& ctx) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", ctx.deadline_ms / 1000.0);
    return std::string("not done within the deadline of ") + seconds + " s (--deadline)";
}

void Print(const Context& ctx, const Report& r) {
    const std::string message = ResultMessage(r.code);
    ClearLine();
    std::fprintf(stderr, "halvik: %s\n", FailureLine(r.what, r.text.cause, r.code, message).c_str());
    if (!r.text.hint.empty()) std::fprintf(stderr, "halvik: %s\n", r.text.hint.c_str());
    if (!ctx.json) return;
    Json error = {{"command", r.doing.command}};
    if (!r.doing.step.empty()) error["step"] = r.doing.step;
    if (r.doing.step == "connect") error["address"] = ctx.Where();
    error["code"] = r.code;
    error["code_name"] = CodeName(r.code);
    error["message"] = message;
    if (!r.last.cause.empty()) error["cause"] = r.last.cause;
    if (!r.text.hint.empty()) error["hint"] = r.text.hint;
    if (r.text.timeout) error["timeout"] = true;
    if (PastDeadline(ctx, r.code)) error["deadline"] = true;
    if (r.last.os_error != 0) error["os_error"] = r.last.os_error;
    if (!r.server.empty()) error["server"] = r.server;
    PrintJson(Json{{"error", error}});
}

}  // namespace

void ClearLine() {
    EndProgressLine();
    std::fflush(stdout);
}

std::string ResultMessage(std::int32_t code) {
    char text[256];
    std::int32_t length = 0;
    halvik_Get_FuncErrorMsg(code, text, static_cast<std::int32_t>(sizeof text - 1), &length);
    return std::string(text, length < 0 ? sizeof text - 1 : static_cast<std::size_t>(length));
}

void PrintJson(const Json& value) {
    std::cout << value.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n' << std::flush;
}

int Fail(Context& ctx, const Doing& doing, std::int32_t code) {
    if (code == kCallCancelled) return Cancelled(ctx, doing.command);
    // LastError first: any later call on the session replaces it.
    Report r(doing, doing.Text(), code, ReadLastError(ctx.session));
    // A cause that names the step itself ("block 3: checksum ...") is not
    // led by it twice.
    if (!doing.step.empty() && r.last.cause.rfind(doing.step + ": ", 0) == 0) r.what = doing.command;
    r.server = ServerText(ctx.session, code);
    const bool closed = SaysClosed(r.last.cause);
    if (ReplyMayFollow(code) && !closed) r.last.cause += kClosedSuffix;
    r.text.cause = PastDeadline(ctx, code) ? DeadlineWords(ctx) + kClosedSuffix : r.last.cause;
    r.text.timeout = code == RC_TIMEOUT;
    Print(ctx, r);
    if (closed || ConnectionSpoilt(code)) halvik_Session_Disconnect(ctx.session);
    return ExitCodeFor(code);
}

int Cancelled(Context& ctx, const std::string& command) {
    return ReportCancel(ctx, command,
                        ctx.Connected() ? std::string("cancelled") : std::string("cancelled") + kClosedSuffix);
}

int Problem(Context& ctx, const std::string& command, const std::string& text, int exit_code) {
    ClearLine();
    std::fprintf(stderr, "halvik: %s: %s\n", command.c_str(), text.c_str());
    if (ctx.json) PrintJson(Json{{"error", {{"command", command}, {"cause", text}}}});
    return exit_code;
}

int FailConnect(Context& ctx, const std::string& command, std::int32_t code) {
    if (code == kCallCancelled) return ReportCancel(ctx, command, "cancelled while connecting to " + ctx.Where());
    Report r(Doing(command, "connect"), "cannot connect to " + ctx.Where(), code, ReadLastError(ctx.session));
    r.text = ConnectFailure(ctx.Where(), ctx.address.host, r.last.cause, r.last.os_error);
    if (PastDeadline(ctx, code)) r.text = FailureText{DeadlineWords(ctx), "", true};
    Print(ctx, r);
    return ExitCodeFor(code);
}

}  // namespace halvik_cli
