/*
 * Answers one command text with one reply payload, for many connections at once. Handle refuses
 * control characters, lets Dispatch choose the handler and then checks that the result fits a
 * frame. Three kinds of state stay apart: the data set is constant and read without a lock, the
 * run status is shared and reached only through WithStatus, and the event positions belong to the
 * calling connection.
 */
#include "simulator.h"

#include "reply.h"

namespace durvex {
namespace {

RunStatus StartingStatus(const DataSet& data) {
    RunStatus status;
    status.source = data.script;
    status.script = data.script_state;
    status.do_state = data.do_state;
    // A DO that is running at start shows so in the first status report.
    status.do_polls_left = data.do_state == RunState::Run ? 1 : 0;
    status.open_file = data.open_file;
    return status;
}

}  // namespace

// Members are initialised in the order of their declaration, so data_ must stay declared before
// dialogues_ and status_, which are built from it. The parameter is already moved from by then.
Simulator::Simulator(DataSet data)
    : data_(std::move(data)), dialogues_(data_.dialogues), status_(StartingStatus(data_)) {}

Reply Simulator::Handle(std::string_view command, ConnectionState& connection) {
    // A tab passes, but a CR or LF inside a command is refused before any handler can echo it.
    if (HasControl(command)) return {ErrorReply("Bad character in command"), false};
    Reply reply;
    reply.payload = Dispatch(CommandLine(command), connection, &reply.exit_requested);
    // Whatever the data, a reply must fit in one client frame.
    if (reply.payload.size() + 2 > kReplyLimit) {
        // The 2 counts STX and ETX: a payload of 16382 bytes still passes and one of 16383 is
        // replaced by this error.
        reply.payload =
            ErrorReply("Reply of " + std::to_string(reply.payload.size()) + " bytes exceeds the frame limit");
    }
    return reply;
}

std::string Simulator::Dispatch(const CommandLine& line, ConnectionState& connection, bool* exit) {
    if (line.Size() == 0) return ErrorReply("Empty command");
    // The data's own commands are looked up first, so a match here wins over every built-in branch
    // below.
    if (const std::string* reply = dialogues_.Find(line)) return *reply;
    const std::string keyword = line.Upper(0);
    if (keyword == "GET") {
        const std::string what = line.Upper(1);
        // Even a status query takes the lock, because its handler gets the run status by mutable
        // reference. With extra words the request falls through to the unknown GET error.
        if (what == "STATUS" && line.Size() == 2) return WithStatus([](RunStatus& s) { return HandleGetStatus(s); });
        if (what == "DEVICES" && line.Size() == 2) return HandleGetDevices(data_);
        if (what == "LOG") return HandleGetLog(data_, line);
        return ErrorReply("Unknown GET request: " + Printable(line.After(1)));
    }
    if (keyword == "RESET" && line.Size() == 1) {
        // The event positions are the connection's own: other clients keep theirs.
        connection.cursor.clear();
        // The cursors were cleared outside the lock because they belong to this connection; only
        // the shared run status needs it.
        return WithStatus([](RunStatus& s) { return HandleReset(s); });
    }
    if (keyword == "EXIT" && line.Size() == 1) {
        *exit = true;
        // Nothing is stopped here. The flag travels back in the Reply, and the session decides
        // what to close after this answer is sent.
        return ReplyBuilder("EXIT").Payload();
    }
    if (keyword == "DO") return WithStatus([&line](RunStatus& s) { return HandleDo(s, line); });
    if (keyword == "FILE") return WithStatus([&line](RunStatus& s) { return HandleFile(s, line); });
    if (keyword == "SCRIPT") return WithStatus([&line](RunStatus& s) { return HandleScript(s, line); });
    // No lock is taken, since the handler gets only the constant data and the connection's own
    // state.
    if (keyword == "DEV") return HandleDevice(data_, connection, line);
    return ErrorReply("Unknown command: " + Printable(line.After(0)));
}

}  // namespace durvex
