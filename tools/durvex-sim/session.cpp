/*
 * Turns the bytes of one connection into framed replies and applies the configured faults on the
 * way. Feed passes the bytes to the frame reader and sends each complete command through Answer,
 * which asks the simulator for a reply and then alters, drops, frames or delays it. The command
 * count, the held frame and the closed flag last from one Feed to the next, so a fault can hit a
 * command in a later read. The faults are applied in a fixed order: the content of the reply
 * first, then its framing, then holding back and closing.
 */
#include "session.h"

#include <cstdio>
#include <cstdlib>

#include "log.h"
#include "reply.h"

namespace durvex {
namespace {

// Shortens a reply for the log; a one-line payload has no CR LF and comes back whole.
std::string FirstLine(const std::string& payload) {
    const std::size_t end = payload.find("\r\n");
    return payload.substr(0, end == std::string::npos ? payload.size() : end);
}

// The block number of "DEV <id> GET WAVEBLOCK <w> <k>"; 0 for any other command.
int BlockAsked(const std::string& command) {
    // "DEV A GET WAVEBLOCK 3 2" has six words and yields 2. A last word that is not a number
    // yields 0, which the caller's test for a positive fault number never matches.
    const CommandLine line(command);
    if (line.Size() != 6 || line.Upper(0) != "DEV" || line.Upper(2) != "GET" || line.Upper(3) != "WAVEBLOCK") return 0;
    return std::atoi(line.Word(5).c_str());
}

}  // namespace

std::string WrongChecksum(std::string payload) {
    // The leading CR LF ties the match to the start of a line after the first. A payload without
    // such a line, such as an error reply, is returned unchanged.
    const std::size_t header = payload.find("\r\nBLOCK=");
    // The search starts past the CR LF that was just matched, or it would find that one again
    // instead of the end of the BLOCK= line.
    const std::size_t end = header == std::string::npos ? header : payload.find("\r\n", header + 2);
    // The checksum is what follows the last colon of the line. A colon found before the header
    // belongs to an earlier line and is refused below.
    const std::size_t colon = header == std::string::npos ? header : payload.rfind(':', end);
    if (colon == std::string::npos || colon < header) return payload;
    const unsigned long sum = std::strtoul(payload.substr(colon + 1, end - colon - 1).c_str(), nullptr, 16);
    char text[8];
    // Adding one makes the sum differ for certain: 0A3F becomes 0A40, and the mask wraps FFFF to
    // 0000, so it stays four digits.
    std::snprintf(text, sizeof text, "%04lX", (sum + 1) & 0xFFFF);
    return payload.replace(colon + 1, end - colon - 1, text);
}

std::string Oversize(std::string payload) {
    // Each filler is a well-formed '>' continuation line, so the reply breaks the size limit and
    // not the line format. It is added until the payload passes 16384 + 1024 bytes.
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
        // Once a reply has closed the connection, commands still waiting in this read, or arriving
        // in a later Feed, are neither run nor answered.
        if (closed_) break;
        // A discarded frame gets no reply and no command number, so it does not shift the commands
        // that the fault options count. A too-long one gets both.
        if (event.kind == FrameEvent::kDiscarded) {
            Log("bad frame: " + event.text + " (dropped)");
            continue;
        }
        out.push_back(Answer(event));
    }
    return out;
}

Outgoing Session::Answer(const FrameEvent& event) {
    // Counting starts at 1, so a fault option left at 0 never equals n.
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
    if (n == faults_.wrong_reply) {
        // Another command's reply, as from a server that lost count.
        const std::string other = CommandLine(event.text).Upper(1) == "DEVICES" ? "GET STATUS" : "GET DEVICES";
        // The real command has already run, so its effects stay, such as the cursors cleared by
        // RESET. The whole Reply is replaced, exit request included, so an EXIT answered this way
        // does not close the connection.
        reply = simulator_.Handle(other, connection_);
        Log(tag + "(answered with the reply to " + other + ")");
    }
    if (faults_.bad_checksum > 0 && BlockAsked(event.text) == faults_.bad_checksum) {
        reply.payload = WrongChecksum(std::move(reply.payload));
    }
    Outgoing out;
    // Only the reply is lost: the frame stays empty, but a frame held earlier still goes out below
    // and the close rules still apply.
    if (n == faults_.drop_reply) {
        Log(tag + "-> (reply dropped)");
    } else {
        // Growth happens after Handle, whose own size check would have replaced such a reply with
        // an error.
        if (n == faults_.oversize_reply) reply.payload = Oversize(std::move(reply.payload));
        out.frame = (faults_.junk ? kJunk : "") + Frame(reply.payload);
        Log(tag + "-> " + Printable(FirstLine(reply.payload)) + " (" + std::to_string(out.frame.size()) + " bytes)" +
            (n == faults_.hold_reply ? " (held back)" : ""));
    }
    // A held reply goes out late, ahead of the next one, as from a server
    // that answered after the client gave up waiting.
    if (n == faults_.hold_reply) {
        // With hold_reply 2, command 2 sends nothing and command 3 sends reply 2 followed by reply
        // 3 in one Outgoing. If no further command comes, the held frame is never sent.
        held_ = std::move(out.frame);
        out.frame.clear();
    } else if (!held_.empty()) {
        out.frame = std::move(held_) + out.frame;
        // A moved-from string has no guaranteed content, and the empty() test above decides
        // whether a frame is waiting.
        held_.clear();
    }
    if (reply.exit_requested) {
        out.close = true;
        out.stop = !faults_.ignore_exit;
    }
    // The closing command is itself answered: with close_after 3 the third reply goes out and then
    // the connection closes.
    if (faults_.close_after > 0 && n >= faults_.close_after) out.close = true;
    closed_ = out.close;
    return out;
}

}  // namespace durvex
