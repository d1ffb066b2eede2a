#include "session.h"

#include "log.h"
#include "reply.h"

namespace durvex {
namespace {

std::string FirstLine(const std::string& payload) {
    const std::size_t end = payload.find("\r\n");
    return payload.substr(0, end == std::string::npos ? payload.size() : end);
}

}  // namespace

std::string Oversize(std::string payload) {
    const std::string filler = "\r\n>FILLER 0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";
    while (payload.size() <= kReplyLimit + 1024) payload += filler;
    return payload;
}

Session::Session(Simulator& simulator, const FaultOptions& faults, int id)
    : simulator_(simulator), faults_(faults), log_tag_("[" + std::to_string(id) + "] ") {}

void Session::Log(const std::string& text) const { LogLine(log_tag_ + text); }

std::vector<Outgoing> Session::Feed(std::string_view bytes) {
    std::vector<FrameEvent> events;
    reader_.Feed(bytes, &events);
    std::vector<Outgoing> out;
    for (const FrameEvent& event : events) {
        if (closed_) break;
        if (event.kind == FrameEvent::kDiscarded) {
            Log("bad frame: " + event.text + " (dropped)");
            continue;
        }
        out.push_back(Answer(event));
    }
    return out;
}

Outgoing Session::Answer(const FrameEvent& event) {
    const int n = ++commands_;
    const std::string tag = "#" + std::to_string(n) + " ";
    Reply reply;
    if (event.kind == FrameEvent::kTooLong) {
        Log(tag + "bad frame: " + event.text);
        reply.payload = ErrorReply("Command too long");
    } else {
        Log(tag + "<- " + Printable(event.text));
        reply = simulator_.Handle(event.text, connection_);
    }
    Outgoing out;
    if (n == faults_.drop_reply) {
        Log(tag + "-> (reply dropped)");
    } else {
        if (n == faults_.oversize_reply) reply.payload = Oversize(std::move(reply.payload));
        out.frame = Frame(reply.payload);
        Log(tag + "-> " + Printable(FirstLine(reply.payload)) + " (" + std::to_string(out.frame.size()) + " bytes)" +
            (n == faults_.hold_reply ? " (held back)" : ""));
    }
    // A held reply goes out late, ahead of the next one, as from a server
    // that answered after the client gave up waiting.
    if (n == faults_.hold_reply) {
        held_ = std::move(out.frame);
        out.frame.clear();
    } else if (!held_.empty()) {
        out.frame = std::move(held_) + out.frame;
        held_.clear();
    }
    if (reply.exit_requested) {
        out.close = true;
        out.stop = !faults_.ignore_exit;
    }
    if (faults_.close_after > 0 && n >= faults_.close_after) out.close = true;
    closed_ = out.close;
    return out;
}

}  // namespace durvex
